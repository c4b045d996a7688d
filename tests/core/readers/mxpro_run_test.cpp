// The Mx3005P / Mx3000P reader: "Amplification Plots" exports through
// TRun::Import, the sample names they carry through the sample-names step.
#include "core/readers/mxpro_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/readers/import_fixture.h"
#include "core/readers/mxpro_export_fixture.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/base/value_parse.h"

namespace {

// True when `line` (with its line end) is a line of `log`.
bool LogHasLine(const std::wstring& log, const std::wstring& line)
{
    return log.rfind(line, 0) == 0 || log.find(L"\n" + line) != std::wstring::npos;
}

class MxRunTest : public ImportTest {
protected:
    // Built-in standard instruments: 4 is an Mx3005P and 10 an Mx3000P, both
    // with 96 one-well samples and 4 targets; 3 is an Mx3005P with 24
    // four-well samples and 16 targets.
    static PTStdInstrument Mx3005P() { return Db()->GetStdInstrumentByRowid(4); }
    static PTStdInstrument Mx3000P() { return Db()->GetStdInstrumentByRowid(10); }
    static PTStdInstrument Mx3005PFourWells() { return Db()->GetStdInstrumentByRowid(3); }

    PTRun ImportBytes(const std::string& bytes, const PTInstrument& instrument,
                      TXProgressIndicator* progress = nullptr)
    {
        return TRun::Import(WriteFile("data.txt", bytes), instrument, progress);
    }
    PTRun ImportBytes(const std::string& bytes, const PTStdInstrument& std_instrument)
    {
        return ImportBytes(bytes, Instrument(std_instrument));
    }

    std::string ImportError(const std::string& bytes, const PTStdInstrument& std_instrument)
    {
        return ErrorOf([&] { ImportBytes(bytes, std_instrument); });
    }

    // Every curve of the imported run against the generator's values.
    static void ExpectPlateValues(const TRun& run, const TStdInstrument& std_instrument, int sample_count)
    {
        ASSERT_EQ(run.samples.size(), static_cast<std::size_t>(sample_count));
        for (int n = 1; n <= sample_count; ++n) {
            const TSample& sample = *run.samples[n - 1];
            EXPECT_EQ(sample.plate_sample_no, n);
            ASSERT_EQ(sample.targets.size(), std_instrument.targets.size());
            for (std::size_t m = 0; m < sample.targets.size(); ++m) {
                const TTarget& target = *sample.targets[m];
                EXPECT_EQ(target.std_instrument_target, std_instrument.targets[m]);
                ASSERT_EQ(target.values.size(), 40u);
                for (int k = 0; k < 40; ++k)
                    ASSERT_EQ(target.values[k], MxPlateValue(n, m, k)) << n << " " << m << " " << k;
            }
        }
    }

