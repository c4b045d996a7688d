// The quality-control history of an instrument: loading its runs, the
// reference of the first runs since the reference date, the grade, adding
// and removing runs, and the release of the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/instruments/instrument_quality.h"
#include "core/support/qc_fixture.h"

// Copying an instrument would leave the copy's history pointing at the original, because
// quality.instrument holds the owner's own address. These checks make the tests fail to compile if
// copying becomes possible.
static_assert(!std::is_copy_constructible_v<TInstrument> && !std::is_copy_assignable_v<TInstrument>,
              "an instrument's quality history points back to it");
// The history can't be move-constructed, so tests always reach it by reference through Quality()
// and never hold it by value.
static_assert(!std::is_move_constructible_v<TInstrumentQuality>);

namespace {

// Fixture that gives each test one stored instrument of the quality-control model, built on
// QcDataTest, whose setup runs first.
class InstrumentQualityTest : public QcDataTest {
protected:
    void SetUp() override {
        QcDataTest::SetUp();
        // Only the INSTRUMENT row exists at this point; the TInstrument object appears once a test
        // calls LoadAll.
        instr = InsertInstrument(QcStdInstrument, "Mx");
    }

    // Looked up on each call because LoadAll and TXDatabase::Release replace the instrument
    // objects, so a reference kept across them would point at a destroyed instrument.
    TInstrument& Instrument() { return InstrumentById(instr); }
    TInstrumentQuality& Quality() { return Instrument().quality; }

    // Builds a run with id InvalidRowId for this instrument, so AddRun has to insert it and its
    // four values.
    PTInstrumentQualityRun NewRun(int date, const std::array<double, 4>& values) {
        auto run = std::make_shared<TInstrumentQualityRun>(InvalidRowId, instr, date, L"qc.txt", L"", 0);
        run->values = values;
        return run;
    }

