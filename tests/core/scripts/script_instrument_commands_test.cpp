// The instrument commands: add_instrument, del_instrument, calibrate and
// add_iqc, on a database created by a script.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/instruments/instrument_quality.h"
#include "core/readers/mxpro_export_fixture.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/runs/run.h"
#include "script_fixture.h"
#include "core/platform/dates.h"

namespace {

// Used as a row id for GetStdInstrumentByRowid, so it must match the row the creation script gives
// that standard instrument.
constexpr int ZktStdInstrument = 1;  // "ZKT4100 v1.4" with "plenar12"
// Compared with std_instrument->id and written as std_instr_rowid=3 in the SQL of
// AddInstrumentStoresThenListsIt; the two must agree.
constexpr int MxStdInstrument = 3;   // "Mx3005P" with "plenar12"

// The frame every add_instrument run writes around its output; tests build whole expected logs as
// open + body + close, so a change in either string breaks every exact comparison.
const std::wstring AddFrameOpen = L"*** Command: add_instrument_cmd\n";
const std::wstring AddFrameClose = L"*** Done: add_instrument_cmd\n";

// Each test starts on "lab.db" created by the creation script: standard data loaded, no
// instruments, no runs.
class InstrumentCommandsTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // CreateDatabase asserts; a fatal failure there is a failure of SetUp, so gtest skips the
        // test body rather than running it on an empty database.
        CreateDatabase();
    }

    // at() throws on a bad index instead of reading past the list; tests assert the size before
    // indexing.
    TInstrument& Instrument(std::size_t index) { return *Db()->instruments.at(index); }

    // A calibration run of three samples for the ZKT text export, every
    // target crossing `threshold`-wide steps at `ct`.
    std::wstring CalibrationFile(double ct, int samples = 3)
    {
        // Dereferenced without a check: row 1 must exist in the created database, and the plate
        // curves follow its targets.
        const TStdInstrument& std_instrument = *Db()->GetStdInstrumentByRowid(ZktStdInstrument);
        // The sample count is part of the name so the two- and three-sample files built together
        // in CalibrateFailuresChangeNothing do not overwrite each other. The lambda ignores its
        // sample and target arguments, so every curve is the same.
        return WriteFile("calibration" + std::to_string(samples) + ".csv",
                         ZktDataFile(ZktPlateCurves(
                             std_instrument, [&](int, std::size_t) { return CurveWithCt(ct, 0.05); }, samples)));
    }

    // A reference-Ct file giving every target of the ZKT instrument the Ct
    // `ct`.
    std::wstring ReferenceCtFile(const std::string& ct)
    {
        // A header row, then one row per target mapping, with CRLF line ends.
        std::string cts = "Well,Channel,Ct\r\n";
        // Reads Instrument(0), so an instrument must be added before this is called; each caller
        // adds "ZKT" first. The Ct goes in as text, so "21.123456789" reaches the file with all
        // its digits, where std::to_string of a double would keep six decimals.
        for (const PTStdInstrumentTarget& mapping : Instrument(0).std_instrument->targets)
            cts += std::to_string(mapping->well) + "," + WStringToUtf8(mapping->channel) + "," + ct + "\r\n";
        return WriteFile("cts.csv", cts);
    }

    // A quality-control plate whose sixteen wells cross the plate threshold
    // at cycle 30.
    std::wstring QcFile()
    {
        // The threshold is 7% of the end value: 250 * 0.07 = 17.5.
        const double end = 250.0;
        const double threshold = end * 0.07;
        // The lambda ignores the well index, so every well gets the same curve.
        return WriteFile("qc.txt", MxExportFile(MxQcPlateBlocks([&](int) {
                             // Forty cycles at 0.5. Index 28 gets 16.5, just under 17.5; index 29
                             // equals 17.5 and each later index adds 23.25, reaching 250 at index
                             // 39. The first index at the threshold is 29, which is cycle 30
                             // counted from one.
                             std::vector<double> curve(40, 0.5);
                             curve[28] = threshold - 1.0;
                             for (int k = 29; k < 40; ++k) curve[k] = threshold + (end - threshold) * (k - 29) / 10.0;
                             return curve;
                         })));
    }
};

}  // namespace

