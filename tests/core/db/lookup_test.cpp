// Lookups by name, by row id and by model and kit name; the internal
// quality-control import instrument; removals that find nothing to remove.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/base/progress.h"
#include "core/reports/report.h"
#include "core/runs/run.h"
#include "core/base/name_dictionary.h"
#include "core/catalogue/std_instrument.h"
#include "core/support/db_fixture.h"

namespace {

// Builds a catalogue target with only its id and its name, the name set through SetName. Tests
// assign lists of these straight to Db() without any database behind them.
PTStdTarget MakeTarget(int id, const std::wstring& name)
{
    auto target = std::make_shared<TStdTarget>();
    target->id = id;
    target->SetName(name);
    return target;
}

// The instrument has no standard instrument (nullptr). The id is set after construction, so the
// row id that lookups see is the one given here.
PTInstrument MakeInstrument(int id, const std::wstring& name)
{
    auto instrument = std::make_shared<TInstrument>(name, nullptr);
    instrument->id = id;
    return instrument;
}

// Adds nothing to DatabaseTest. Some tests fill Db()'s lists by hand; others load the standard
// database through OpenStandardDatabase.
class LookupTest : public DatabaseTest {};

}  // namespace

// Matching is exact: a name differing only in case or by a trailing space is not found. With two
// instruments named "Lab A", the first in list order is returned: `first` at position 1 wins over
// `twin` at position 2.
TEST_F(LookupTest, NamesCompareExactly)
{
    auto first = MakeInstrument(1, L"Lab A");
    auto twin = MakeInstrument(2, L"Lab A");
    Db()->instruments = {MakeInstrument(3, L"lab a"), first, twin};
    EXPECT_EQ(Db()->GetInstrumentByName(L"Lab A"), first);
    EXPECT_EQ(ErrorOf([] { Db()->GetInstrumentByName(L"LAB A"); }), "Instrument not found by name");
    EXPECT_EQ(ErrorOf([] { Db()->GetInstrumentByName(L"Lab A "); }), "Instrument not found by name");

    auto run = std::make_shared<TRun>(1, L"Run 1", -1, -1, 0u, first);
    Db()->runs = {run};
    EXPECT_EQ(Db()->GetRunByName(L"Run 1"), run);
    EXPECT_EQ(ErrorOf([] { Db()->GetRunByName(L"run 1"); }), "Run not found by name");

    auto base = std::make_shared<TReport>(1, L"Base", 0, 0ul);
    auto child = std::make_shared<TReport>(2, L"", 0, 0ul);
    child->parent = base.get();
    // The child comes before its parent in the list. The lookup of "Base" therefore meets the
    // child first, which matches through its parent's name.
    Db()->reports = {child, base};
    // A template without a name of its own goes by its parent's name.
    EXPECT_EQ(Db()->GetReportByName(L"Base"), child);
    // The child's own name is empty, yet the lookup of "" fails. A template with no name of its
    // own is matched only under its parent's name, never under the empty string.
    EXPECT_EQ(ErrorOf([] { Db()->GetReportByName(L""); }), "Report not found by name");

    Db()->std_targets = {MakeTarget(0, L"Staph. aureus"), MakeTarget(1, L"IAC")};
    EXPECT_EQ(Db()->GetStdTargetByName(L"IAC")->id, 1);
    EXPECT_EQ(ErrorOf([] { Db()->GetStdTargetByName(L"iac"); }), "Target by name is not found");
    EXPECT_EQ(ErrorOf([] { Db()->GetStdTargetByName(L"Staph. aureus "); }),
              "Target by name is not found");
}

// The row id index of the targets is built on a lookup. A failed lookup on an empty list leaves it
// empty; the first lookup over three targets fills it with three entries.
TEST_F(LookupTest, RowIdLookupsOverTheCatalogue)
{
    EXPECT_EQ(ErrorOf([] { Db()->GetStdTargetByRowid(0); }), "Target by rowid is not found");
    EXPECT_TRUE(Db()->std_target_index.empty());

    Db()->std_targets = {MakeTarget(10, L"A"), MakeTarget(11, L"B"), MakeTarget(13, L"C")};
    EXPECT_EQ(Db()->GetStdTargetByRowid(13)->name, L"C");
    EXPECT_EQ(Db()->std_target_index.size(), 3u);
    EXPECT_EQ(Db()->GetStdTargetByRowid(10)->name, L"A");
    // Row id 12 falls in the gap between 11 and 13, so it is not found even though it lies inside
    // the range of ids.
    EXPECT_EQ(ErrorOf([] { Db()->GetStdTargetByRowid(12); }), "Target by rowid is not found");

    // The standard instrument's row id is 4, the first argument. Looking up 5 gives the standard
    // instrument's own message.
    auto std_instrument = std::make_shared<TStdInstrument>(4, nullptr, 1, nullptr, nullptr);
    Db()->std_instruments = {std_instrument};
    EXPECT_EQ(Db()->GetStdInstrumentByRowid(4), std_instrument);
    EXPECT_EQ(ErrorOf([] { Db()->GetStdInstrumentByRowid(5); }),
              "Standard instrument by rowid is not found");
}