    // The curve that the plate's first sample reads in its first target.
    static const std::vector<double>& FirstCurve(const PTRun& run) { return run->samples[0]->targets[0]->values; }
};

TEST_F(MxRunTest, FullPlatesOfBothModels)
{
    for (const PTStdInstrument& std_instrument : {Mx3005P(), Mx3000P()}) {
        SCOPED_TRACE(std::string(std_instrument->model->name.begin(), std_instrument->model->name.end()));
        ASSERT_EQ(std_instrument->layout->GetSampleCount(), 96);
        ASSERT_EQ(std_instrument->targets.size(), 4u);
        ClearLog();
        PTRun run = ImportBytes(MxExportFile(MxPlateBlocks(*std_instrument)), std_instrument);
        ASSERT_NE(dynamic_cast<TMXProRun*>(run.get()), nullptr);
        EXPECT_TRUE(run->DataFileHasSampleNames());
        ExpectPlateValues(*run, *std_instrument, 96);
        // The reader's own line opens the log of the import; no cycle was
        // left out.
        EXPECT_EQ(Log().rfind(L" Start MXPro import\n", 0), 0u) << Log();
        EXPECT_EQ(Log().find(L"left out"), std::wstring::npos) << Log();
        for (const PTSample& sample : run->samples)
            EXPECT_EQ(sample->name, L"");
    }
}

// Sample n of the four-well layout reads target m in its well mapping.well:
// the header's well decides both the sample and the position within it,
// whatever the separators, indents and line ends.
TEST_F(MxRunTest, FourWellSamplesAndLineForms)
{
    PTStdInstrument std_instrument = Mx3005PFourWells();
    ASSERT_EQ(std_instrument->layout->GetSampleCount(), 24);
    ASSERT_EQ(std_instrument->targets.size(), 16u);
    const std::vector<TMxBlock> blocks = MxPlateBlocks(*std_instrument);
    struct Form {
        const char* what;
        TMxFormat format;
    };
    const std::vector<Form> forms = {
        {"tabs, CR LF", {}},
        {"commas, LF", {",", "\t", "", "\n"}},
        {"runs of separators", {",\t,", " \t  ", "", "\r\n"}},
        {"indented data", {"\t", "  ", " \t", "\r\n"}},
    };
    for (const Form& form : forms) {
        PTRun run = ImportBytes(MxExportFile(blocks, form.format), std_instrument);
        SCOPED_TRACE(form.what);
        ExpectPlateValues(*run, *std_instrument, 24);
    }
}

TEST_F(MxRunTest, SampleNamesFromTheDataFile)
{
    PTStdInstrument std_instrument = Mx3005P();
    const TPlateLayout& layout = *std_instrument->layout;
    std::vector<TMxBlock> blocks = MxPlateBlocks(*std_instrument, 5);
    // Sample 2: no names, the "Cycles" form; sample 3: the latest header of
    // its well gives the name; sample 4: blanks around the name are trimmed;
    // sample 5: a name with a byte above 127.
    for (TMxBlock& block : blocks) {
        if (block.name == "Sample 2") block.name.clear();
    }
    blocks[8].name = "Sample 3 again";
    blocks[12].name = " Kuh \xE9 ";
    blocks[13].name = blocks[14].name = blocks[15].name = " Kuh \xE9 ";
    blocks[16].name = blocks[17].name = blocks[18].name = blocks[19].name = "Probe \xFC";
    std::string bytes = MxExportFile(blocks);
    // A later two-field header renames the well without selecting a target;
    // its data lines are skipped unread.
    const std::string a3 = MxWellLabel(layout, layout.SampleFirstWell(3));
    bytes += a3 + "\tSample 3\r\nnot\ta number\r\n";

    PTRun run = ImportBytes(bytes, std_instrument);
    ASSERT_EQ(run->samples.size(), 5u);
    auto* reader = dynamic_cast<TMXProRun*>(run.get());
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->names_by_well.size(), 96u);
    EXPECT_EQ(reader->names_by_well[layout.SampleFirstWell(1) - 1], L"Sample 1");
    EXPECT_EQ(reader->names_by_well[layout.SampleFirstWell(2) - 1], L"B1-B1");
    EXPECT_EQ(reader->names_by_well[layout.SampleFirstWell(3) - 1], L"Sample 3");
    EXPECT_EQ(reader->names_by_well[layout.SampleFirstWell(4) - 1], L"Kuh \u00E9");
    EXPECT_EQ(reader->names_by_well[layout.SampleFirstWell(5) - 1], L"Probe \u00FC");
    EXPECT_EQ(reader->names_by_well[layout.SampleFirstWell(6) - 1], L"");

    // The names step reads nothing: the stream it is given is ignored, and
    // the names by well are copied out unchanged.
    TTextBytesReader other("Amplification Plots\r\n\r\nA1\tOther\tS.aga\r\n");
    std::vector<std::wstring> names(3, L"x");
    std::wstringstream warnings;
    EXPECT_TRUE(reader->ReadSampleNames(other, 40, nullptr, names, warnings));
    EXPECT_EQ(names, reader->names_by_well);
    EXPECT_EQ(warnings.str(), L"");
    EXPECT_EQ(other.Position(), 0u);

    // The data file as names file.
    std::wstringstream step_warnings;
    EXPECT_TRUE(run->ApplySampleNamesFile(WPath("data.txt"), step_warnings, nullptr));
    EXPECT_EQ(step_warnings.str(), L"");
    const std::vector<std::wstring> expected = {L"Sample 1", L"B1-B1", L"Sample 3", L"Kuh \u00E9",
                                                L"Probe \u00FC"};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(run->samples[i]->name, expected[i]) << i;
}

TEST_F(MxRunTest, WellsOfASampleWithDifferentNamesAreReported)
{
    PTStdInstrument std_instrument = Mx3005PFourWells();
    std::vector<TMxBlock> blocks = MxPlateBlocks(*std_instrument, 2);
    // Sample 2 names one of its four wells differently.
    for (TMxBlock& block : blocks) {
        if (block.name == "Sample 2" && block.well == "B4") block.name = "Other";
    }
    PTRun run = ImportBytes(MxExportFile(blocks), std_instrument);
    std::wstringstream warnings;
    EXPECT_FALSE(run->ApplySampleNamesFile(WPath("data.txt"), warnings, nullptr));
    EXPECT_EQ(warnings.str(), L"Sample Other(B1-B4) - possibly incorrect name\n");
    EXPECT_EQ(run->samples[0]->name, L"Sample 1");
}