TEST_F(InstrumentCommandsTest, AddInstrumentStoresThenListsIt)
{
    // An exact match, so the two blanks before "kit", the blank after "Saving instrument" and the
    // default kit plenar12 (no kit was given) are all part of the expected output.
    EXPECT_EQ(Run(L"add_instrument: name=Lab 1, type=Mx3005P"),
              AddFrameOpen + L"Adding instrument type:\"Mx3005P\"; name: \"Lab 1\"  kit:plenar12\n"
                             L"Saving instrument \n" + AddFrameClose);
    ASSERT_EQ(Db()->instruments.size(), 1u);
    EXPECT_EQ(Instrument(0).name, L"Lab 1");
    EXPECT_EQ(Instrument(0).std_instrument->id, MxStdInstrument);
    // Both dates start at -1 on a new instrument, as the row checked below shows.
    EXPECT_EQ(Instrument(0).cal_date, -1);
    EXPECT_EQ(Instrument(0).qc_date_ref, -1);
    // The object's id equals the stored row's id, so the save gave the in-memory instrument its
    // row id.
    EXPECT_EQ(Instrument(0).id, Count("SELECT id FROM INSTRUMENT WHERE name='Lab 1'"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM INSTRUMENT WHERE std_instr_rowid=3 AND cal_date=-1 AND "
                    "qc_date_ref=-1 AND cal_comments=''"),
              1);

    // Names are not unique: a second instrument of that name is added, and
    // look-ups find the first.
    Run(L"add_instrument: name=Lab 1, type=Mx3005P, kit=plenar16");
    ASSERT_EQ(Db()->instruments.size(), 2u);
    EXPECT_EQ(Instrument(1).std_instrument->kit->short_name, L"plenar16");
    // A pointer comparison: the look-up returns the first object of that name itself, not a copy.
    EXPECT_EQ(Db()->GetInstrumentByName(L"Lab 1").get(), &Instrument(0));

    // Values keep their blanks.
    Run(L"add_instrument: name= Lab 2 , type=Mx3005P");
    // The stored name keeps both blanks around the value.
    EXPECT_EQ(Instrument(2).name, L" Lab 2 ");
}

TEST_F(InstrumentCommandsTest, AddInstrumentFailuresAddNothing)
{
    // An unknown type fails in the dictionary look-up; a known type with a kit for which no
    // standard instrument exists fails later with its own message.
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"add_instrument: name=X, type=Mx9999",
         L"Adding instrument type:\"Mx9999\"; name: \"X\"  kit:plenar12\n"
         L"STD Exception: Item not found in dictionary\n"},
        {L"add_instrument: name=X, type=Chromo4, kit=cardo3",
         L"Adding instrument type:\"Chromo4\"; name: \"X\"  kit:cardo3\n"
         L"STD Exception: Standard instrument not found\n"},
    };
    for (const auto& [line, body] : cases) {
        SCOPED_TRACE(Narrow(line));
        EXPECT_EQ(Run(line), AddFrameOpen + body + AddFrameClose);
    }
    // Neither the list nor the table gains an instrument from either case.
    EXPECT_TRUE(Db()->instruments.empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM INSTRUMENT"), 0);
}