// Each change to the list must show in the next lookup, including changes that leave the size as
// it was.
TEST_F(LookupTest, InstrumentByRowidFollowsChangesOfTheList)
{
    Db()->instruments = {MakeInstrument(1, L"one"), MakeInstrument(2, L"two")};
    EXPECT_EQ(Db()->GetInstrumentByRowid(2)->name, L"two");

    // Appended: a different size rebuilds the map.
    Db()->instruments.push_back(MakeInstrument(3, L"three"));
    EXPECT_EQ(Db()->GetInstrumentByRowid(3)->name, L"three");

    // Removed: the removed row id is not found any more.
    Db()->instruments.erase(Db()->instruments.begin());
    EXPECT_EQ(ErrorOf([] { Db()->GetInstrumentByRowid(1); }), "Instrument by rowid is not found");
    EXPECT_EQ(Db()->GetInstrumentByRowid(2)->name, L"two");
    EXPECT_EQ(Db()->GetInstrumentByRowid(3)->name, L"three");

    // One removed and one added between two lookups: same size, other
    // positions. No stale position may be returned.
    Db()->instruments.erase(Db()->instruments.begin());
    Db()->instruments.push_back(MakeInstrument(4, L"four"));
    // Trace: [1,2,3] loses 1 and becomes [2,3]; it then loses 2 and gains 4, becoming [3,4]. The
    // size is 2 as before, but row 3 has moved from position 1 to position 0. A lookup that
    // trusted old positions would hand back the wrong instrument here.
    EXPECT_EQ(Db()->GetInstrumentByRowid(3)->name, L"three");
    EXPECT_EQ(Db()->GetInstrumentByRowid(4)->name, L"four");
    EXPECT_EQ(ErrorOf([] { Db()->GetInstrumentByRowid(2); }), "Instrument by rowid is not found");

    // Same size, an instrument replaced in place by another row.
    Db()->instruments[1] = MakeInstrument(5, L"five");
    EXPECT_EQ(Db()->GetInstrumentByRowid(5)->name, L"five");
    EXPECT_EQ(ErrorOf([] { Db()->GetInstrumentByRowid(4); }), "Instrument by rowid is not found");
}

// Both names pass through the name dictionary before the match. Differently spelled inputs that
// the dictionary maps to the same entries reach the same standard instrument object.
TEST_F(LookupTest, StandardInstrumentByModelAndKitNameGoesThroughTheDictionary)
{
    OpenStandardDatabase();
    const PTStdInstrument& found = Db()->GetStdInstrument(L"Mx3005P", L"Plenar-12");
    EXPECT_EQ(found->model->name, L"Mx3005P");
    EXPECT_EQ(found->kit->name, L"Plenar-12");
    // Any spelling the dictionary knows.
    EXPECT_EQ(Db()->GetStdInstrument(L"  mx3000p/MX3005P ", L"PLENAR12"), found);
    EXPECT_EQ(Db()->GetStdInstrument(L"mx3005p", L"plenar-12"), found);

    // The kit name is translated first.
    EXPECT_EQ(ErrorOf([] { Db()->GetStdInstrument(L"nomodel", L"nokit"); }),
              "Item not found in dictionary");
    EXPECT_EQ(ErrorOf([] { Db()->GetStdInstrument(L"nomodel", L"cardo3"); }),
              "Item not found in dictionary");
    // "Phantom kit" now translates to itself, so the dictionary step passes. No standard
    // instrument has that kit, so the failure moves to the search itself: std::out_of_range with
    // its own message.
    DictionarySet(L"Phantom kit", L"Phantom kit");
    EXPECT_THROW(Db()->GetStdInstrument(L"Mx3005P", L"Phantom kit"), std::out_of_range);
    EXPECT_EQ(ErrorOf([] { Db()->GetStdInstrument(L"Mx3005P", L"Phantom kit"); }),
              "Standard instrument not found");
}

