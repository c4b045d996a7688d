// The "Chromo4" reader: data files through TRun::Import, plate description
// files through ReadSampleNames and the sample-names step.
#include "core/readers/chromo_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/readers/chromo_export_fixture.h"
#include "core/readers/import_fixture.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/base/value_parse.h"

namespace {

// True when `line` (with its line end) is a line of `log`.
bool LogHasLine(const std::wstring& log, const std::wstring& line)
{
    // A match must start the log or follow a newline, and the caller passes the line with its
    // trailing "\n", so a text that only ends a longer line, or is cut short by the end of the
    // log, does not count.
    return log.rfind(line, 0) == 0 || log.find(L"\n" + line) != std::wstring::npos;
}

// Fixture for the Chromo4 reader: it builds two standard instruments of that model and adds
// helpers that write bytes to a data file, import it and compare every curve with a value source.
class ChromoRunTest : public ImportTest {
protected:
    // The built-in standard instrument of model "Chromo4": 24 samples of four
    // wells, 16 targets read in the dyes FAM, VIC, CY5 and TXR.
    static PTStdInstrument ChromoStdInstrument() { return Db()->GetStdInstrumentByRowid(2); }

    // A "Chromo4" standard instrument with a one-well layout: 96 samples of
    // 4 targets (those of built-in standard instrument 4), read in FAM, VIC,
    // CY5 and TXR. The mappings are copies, so the standard data stay as
    // they are.
    static PTStdInstrument FullPlateChromoStdInstrument()
    {
        // The instrument is a new object copied from the database's instrument 4, so the changes
        // below stay out of the shared standard data.
        auto std_instrument = std::make_shared<TStdInstrument>(*Db()->GetStdInstrumentByRowid(4));
        // Only the model changes here; the layout and the targets are still those of instrument 4.
        std_instrument->model = Db()->std_instrument_models.at(imChromo4);
        std_instrument->channel_map.clear();
        std_instrument->name_map.clear();
        // Target m is read in dye m of ChromoDyes(). at() throws if the instrument has more
        // targets than the four dyes listed.
        for (std::size_t m = 0; m < std_instrument->targets.size(); ++m) {
            // Each mapping is copied before its channel is set, so the shared target objects keep
            // their channels. FullPlateOfOneWellSamples checks this against "S.aga".
            auto mapping = std::make_shared<TStdInstrumentTarget>(*std_instrument->targets[m]);
            const std::string& dye = ChromoDyes().at(m);
            // The channel is a wide string, so the narrow dye name is widened one character at a
            // time.
            mapping->channel.assign(dye.begin(), dye.end());
            std_instrument->targets[m] = mapping;
        }
        return std_instrument;
    }

    // The bytes are written as they are to a file named "data.csv", and the import runs on that
    // path with a new instrument of `std_instrument`.
    PTRun ImportBytes(const std::string& bytes, const PTStdInstrument& std_instrument,
                      TXProgressIndicator* progress = nullptr)
    {
        return TRun::Import(WriteFile("data.csv", bytes), Instrument(std_instrument), progress);
    }

    // Returns the message of the error the import fails with. The run it would return is dropped.
    std::string ImportError(const std::string& bytes, const PTStdInstrument& std_instrument)
    {
        return ErrorOf([&] { ImportBytes(bytes, std_instrument); });
    }