    // Reads the whole database file in binary mode so that a byte comparison before and after a
    // load shows whether anything was written.
    std::string ReadFile() {
        std::ifstream file(db_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // Row id of the fixture's instrument, set in SetUp.
    int instr = 0;
};

// One row of the grading table: qc_date_ref is written to the INSTRUMENT row (-1 for none), status
// indexes texts, and reference holds the expected four quadrant means.
struct HistoryCase {
    const char* name;
    int qc_date_ref;
    std::vector<std::pair<int, std::array<double, 4>>> runs;  // date, values (inserted in this order)
    int status;
    std::vector<double> reference;
    int last_run_date;
};

// The default reading: all four quadrants at 100.
const std::array<double, 4> H = {100.0, 100.0, 100.0, 100.0};

// Runs on consecutive dates with the same values; for example, Runs(1000, 5) gives dates 1000 to
// 1004.
std::vector<std::pair<int, std::array<double, 4>>> Runs(int first_date, int count,
                                                        const std::array<double, 4>& values = H) {
    std::vector<std::pair<int, std::array<double, 4>>> runs;
    for (int n = 0; n < count; ++n) runs.push_back({first_date + n, values});
    return runs;
}

// Concatenates the run lists in argument order through a fold over the parameter pack.
template <typename... Parts>
std::vector<std::pair<int, std::array<double, 4>>> Join(Parts... parts) {
    std::vector<std::pair<int, std::array<double, 4>>> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

}  // namespace

// A default-constructed history has no owner and no runs; the fixture instrument's history with no
// QC_RUN rows grades "None", has no last date and reports four zero reference values.
TEST_F(InstrumentQualityTest, NewHistoryIsEmptyAndUngraded) {
    LoadAll();
    const TInstrumentQuality quality;
    EXPECT_EQ(quality.status, 0);
    EXPECT_EQ(quality.last_run_date, -1);
    EXPECT_FALSE(quality.loaded);
    EXPECT_FALSE(quality.evaluated);
    EXPECT_TRUE(quality.runs.empty());
    EXPECT_EQ(quality.instrument, nullptr);

    EXPECT_EQ(GetIqStatusText(Quality()), L"None");
    EXPECT_EQ(Quality().GetLastRunDate(), -1);
    EXPECT_EQ(Quality().GetReferenceValues(), std::vector<double>(4, 0.0));
    // HasRuns with false reports on the list as it stands without reading it, so an unread history
    // gives false.
    EXPECT_FALSE(Quality().HasRuns(false));
    EXPECT_FALSE(Quality().HasRuns(true));
}

TEST_F(InstrumentQualityTest, GradesTheRunsSinceTheReferenceDate) {
    // The cases show the rule: the reference is the mean of the first five runs on or after the
    // reference date; six or more such runs are needed to grade at all; a run warns when any
    // quadrant lies outside 0.6 to 1.5 times its reference. In "a reference run outside its own
    // band", quadrant 0 averages (4×100+300)/5 = 140, and 300 > 210 warns.
    const HistoryCase cases[] = {
        {"five since the reference date", 1000, Join(Runs(900, 1, {1.0, 1.0, 1.0, 1.0}), Runs(1000, 5)),
         0, {100.0, 100.0, 100.0, 100.0}, 1004},
        {"six since the reference date", 1000, Join(Runs(900, 1, {1.0, 1.0, 1.0, 1.0}), Runs(1000, 6)),
         1, {100.0, 100.0, 100.0, 100.0}, 1005},
        {"sixth at exactly 150 in one quadrant", -1, Join(Runs(1, 5), Runs(6, 1, {100.0, 150.0, 100.0, 100.0})),
         1, {100.0, 100.0, 100.0, 100.0}, 6},
        {"sixth at 151 in one quadrant", -1, Join(Runs(1, 5), Runs(6, 1, {100.0, 151.0, 100.0, 100.0})),
         2, {100.0, 100.0, 100.0, 100.0}, 6},
        {"sixth at 59 in one quadrant", -1, Join(Runs(1, 5), Runs(6, 1, {100.0, 100.0, 100.0, 59.0})),
         2, {100.0, 100.0, 100.0, 100.0}, 6},
        {"a reference run outside its own band", -1,
         Join(Runs(1, 4), Runs(5, 1, {300.0, 100.0, 100.0, 100.0}), Runs(6, 1)), 2,
         {140.0, 100.0, 100.0, 100.0}, 6},
        {"ten runs, five of them since the reference date", 1005, Runs(1000, 10), 0,
         {100.0, 100.0, 100.0, 100.0}, 1009},
        {"ten runs, no reference date", -1,
         Join(Runs(1000, 5), Runs(1005, 5, {200.0, 200.0, 200.0, 200.0})), 2,
         {100.0, 100.0, 100.0, 100.0}, 1009},
        {"runs before the reference date do not count", 1005,
         Join(Runs(1000, 5, {1.0, 1.0, 1.0, 1.0}), Runs(1005, 5), Runs(1010, 1, {120.0, 80.0, 100.0, 100.0})),
         1, {100.0, 100.0, 100.0, 100.0}, 1010},
        {"a reference date after every run", 5000, Runs(1000, 10), 0, {0.0, 0.0, 0.0, 0.0}, 1009},
        {"a zero reference admits only zero", -1, Runs(1, 6, {0.0, 0.0, 0.0, 0.0}), 1,
         {0.0, 0.0, 0.0, 0.0}, 6},
        {"a zero reference and a reading above it", -1,
         Join(Runs(1, 5, {0.0, 0.0, 0.0, 0.0}), Runs(6, 1, {0.0, 0.0, 0.0, 1.0})), 2,
         {0.0, 0.0, 0.0, 0.0}, 6},
    };
    // Indexed by status: 0 None, 1 Ok, 2 Warning wrapped in <E> tags.
    const wchar_t* const texts[] = {L"None", L"Ok", L"<E>Warning</E>"};
    for (const HistoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty run tables; the UPDATE has no WHERE, but the fixture stores
        // only one instrument.
        Exec("DELETE FROM QC_DATA; DELETE FROM QC_RUN; UPDATE INSTRUMENT SET qc_date_ref=" +
             std::to_string(c.qc_date_ref));
        // Inserted out of date order: the history reads them by date.
        std::vector<std::pair<int, std::array<double, 4>>> shuffled = c.runs;
        // Reversing gives the latest date the lowest row id, so a list kept in insertion order
        // would fail the date check below.
        std::reverse(shuffled.begin(), shuffled.end());
        for (const auto& run : shuffled) InsertQcRun(instr, run.first, run.second);
        // LoadAll rebuilds the instrument, so each case starts with a fresh, unread history.
        LoadAll();
        TInstrumentQuality& quality = Quality();
        EXPECT_EQ(quality.GetStatus(), c.status);
        EXPECT_EQ(GetIqStatusText(quality), texts[c.status]);
        // Compared exactly: every expected mean is exact in double, such as 700/5 = 140.
        EXPECT_EQ(quality.GetReferenceValues(), c.reference);
        EXPECT_EQ(quality.GetLastRunDate(), c.last_run_date);
        // ASSERT stops the test before the loops below could index a list of the wrong length.
        ASSERT_EQ(quality.runs.size(), c.runs.size());
        // Non-decreasing dates; equal dates would pass.
        for (std::size_t n = 1; n < quality.runs.size(); ++n)
            EXPECT_LE(quality.runs[n - 1]->qc_date, quality.runs[n]->qc_date);
        for (const PTInstrumentQualityRun& run : quality.runs) {
            // Each run comes back with its QC_DATA values already read and tied to this
            // instrument.
            EXPECT_TRUE(run->data_loaded);
            EXPECT_EQ(run->instr_rowid, instr);
        }
        // HasRuns(true) counts only runs on or after the reference date: with -1 every run counts,
        // and with 5000 none does.
        EXPECT_EQ(quality.HasRuns(true), c.qc_date_ref <= c.last_run_date);
        // Destroys the loaded objects so that the next case's LoadAll starts clean.
        TXDatabase::Release();
    }
}

TEST_F(InstrumentQualityTest, LoadReadsTheRowsFaithfullyAndWritesNothing) {
    // The filename is stored as UTF-8 bytes and must come back as the wide string checked below.
    const int qc = InsertQcRun(instr, 1700000000, {1.5, 2.5, 3.5, 4.5}, "/qc/K\xc3\xa4ytt\xc3\xb6.txt");
    // No WHERE is needed because only this instrument's run exists yet; the warnings end in a
    // newline, char(10).
    Exec("UPDATE QC_RUN SET is_reference=1, qc_warnings='Sample B2-B2 did not amplify correctly' || char(10)");
    // This run belongs to another instrument and must not appear in this history.
    InsertQcRun(InsertInstrument(QcStdInstrument, "Other"), 1, H);  // another instrument's run
    // A fifth data row with datapoint_id 7, which the load logs and skips.
    Exec("INSERT INTO QC_DATA (qc_rowid, datapoint_id, value) VALUES (" + std::to_string(qc) + ", 7, 99.0)");
    LoadAll();
    // The snapshot is taken after LoadAll, so the comparison at the end covers only the history's
    // own load.
    const std::string before = ReadFile();
    TInstrumentQuality& quality = Quality();
    EXPECT_FALSE(quality.HasRuns(false));  // never loads
    EXPECT_FALSE(quality.loaded);
    // GetRuns(true) reads the history on first use.
    const std::vector<PTInstrumentQualityRun> runs = quality.GetRuns(true);
    ASSERT_EQ(runs.size(), 1u);
    const TInstrumentQualityRun& run = *runs[0];
    EXPECT_EQ(run.id, qc);
    EXPECT_EQ(run.instr_rowid, instr);
    EXPECT_EQ(run.qc_date, 1700000000);
    EXPECT_EQ(run.qc_filename, L"/qc/K\u00e4ytt\u00f6.txt");
    EXPECT_EQ(run.qc_warnings, L"Sample B2-B2 did not amplify correctly\n");
    EXPECT_EQ(run.is_reference, 1);
    const std::array<double, 4> values = {1.5, 2.5, 3.5, 4.5};
    EXPECT_EQ(run.values, values);
    EXPECT_TRUE(run.data_loaded);
    EXPECT_NE(Log().find(L"Ignoring QC_DATA row of quality-control run " + std::to_wstring(qc) +
                         L" with datapoint_id 7\n"),
              std::wstring::npos);
    EXPECT_TRUE(quality.loaded);
    // One run is too few to grade, so the status is 0.
    EXPECT_EQ(quality.GetStatus(), 0);
    // Byte-identical file: loading wrote nothing.
    EXPECT_EQ(ReadFile(), before);

    // Read once: rows added behind the history's back are not seen.
    InsertQcRun(instr, 1700000001, H);
    EXPECT_EQ(quality.GetRuns(true).size(), 1u);
}

TEST_F(InstrumentQualityTest, FailedLoadKeepsNothingAndReadsAgainNextTime) {
    const int good = InsertQcRun(instr, 1, H);
    const int bad = InsertQcRun(instr, 2, H);
    // A NULL qc_date on the second run makes the whole load throw.
    Exec("UPDATE QC_RUN SET qc_date=NULL WHERE id=" + std::to_string(bad));
    LoadAll();
    TInstrumentQuality& quality = Quality();
    // GetStatus loads implicitly, and the error names the table, the column and the run's row id.
    EXPECT_EQ(ErrorOf([&] { quality.GetStatus(); }),
              "Null value not allowed for this type in table QC_RUN, column qc_date, row id " +
                  std::to_string(bad));
    // A failed load keeps none of the runs, not even the good one, and stays unread so the next
    // call tries again.
    EXPECT_FALSE(quality.loaded);
    EXPECT_FALSE(quality.evaluated);
    EXPECT_TRUE(quality.runs.empty());

    // The date is repaired but one of the good run's values becomes text, so the second attempt
    // fails on QC_DATA, which shows the history read again instead of keeping the first failure.
    Exec("UPDATE QC_RUN SET qc_date=2 WHERE id=" + std::to_string(bad));
    Exec("UPDATE QC_DATA SET value='x' WHERE datapoint_id=3 AND qc_rowid=" + std::to_string(good));
    EXPECT_EQ(ErrorOf([&] { quality.GetStatus(); }),
              "Invalid value in table QC_DATA, column value, row with qc_rowid " + std::to_string(good) +
                  ": \"x\" (not a number)");
    EXPECT_TRUE(quality.runs.empty());

    // This repairs datapoint 3 for both runs; the third attempt succeeds, and two runs are too few
    // to grade.
    Exec("UPDATE QC_DATA SET value=100 WHERE datapoint_id=3");
    EXPECT_EQ(quality.GetStatus(), 0);
    EXPECT_EQ(quality.runs.size(), 2u);
}

TEST_F(InstrumentQualityTest, UnstoredInstrumentReadsNothing) {
    InsertQcRun(instr, 1, H);
    LoadAll();
    // Built in memory and never saved, so its id matches no row, even though QC_RUN holds a run of
    // instr.
    TInstrument unstored(L"New", TXDatabase::Instance()->GetStdInstrumentByRowid(QcStdInstrument));
    unstored.quality.Load();
    // Load marks the history read with an empty list rather than failing.
    EXPECT_TRUE(unstored.quality.loaded);
    EXPECT_TRUE(unstored.quality.runs.empty());
    EXPECT_EQ(unstored.quality.GetStatus(), 0);
}

TEST_F(InstrumentQualityTest, GradeIsComputedOnceAfterEachChange) {
    for (const auto& run : Runs(1, 6)) InsertQcRun(instr, run.first, run.second);
    LoadAll();
    TInstrumentQuality& quality = Quality();
    // Six runs of 100 grade Ok.
    EXPECT_EQ(quality.GetStatus(), 1);
    EXPECT_TRUE(quality.evaluated);
    // Not graded again until something changes.
    quality.runs[5]->values[0] = 1000.0;
    EXPECT_EQ(quality.GetStatus(), 1);
    // AddRun clears evaluated, and regrading then finds run 6's 1000 above 1.5 × 100, so the
    // status becomes Warning although the new run reads 100.
    quality.AddRun(NewRun(7, H), false);
    EXPECT_FALSE(quality.evaluated);
    EXPECT_EQ(quality.GetStatus(), 2);
}

TEST_F(InstrumentQualityTest, AddRunStoresAndAppendsWhateverTheDate) {
    for (const auto& run : Runs(100, 3)) InsertQcRun(instr, run.first, run.second);
    LoadAll();
    TInstrumentQuality& quality = Quality();
    // The last date is 102, from the three runs dated 100 to 102.
    EXPECT_EQ(quality.GetLastRunDate(), 102);
    PTInstrumentQualityRun old = NewRun(50, {1.0, 2.0, 3.0, 4.0});
    // An older run is stored and appended at the end rather than sorted in, so GetLastRunDate then
    // reports its date, 50, taken from the end of the list.
    quality.AddRun(old, false);
    EXPECT_NE(old->id, InvalidRowId);
    // One QC_DATA row for each quadrant value.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_DATA WHERE qc_rowid=" + std::to_string(old->id)), 4);
    ASSERT_EQ(quality.runs.size(), 4u);
    EXPECT_EQ(quality.runs.back(), old);
    EXPECT_EQ(quality.GetLastRunDate(), 50);
    // Added with false, so the reference date stays unset.
    EXPECT_EQ(Instrument().qc_date_ref, -1);

    // A stored run is appended without another insert.
    const long long rows = Query("SELECT COUNT(*) FROM QC_RUN");
    // Removes it from memory only; the run keeps its row id, so AddRun sees it is already stored
    // and inserts nothing.
    quality.runs.pop_back();
    quality.AddRun(old, false);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_RUN"), rows);
}

TEST_F(InstrumentQualityTest, FailedSaveAppendsNothingAndLeavesTheRunNew) {
    LoadAll();
    TInstrumentQuality& quality = Quality();
    // Reads the empty history first, so AddRun works on a loaded list.
    quality.Load();
    // The trigger aborts every QC_DATA insert, after the run's own QC_RUN insert.
    TXDatabase::Instance()->GetSession()
        << "CREATE TRIGGER refuse BEFORE INSERT ON QC_DATA BEGIN SELECT RAISE(ABORT, 'refused'); END";
    PTInstrumentQualityRun run = NewRun(10, H);
    // The failed save leaves no QC_RUN row, no list entry, no row id and no reference date, even
    // with true asked for.
    EXPECT_ANY_THROW(quality.AddRun(run, true));
    EXPECT_TRUE(quality.runs.empty());
    EXPECT_EQ(run->id, InvalidRowId);
    EXPECT_EQ(Instrument().qc_date_ref, -1);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_RUN"), 0);

    TXDatabase::Instance()->GetSession() << "DROP TRIGGER refuse";
    // With the trigger dropped, the same run object saves normally.
    quality.AddRun(run, false);
    EXPECT_NE(run->id, InvalidRowId);
    EXPECT_EQ(quality.runs.size(), 1u);
}

TEST_F(InstrumentQualityTest, RunAddedAsReferenceStartsTheGradedRuns) {
    // Six runs of 1.0 with no reference date grade Ok against a reference of 1.0.
    for (const auto& run : Runs(100, 6, {1.0, 1.0, 1.0, 1.0})) InsertQcRun(instr, run.first, run.second);
    LoadAll();
    TInstrumentQuality& quality = Quality();
    EXPECT_EQ(quality.GetStatus(), 1);

    // Adding with true sets qc_date_ref to the run's date, both in memory and in the INSTRUMENT
    // row.
    quality.AddRun(NewRun(200, {80.0, 80.0, 80.0, 80.0}), true);
    EXPECT_EQ(Instrument().qc_date_ref, 200);
    EXPECT_EQ(Query("SELECT qc_date_ref FROM INSTRUMENT WHERE id=" + std::to_string(instr)), 200);
    // Only one run falls on or after 200, too few to grade.
    EXPECT_EQ(quality.GetStatus(), 0);
    for (int n = 1; n <= 4; ++n) quality.AddRun(NewRun(200 + n, {100.0, 100.0, 100.0, 100.0}), false);
    EXPECT_EQ(quality.GetStatus(), 0);  // five since the reference date
    quality.AddRun(NewRun(210, {150.0, 150.0, 150.0, 150.0}), false);
    // The mean of the reference run and the four after it: 96.
    EXPECT_EQ(quality.GetReferenceValues(), std::vector<double>(4, 96.0));
    EXPECT_EQ(quality.GetStatus(), 2);  // 150 > 1.5 x 96
    // GetRuns(true) returns the six runs from date 200 on; GetRuns(false) returns all twelve,
    // including the six from 100 to 105.
    EXPECT_EQ(quality.GetRuns(true).size(), 6u);
    EXPECT_EQ(quality.GetRuns(false).size(), 12u);
}

TEST_F(InstrumentQualityTest, RemoveRunDeletesFirstThenLeavesTheList) {
    const int first = InsertQcRun(instr, 1, H);
    const int second = InsertQcRun(instr, 2, H);
    const int third = InsertQcRun(instr, 3, H);
    LoadAll();
    TInstrumentQuality& quality = Quality();
    // Loads and grades, so evaluated starts out true.
    quality.GetStatus();
    PTInstrumentQualityRun middle = quality.runs[1];

    // A delete that fails keeps the run in the history.
    TXDatabase::Instance()->GetSession()
        << "CREATE TRIGGER refuse BEFORE DELETE ON QC_RUN BEGIN SELECT RAISE(ABORT, 'refused'); END";
    // The aborted delete throws, and the run, its place in the list, the grade and its four data
    // rows all stay.
    EXPECT_ANY_THROW(quality.RemoveRun(middle));
    ASSERT_EQ(quality.runs.size(), 3u);
    EXPECT_EQ(quality.runs[1], middle);
    EXPECT_TRUE(quality.evaluated);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_DATA WHERE qc_rowid=" + std::to_string(second)), 4);

    TXDatabase::Instance()->GetSession() << "DROP TRIGGER refuse";
    // Once the rows are deleted, the run leaves the list, the neighbours keep their order and the
    // grade is cleared.
    quality.RemoveRun(middle);
    ASSERT_EQ(quality.runs.size(), 2u);
    EXPECT_EQ(quality.runs[0]->id, first);
    EXPECT_EQ(quality.runs[1]->id, third);
    EXPECT_FALSE(quality.evaluated);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_RUN WHERE id=" + std::to_string(second)), 0);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_DATA WHERE qc_rowid=" + std::to_string(second)), 0);