// An instrument whose save fails is not listed: it would have no row id, and
// runs imported on it would be stored with instr_rowid -1.
TEST_F(InstrumentCommandsTest, FailedSaveListsNoInstrument)
{
    // Every INSERT on INSTRUMENT now aborts with "refused", so the command fails after "Saving
    // instrument".
    Db()->Execute("CREATE TRIGGER refuse BEFORE INSERT ON INSTRUMENT BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::wstring log = Run(L"add_instrument: name=Lab 1, type=Mx3005P");
    // The last part, "\n" followed by the closing frame, requires the exception line to end
    // directly before the frame.
    EXPECT_TRUE(InOrder(log, {AddFrameOpen + L"Adding instrument type:\"Mx3005P\"; name: \"Lab 1\"  kit:plenar12\n"
                                             L"Saving instrument \nSTD Exception: ",
                              L"refused", L"\n" + AddFrameClose}));
    EXPECT_TRUE(Db()->instruments.empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM INSTRUMENT"), 0);
    // The following line finds no instrument rather than one without row id.
    EXPECT_TRUE(InOrder(Run(L"add_run: instrument=Lab 1, data_file=run.csv"),
                        {L"STD Exception: Instrument not found by name\n"}));

    // Without the trigger the same line succeeds, and the new instrument gets a positive row id.
    Db()->Execute("DROP TRIGGER refuse");
    Run(L"add_instrument: name=Lab 1, type=Mx3005P");
    ASSERT_EQ(Db()->instruments.size(), 1u);
    EXPECT_GT(Instrument(0).id, 0);
}

TEST_F(InstrumentCommandsTest, DelInstrument)
{
    // Two instruments share the name "Lab 1" with different kits; deleting by name must choose
    // between them.
    Run(L"add_instrument: name=Lab 1, type=Mx3005P\n"
        L"add_instrument: name=Lab 1, type=Mx3005P, kit=cardo3\n"
        L"add_instrument: name=Busy, type=Mx3005P");
    ASSERT_EQ(Db()->instruments.size(), 3u);
    // Kept to show which of the two "Lab 1" instruments survives.
    const int second = Instrument(1).id;

    const std::wstring log = Run(L"del_instrument: name=Lab 1");
    EXPECT_TRUE(InOrder(log, {L"*** Command: del_instrument_cmd\nDeleting instrument Lab 1\n",
                              L"*** Done: del_instrument_cmd\n"}));
    EXPECT_EQ(log.find(L"Exception"), std::wstring::npos);
    ASSERT_EQ(Db()->instruments.size(), 2u);
    EXPECT_EQ(Instrument(0).id, second) << "the first of that name went";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM INSTRUMENT"), 2);

    // An instrument that runs refer to stays.
    Db()->runs.push_back(std::make_shared<TRun>(InvalidRowId, L"r", 0, -1, 0u, Db()->instruments.at(1)));
    EXPECT_EQ(Run(L"del_instrument: name=Busy"),
              L"*** Command: del_instrument_cmd\nDeleting instrument Busy\n"
              L"STD Exception: Cannot remove instrument: Remove runs first\n*** Done: del_instrument_cmd\n");
    EXPECT_EQ(Db()->instruments.size(), 2u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM INSTRUMENT"), 2);
    // Clearing it returns the run list to its state after SetUp.
    Db()->runs.clear();
}

TEST_F(InstrumentCommandsTest, CalibrateWithTheNewRoutine)
{
    Run(L"add_instrument: name=ZKT, type=ZKT4100 v1.4");
    ASSERT_EQ(Db()->instruments.size(), 1u);
    const std::wstring data = CalibrationFile(20.0);
    // Taken before the command runs, so the stored cal_date must be at least this Unix time.
    const std::int64_t before = NowAsUnixTime();
    const std::wstring log = Run(L"calibrate: instrument=ZKT, data_file=" + data);
    EXPECT_TRUE(InOrder(log, {L"*** Command: calibrate_cmd\nGetting instrument ZKT\nLoading data file from " + data +
                                  L"\n",
                              L"\nUsing new calibration routine\n", L"\nCalculating calibration ... \n",
                              L"\nSaving calibration ... \n*** Done: calibrate_cmd\n"}));
    EXPECT_EQ(log.find(L"Exception"), std::wstring::npos);
    EXPECT_EQ(log.find(L"Warning: Calibration"), std::wstring::npos);
    const TInstrument& instrument = Instrument(0);
    // With no ct_file the comment still ends in "using CT file " with an empty name after the
    // blank.
    EXPECT_EQ(instrument.cal_comments, L"Calibrated from " + data + L" using CT file ");
    EXPECT_GE(instrument.cal_date, before);
    EXPECT_FALSE(instrument.calibration.empty());
    // One CALIBRATION row per entry of the instrument's calibration map, under its row id.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CALIBRATION WHERE instr_rowid=" + std::to_string(instrument.id)),
              static_cast<int>(instrument.calibration.size()));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM INSTRUMENT WHERE cal_date >= " + std::to_string(before)), 1);
}

// A calibration that may be unusable is stored all the same, after the
// warning.
TEST_F(InstrumentCommandsTest, CalibrateStoresACalibrationItWarnsAbout)
{
    Run(L"add_instrument: name=ZKT, type=ZKT4100 v1.4");
    // A Ct of 36 leads to the "late Ct values" warning, yet the calibration is saved.
    const std::wstring data = CalibrationFile(36.0);
    const std::wstring log = Run(L"calibrate: instrument=ZKT, data_file=" + data);
    EXPECT_TRUE(InOrder(log, {L"Calculating calibration ... \n", L"Warning: Calibration might be unusable, errors:\n ",
                              L"Calibration has failed due to late Ct values", L"Saving calibration ... \n",
                              L"*** Done: calibrate_cmd\n"}));
    EXPECT_FALSE(Instrument(0).calibration.empty());
    EXPECT_GT(Count("SELECT COUNT(*) FROM CALIBRATION"), 0);
    EXPECT_GT(Instrument(0).cal_date, 0);
}

TEST_F(InstrumentCommandsTest, CalibrateWithReferenceCts)
{
    Run(L"add_instrument: name=ZKT, type=ZKT4100 v1.4");
    const std::wstring ct_file = ReferenceCtFile("21");
    const std::wstring data = CalibrationFile(20.0);

    // With a ct_file the log says "Loading CTs" and not "Using new calibration routine", as the
    // next checks confirm.
    const std::wstring log = Run(L"calibrate: instrument=ZKT, data_file=" + data + L", ct_file=" + ct_file);
    EXPECT_TRUE(InOrder(log, {L"*** Command: calibrate_cmd\nGetting instrument ZKT\nLoading data file from " + data +
                                  L"\n",
                              L"\nLoading CTs from " + ct_file + L"\n", L"\nCalculating calibration ... \n",
                              L"\nSaving calibration ... \n*** Done: calibrate_cmd\n"}));
    EXPECT_EQ(log.find(L"Exception"), std::wstring::npos);
    EXPECT_EQ(log.find(L"Using new calibration routine"), std::wstring::npos);
    EXPECT_EQ(Instrument(0).cal_comments, L"Calibrated from " + data + L" using CT file " + ct_file);
    // The averaged curve at the reference Ct: 0.05 per cycle from Ct 20.
    for (const auto& [target, threshold] : Instrument(0).calibration)
        EXPECT_NEAR(threshold, 0.1, 1e-9) << WStringToUtf8(target->name);
}

// Thresholds of more than six digits: the instrument holds them as stored,
// as the next start loads them.
TEST_F(InstrumentCommandsTest, CalibrateHoldsTheThresholdsAsStored)
{
    Run(L"add_instrument: name=ZKT, type=ZKT4100 v1.4");
    const std::wstring ct_file = ReferenceCtFile("21.123456789");
    const std::wstring log =
        Run(L"calibrate: instrument=ZKT, data_file=" + CalibrationFile(20.0) + L", ct_file=" + ct_file);
    EXPECT_EQ(log.find(L"Exception"), std::wstring::npos);
    // 0.05 per cycle from Ct 20: 0.10617283945 at the reference Ct.
    std::map<std::wstring, double> held;
    for (const auto& [target, threshold] : Instrument(0).calibration) {
        // An exact comparison. The curve gives 0.05 at cycle 20 plus 0.05 per cycle, so 0.05 *
        // 2.123456789 = 0.10617283945 at the reference Ct; the instrument holds the stored value,
        // 0.106173, not the full product.
        EXPECT_EQ(threshold, 0.106173) << WStringToUtf8(target->name);
        held[target->name] = threshold;
    }
    // Reads the instruments back from the file, so the next comparison is against what a new start
    // would load.
    LoadInstruments(nullptr);
    std::map<std::wstring, double> loaded;
    for (const auto& [target, threshold] : Instrument(0).calibration) loaded[target->name] = threshold;
    // Maps keyed by target name, so equality covers both the set of targets and each value.
    EXPECT_EQ(held, loaded);
    // Every target of the standard instrument received a threshold.
    EXPECT_EQ(held.size(), Instrument(0).std_instrument->targets.size());
}

TEST_F(InstrumentCommandsTest, CalibrateFailuresChangeNothing)
{
    Run(L"add_instrument: name=ZKT, type=ZKT4100 v1.4");
    // All three lines are built before the loop, so the two- and three-sample files exist. The
    // last case names a data file that does not exist.
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"calibrate: instrument=ZKT, data_file=" + CalibrationFile(20.0, 2),
         L"STD Exception: Calibration run must contain exactly 3 samples!\n"},
        {L"calibrate: instrument=ZKT, data_file=" + CalibrationFile(20.0) + L", ct_file=" + WPath("none.csv"),
         L"STD Exception: Cannot open CT file "},
        {L"calibrate: instrument=ZKT, data_file=" + WPath("none.csv"), L"STD Exception: "},
    };
    for (const auto& [line, failure] : cases) {
        SCOPED_TRACE(Narrow(line));
        // After each failure the instrument and the CALIBRATION table are still as they were after
        // add_instrument.
        EXPECT_TRUE(InOrder(Run(line), {L"Getting instrument ZKT\n", failure, L"*** Done: calibrate_cmd\n"}));
        EXPECT_EQ(Instrument(0).cal_date, -1);
        EXPECT_TRUE(Instrument(0).calibration.empty());
        EXPECT_EQ(Count("SELECT COUNT(*) FROM CALIBRATION"), 0);
    }
}