    // Every target of every sample of `run` holds the 40 values that
    // `value` gives for the target's well and dye.
    static void ExpectPlateValues(const TRun& run, const TStdInstrument& std_instrument, int sample_count,
                                  const TChromoValueSource& value = ChromoPlateValue)
    {
        const TPlateLayout& layout = *std_instrument.layout;
        // The count must match exactly, because samples whose wells the header does not name are
        // dropped.
        ASSERT_EQ(run.samples.size(), static_cast<std::size_t>(sample_count));
        for (int n = 1; n <= sample_count; ++n) {
            const TSample& sample = *run.samples[n - 1];
            // Samples come in plate sample order, so the sample at index n - 1 is plate sample n.
            ASSERT_EQ(sample.plate_sample_no, n);
            ASSERT_EQ(sample.targets.size(), std_instrument.targets.size());
            for (std::size_t m = 0; m < sample.targets.size(); ++m) {
                const TTarget& target = *sample.targets[m];
                const TStdInstrumentTarget& mapping = *std_instrument.targets[m];
                // The target must point to the very mapping object of the instrument, not to an
                // equal copy.
                ASSERT_EQ(target.std_instrument_target, std_instrument.targets[m]);
                // `mapping.well` counts from 1 within the sample. For example, a sample whose
                // first well is 9 and a mapping of well 2 give well 10.
                const int well = layout.SampleFirstWell(n) + mapping.well - 1;
                const std::string dye(mapping.channel.begin(), mapping.channel.end());
                // The value source takes the dye's index in ChromoDyes() (FAM 0, VIC 1, CY5 2, TXR
                // 3), found here from the mapping's channel.
                const std::size_t d =
                    std::find(ChromoDyes().begin(), ChromoDyes().end(), dye) - ChromoDyes().begin();
                // Fails when the channel is not one of the four dyes. Without this, `d` would be
                // past the end of the list.
                ASSERT_LT(d, ChromoDyes().size());
                ASSERT_EQ(target.values.size(), 40u);
                // The comparison is exact, not within a tolerance. The streamed sample, target and
                // cycle index name the first value that differs.
                for (int k = 0; k < 40; ++k)
                    ASSERT_EQ(target.values[k], value(well, d, k)) << n << " " << m << " " << k;
            }
        }
    }
};

TEST_F(ChromoRunTest, ModelTwoReadsWithThisReader)
{
    PTInstrument instrument = Instrument(ChromoStdInstrument());
    // The reader is chosen from the instrument alone, before any file is read. The checks below
    // show it starts with no id and no samples.
    PTRun run = CreateRunReader(instrument);
    ASSERT_NE(dynamic_cast<TChromoRun*>(run.get()), nullptr);
    EXPECT_EQ(run->id, InvalidRowId);
    EXPECT_EQ(run->instrument, instrument);
    EXPECT_TRUE(run->samples.empty());
    // This model's data file carries no sample names; they come from the plate description file
    // instead.
    EXPECT_FALSE(run->DataFileHasSampleNames());
    // A path that does not exist fails at once with this message.
    EXPECT_EQ(ErrorOf([&] { TRun::Import(WPath("missing.csv"), instrument, nullptr); }), "Cannot open data file");
}

TEST_F(ChromoRunTest, FullPlateOfOneWellSamples)
{
    PTStdInstrument std_instrument = FullPlateChromoStdInstrument();
    ASSERT_EQ(std_instrument->layout->GetSampleCount(), 96);
    // The default export covers every sample, all four dyes and 40 cycles.
    PTRun run = ImportBytes(ChromoDataFile(ChromoPlateExport(*std_instrument->layout)), std_instrument);
    ASSERT_NE(dynamic_cast<TChromoRun*>(run.get()), nullptr);
    ExpectPlateValues(*run, *std_instrument, 96);
    // The standard data keep their own mappings.
    EXPECT_EQ(Db()->GetStdInstrumentByRowid(4)->targets[0]->channel, L"S.aga");
}

TEST_F(ChromoRunTest, FullPlateOfTheStandardInstrument)
{
    PTStdInstrument std_instrument = ChromoStdInstrument();
    ASSERT_EQ(std_instrument->layout->GetSampleCount(), 24);
    // 24 samples of four wells with 16 targets: each target pairs a well of the sample with one of
    // the four dyes.
    ASSERT_EQ(std_instrument->targets.size(), 16u);
    PTRun run = ImportBytes(ChromoDataFile(ChromoPlateExport(*std_instrument->layout)), std_instrument);
    ExpectPlateValues(*run, *std_instrument, 24);
}

// Variants of the file that read to the same curves.
TEST_F(ChromoRunTest, LayoutsOfTheFileThatReadAlike)
{
    PTStdInstrument std_instrument = ChromoStdInstrument();
    const TPlateLayout& layout = *std_instrument->layout;
    // Only plate samples 1 to 3 are exported, so each case stays small.
    const TChromoExport plate = ChromoPlateExport(layout, 3);
    struct Case {
        const char* what;
        std::function<void(TChromoExport&)> change;
    };
    const std::vector<Case> cases = {
        {"as written", [](TChromoExport&) {}},
        {"LF line ends", [](TChromoExport& d) { d.line_end = "\n"; }},
        {"a blank after each comma of a row", [](TChromoExport& d) { d.row_separator = ", "; }},
        {"blanks and commas mixed", [](TChromoExport& d) { d.row_separator = " ,, "; }},
        {"no lines in front of the header", [](TChromoExport& d) { d.preamble.clear(); }},
        {"other lines between header, blocks and after the blocks",
         [](TChromoExport& d) {
             // The extra lines include blank ones, so neither blank lines nor free text there
             // disturb the reading.
             d.after_header = {"", "Plate read", ""};
             for (TChromoBlock& block : d.blocks)
                 block.closing_line = "";
             // The CR LF inside the dye line turns it into three lines: a note holding a comma, a
             // blank line, then the real dye line.
             d.blocks[1].dye_line = "Note, between blocks\r\n\r\nDYE VIC";
         }},
        {"rows in reverse cycle order", [](TChromoExport& d) {
             for (TChromoBlock& block : d.blocks)
                 std::reverse(block.rows.begin(), block.rows.end());
         }},
        {"a row of one field closes a block", [](TChromoExport& d) { d.blocks[2].closing_line = "7"; }},
        {"the labels start at the 18th character, behind a 17-character prefix",
         [](TChromoExport& d) { d.header = "#Step,Cycle,Temp." + d.header.substr(16); }},
        {"the dye starts at the 5th character; the channel is trimmed",
         [](TChromoExport& d) {
             // The dye is read from the 5th character on and trimmed. "xDYE FAM" gives " FAM",
             // then "FAM". "DYE  VIC " gives " VIC ", then "VIC".
             d.blocks[0].dye_line = "xDYE FAM";
             d.blocks[1].dye_line = "DYE  VIC ";
         }},
        {"the blocks in another order", [](TChromoExport& d) { std::swap(d.blocks[0], d.blocks[3]); }},
        {"a later row of the same cycle replaces the earlier",
         [](TChromoExport& d) {
             // Row index 4 is cycle 5 of the VIC block. Its copy, holding 999 everywhere, is put
             // first, so the row of cycle 5 that follows it overwrites every one of its values.
             TChromoRow row = d.blocks[1].rows[4];
             for (std::string& value : row.values)
                 value = "999";
             d.blocks[1].rows.insert(d.blocks[1].rows.begin(), row);
         }},
        {"a value of -1e10 replaced by a later row",
         [](TChromoExport& d) {
             // The copy of TXR cycle 1 carries -1e10 in its first column and comes first. The
             // original row after it restores the expected value.
             TChromoRow row = d.blocks[3].rows[0];
             row.values[0] = "-1e10";
             d.blocks[3].rows.insert(d.blocks[3].rows.begin(), row);
         }},
        {"a row with its cycle only stores nothing",
         [](TChromoExport& d) {
             // A row of cycle 5 with an empty temperature and no values is added after cycle 40.
             // It leaves the values of cycle 5 as they were.
             d.blocks[0].rows.push_back(TChromoRow{"2", "5", "", {}});
         }},
    };
    // Each case starts from an unchanged copy of the three-sample export.
    for (const Case& c : cases) {
        TChromoExport data = plate;
        c.change(data);
        PTRun run = ImportBytes(ChromoDataFile(data), std_instrument);
        ExpectPlateValues(*run, *std_instrument, 3);
        // ExpectPlateValues stops only itself on a failed assertion, so the test checks for a
        // failure, names the case and stops at the first one that fails.
        if (HasFailure()) {
            ADD_FAILURE() << c.what;
            return;
        }
    }
}

// Runs of more than 40 cycles: the rows of cycles above 40 are left out,
// cycles 1 to 40 read exactly, and one log line says how many cycles were
// left out.
TEST_F(ChromoRunTest, CyclesAbove40AreLeftOut)
{
    // Both layouts are tried: four-well samples and one-well samples.
    for (const PTStdInstrument& std_instrument : {ChromoStdInstrument(), FullPlateChromoStdInstrument()}) {
        const TPlateLayout& layout = *std_instrument->layout;
        for (int cycles : {45, 50}) {
            SCOPED_TRACE(cycles);
            ClearLog();
            PTRun run = ImportBytes(
                ChromoDataFile(ChromoPlateExport(layout, 0, ChromoDyes(), ChromoPlateValue, cycles)), std_instrument);
            ExpectPlateValues(*run, *std_instrument, layout.GetSampleCount());
            const int left_out = cycles - 40;
            // For 45 cycles this is " 5 cycles above 40 left out (cycles 41 to 45, 20 data
            // rows)\n": four blocks give four data rows per cycle.
            const std::wstring line = L" " + std::to_wstring(left_out) + L" cycles above 40 left out (cycles 41 to " +
                                      std::to_wstring(cycles) + L", " + std::to_wstring(4 * left_out) +
                                      L" data rows)\n";
            EXPECT_TRUE(LogHasLine(Log(), line)) << Log();
            // Together with the check above, this shows "left out" appears exactly once in the
            // log.
            EXPECT_EQ(Log().find(L"left out"), Log().rfind(L"left out"));
        }
    }

    // Rows above 40 anywhere in a block, read or not, and one cycle only.
    PTStdInstrument std_instrument = ChromoStdInstrument();
    TChromoExport data = ChromoPlateExport(*std_instrument->layout, 3);
    // A cycle-41 row holding "x" and "y" sits inside the VIC block. The import still succeeds, so
    // values of cycles above 40 are not parsed.
    data.blocks[1].rows.insert(data.blocks[1].rows.begin() + 3, TChromoRow{"2", "41", "60", {"x", "y"}});
    // A second cycle-41 row, this one without values, goes at the end of the CY5 block. Together
    // the two rows make one cycle and two data rows, hence the singular "cycle" in the log line
    // below.
    data.blocks[2].rows.push_back(TChromoRow{"2", "41", "60", {}});
    ClearLog();
    ExpectPlateValues(*ImportBytes(ChromoDataFile(data), std_instrument), *std_instrument, 3);
    EXPECT_TRUE(LogHasLine(Log(), L" 1 cycle above 40 left out (cycle 41, 2 data rows)\n")) << Log();

    // Without such rows the log says nothing of them.
    ClearLog();
    // The same three-sample export without such rows, read after the log is cleared.
    ImportBytes(ChromoDataFile(ChromoPlateExport(*std_instrument->layout, 3)), std_instrument);
    EXPECT_EQ(Log().find(L"left out"), std::wstring::npos) << Log();
}

// A cycle that is refused is named with its line in the log.
TEST_F(ChromoRunTest, RefusedCycleIsNamedInTheLog)
{
    PTStdInstrument std_instrument = ChromoStdInstrument();
    const TChromoExport plate = ChromoPlateExport(*std_instrument->layout, 3);
    struct Case {
        std::string cycle;
        std::string error;
    };
    // Texts that are not whole numbers, or are too large to read, fail as format errors. Zero and
    // negative cycles are refused as invalid cycle numbers, so "-45" is not taken as a cycle above
    // 40 to drop.
    const std::vector<Case> cases = {
        {"2.0", "Incorrect data format"},
        {"41.5", "Incorrect data format"},
        {"x", "Incorrect data format"},
        {"99999999999", "Incorrect data format"},
        {"0", "Invalid cycle number found in the data file"},
        {"-45", "Invalid cycle number found in the data file"},
    };
    for (const Case& c : cases) {
        TChromoExport data = plate;
        // Row index 6 of the CY5 block is the row of cycle 7.
        data.blocks[2].rows[6].cycle = c.cycle;
        const std::string bytes = ChromoDataFile(data);
        // The row of cycle 7 in the third block.
        const std::size_t row = bytes.find("\r\n2," + c.cycle + ",", bytes.find("DYE CY5")) + 2;
        // Line numbers count from 1: the number of newlines before the row, plus one.
        const std::size_t line_no = std::count(bytes.begin(), bytes.begin() + row, '\n') + 1;
        ClearLog();
        EXPECT_EQ(ImportError(bytes, std_instrument), c.error) << c.cycle;
        // The log quotes the refused text as written and gives its line number.
        EXPECT_TRUE(LogHasLine(Log(), L" Invalid cycle \"" + std::wstring(c.cycle.begin(), c.cycle.end()) +
                                          L"\" on line " + std::to_wstring(line_no) + L"\n"))
            << Log();
    }
}

// Every value reaches its curve exactly as the strict number parser reads
// its text: the same double, the sign of zero included.
TEST_F(ChromoRunTest, ValuesReadAsTheNumberParserReadsThem)
{
    PTStdInstrument std_instrument = FullPlateChromoStdInstrument();
    const TPlateLayout& layout = *std_instrument->layout;
    // Hand-picked texts: signed zeros, leading zeros, exponent forms, numbers without digits on
    // one side of the point, and numbers at the limits of double precision and range.
    std::vector<std::string> texts = {
        "0", "-0", "+0.0", "-0.000", "+2.5", "007.50", "-12.125", "1e3", "1.5E-7", "-2.5e+2", ".5", "5.",
        "-.25", "9007199254740992", "9007199254740993", "900719925474099.3", "0.30000000000000004",
        "3.141592653589793", "1234567.1234567890123", "0.0000000000000000000001",
        "0.00000000000000000000001", "123456789012345678", "4.9406564584124654e-324", "1.7976931348623157e308",
        "100000000000000000000000", "0.1", "0.7", "-1e11", "2.2250738585072014E-308"};
    // A fixed seed makes the texts the same on every run.
    std::mt19937_64 random(20261213);
    // 96 * 4 * 40 = 15360 texts in all, one for each value of the full export.
    while (texts.size() < 96 * 4 * 40) {
        // `random() % 24 - 12` picks an exponent from -12 to 11, so the magnitude runs from 1e-12
        // to 1e11.
        const double magnitude = std::pow(10.0, static_cast<int>(random() % 24) - 12);
        // A value from -1 to 1 in steps of 1e-6, scaled by that magnitude.
        const double value = (static_cast<double>(random() % 2000001) - 1000000.0) / 1000000.0 * magnitude;
        char buffer[64];
        const int precision = static_cast<int>(random() % 21);
        // One draw in three writes the value in general format with 1 to 21 significant digits.
        // The others write it in fixed format with 0 to 20 decimals.
        const std::to_chars_result result =
            random() % 3 == 0 ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general,
                                              precision + 1)
                              : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                              precision);
        // The conversion must fit the 64-character buffer.
        ASSERT_EQ(result.ec, std::errc());
        texts.emplace_back(buffer, result.ptr);
    }
    TChromoExport data = ChromoPlateExport(layout);
    std::size_t next = 0;
    // The texts are filled in block, row and column order, that is by dye, then cycle, then well.
    for (TChromoBlock& block : data.blocks)
        for (TChromoRow& row : block.rows)
            for (std::string& value : row.values)
                value = texts[next++];
    PTRun run = ImportBytes(ChromoDataFile(data), std_instrument);
    ASSERT_EQ(run->samples.size(), 96u);
    next = 0;
    // Read back in the same order. With one-well samples, column n of a row is the only well of
    // sample n.
    for (std::size_t dye = 0; dye < 4; ++dye) {
        for (int k = 0; k < 40; ++k) {
            for (int n = 1; n <= 96; ++n) {
                const std::string& text = texts[next++];
                // The expected double is what the strict number parser gives for the same text.
                const double expected = ParseDouble(text);
                const double read = run->samples[n - 1]->targets[dye]->values[k];
                // The bits are compared rather than the values, so -0 read as +0 (which == would
                // accept) counts as a failure.
                ASSERT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << text << " read as " << read;
            }
        }
    }
}

