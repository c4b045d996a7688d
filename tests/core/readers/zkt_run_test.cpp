// The "ZKT4100 v1.4" reader: data files through TRun::Import, sample-setup
// files through ReadSampleNames.
#include "core/readers/zkt_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/readers/import_fixture.h"
#include "core/readers/text_file.h"

namespace {

// Each test writes its bytes to a file named "data.csv" and imports it through TRun::Import with
// an instrument built from the given standard instrument, so the reader is picked as for a real
// file.
class ZktRunTest : public ImportTest {
protected:
    // Imports `bytes` as a data file of `std_instrument`.
    PTRun ImportBytes(const std::string& bytes, const PTStdInstrument& std_instrument,
                      TXProgressIndicator* progress = nullptr)
    {
        return TRun::Import(WriteFile("data.csv", bytes), Instrument(std_instrument), progress);
    }

    // The run is discarded; only the error text that ErrorOf catches is returned, for comparison
    // with the reader's refusal messages.
    std::string ImportError(const std::string& bytes, const PTStdInstrument& std_instrument)
    {
        return ErrorOf([&] { ImportBytes(bytes, std_instrument); });
    }
};

// Every value of the 96 one-well samples with four targets is checked. ZktPlateValue makes value k
// of mapping m in sample n equal n + m/100 + k/10000, for example 3.0205 for sample 3, mapping 2,
// cycle 5. A curve that lands in the wrong sample or target therefore differs by at least 0.01.
TEST_F(ZktRunTest, FullPlateOfOneWellSamplesFillsEveryCurveInFieldOrder)
{
    PTStdInstrument std_instrument = FullPlateStdInstrument();
    ASSERT_EQ(std_instrument->layout->GetSampleCount(), 96);
    ASSERT_EQ(std_instrument->targets.size(), 4u);
    PTRun run = ImportBytes(ZktDataFile(ZktPlateCurves(*std_instrument)), std_instrument);

    // The run must be of the ZKT4100 v1.4 reader's own class, not only hold the right numbers.
    ASSERT_NE(dynamic_cast<TZKTRun*>(run.get()), nullptr);
    ASSERT_EQ(run->samples.size(), 96u);
    for (int n = 1; n <= 96; ++n) {
        const TSample& sample = *run->samples[n - 1];
        EXPECT_EQ(sample.plate_sample_no, n);
        ASSERT_EQ(sample.targets.size(), 4u);
        for (std::size_t m = 0; m < 4; ++m) {
            const TTarget& target = *sample.targets[m];
            // Targets follow the instrument's mapping order, the same order in which
            // ZktPlateCurves wrote each sample's lines.
            EXPECT_EQ(target.std_instrument_target, std_instrument->targets[m]);
            ASSERT_EQ(target.values.size(), 40u);
            // Exact equality is meant: ZktNumber writes each value as the shortest text that reads
            // back as the same double.
            for (int k = 0; k < 40; ++k)
                ASSERT_EQ(target.values[k], ZktPlateValue(n, m, k)) << n << " " << m << " " << k;
        }
    }
}

// Sample n of the four-well layout reads target m in its well
// mapping.well; every well and detector must land in the right curve,
// whatever the line ends.
TEST_F(ZktRunTest, FourWellSamplesAndLineEnds)
{
    PTStdInstrument std_instrument = ZktStdInstrument();
    ASSERT_EQ(std_instrument->layout->GetSampleCount(), 24);
    ASSERT_EQ(std_instrument->targets.size(), 16u);
    const std::vector<TZktCurve> curves = ZktPlateCurves(*std_instrument);
    for (const std::string line_end : {"\r\n", "\n"}) {
        // The last line without its end as well as with it.
        for (bool last_line_end : {true, false}) {
            // With CR LF each line ends in two bytes and with LF in one; the erase below removes
            // exactly the final line end in either case.
            std::string bytes = ZktDataFile(curves, line_end);
            if (!last_line_end)
                bytes.erase(bytes.size() - std::string(line_end).size());
            PTRun run = ImportBytes(bytes, std_instrument);
            ASSERT_EQ(run->samples.size(), 24u);
            for (int n = 1; n <= 24; ++n) {
                for (std::size_t m = 0; m < 16; ++m) {
                    const std::vector<double>& values = run->samples[n - 1]->targets[m]->values;
                    ASSERT_EQ(values.size(), 40u);
                    EXPECT_EQ(values.front(), ZktPlateValue(n, m, 0));
                    EXPECT_EQ(values.back(), ZktPlateValue(n, m, 39));
                }
            }
        }
    }
}

TEST_F(ZktRunTest, FieldsAsTheFileGivesThem)
{
    PTStdInstrument std_instrument = FullPlateStdInstrument();
    std::vector<TZktCurve> curves = ZktPlateCurves(*std_instrument, 2);
    // Forty values: 1.5e-3 first, then 2.5E+1 for the rest, so both letter cases of the exponent
    // occur.
    std::string values;
    for (int k = 0; k < 40; ++k)
        values += k == 0 ? ",1.5e-3" : ",2.5E+1";
    // The first line is skipped even when it holds data; runs of commas
    // count as one; values in exponent notation are numbers; the detector is
    // trimmed by the channel look-up.
    std::string bytes = "3,Sample 3,S.aga" + values + "\r\n";
    for (const TZktCurve& curve : curves) {
        // Each real curve gets an empty field after the well and after "Sample", two blanks before
        // the detector and one after it, and ",," before every value. Collapsing the runs of
        // commas brings the fields back to their places.
        std::string line = std::to_string(curve.well) + ",,Sample,,  " + curve.detector + " ";
        for (double value : curve.values)
            line += ",," + ZktNumber(value);
        // The trailing comma before the line end leaves one more empty field, which must not count
        // as a value.
        bytes += line + ",\r\n";
    }
    // A blank line and a line that holds only well 3 and a free text add no sample: the run still
    // has the two samples written.
    bytes += "\r\n3,x\r\n";
    PTRun run = ImportBytes(bytes, std_instrument);
    ASSERT_EQ(run->samples.size(), 2u);
    EXPECT_EQ(run->samples[1]->targets[3]->values[39], ZktPlateValue(2, 3, 39));

    // The bad line goes right after the header, so it is the first curve read. Its collapsed
    // commas make "S.aga" the free text.
    bytes = ZktDataFile(ZktPlateCurves(*std_instrument, 3));
    bytes.insert(bytes.find("\r\n") + 2, "3,,S.aga" + values + "\r\n");
    // An empty second field shifts the detector out of place: the first
    // value is taken as the channel.
    EXPECT_EQ(ImportError(bytes, std_instrument),
              "Cannot find match for channel \"1.5e-3\" and well 1\n"
              "Instrument model: ZKT4100 v1.4, kit: Cardo-3. Channels expected for this kit: S.aga, IAC, M.bov, S.aur.");
}

TEST_F(ZktRunTest, MalformedDataFiles)
{
    PTStdInstrument std_instrument = FullPlateStdInstrument();
    const std::vector<TZktCurve> plate = ZktPlateCurves(*std_instrument, 3);
    // Each case copies the valid three-sample plate and applies one change, so the refusal can
    // only come from that change.
    auto with = [&](const std::function<void(std::vector<TZktCurve>&)>& change) {
        std::vector<TZktCurve> curves = plate;
        change(curves);
        return ZktDataFile(curves);
    };
    const std::string malformed = "Malformed data: Inconsistent number of cycles";
    const std::string no_samples = "No valid samples read from the data file";
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    // Curves are in plate order, then mapping order, so c[1] and c[5] come after the first curve.
    // A count of 39, 45 or 50 in every curve is refused too, so equal counts alone do not pass. A
    // repeated well and detector gets the cycle-count message. One sample is refused like an empty
    // file. A blank before a value, or a CR left before the line end, is refused, though the
    // detector is trimmed.
    const std::vector<Case> cases = {
        {"39 values in a later target", with([](auto& c) { c[1].values.pop_back(); }), malformed},
        {"41 values in a later target", with([](auto& c) { c[5].values.push_back(1.0); }), malformed},
        {"39 values in every target", with([](auto& c) { for (auto& curve : c) curve.values.pop_back(); }),
         malformed},
        {"45 values in every target",
         with([](auto& c) { for (auto& curve : c) curve.values.resize(45, 1.0); }), malformed},
        {"50 values in every target",
         ZktDataFile(ZktPlateCurves(
             *std_instrument,
             [](int sample, std::size_t mapping) {
                 // Fifty values from the same ZktPlateValue formula, so only their count differs
                 // from a valid plate.
                 std::vector<double> values;
                 for (int k = 0; k < 50; ++k)
                     values.push_back(ZktPlateValue(sample, mapping, k));
                 return values;
             },
             3)),
         malformed},
        {"the same well and detector twice", with([](auto& c) { c.push_back(c[0]); }), malformed},
        {"one sample", ZktDataFile(ZktPlateCurves(*std_instrument, 1)), no_samples},
        {"an empty file", "", no_samples},
        {"a header only", "Well,Sample,Detector\r\n", no_samples},
        {"a value that is no number", with([](auto&) {}) + "2,x,IAC,1.2.3\r\n", "Incorrect data format"},
        {"a value with a blank", with([](auto&) {}) + "2,x,IAC, 1.5\r\n", "Incorrect data format"},
        {"a lone CR in a value", with([](auto&) {}) + "2,x,IAC,1.5\r\r\n", "Incorrect data format"},
        {"a well that is no number", with([](auto&) {}) + "A1,x,IAC,1\r\n", "Incorrect data format"},
        {"a well with a blank", with([](auto&) {}) + " 2,x,IAC,1\r\n", "Incorrect data format"},
        {"an unknown channel", with([](auto& c) { c[2].detector = "ROX"; }),
         "Cannot find match for channel \"ROX\" and well 1"},
        {"a channel in the wrong case", with([](auto& c) { c[2].detector = "iac"; }),
         "Cannot find match for channel \"iac\" and well 1"},
        {"well 0", with([](auto& c) { c[0].well = 0; }), "Invalid well"},
        {"well -1", with([](auto& c) { c[0].well = -1; }), "Invalid well"},
        {"well 97", with([](auto& c) { c[0].well = 97; }), "Invalid well"},
        {"a well number beyond int", with([](auto&) {}) + "99999999999,x,IAC,1\r\n", "Incorrect data format"},
        {"a line with the well alone, outside the plate", with([](auto&) {}) + "200\r\n", "Invalid well"},
    };
    // Only the first line is compared, since channel errors go on with a second line naming the
    // instrument and kit.
    for (const Case& c : cases)
        EXPECT_EQ(FirstLine(ImportError(c.bytes, std_instrument)), c.error) << c.what;
}

// A sample whose wells are not all on the plate cannot occur in the shipped
// layouts; a well that no sample covers must still be refused, never used
// as a sample index.
TEST_F(ZktRunTest, WellCoveredByNoSampleIsRefused)
{
    PTStdInstrument std_instrument = FullPlateStdInstrument();
    // The asserts below pin the replaced layout to four samples, with well 9 mapping to 0, the
    // value this test takes as no sample. The appended line then names well 9.
    std_instrument->layout = std::make_shared<TPlateLayout>("R03C03P02NA1SrWr");
    ASSERT_EQ(std_instrument->layout->GetSampleCount(), 4);
    ASSERT_EQ(std_instrument->layout->WellToSample(9), 0);
    EXPECT_EQ(ImportError(ZktDataFile(ZktPlateCurves(*std_instrument)) + "9,x,IAC,1\r\n", std_instrument),
              "Invalid well");
}

TEST_F(ZktRunTest, SampleWhoseFirstTargetIsEmptyIsLeftOut)
{
    PTStdInstrument std_instrument = FullPlateStdInstrument();
    // Sample 2 has no line for its first target but full curves for the
    // others; sample 4 has no lines at all.
    const std::vector<TZktCurve> curves = ZktPlateCurves(
        *std_instrument,
        [](int sample, std::size_t mapping) {
            if ((sample == 2 && mapping == 0) || sample == 4)
                return std::vector<double>();
            return FlatCurve(sample);
        },
        5);
    PTRun run = ImportBytes(ZktDataFile(curves), std_instrument);
    // Samples 2 and 4 are both absent. Sample 2 is left out although three of its targets have
    // full curves, because its first target has none.
    ASSERT_EQ(run->samples.size(), 3u);
    EXPECT_EQ(run->samples[0]->plate_sample_no, 1);
    EXPECT_EQ(run->samples[1]->plate_sample_no, 3);
    EXPECT_EQ(run->samples[2]->plate_sample_no, 5);
}

TEST_F(ZktRunTest, ProgressIsCountedInBytes)
{
    PTStdInstrument std_instrument = FullPlateStdInstrument();
    const std::string bytes = ZktDataFile(ZktPlateCurves(*std_instrument, 2));
    RecordingProgress progress;
    ImportBytes(bytes, std_instrument, &progress);
    // The validation step is the second of three, and no position is reported during it; the third
    // step never appears in the calls.
    std::vector<std::wstring> expected = {L"start Importing data file", L"step Reading data file 1/3"};
    // One position after each line but the header, from the bytes read so far.
    std::size_t position = bytes.find("\r\n") + 2;
    while (position < bytes.size()) {
        // Each position is the percent of bytes read up to the end of the line, by integer
        // division: 250 of 1000 bytes would give 25. The last line ends at the file size and gives
        // 100.
        position = bytes.find("\r\n", position) + 2;
        expected.push_back(L"position " + std::to_wstring(position * 100 / bytes.size()));
    }
    expected.push_back(L"step Validating 2/3");
    expected.push_back(L"end Importing data file");
    EXPECT_EQ(progress.calls, expected);
}

TEST_F(ZktRunTest, SampleSetupFile)
{
    PTStdInstrument std_instrument = ZktStdInstrument();
    // The run is made straight from the instrument; no data file is imported before the names are
    // read.
    TZKTRun run(Instrument(std_instrument));
    struct Case {
        const char* what;
        std::string bytes;
        bool found;
        std::vector<std::pair<int, std::wstring>> names;  // the entries set, others empty
        std::wstring warnings;
    };
    // Names land by well number, and a later line for a well replaces an earlier one. Wells 0 and
    // 97 are skipped without a warning. An empty name takes the detector column, here FAM. Byte
    // 0xE9 comes back as U+00E9 and blanks are kept. A header without Quantity, or a data file,
    // gives false with "Unknown file type".
    const std::vector<Case> cases = {
        {"names by well", ZktNamesFile({{1, "P12"}, {2, "P12 IAC"}, {96, "last"}}), true,
         {{1, L"P12"}, {2, L"P12 IAC"}, {96, L"last"}}, L""},
        {"later line for the same well wins", ZktNamesFile({{5, "a"}, {5, "b"}}), true, {{5, L"b"}}, L""},
        {"wells outside the plate are ignored", ZktNamesFile({{0, "zero"}, {97, "out"}, {3, "in"}}), true,
         {{3, L"in"}}, L""},
        {"an empty name takes the detector", ZktNamesFile({{7, ""}}), true, {{7, L"FAM"}}, L""},
        {"inner blanks and high bytes stay", ZktNamesFile({{8, " Kuh \xE9 8 "}}), true,
         {{8, L" Kuh \u00E9 8 "}}, L""},
        {"header with more columns", ZktNamesFile({{1, "x"}}, "Well\tSample Name\tDetector\tTask\tQuantity\tColor"),
         true, {{1, L"x"}}, L""},
        {"blank lines after the table", ZktNamesFile({{1, "x"}}) + "\r\n\r\n", true, {{1, L"x"}}, L""},
        {"header without Quantity", ZktNamesFile({{1, "x"}}, "Well\tSample Name\tDetector\tTask"), false, {},
         L"Unknown file type\n"},
        {"a data file", ZktDataFile(ZktPlateCurves(*std_instrument, 1)), false, {}, L"Unknown file type\n"},
    };
    for (const Case& c : cases) {
        TTextBytesReader stream(c.bytes);
        // Ninety-six slots, one per well; a slot that no line names must stay empty.
        std::vector<std::wstring> names(96);
        std::wstringstream warnings;
        EXPECT_EQ(run.ReadSampleNames(stream, c.bytes.size(), nullptr, names, warnings), c.found) << c.what;
        std::vector<std::wstring> expected(96);
        for (const auto& entry : c.names)
            expected[entry.first - 1] = entry.second;
        EXPECT_EQ(names, expected) << c.what;
        EXPECT_EQ(warnings.str(), c.warnings) << c.what;
    }

    // A line after the table that is not a well number ends the step.
    const std::string bytes = ZktNamesFile({{1, "x"}}) + "Note: made by hand\r\n";
    TTextBytesReader stream(bytes);
    std::vector<std::wstring> names(96);
    std::wstringstream warnings;
    // Unlike an unknown file, a line after the table that is not a well number throws rather than
    // returning false.
    EXPECT_EQ(ErrorOf([&] { run.ReadSampleNames(stream, bytes.size(), nullptr, names, warnings); }),
              "Incorrect data format");
}

TEST_F(ZktRunTest, SampleSetupProgressStartsAfterTheHeader)
{
    TZKTRun run(Instrument(ZktStdInstrument()));
    const std::string bytes = ZktNamesFile({{1, "a"}, {2, "b"}});
    TTextBytesReader stream(bytes);
    std::vector<std::wstring> names(96);
    std::wstringstream warnings;
    RecordingProgress progress;
    run.ReadSampleNames(stream, bytes.size(), &progress, names, warnings);
    // Positions come after each table line, from the offset reached. After well 1's line the
    // reader stands at the start of the "2\tb" line, and after the last line it is at the end,
    // 100. Lines up to the header give none.
    const std::size_t second_line = bytes.find("2\tb");
    EXPECT_EQ(progress.calls, (std::vector<std::wstring>{
                                  L"position " + std::to_wstring(second_line * 100 / bytes.size()),
                                  L"position 100"}));
}

}  // namespace
