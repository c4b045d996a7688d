// Workbook cells and ".xls" workbooks read with FreeXL, on the workbook
// fixtures.
#include "core/readers/workbook.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <string>

#include "core/readers/workbook_fixture.h"

namespace {

TEST(WorkbookCellTest, NumbersAsText)
{
    struct Case {
        double number;
        const char* text;
    };
    const Case cases[] = {
        {12, "12"},
        {-7, "-7"},
        {2.5, "2.5"},
        {-0.05, "-0.05"},
        {0.1 + 0.2, "0.3"},
        {123456789012345.0, "123456789012345"},
        {1e300, "1e+300"},
        {1.0 / 3, "0.333333333333333"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::nan(""), "nan"},
    };
    for (const Case& c : cases) {
        const TCell cell = TCell::FromNumber(c.number);
        EXPECT_EQ(cell.Kind(), TCellKind::Number);
        EXPECT_EQ(cell.Text(), c.text) << c.text;
        EXPECT_TRUE(cell.TextEquals(c.text)) << c.text;
        EXPECT_FALSE(cell.IsEmpty());
    }
    EXPECT_TRUE(TCell().IsEmpty());
    EXPECT_EQ(TCell().Text(), "");
    EXPECT_TRUE(TCell::FromText("").IsEmpty());
    EXPECT_FALSE(TCell::FromText(" ").IsEmpty());
}

TEST(WorkbookCellTest, NumbersStayClassicUnderADecimalCommaLocale)
{
    std::locale decimal_comma;
    try {
        decimal_comma = std::locale("de_DE.UTF-8");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "the de_DE.UTF-8 test locale is not available";
    }
    const std::locale previous = std::locale::global(decimal_comma);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const std::string text = TCell::FromNumber(2.5).Text();
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text, "2.5");
}

TEST(XlsWorkbookTest, SheetsRowsAndCells)
{
    std::unique_ptr<TWorkbook> workbook = OpenXlsWorkbook(WorkbookFixtureW("zktx_full_plate.xls"));
    ASSERT_EQ(workbook->SheetCount(), 2);
    EXPECT_EQ(workbook->SheetName(0), "Sample Setup");
    EXPECT_EQ(workbook->SheetName(1), "Amplification Data");

    std::unique_ptr<TWorksheet> setup = workbook->OpenSheet(0);
    EXPECT_EQ(setup->RowCount(), 8 + 96);
    EXPECT_EQ(setup->Cell(8, 0).Text(), "A1");
    EXPECT_EQ(setup->Cell(8, 1).Kind(), TCellKind::Text);
    EXPECT_EQ(setup->Cell(8, 1).Text(), "Probe A1 \xE2\x80\x93 Kuh");  // UTF-8
    EXPECT_EQ(setup->Cell(8 + 94, 1).Kind(), TCellKind::Number);
    EXPECT_EQ(setup->Cell(8 + 94, 1).Text(), "12345");
    EXPECT_EQ(setup->Cell(8 + 93, 1).Text(), "2.5");

    std::unique_ptr<TWorksheet> data = workbook->OpenSheet(1);
    ASSERT_EQ(data->RowCount(), 8 + 96 * 4 * 40);
    EXPECT_EQ(data->ColumnCount(), 5);
    const int last = data->RowCount() - 1;
    EXPECT_EQ(data->Cell(last, 0).Text(), "H12");
    EXPECT_EQ(data->Cell(last, 1).Kind(), TCellKind::Number);
    EXPECT_EQ(data->Cell(last, 1).Number(), 40);
    EXPECT_EQ(data->Cell(last, 2).Text(), "S.aur");
    EXPECT_EQ(data->Cell(last, 4).Number(), GeneratorReading(96, 3, 39));
    // A cell the row leaves empty, and cells outside the sheet.
    EXPECT_EQ(data->Cell(last, 3).Kind(), TCellKind::Empty);
    for (const auto& [row, column] : {std::pair{last + 1, 0}, {0, 5}, {-1, 0}, {0, -1}, {1 << 30, 1 << 20}})
        EXPECT_TRUE(data->Cell(row, column).IsEmpty()) << row << " " << column;
    EXPECT_TRUE(workbook->SheetName(2).empty());
    EXPECT_EQ(workbook->OpenSheet(2)->RowCount(), 0);
}

TEST(XlsWorkbookTest, FilesThatAreNoReadableWorkbook)
{
    for (const char* file :
         {"not_a_workbook.xls", "empty.xls", "workbook.xlsx", "password_protected.xls", "missing.xls"})
        EXPECT_THROW(OpenXlsWorkbook(WorkbookFixtureW(file)), TWorkbookError) << file;
}

// Inputs the fuzz targets found, kept as regression cases.
TEST(XlsWorkbookTest, DamagedContainersAreRefusedBeforeFreeXLReadsThem)
{
    // A directory entry whose name length (65535) exceeds its 64 bytes:
    // FreeXL would read past the name.
    const std::string path = std::string(SORBEL_FIXTURES_DIR) + "/fuzz/xls_directory_name_too_long.xls";
    EXPECT_EQ(ErrorOf([&] { OpenXlsWorkbook(FromUtf8(path.c_str())); }), "the file is damaged");
    // A directory that starts at sector 1392509033 of a 54 KB file: FreeXL's
    // sector offset wraps around to a sector whose entry names are too long.
    const std::string beyond = std::string(SORBEL_FIXTURES_DIR) + "/fuzz/xls_directory_beyond_the_file.xls";
    EXPECT_EQ(ErrorOf([&] { OpenXlsWorkbook(FromUtf8(beyond.c_str())); }), "the file is damaged");
}

// FreeXL 1.0.6 itself reads past one of its heap buffers while it opens
// this file (a record stream with shifted record lengths) and crashes; there
// is nothing to check before the call that would tell. Kept for the day the
// library is mended or replaced: enable it then.
TEST(XlsWorkbookTest, DISABLED_RecordStreamThatFreeXLReadsPastItsBuffer)
{
    const std::string path = std::string(SORBEL_FIXTURES_DIR) + "/fuzz/freexl_reads_past_its_buffer.xls";
    EXPECT_THROW(OpenXlsWorkbook(FromUtf8(path.c_str())), TWorkbookError);
}

}  // namespace