// After the fourth block the first line that opens no block ends the
// reading; a fifth block that follows at once is still read, and replaces
// the values of its dye.
TEST_F(ChromoRunTest, FifthBlock)
{
    PTStdInstrument std_instrument = FullPlateChromoStdInstrument();
    const TPlateLayout& layout = *std_instrument->layout;
    // The later values are the plate values with FAM negated, so a FAM curve shows which block it
    // came from.
    const TChromoValueSource later = [](int well, std::size_t dye, int k) {
        return dye == 0 ? -ChromoPlateValue(well, dye, k) : ChromoPlateValue(well, dye, k);
    };
    TChromoExport data = ChromoPlateExport(layout, 4);
    // A FAM-only block of four samples with the negated values is appended as a fifth block.
    data.blocks.push_back(ChromoPlateExport(layout, 4, {"FAM"}, later).blocks[0]);
    // The fifth block follows the fourth block at once and is read, so its FAM values replace the
    // first ones.
    ExpectPlateValues(*ImportBytes(ChromoDataFile(data), std_instrument), *std_instrument, 4, later);

    data.blocks[3].closing_line = "";
    // Now an "End of data" line stands between the fourth and the fifth block. It ends the
    // reading, so the fifth block is ignored and the plate values remain.
    data.blocks[4].dye_line = "End of data\r\nDYE FAM";
    ExpectPlateValues(*ImportBytes(ChromoDataFile(data), std_instrument), *std_instrument, 4);

    // Before the fourth block ended, such lines are skipped.
    data = ChromoPlateExport(layout, 4);
    // The same line in front of the third block is skipped, and all four blocks are read.
    data.blocks[2].dye_line = "End of data\r\nDYE CY5";
    ExpectPlateValues(*ImportBytes(ChromoDataFile(data), std_instrument), *std_instrument, 4);
}

