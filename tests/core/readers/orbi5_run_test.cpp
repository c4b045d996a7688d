// The "Orbitrak5" workbook reader, through TRun::Import on the workbook
// fixtures.
#include "core/readers/orbi5_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/readers/workbook_fixture.h"

namespace {

class Orbi5RunTest : public WorkbookImportTest {
protected:
    static PTStdInstrument Orbi5StdInstrument() { return BuiltInStdInstrument(21, imOrbitrak5); }
};

// The data header stands in row 42 below rows of run information; the rows
// of odd wells come in falling cycle order.
TEST_F(Orbi5RunTest, FullPlateFillsEveryCurveAndNamesEveryWell)
{
    ExpectFullPlate<TOrbi5Run>("orbi5_full_plate.xls", Orbi5StdInstrument());
}

// Readings land by the whole part of their cycle; cycles outside 1 to 40,
// huge and not-a-number ones too, are logged and skipped and leave zeros;
// a target or sample whose rows all carry invalid cycles still holds 40
// zeros, and such a sample keeps its empty name; a negative reading is
// stored as 0; an empty row in the table is skipped.
TEST_F(Orbi5RunTest, CyclesOutsideTheCurveAreSkippedAndLeaveZeros)
{
    PTStdInstrument std_instrument = Orbi5StdInstrument();
    PTRun run = ImportFixture("orbi5_quirks.xls", std_instrument);
    const TPlateLayout& layout = *std_instrument->layout;
    ASSERT_EQ(run->samples.size(), 4u);
    for (const PTSample& sample : run->samples) {
        const int well = GeneratorWell(layout, layout.SampleFirstWell(sample->plate_sample_no));
        ASSERT_GE(well, 1);
        ASSERT_LE(well, 4);
        EXPECT_EQ(sample->name, well == 4 ? L"" : L"PROCESSED") << well;
        for (const auto& target : sample->targets) {
            const int m = ChannelIndex(target->std_instrument_target->channel);
            ASSERT_EQ(target->values.size(), 40u);
            for (int k = 0; k < 40; ++k) {
                double expected = GeneratorReading(well, m, k);
                if (well == 4 || (well == 2 && m == 1))
                    expected = 0.0;
                if (well == 1 && m == 0 && ((k >= 19 && k <= 23) || k == 29))
                    expected = 0.0;
                ASSERT_EQ(target->values[k], expected) << well << " " << m << " " << k;
            }
        }
    }
    const std::wstring log = ReaderLog();
    for (const wchar_t* line : {L"Row 60 invalid cycle (-inf) \n", L"Row 61 invalid cycle (nan) \n",
                                L"Row 62 invalid cycle (1e+300) \n", L"Row 63 invalid cycle (41) \n",
                                L"Row 64 invalid cycle (0) \n"})
        EXPECT_NE(log.find(line), std::wstring::npos) << line;
    // 5 in well 1, 40 in well 2, 8 in well 4.
    std::size_t count = 0;
    for (std::size_t at = log.find(L"invalid cycle"); at != std::wstring::npos;
         at = log.find(L"invalid cycle", at + 1))
        ++count;
    EXPECT_EQ(count, 53u);
}

TEST_F(Orbi5RunTest, MalformedWorkbooksAreRefused)
{
    PTStdInstrument std_instrument = Orbi5StdInstrument();
    const std::wstring no_header = L"Error: Header row not found!\n";
    // The refusal, the sheet and what it holds, and the header it must hold.
    const auto header_refusal = [](const std::string& sheet, const std::string& found) {
        const std::string last = sheet == "Sample Setup" ? "Sample Name" : "Cycle";
        return "Header row not found!\nSheet \"" + sheet + "\": " + found + "\nThe sheet \"" + sheet +
               "\" of the export must hold, in a row from row 11 on, a header whose first cells (columns A, B and "
               "C) are \"Well\", \"Well Position\" and \"" + last + "\"; the table follows that row.";
    };
    const std::vector<TWorkbookRefusal> cases = {
        {"orbi5_no_amplification_data.xls", "No valid samples read from the data file", L""},
        {"orbi5_header_in_top_rows.xls",
         header_refusal("Amplification Data",
                        "row 6 begins with \"Well\", \"Well Position\", \"Cycle\", above row 11."),
         no_header},
        {"orbi5_header_wrong_case.xls",
         header_refusal("Amplification Data", "row 43 begins with \"Well\", \"well position\", \"Cycle\"."),
         no_header},
        {"orbi5_header_trailing_blank.xls",
         header_refusal("Sample Setup", "row 13 begins with \"Well\", \"Well Position\", \"Sample Name \"."),
         no_header},
        {"orbi5_setup_empty_row.xls", "Invalid well ID", L""},
        {"orbi5_data_unknown_well.xls", "Invalid well", L"Row 88 cannot determine well \n"},
        {"orbi5_data_unknown_target.xls",
         "Cannot find match for channel \"ROX\" and well 1\n"
         "Instrument model: Orbitrak5, kit: Cardo-3. Channels expected for this kit: S.aga, IAC, M.bov, S.aur.",
         L""},
        {"orbi5_data_bad_cycle.xls", "Incorrect data format", L""},
        {"orbi5_data_empty_cycle.xls", "Incorrect data format", L""},
        {"orbi5_data_bad_value.xls", "Incorrect data format", L""},
        // The other workbook format: no header row from row 10 on.
        {"zktx_full_plate.xls",
         header_refusal("Sample Setup", "row 8 begins with \"Well\", \"Sample Name\", \"\", above row 11."),
         no_header},
    };
    ExpectRefusals(cases, std_instrument);
}

// A sheet without a row that begins like the header, and an empty sheet,
// say so under the refusal.
TEST_F(Orbi5RunTest, SheetWithoutHeaderSaysWhatItHolds)
{
    TXlsSheet no_header{"Amplification Data", {}};
    for (int row = 0; row < 20; ++row) no_header.cells[{row, 0}] = std::string("Run information ") + std::to_string(row);
    const struct {
        const char* what;
        TXlsSheet sheet;
        std::string found;
    } cases[] = {
        {"no row begins with Well", no_header, "no row begins with \"Well\"."},
        {"an empty sheet", TXlsSheet{"Amplification Data", {}}, "the sheet is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = WriteFile("sheet.xls", XlsFile({c.sheet}));
        const std::string error = ErrorOf([&] { ImportFile(path, Orbi5StdInstrument()); });
        EXPECT_EQ(error.substr(0, error.find('\n', error.find('\n') + 1)),
                  "Header row not found!\nSheet \"Amplification Data\": " + c.found);
    }
}

TEST_F(Orbi5RunTest, FilesThatAreNoWorkbookDoNotOpen)
{
    ExpectNoWorkbookDoesNotOpen(Orbi5StdInstrument());
}

// A plate's workbook in each form that real files take imports with every
// reading and name exact.
TEST_F(Orbi5RunTest, WorkbooksAsRealFilesHoldThemImportExactly)
{
    for (const TWorkbookForm& form : RealWorkbookForms()) {
        SCOPED_TRACE(form.what);
        ClearLog();
        ExpectFullPlateAt<TOrbi5Run>(WriteFile("plate.xls", XlsFile(Orbi5PlateSheets(AllWells()), form.options)),
                                    Orbi5StdInstrument());
    }
}

TEST_F(Orbi5RunTest, EncryptedAndDamagedWorkbooksDoNotOpen)
{
    ExpectDamagedDoNotOpen(Orbi5PlateSheets({1, 2, 3}), Orbi5StdInstrument());
}

}  // namespace