// Model "AB" with kit "C" and model "A" with kit "BC" both run together to "ABC". The by-name map
// therefore holds a single entry for the pair, and that entry is the later instrument, `second`.
TEST_F(LookupTest, StandardInstrumentKeysThatRunTogetherShareOneEntry)
{
    auto model_a = std::make_shared<TStdInstrumentModel>(0, 0, L"AB", L"", L"", L"", L"");
    auto model_b = std::make_shared<TStdInstrumentModel>(1, 0, L"A", L"", L"", L"", L"");
    auto kit_a = std::make_shared<TStdKit>(0, L"C", L"c", 1);
    auto kit_b = std::make_shared<TStdKit>(1, L"BC", L"bc", 1);
    auto first = std::make_shared<TStdInstrument>(0, nullptr, 1, model_a, kit_a);
    auto second = std::make_shared<TStdInstrument>(1, nullptr, 1, model_b, kit_b);
    Db()->std_instruments = {first, second};
    // Maps the names to themselves so that both translate unchanged before the lookup.
    DictionarySet(L"AB", L"AB");
    DictionarySet(L"C", L"C");
    EXPECT_EQ(Db()->GetStdInstrument(L"AB", L"C"), second);
    EXPECT_EQ(Db()->std_instruments_by_name.size(), 1u);
}

TEST_F(LookupTest, InternalImportInstrument)
{
    OpenStandardDatabase();
    // The internal instrument is asked for on behalf of a user instrument whose standard
    // instrument is Mx3005P with Plenar-12.
    const PTInstrument& internal_for_qc = Db()->GetIQImportInstrument(
        TInstrument(L"user", Db()->GetStdInstrument(L"Mx3005P", L"Plenar-12")));
    ASSERT_TRUE(internal_for_qc);
    EXPECT_EQ(internal_for_qc->name, L"Internal instrument");
    // The -1 ids and dates mark an instrument that has no row in the database.
    EXPECT_EQ(internal_for_qc->id, -1);
    EXPECT_EQ(internal_for_qc->cal_date, -1);
    EXPECT_EQ(internal_for_qc->qc_date_ref, -1);
    // The instrument's quality record points back at the very instrument that was returned.
    EXPECT_EQ(internal_for_qc->quality.instrument, internal_for_qc.get());
    const PTStdInstrument& std_instrument = internal_for_qc->std_instrument;
    EXPECT_EQ(std_instrument->id, -1);
    EXPECT_EQ(std_instrument->active, 1);
    EXPECT_EQ(std_instrument->iac_count, -1);
    // The model and kit are taken by position from the loaded lists: model 1 and kit 3. The next
    // tests show that lists too short for these positions make the call fail.
    EXPECT_EQ(std_instrument->model, Db()->std_instrument_models[1]);
    EXPECT_EQ(std_instrument->kit, Db()->std_kits[3]);
    ASSERT_EQ(std_instrument->targets.size(), 1u);
    EXPECT_EQ(std_instrument->targets[0]->well, 1);
    EXPECT_EQ(std_instrument->targets[0]->channel, L"IAC");
    EXPECT_DOUBLE_EQ(std_instrument->targets[0]->cal_threshold_lvl, 0.07);
    // The single IAC target on well 1 is the catalogue target found by the name "IAC". This is why
    // renaming that target breaks the build of the internal instrument.
    EXPECT_EQ(std_instrument->targets[0]->std_target, Db()->GetStdTargetByName(L"IAC"));
    // Kept apart from the user's data.
    for (const PTInstrument& instrument : Db()->instruments)
        EXPECT_NE(instrument, internal_for_qc);
    for (const PTStdInstrument& s : Db()->std_instruments)
        EXPECT_NE(s, std_instrument);
    // The same object on the next call.
    EXPECT_EQ(Db()->GetIQImportInstrument(TInstrument(L"again", std_instrument)), internal_for_qc);
}

TEST_F(LookupTest, InternalImportInstrumentForOtherModelsIsRefusedButBuilt)
{
    OpenStandardDatabase();
    // The Chromo4 model is a standard instrument other than the one the internal instrument
    // serves.
    TInstrument user(L"user", Db()->GetStdInstrument(L"Chromo4", L"Plenar-12"));
    EXPECT_EQ(ErrorOf([&] { Db()->GetIQImportInstrument(user); }), "Cannot find IQ import instrument");
    // The call is refused, yet one internal instrument has already been built and kept.
    EXPECT_EQ(Db()->iq_import_instruments.size(), 1u);
}

TEST_F(LookupTest, InternalImportInstrumentNeedsEnoughModelsAndKits)
{
    OpenStandardDatabase();
    TInstrument user(L"user", Db()->GetStdInstrument(L"Mx3005P", L"Plenar-12"));
    // Three kits leave no kit at position 3. Then one model leaves no model at position 1. Either
    // way the call fails and nothing is kept.
    Db()->std_kits.resize(3);
    EXPECT_EQ(ErrorOf([&] { Db()->GetIQImportInstrument(user); }), "Cannot find IQ import instrument");
    EXPECT_TRUE(Db()->iq_import_instruments.empty());
    Db()->std_kits.clear();
    Db()->std_instrument_models.resize(1);
    EXPECT_EQ(ErrorOf([&] { Db()->GetIQImportInstrument(user); }), "Cannot find IQ import instrument");
    EXPECT_TRUE(Db()->iq_import_instruments.empty());
}