TEST_F(ChromoRunTest, MalformedDataFilesAreRefused)
{
    for (const PTStdInstrument& std_instrument : {ChromoStdInstrument(), FullPlateChromoStdInstrument()}) {
        const TPlateLayout& layout = *std_instrument->layout;
        for (const TChromoMalformedCase& c : ChromoMalformedCases(layout)) {
            // A refused file must add no run to the database.
            const std::size_t runs = Db()->runs.size();
            // Only the first line of the error is compared, and the layout is named so a failure
            // shows which instrument it came from.
            EXPECT_EQ(FirstLine(ImportError(c.bytes, std_instrument)), c.error) << c.what << " " << layout.ToString();
            EXPECT_EQ(Db()->runs.size(), runs);
        }
        // The instrument imports a sound file after all of them.
        PTRun run = ImportBytes(ChromoDataFile(ChromoPlateExport(layout, 3)), std_instrument);
        ExpectPlateValues(*run, *std_instrument, 3);
    }
}

// Rules of the file that make a well-formed looking file fail.
TEST_F(ChromoRunTest, RulesThatRefuseAFile)
{
    PTStdInstrument std_instrument = ChromoStdInstrument();
    const TChromoExport plate = ChromoPlateExport(*std_instrument->layout, 3);
    struct Case {
        const char* what;
        std::function<void(TChromoExport&)> change;
        std::string error;
    };
    const std::vector<Case> cases = {
        // Labels are read from the 18th character on, wherever the header
        // mark stands: a label "p." names no well.
        {"the header mark behind three characters",
         [](TChromoExport& d) { d.header = "## " + d.header; }, "Invalid well"},
        // The dye is the line from its 5th character on.
        {"a dye line with two leading blanks", [](TChromoExport& d) { d.blocks[0].dye_line = "  DYE FAM"; },
         "Cannot find match for channel \"E FAM\" and well 1"},
        // Any line holding "DYE " opens a block; the real dye line is then a
        // data row whose cycle is no number.
        {"a stray line holding DYE", [](TChromoExport& d) { d.after_header = {"", "REPORTER DYE FAM"}; },
         "Incorrect data format"},
        // An empty field is dropped: the values move one column to the left
        // and the last column lacks its value.
        {"an empty temperature", [](TChromoExport& d) { d.blocks[1].rows[6].temperature = ""; },
         "Missing data in data file"},
        {"a value with a blank inside", [](TChromoExport& d) { d.blocks[1].rows[6].values[0] = "1 5"; },
         "Invalid well number found in the data file"},
        {"a value with a decimal comma", [](TChromoExport& d) { d.blocks[1].rows[6].values[0] = "1,5"; },
         "Invalid well number found in the data file"},
        {"a quoted value", [](TChromoExport& d) { d.blocks[1].rows[6].values[0] = "\"1.5\""; },
         "Incorrect data format"},
        {"a cycle with a sign and a blank", [](TChromoExport& d) { d.blocks[1].rows[6].cycle = "+ 7"; },
         "Incorrect data format"},
    };
    // Each case starts from an unchanged copy of the three-sample export.
    for (const Case& c : cases) {
        TChromoExport data = plate;
        c.change(data);
        EXPECT_EQ(FirstLine(ImportError(ChromoDataFile(data), std_instrument)), c.error) << c.what;
    }
}