// The data file given as a pipe: the names step does not open it again but
// hands out the names read with the data, with the warnings and progress
// steps of a file on a disk. Once the run is stored they are let go, and the
// names step says why it names nothing.
TEST_F(MxRunTest, NamesOfAnExportReadFromAPipe)
{
    PTStdInstrument std_instrument = Mx3005PFourWells();
    std::vector<TMxBlock> blocks = MxPlateBlocks(*std_instrument, 2);
    for (TMxBlock& block : blocks) {
        if (block.name == "Sample 2" && block.well == "B4") block.name = "Other";
    }
    PTRun run = ImportBytes(MxExportFile(blocks), std_instrument);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[1]);
    const std::wstring pipe = L"/dev/fd/" + std::to_wstring(ends[0]);
    std::wstringstream warnings;
    RecordingProgress progress;
    EXPECT_FALSE(run->ApplySampleNamesFile(pipe, warnings, &progress));
    EXPECT_EQ(warnings.str(), L"Sample Other(B1-B4) - possibly incorrect name\n");
    EXPECT_EQ(run->samples[0]->name, L"Sample 1");
    EXPECT_EQ(progress.calls,
              (std::vector<std::wstring>{L"step Reading sample file 1/2", L"step Appying sample names 2/2"}));

    run->id = 7;  // as SaveToDb leaves it
    run->ReleaseImportNames();
    EXPECT_TRUE(dynamic_cast<TMXProRun&>(*run).names_by_well.empty());
    std::wstringstream stored;
    EXPECT_FALSE(run->ApplySampleNamesFile(pipe, stored, nullptr));
    EXPECT_EQ(stored.str().rfind(L"The sample names of " + pipe +
                                     L" were not read: it can be read only once (a pipe), and the names read with "
                                     L"the data are no longer held\n",
                                 0),
              0u)
        << WStringToUtf8(stored.str());
    EXPECT_EQ(run->samples[0]->name, L"A1-A4");
    ::close(ends[0]);
}