    // A run that is not in the list (an equal copy included) changes nothing.
    quality.GetStatus();
    ClearLog();
    // An equal copy is a different object; RemoveRun matches by pointer, so it only logs and
    // touches neither the list nor the database.
    auto copy = std::make_shared<TInstrumentQualityRun>(*quality.runs[0]);
    quality.RemoveRun(copy);
    // The log text includes the space before the newline.
    EXPECT_EQ(Log(), L"ERROR: Attempting to remove a run that is not part of the vector \n");
    EXPECT_EQ(quality.runs.size(), 2u);
    EXPECT_TRUE(quality.evaluated);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_RUN WHERE id=" + std::to_string(first)), 1);
}

TEST_F(InstrumentQualityTest, RemoveAllRunsDeletesTheListInMemoryLastFirst) {
    // A second instrument whose history is never read.
    const int other = InsertInstrument(QcStdInstrument, "Never loaded");
    std::vector<int> ids;
    for (int n = 1; n <= 3; ++n) ids.push_back(InsertQcRun(instr, n, H));
    InsertQcRun(other, 1, H);
    // The trigger records QC_RUN deletions in the order they happen.
    Exec("CREATE TABLE deleted (id INTEGER); "
         "CREATE TRIGGER record AFTER DELETE ON QC_RUN BEGIN INSERT INTO deleted VALUES (OLD.id); END");
    LoadAll();
    // Loads the list so that RemoveAllRuns has runs in memory to delete.
    Quality().Load();
    ClearLog();
    Quality().RemoveAllRuns();
    EXPECT_EQ(Log(), L"Removing all runs from the IQ. Total is 3\n");
    EXPECT_TRUE(Quality().runs.empty());
    // group_concat follows insertion into deleted, so the expected string lists the last run
    // first: ids[2], ids[1], ids[0].
    EXPECT_EQ(Query("SELECT group_concat(id) = '" + std::to_string(ids[2]) + "," + std::to_string(ids[1]) +
                    "," + std::to_string(ids[0]) + "' FROM deleted"),
              1);
    // The data rows of every deleted run are gone too.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_DATA WHERE qc_rowid IN (SELECT id FROM deleted)"), 0);

    // A history never read deletes nothing.
    ClearLog();
    // Works only from the list in memory, which is empty here, so the other instrument's stored
    // run survives.
    InstrumentById(other).quality.RemoveAllRuns();
    EXPECT_EQ(Log(), L"Removing all runs from the IQ. Total is 0\n");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QC_RUN WHERE instr_rowid=" + std::to_string(other)), 1);
}

TEST_F(InstrumentQualityTest, ReleasingTheListWarnsAboutRunsStillHeldElsewhere) {
    InsertQcRun(instr, 1234, H);
    InsertQcRun(instr, 1235, H);
    LoadAll();
    // A second owner of run 1234, so its use count is 2 when the list is released.
    PTInstrumentQualityRun held = Quality().GetRuns(true).front();
    ClearLog();
    TXDatabase::Release();  // destroys the instrument and its history
    // Only run 1234 is named, by its date; run 1235 had a single owner.
    EXPECT_EQ(Log(), L"Cleaning up...\nWarning: IQ Run 1234 has wrong use count(2)\n");
    // The held run outlives its history with its date and values intact.
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(held->qc_date, 1234);
    EXPECT_EQ(held->values, H);

    // A reload releases the list the same way and reads it anew.
    LoadAll();
    TInstrumentQuality& quality = Quality();
    quality.Load();
    // Holding run 1235 gives it a use count of 2 for CheckRunUseCount.
    PTInstrumentQualityRun second = quality.runs[1];
    ClearLog();
    // CheckRunUseCount warns, then drops the list and marks the history unread.
    CheckRunUseCount(quality);
    EXPECT_EQ(Log(), L"Warning: IQ Run 1235 has wrong use count(2)\n");
    EXPECT_FALSE(quality.loaded);
    EXPECT_TRUE(quality.runs.empty());
    quality.Load();
    EXPECT_EQ(quality.runs.size(), 2u);
    // Reading again builds new run objects; the held one is no longer in the list.
    EXPECT_NE(quality.runs[1], second);
}