// Samples whose wells the header does not name keep empty curves and are
// dropped; a label may come twice, the later column wins.
TEST_F(ChromoRunTest, SamplesOfTheHeaderWellsOnly)
{
    PTStdInstrument std_instrument = FullPlateChromoStdInstrument();
    const TPlateLayout& layout = *std_instrument->layout;
    // With one-well samples, a sample's first well is its only well.
    const int first = layout.SampleFirstWell(2);
    const int second = layout.SampleFirstWell(7);
    // The header names sample 7's well, then sample 2's, then sample 7's again. All other samples
    // have no column and are dropped.
    PTRun run = ImportBytes(ChromoDataFile(ChromoWellsExport(layout, {second, first, second})), std_instrument);
    // The samples come out in plate order (2, then 7), not in column order.
    ASSERT_EQ(run->samples.size(), 2u);
    EXPECT_EQ(run->samples[0]->plate_sample_no, 2);
    EXPECT_EQ(run->samples[1]->plate_sample_no, 7);
    // Both columns of that well carry the same values here, so this check shows the duplicate
    // label is accepted and its values read.
    EXPECT_EQ(run->samples[1]->targets[2]->values[39], ChromoPlateValue(second, 2, 39));
}

TEST_F(ChromoRunTest, ProgressAfterEachBlock)
{
    PTStdInstrument std_instrument = FullPlateChromoStdInstrument();
    const std::string bytes = ChromoDataFile(ChromoPlateExport(*std_instrument->layout, 2));
    RecordingProgress progress;
    ImportBytes(bytes, std_instrument, &progress);
    // Reading is step 1 of 3 and validating step 2 of 3. The expected list holds no third step.
    std::vector<std::wstring> expected = {L"start Importing data file", L"step Reading data file 1/3"};
    // Each block ends with the empty line after its rows.
    std::size_t position = bytes.find("DYE FAM");
    for (const char* next : {"DYE VIC", "DYE CY5", "DYE TXR", "End of data"}) {
        position = bytes.find(next, position);
        expected.push_back(L"position " + std::to_wstring(position * 100 / bytes.size()));
    }
    expected.push_back(L"step Validating 2/3");
    expected.push_back(L"end Importing data file");
    EXPECT_EQ(progress.calls, expected);
}