TEST_F(InstrumentCommandsTest, AddIqcStoresAQualityRun)
{
    // Mx3005P accepts quality runs; the ZKT type used in AddIqcWithoutQualityControl does not.
    Run(L"add_instrument: name=QC, type=Mx3005P");
    const std::wstring file = QcFile();

    // "reference" counts by presence: "no" makes a reference run too. The
    // instrument's reference date does not move.
    const std::wstring log = Run(L"add_iqc: instrument=QC, data_file=" + file + L", reference=no");
    // The status text is read after the command has run, so the expected line follows whatever
    // status the stored run produced.
    EXPECT_TRUE(InOrder(log, {L"*** Command: add_iqc\nGetting instrument QC\nLoading instrument quality data file from " +
                                  file + L"\n",
                              L"\nSaving IQC run ... \nQuality Control added to instrument QC Now instrument QC "
                              L"status is " + GetIqStatusText(Instrument(0).quality) + L"\n*** Done: add_iqc\n"}));
    EXPECT_EQ(log.find(L"Exception"), std::wstring::npos);
    EXPECT_EQ(log.find(L"Warning"), std::wstring::npos);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QC_RUN WHERE is_reference=1"), 1);
    // The reference run does not change the instrument's reference date, in memory or in its row.
    EXPECT_EQ(Instrument(0).qc_date_ref, -1);
    EXPECT_EQ(Count("SELECT qc_date_ref FROM INSTRUMENT"), -1);
    // Without "date" the run takes the file's own date.
    EXPECT_EQ(Count("SELECT qc_date FROM QC_RUN"), FileTimeToUnixTime(file));

    // The month/day/year date is compared through ParseDateMultiLocale, so the check follows that
    // parser rather than a fixed number.
    Run(L"add_iqc: instrument=QC, data_file=" + file + L", date=03/15/2021");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QC_RUN"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QC_RUN WHERE is_reference=0"), 1);
    EXPECT_EQ(Count("SELECT qc_date FROM QC_RUN WHERE is_reference=0"), ParseDateMultiLocale(L"03/15/2021"));
    // The instrument's quality data in memory also holds both runs.
    EXPECT_EQ(Instrument(0).quality.GetRuns(false).size(), 2u);
}

// An instrument without quality control ends the command after its error
// line: no closing line, nothing stored.
TEST_F(InstrumentCommandsTest, AddIqcWithoutQualityControl)
{
    Run(L"add_instrument: name=ZKT, type=ZKT4100 v1.4");
    // The failure is logged as "Error:", not as an exception, with no closing frame, and the
    // script still goes on to the next line.
    EXPECT_EQ(Run(L"add_iqc: instrument=ZKT, data_file=" + QcFile() + L"\nset: after=1"),
              L"*** Command: add_iqc\nGetting instrument ZKT\nError: IQC is not enabled for instrument ZKT\n"
              L"*** Command: set \n*** Done: set \n");
    // The "set" line after the failed one ran and stored its value.
    EXPECT_EQ(TXConfiguration::Instance()->GetValueOrDefault(L"after", L""), L"1");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QC_RUN"), 0);
}