TEST_F(LookupTest, InternalImportInstrumentNeedsTheIacTarget)
{
    OpenStandardDatabase();
    TInstrument user(L"user", Db()->GetStdInstrument(L"Mx3005P", L"Plenar-12"));
    // With "IAC" renamed, the target lookup inside the build throws its own message, and nothing
    // is kept.
    for (PTStdTarget& target : Db()->std_targets)
        if (target->name == L"IAC")
            target->SetName(L"IAC1");
    EXPECT_EQ(ErrorOf([&] { Db()->GetIQImportInstrument(user); }), "Target by name is not found");
    EXPECT_TRUE(Db()->iq_import_instruments.empty());
}

TEST_F(LookupTest, RemovalsOfElementsNotInTheListsDoNothing)
{
    OpenStandardDatabase();
    RecordingProgress progress;
    auto instrument = MakeInstrument(1, L"Lab");
    instrument->std_instrument = Db()->std_instruments[0];
    auto run = std::make_shared<TRun>(99, L"Stray", -1, -1, 0u, instrument);
    // A run that is not in the list is not removed: not even a progress call is made.
    Db()->RemoveRun(run.get(), &progress);
    EXPECT_TRUE(progress.calls.empty());

    auto report = std::make_shared<TReport>(5, L"Stray", 0, 0ul);
    // A report that is not in the list is passed over without an error.
    Db()->RemoveReport(report.get());

    // An instrument that is not in the list but has runs in it is refused
    // first.
    Db()->runs = {run};
    EXPECT_EQ(ErrorOf([&] { Db()->RemoveInstrument(instrument.get()); }),
              "Cannot remove instrument: Remove runs first");
    Db()->runs.clear();
    // With no runs referring to it, the instrument that is not in the list is passed over: no
    // error, and the list stays empty.
    Db()->RemoveInstrument(instrument.get());
    EXPECT_TRUE(Db()->instruments.empty());
}

TEST_F(LookupTest, RemovingAStoredRunDeletesItsRowsAndShowsProgress)
{
    OpenStandardDatabase();
    soci::session& sql = Db()->GetSession();
    // The instrument row refers to the row id of the first loaded standard instrument. The run row
    // refers to the instrument's new row id from GetLastRowId.
    sql << "INSERT INTO INSTRUMENT (std_instr_rowid, name, cal_date, cal_comments) VALUES (" +
               std::to_string(Db()->std_instruments[0]->id) + ", 'Lab', -1, '')";
    int instrument_id = static_cast<int>(Db()->GetLastRowId());
    sql << "INSERT INTO RUN (instr_rowid, name, run_date, calibration, flags) VALUES (" +
               std::to_string(instrument_id) + ", 'R1', 0, -1, 0)";
    // Reloads so that the rows inserted by SQL appear in Db()'s lists.
    Db()->LoadDatabase(nullptr);
    ASSERT_EQ(Db()->runs.size(), 1u);
    PTRun run = Db()->runs[0];

    RecordingProgress progress;
    // The refusal comes before any delete: the INSTRUMENT row is still there afterwards.
    EXPECT_EQ(ErrorOf([&] { Db()->RemoveInstrument(Db()->instruments[0].get()); }),
              "Cannot remove instrument: Remove runs first");
    EXPECT_EQ(QueryInt(sql, "SELECT COUNT(*) FROM INSTRUMENT"), 1);

    Db()->RemoveRun(run.get(), &progress);
    EXPECT_TRUE(Db()->runs.empty());
    EXPECT_EQ(QueryInt(sql, "SELECT COUNT(*) FROM RUN"), 0);
    // The progress calls open with the task's start and close with its end; any calls between them
    // are not checked here.
    ASSERT_GE(progress.calls.size(), 2u);
    EXPECT_EQ(progress.calls.front(), L"start Removing run");
    EXPECT_EQ(progress.calls.back(), L"end Removing run");

    // With its run gone, the same instrument can now be removed, both from the list and from the
    // table.
    Db()->RemoveInstrument(Db()->instruments[0].get());
    EXPECT_TRUE(Db()->instruments.empty());
    EXPECT_EQ(QueryInt(sql, "SELECT COUNT(*) FROM INSTRUMENT"), 0);
}