TEST_F(ChromoRunTest, PlateDescriptionFile)
{
    PTStdInstrument std_instrument = ChromoStdInstrument();
    const TPlateLayout& layout = *std_instrument->layout;
    // The reader is built directly, with no data file imported, so ReadSampleNames is called on
    // its own.
    TChromoRun run(Instrument(std_instrument));
    const int b7 = layout.ParseWellName("B7");
    const int h12 = layout.ParseWellName("H12");
    // B7 and H12 must parse and lie after well 1 in that order, so the three entries of the first
    // case fall on distinct wells.
    ASSERT_GT(b7, 1);
    ASSERT_GT(h12, b7);
    struct Case {
        const char* what;
        std::string bytes;
        bool found;
        std::vector<std::pair<int, std::wstring>> names;  // the entries set, others empty
        std::wstring warnings;
    };
    // The line that starts the names. Cases without ChromoPlateFile put it first by hand.
    const std::string mark = "Well,DyeName,SampleName\r\n";
    const std::vector<Case> cases = {
        {"names by well label", ChromoPlateFile(layout, {{1, "P12"}, {b7, "P12 IAC"}, {h12, "last"}}), true,
         {{1, L"P12"}, {b7, L"P12 IAC"}, {h12, L"last"}}, L""},
        {"a later line for the same well wins", ChromoPlateFile(layout, {{b7, "a"}, {b7, "b"}}), true,
         {{b7, L"b"}}, L""},
        {"names keep blanks and high bytes", ChromoPlateFile(layout, {{b7, " Kuh \xE9 8 "}}), true,
         {{b7, L" Kuh \u00E9 8 "}}, L""},
        {"labels naming no well are ignored",
         mark + "I1,FAM,row 9\r\nA13,FAM,column 13\r\nA0,FAM,zero\r\n7,FAM,number\r\nB,FAM,short\r\nB7,FAM,kept\r\n",
         true, {{b7, L"kept"}}, L""},
        {"an empty second field leaves two fields", mark + "B7,,name\r\n", true, {}, L""},
        {"further fields are not read", mark + "B7,FAM,name,more,\"x\"\r\n", true, {{b7, L"name"}}, L""},
        {"no end_block line", mark + "B7,FAM,name", true, {{b7, L"name"}}, L""},
        {"end_block must begin the line", mark + " end_block\r\nB7,FAM,name\r\n", true, {{b7, L"name"}}, L""},
        {"the mark anywhere in a line", "x DyeName,y\r\nB7,FAM,name\r\n", true, {{b7, L"name"}}, L""},
        {"no DyeName line", ChromoPlateFile(layout, {{b7, "x"}}, false), false, {}, L"Unknown file type\n"},
        {"a data file", ChromoDataFile(ChromoPlateExport(layout, 1)), false, {}, L"Unknown file type\n"},
    };
    for (const Case& c : cases) {
        TTextBytesReader stream(c.bytes);
        std::vector<std::wstring> names(96);
        std::wstringstream warnings;
        // The result says whether the names line was found. Entries are indexed by well - 1, and
        // the other entries stay empty.
        EXPECT_EQ(run.ReadSampleNames(stream, c.bytes.size(), nullptr, names, warnings), c.found) << c.what;
        std::vector<std::wstring> expected(96);
        for (const auto& entry : c.names)
            expected[entry.first - 1] = entry.second;
        EXPECT_EQ(names, expected) << c.what;
        EXPECT_EQ(warnings.str(), c.warnings) << c.what;
    }
    // A names vector shorter than the plate takes only the wells it holds.
    const std::string bytes = ChromoPlateFile(layout, {{1, "first"}, {h12, "last"}});
    TTextBytesReader stream(bytes);
    std::vector<std::wstring> names(2);
    std::wstringstream warnings;
    EXPECT_TRUE(run.ReadSampleNames(stream, bytes.size(), nullptr, names, warnings));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"first", L""}));
}