// Lines as the reader takes them, on the plate's first two samples.
TEST_F(MxRunTest, HeaderAndDataLines)
{
    PTStdInstrument std_instrument = Mx3005P();
    const std::vector<TMxBlock> plate = MxPlateBlocks(*std_instrument, 2);
    const std::string base = MxExportFile(plate);
    const std::string dye = plate[0].dye;
    const std::string a1 = plate[0].well;
    auto value = [](int sample, std::size_t mapping, int cycle) { return MxPlateValue(sample, mapping, cycle - 1); };
    struct Case {
        const char* what;
        std::string appended;
        std::vector<std::pair<int, double>> changes;  // cycle -> value of sample 1's first curve
    };
    const std::vector<Case> cases = {
        {"a second block overwrites the cycles it lists",
         a1 + "\tSample 1\t" + dye + "\r\n3\t7.5\r\n40\t-1\r\n", {{3, 7.5}, {40, -1.0}}},
        {"a cycle written 3.0, a decimal comma and a third field",
         a1 + "," + "Sample 1," + dye + "\r\n3.0\t1,5\t99\r\n4e0 2.5e-1\r\n", {{3, 1.5}, {4, 0.25}}},
        {"a line with a cycle only changes nothing", a1 + "\tSample 1\t" + dye + "\r\n5\r\n", {}},
        {"blank and empty lines are data lines without fields",
         a1 + "\tSample 1\t" + dye + "\r\n\r\n \t \r\n2\t8\r\n", {{2, 8.0}}},
        {"a header that starts with a blank is a data line",
         a1 + "\tSample 1\r\n " + a1 + "\tx\t" + dye + "\r\n1\t99\r\n", {}},
        {"a header with the channel in field 2", a1 + "\t" + dye + "\tCycles\r\n6\t3\r\n", {{6, 3.0}}},
        {"a two-field header skips the data lines after it",
         a1 + "\tSample 1\t" + dye + "\r\n" + a1 + "\tSample 1\r\n7\t1\r\nno\tnumbers\r\n", {}},
        {"fields after the third are ignored", a1 + "\tSample 1\t" + dye + "\tmore\tfields\r\n8\t4\r\n",
         {{8, 4.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PTRun run = ImportBytes(base + c.appended, std_instrument);
        ASSERT_EQ(run->samples.size(), 2u);
        std::vector<double> expected;
        for (int cycle = 1; cycle <= 40; ++cycle) expected.push_back(value(1, 0, cycle));
        for (const auto& change : c.changes) expected[change.first - 1] = change.second;
        EXPECT_EQ(FirstCurve(run), expected);
        EXPECT_EQ(run->samples[1]->targets[3]->values[39], value(2, 3, 40));
    }

    // A header in lower case is a data line of the block before it.
    EXPECT_EQ(ImportError(base + "a1\tSample 1\t" + dye + "\r\n", std_instrument), "Incorrect data format");

    // Data lines before the first header are skipped, as are cycles a block
    // leaves out (they read 0).
    std::string bytes = "Amplification Plots\r\n1\t2\r\n3\tx\r\n";
    std::vector<TMxBlock> sparse = plate;
    for (TMxBlock& block : sparse) block.values.resize(10);
    bytes += MxExportFile(sparse).substr(base.find("\r\n", base.find("\r\n") + 2) + 2);
    PTRun run = ImportBytes(bytes, std_instrument);
    ASSERT_EQ(run->samples.size(), 2u);
    EXPECT_EQ(FirstCurve(run)[9], value(1, 0, 10));
    EXPECT_EQ(FirstCurve(run)[10], 0.0);
    EXPECT_EQ(FirstCurve(run)[39], 0.0);
}

// Block headers as the instrument and the short forms write them: the well
// is the first field, the dye the last in front of "Cycles" (the third
// without it), the name what lies between, without a replicate field and
// trimmed; no name gives the wells text.
TEST_F(MxRunTest, HeaderForms)
{
    PTStdInstrument std_instrument = Mx3005P();
    // The fourth block is the last of well A1: its header names the well.
    const std::vector<TMxBlock> plate = MxPlateBlocks(*std_instrument, 2);
    const std::string dye = plate[3].dye;
    ASSERT_EQ(plate[3].well, "A1");
    const std::string cycles = "\tCycles\tFluorescence (dR)";
    struct Case {
        std::string header;
        std::wstring name;
    };
    const std::vector<Case> cases = {
        // The short forms.
        {"A1,Cow 01," + dye, L"Cow 01"},
        {"A1\tCow 01\t" + dye, L"Cow 01"},
        {"A1\t" + dye + "\tCycles", L"A1-A1"},
        {"A1," + dye + ",Cycles", L"A1-A1"},
        {"A1\tCow 01\t" + dye + "\tmore\tfields", L"Cow 01"},
        {"A1\tCycles\t" + dye, L"Cycles"},
        // As the instrument writes them.
        {"A1, Repl. 1, " + dye + cycles, L"A1-A1"},
        {"A1, Repl. 1, Bufvir_1_08_1:100  Q, " + dye + cycles, L"Bufvir_1_08_1:100  Q"},
        {"A1, Cow 01, " + dye + cycles, L"Cow 01"},
        {"A1, " + dye + cycles, L"A1-A1"},
        {"A1, Repl, 1, Cow 01, " + dye + cycles, L"Cow 01"},
        {"A1, Repl, 1, " + dye + cycles, L"A1-A1"},
        {"A1, Repl.12, Cow 01, " + dye + cycles, L"Cow 01"},
        {"A1\tCow 01\t" + dye + cycles, L"Cow 01"},
        // Names with commas, blanks, and what only looks like a replicate.
        {"A1, Repl. 1, Smith, J., farm 3, " + dye + cycles, L"Smith, J., farm 3"},
        {"A1, Cow 01, left, " + dye + cycles, L"Cow 01, left"},
        {"A1, Repl. 1, Cow Repl. 2, " + dye + cycles, L"Cow Repl. 2"},
        {"A1, Replicate 3, " + dye + cycles, L"Replicate 3"},
        {"A1, Repl. 1a, " + dye + cycles, L"Repl. 1a"},
        {"A1, Repl. , " + dye + cycles, L"Repl."},
        {"A1,   Cow 01  ,  " + dye + "  " + cycles, L"Cow 01"},
        {"A1, , " + dye + cycles, L"A1-A1"},
        {"A1, Repl. 1, Kuh \xE9, " + dye + cycles, L"Kuh \u00E9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::vector<TMxBlock> blocks = plate;
        blocks[3].header = c.header;
        PTRun run = ImportBytes(MxExportFile(blocks), std_instrument);
        ASSERT_EQ(run->samples.size(), 2u);
        std::vector<double> expected;
        for (int k = 0; k < 40; ++k) expected.push_back(MxPlateValue(1, 3, k));
        EXPECT_EQ(run->samples[0]->targets[3]->values, expected);
        EXPECT_EQ(dynamic_cast<TMXProRun&>(*run).names_by_well[0], c.name);
    }
}

// A refused header is quoted with its line in the log too, and the run under
// import is dropped.
TEST_F(MxRunTest, RefusedHeaderIsNamedInTheLog)
{
    PTStdInstrument std_instrument = Mx3005P();
    std::vector<TMxBlock> blocks = MxPlateBlocks(*std_instrument, 2);
    const std::string dye = blocks[0].dye;
    for (const std::string& header : {"Repl. 1, Rantem_PFTRd_L0174_R, " + dye, std::string("A1, Repl. 1, Cow, ROX")}) {
        blocks[5].header = header + "\tCycles\tFluorescence (dR)";
        const std::string bytes = MxExportFile(blocks);
        const std::size_t line_no = std::count(bytes.begin(), bytes.begin() + bytes.find(header), '\n') + 1;
        ClearLog();
        PTInstrument instrument = Instrument(std_instrument);
        const std::string error = ErrorOf([&] { ImportBytes(bytes, instrument); });
        EXPECT_EQ(instrument.use_count(), 1);
        if (header[0] == 'R')
            EXPECT_EQ(error, "No well label in the header on line " + std::to_string(line_no) + ": \"" + header + "\"");
        else
            EXPECT_EQ(FirstLine(error), "Cannot find match for channel \"ROX\" and well 1");
        EXPECT_TRUE(LogHasLine(Log(), L" Header refused on line " + std::to_wstring(line_no) + L": \"" +
                                          Widened(header) + L"\"\n"))
            << Log();
    }
}

// Runs of more than 40 cycles, as the instrument writes them: the cycles
// above 40 are left out, cycles 1 to 40 read exactly, and one log line says
// how many cycles were left out.
TEST_F(MxRunTest, CyclesAbove40AreLeftOut)
{
    for (const PTStdInstrument& std_instrument : {Mx3005P(), Mx3000P()}) {
        for (int cycles : {45, 50}) {
            SCOPED_TRACE(cycles);
            std::vector<TMxBlock> blocks = MxPlateBlocks(*std_instrument, 0, true, cycles);
            MxUseInstrumentHeaders(blocks, "Repl. 1");
            ClearLog();
            PTRun run = ImportBytes(MxExportFile(blocks), std_instrument);
            ExpectPlateValues(*run, *std_instrument, 96);
            const int left_out = cycles - 40;
            const std::wstring line = L" " + std::to_wstring(left_out) + L" cycles above 40 left out (cycles 41 to " +
                                      std::to_wstring(cycles) + L", " + std::to_wstring(96 * 4 * left_out) +
                                      L" data lines)\n";
            EXPECT_TRUE(LogHasLine(Log(), line)) << Log();
            EXPECT_EQ(Log().find(L"left out"), Log().rfind(L"left out"));
            std::wstringstream warnings;
            EXPECT_TRUE(run->ApplySampleNamesFile(WPath("data.txt"), warnings, nullptr));
            EXPECT_EQ(warnings.str(), L"");
            for (int n = 1; n <= 96; ++n)
                EXPECT_EQ(run->samples[n - 1]->name, L"Sample " + std::to_wstring(n));
        }
    }

    // One line of one cycle above 40, and cycles far beyond it.
    PTStdInstrument std_instrument = Mx3005P();
    const std::vector<TMxBlock> plate = MxPlateBlocks(*std_instrument, 2);
    const std::string header = plate[0].well + "\tSample 1\t" + plate[0].dye + "\r\n";
    const std::string base = MxExportFile(plate);
    ClearLog();
    ImportBytes(base + header + "41\t1\r\n", std_instrument);
    EXPECT_TRUE(LogHasLine(Log(), L" 1 cycle above 40 left out (cycle 41, 1 data line)\n")) << Log();
    ClearLog();
    PTRun run = ImportBytes(base + header + "41\t1\r\n2147483648\t2\r\n1e300\t3\r\n41.0\t4\r\n", std_instrument);
    EXPECT_EQ(FirstCurve(run)[39], MxPlateValue(1, 0, 39));
    EXPECT_TRUE(LogHasLine(Log(), L" 3 cycles above 40 left out (cycles 41 to 1e+300, 4 data lines)\n")) << Log();
}

// Readings and cycles are numbers exactly as the strict number parser reads
// them, in every form it takes or refuses.
TEST_F(MxRunTest, NumbersAsTheNumberParserReadsThem)
{
    PTStdInstrument std_instrument = Mx3005P();
    const std::vector<TMxBlock> plate = MxPlateBlocks(*std_instrument, 2);
    const std::string base = MxExportFile(plate);
    const std::string header = plate[0].well + "\tSample 1\t" + plate[0].dye + "\r\n";
    const char* const texts[] = {
        "0", "-0", "7", "-7", "0.1", "0,1", "1,5", "5.", ".5", "-.5", "-5.", "0.30000000000000004",
        "123456789012345", "1234567890123456", "12345678901234567890", "0.000000000000001",
        "00000000000000000001.5", "9007199254740993", "1e3", "1E-3", "2.5e+1", "+1", "+-1", "-",
        ".", ",", "", "1.2.3", "1,2,3", "1.,5", "--1", "1-", "1e", "e1", "inf", "nan", "0x1A", "1\xA0",
        "1\xC3\xA9", "\xE9", "1e400", "-1e400", "1e-400", "4.9e-324"};
    for (const char* text : texts) {
        SCOPED_TRACE(std::string("'") + text + "'");
        std::string expected_error;
        double expected = 0.0;
        try {
            expected = ParseDouble(text);
        } catch (const std::exception& e) {
            expected_error = e.what();
        }
        // As the reading of cycle 1; an empty text leaves the line a cycle
        // alone.
        const std::string bytes = base + header + "1\t" + text + "\r\n";
        if (std::string(text).empty()) {
            EXPECT_EQ(FirstCurve(ImportBytes(bytes, std_instrument))[0], MxPlateValue(1, 0, 0));
            continue;
        }
        if (!expected_error.empty()) {
            EXPECT_EQ(ImportError(bytes, std_instrument), expected_error);
            continue;
        }
        PTRun run = ImportBytes(bytes, std_instrument);
        const double value = FirstCurve(run)[0];
        EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << value << " " << expected;

        // As the cycle: whole numbers from 1 on; those above 40 leave the
        // curve as it was.
        const bool whole = expected >= 1.0 && expected == std::trunc(expected);
        const std::string cycle_bytes = base + header + text + "\t9.25\r\n";
        if (whole && expected <= 40.0) {
            EXPECT_EQ(FirstCurve(ImportBytes(cycle_bytes, std_instrument))[static_cast<int>(expected) - 1], 9.25);
        } else if (whole) {
            std::vector<double> unchanged;
            for (int k = 0; k < 40; ++k) unchanged.push_back(MxPlateValue(1, 0, k));
            EXPECT_EQ(FirstCurve(ImportBytes(cycle_bytes, std_instrument)), unchanged);
        } else {
            ClearLog();
            EXPECT_EQ(ImportError(cycle_bytes, std_instrument), "Invalid file format (2)");
            // The log names the cycle and its line, the last of the file.
            const std::size_t line_no = std::count(cycle_bytes.begin(), cycle_bytes.end(), '\n');
            // The quote is the field as the file's text reads it (UTF-8 for
            // a file whose bytes are UTF-8).
            const std::wstring quoted = TTextBytesReader(cycle_bytes).Text(text);
            EXPECT_TRUE(LogHasLine(Log(), L" Invalid cycle \"" + quoted + L"\" on line " +
                                              std::to_wstring(line_no) + L"\n"))
                << Log();
        }
    }
}

// Each malformed export fails with its message, and nothing of the run under
// import is left: the reader, which holds the instrument, is gone.
TEST_F(MxRunTest, MalformedExportsAreRefused)
{
    for (const PTStdInstrument& std_instrument : {Mx3005P(), Mx3005PFourWells()}) {
        PTInstrument instrument = Instrument(std_instrument);
        for (const TMxMalformed& c : MxMalformedExports(*std_instrument)) {
            const std::string error = ErrorOf([&] { ImportBytes(c.bytes, instrument); });
            if (c.prefix)
                EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
            else
                EXPECT_EQ(FirstLine(error), c.error) << c.what;
            EXPECT_EQ(instrument.use_count(), 1) << c.what;
        }
    }
}

// A plate whose wells are not all covered by samples (three rows of three
// wells in samples of two): a header for the uncovered well is refused,
// never used as a sample index.
TEST_F(MxRunTest, WellCoveredByNoSampleIsRefused)
{
    auto std_instrument = std::make_shared<TStdInstrument>(*Mx3005P());
    std_instrument->layout = std::make_shared<TPlateLayout>("R03C03P02NA1SrWr");
    ASSERT_EQ(std_instrument->layout->GetSampleCount(), 4);
    ASSERT_EQ(std_instrument->layout->WellToSample(9), 0);
    const std::string bytes = MxExportFile(MxPlateBlocks(*std_instrument));
    EXPECT_EQ(ImportBytes(bytes, std_instrument)->samples.size(), 4u);
    const std::size_t line_no = std::count(bytes.begin(), bytes.end(), '\n') + 1;
    EXPECT_EQ(ImportError(bytes + "C3\tx\tIAC\r\n1\t1\r\n", std_instrument),
              "Invalid well\nLine " + std::to_string(line_no) + " of the file: \"C3\tx\tIAC\"");
}

// A refused header's well or dye is told with the file's line and the
// header under the refusal's first line; a well off the plate with the
// plate's wells; the error carries the line, the header and the dye.
TEST_F(MxRunTest, RefusedHeaderNamesItsLine)
{
    PTStdInstrument std_instrument = Mx3005P();
    const std::vector<TMxBlock> blocks = MxPlateBlocks(*std_instrument, 2);
    const std::string base = MxExportFile(blocks);
    const std::string line = "Line " + std::to_string(std::count(base.begin(), base.end(), '\n') + 1) + " of the file: ";
    const std::string expected_channels =
        "Instrument model: Mx3005P, kit: Cardo-3. Channels expected for this kit: ";
    struct Case {
        std::string header;
        std::string error;
        std::wstring channel;
    };
    const Case cases[] = {
        {"A1, Cow <1>, ROX", "Cannot find match for channel \"ROX\" and well 1\n" + line + "\"A1, Cow <1>, ROX\"\n" +
                                 expected_channels,
         L" ROX"},  // as the file gives it; the look-up trims it
        {"I1\tx\t" + blocks[0].dye, "Invalid well\n" + line + "\"I1\tx\t" + blocks[0].dye +
                                         "\"\nThe plate's wells are A1 to H12.",
         L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        try {
            ImportBytes(base + c.header + "\r\n1\t1\r\n", std_instrument);
            ADD_FAILURE() << "imported";
        } catch (const TMxHeaderError& error) {
            const std::string what = error.what();
            EXPECT_EQ(what.substr(0, c.error.size()), c.error);
            EXPECT_EQ(error.line_no, static_cast<std::uint64_t>(std::count(base.begin(), base.end(), '\n') + 1));
            EXPECT_EQ(error.header, "\"" + c.header + "\"");
            EXPECT_EQ(error.channel, c.channel);
        }
    }
}

// A file that is not the "Amplification Plots" text export: the design's
// message, what the file is, and the export the reader reads.
TEST_F(MxRunTest, FileInAnotherFormSaysWhichExportIsRead)
{
    const std::string expected_export =
        "Runs of the Mx3000P are read from its \"Amplification Plots\" text export: a text file whose first line is "
        "\"Amplification Plots\", followed by a header line for each well and dye and a line for each cycle.";
    const std::string heading = "Segment\tRamp/Plateau\tRamp/Plateau #\tWell\tDye\tCycle #\tFluorescence\tTemperature";
    const struct {
        const char* what;
        std::string bytes;
        std::string found;
    } cases[] = {
        {"an empty file", "", "The file is empty."},
        {"an empty first line", "\r\nAmplification Plots\r\n", "Its first line is empty."},
        {"the instrument data export",
         "G:\\3000.mxp\r\n" + heading + "\r\n 2\tP\t 2\t 1\t1A1C\t  1\t    13701\t59,6\r\n",
         "The file is the instrument data text export (one line per well and cycle, under the heading \"" + heading +
             "\"), not the amplification plots."},
        {"a workbook",
         std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0\0\0\n\x01\x02", 15),
         "The file is an Excel workbook (such as the amplification plots exported to Excel), not a text export."},
        {"a zip archive", std::string("PK\x03\x04\x14\0\x06\0", 8),
         "The file is an Excel 2007 or later workbook or another zip archive, not a text export."},
        {"binary bytes", std::string("\x01\x02\0\x7F", 4), "The file is not a text file."},
        {"a results report", "Well\tWell Name\tDye\tCt (dRn)\r\nA4\tS1\tEUB\t16.25\r\n",
         "Its first line is \"Well\tWell Name\tDye\tCt (dRn)\"."},
        {"a first line in other case", "amplification plots\r\n\r\n", "Its first line is \"amplification plots\"."},
        {"a long first line", std::string(150, 'x') + "\r\n", "Its first line is \"" + std::string(100, 'x') + "...\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearLog();
        EXPECT_EQ(ImportError(c.bytes, Mx3000P()), "Invalid file format (1)\n" + c.found + "\n" + expected_export);
        EXPECT_TRUE(LogHasLine(Log(), L" Not an Amplification Plots export: " + Widened(c.found) + L"\n")) << Log();
    }
}

// The 16 corner wells of the quality-control plate, read with the internal
// quality-control instrument (one well per sample, the dye "IAC").
TEST_F(MxRunTest, QualityControlPlate)
{
    PTInstrument user_instrument = Instrument(Mx3005P());
    PTInstrument& qc_instrument = Db()->GetIQImportInstrument(*user_instrument);
    const std::string bytes = MxExportFile(MxQcPlateBlocks([](int index) {
        std::vector<double> curve(40, 0.01);
        curve[39] = 100.0 + index;
        return curve;
    }));
    PTRun run = ImportBytes(bytes, qc_instrument);
    ASSERT_EQ(run->samples.size(), 16u);
    const TPlateLayout& layout = *qc_instrument->std_instrument->layout;
    for (const PTSample& sample : run->samples) {
        const std::string well = MxWellLabel(layout, layout.SampleFirstWell(sample->plate_sample_no));
        int index = 0;
        while (index < 16 && well != MxQcWells[index]) ++index;
        ASSERT_LT(index, 16) << well;
        ASSERT_EQ(sample->targets.size(), 1u);
        EXPECT_EQ(sample->targets[0]->values[39], 100.0 + index) << well;
    }
    std::wstringstream warnings;
    EXPECT_TRUE(run->ApplySampleNamesFile(WPath("data.txt"), warnings, nullptr));
    EXPECT_EQ(run->samples[0]->name, L"QC A1");
}

TEST_F(MxRunTest, ProgressIsCountedInBytes)
{
    PTStdInstrument std_instrument = Mx3005P();
    std::vector<TMxBlock> blocks = MxPlateBlocks(*std_instrument, 2);
    for (TMxBlock& block : blocks) block.values.resize(2);
    const std::string bytes = MxExportFile(blocks);
    RecordingProgress progress;
    ImportBytes(bytes, Instrument(std_instrument), &progress);
    std::vector<std::wstring> expected = {L"start Importing data file", L"step Reading data file 1/3"};
    // One position after each line from the third on.
    std::size_t position = bytes.find("\r\n", bytes.find("\r\n") + 2) + 2;
    while (position < bytes.size()) {
        position = bytes.find("\r\n", position) + 2;
        expected.push_back(L"position " + std::to_wstring(position * 100 / bytes.size()));
    }
    expected.push_back(L"step Validating 2/3");
    expected.push_back(L"end Importing data file");
    EXPECT_EQ(progress.calls, expected);
}

TEST_F(MxRunTest, NewReaderAndItsNames)
{
    PTInstrument instrument = Instrument(Mx3000P());
    PTRun run = CreateRunReader(instrument);
    auto* reader = dynamic_cast<TMXProRun*>(run.get());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->id, InvalidRowId);
    EXPECT_EQ(reader->name, L"");
    EXPECT_EQ(reader->calibration, -1);
    EXPECT_NE(reader->run_date, -1);
    EXPECT_EQ(reader->flags, 0u);
    EXPECT_TRUE(reader->samples.empty());
    EXPECT_TRUE(reader->names_by_well.empty());
    EXPECT_EQ(reader->instrument, instrument);

    const TPlateLayout layout("R08C12P04NA1ScWr");
    EXPECT_EQ(WellName(layout, 2, 7), "B7");
    EXPECT_EQ(WellName(TPlateLayout("R08C12P04N1AScWr"), 2, 7), "2G");
    EXPECT_EQ(WellName(TPlateLayout("R08C12P04NAAScWr"), 2, 7), "BG");
}

}  // namespace