TEST_F(ChromoRunTest, PlateDescriptionProgressAfterEachNameLine)
{
    PTStdInstrument std_instrument = ChromoStdInstrument();
    TChromoRun run(Instrument(std_instrument));
    const std::string bytes = ChromoPlateFile(*std_instrument->layout, {{1, "a"}, {2, "b"}});
    TTextBytesReader stream(bytes);
    std::vector<std::wstring> names(96);
    std::wstringstream warnings;
    RecordingProgress progress;
    // With two name lines there are two reports: one at the start of the A2 line and one at the
    // end_block line.
    run.ReadSampleNames(stream, bytes.size(), &progress, names, warnings);
    // None for the lines up to the mark and none for the end_block line.
    EXPECT_EQ(progress.calls,
              (std::vector<std::wstring>{L"position " + std::to_wstring(bytes.find("A2,FAM,b") * 100 / bytes.size()),
                                         L"position " + std::to_wstring(bytes.find("end_block") * 100 / bytes.size())}));
}

// The sample-names step of an imported run reads the plate description file
// and names the samples from their wells.
TEST_F(ChromoRunTest, SampleNamesStepNamesTheImportedSamples)
{
    PTStdInstrument std_instrument = ChromoStdInstrument();
    const TPlateLayout& layout = *std_instrument->layout;
    PTRun run = ImportBytes(ChromoDataFile(ChromoPlateExport(layout, 2)), std_instrument);
    std::vector<std::pair<int, std::string>> names;
    // On this instrument a sample spans several wells, and each of them gets the same name.
    for (int well = layout.SampleFirstWell(1); well <= layout.SampleLastWell(1); ++well)
        names.emplace_back(well, "Cow 17");
    // Only the first well of sample 2 is named. That is still enough to name the sample below.
    names.emplace_back(layout.SampleFirstWell(2), "Cow 18");
    const std::wstring path = WriteFile("plate.plate", ChromoPlateFile(layout, names));
    std::wstringstream warnings;
    // The file is read through its path and the names are written to the run's samples.
    run->ApplySampleNamesFile(path, warnings, nullptr);
    EXPECT_EQ(run->samples[0]->name, L"Cow 17");
    EXPECT_EQ(run->samples[1]->name, L"Cow 18");

    std::wstringstream unknown;
    // A file without the names line is refused, and the warnings begin with "Unknown file type".
    EXPECT_FALSE(run->ApplySampleNamesFile(WriteFile("data.plate", ChromoPlateFile(layout, names, false)), unknown,
                                           nullptr));
    EXPECT_EQ(unknown.str().rfind(L"Unknown file type\n", 0), 0u) << unknown.str();
}

}  // namespace
