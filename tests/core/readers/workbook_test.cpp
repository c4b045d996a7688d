// Workbook cells; ".xls" workbooks: the fixtures, workbooks written as real
// files hold them, and files that are damaged or no workbook; the worker
// process that reads them.
#include "core/readers/workbook.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <locale>
#include <stdexcept>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/xlog.h"
#include "core/readers/memory_workbook.h"
#include "core/readers/workbook_fixture.h"
#include "core/readers/workbook_process.h"
#include "core/readers/xls_records.h"
#include "core/readers/xls_writer.h"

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
    // Text and TextEquals are checked against the same expected text, so the two must agree on how
    // a number is shown; every number cell, zero included, is content and not empty.
    for (const Case& c : cases) {
        const TCell cell = TCell::FromNumber(c.number);
        EXPECT_EQ(cell.Kind(), TCellKind::Number);
        EXPECT_EQ(cell.Text(), c.text) << c.text;
        EXPECT_TRUE(cell.TextEquals(c.text)) << c.text;
        EXPECT_FALSE(cell.IsEmpty());
    }
    // A default cell and a cell of empty text are both empty, but a single space is content, so
    // emptiness is judged on the exact text and not on trimmed text.
    EXPECT_TRUE(TCell().IsEmpty());
    EXPECT_EQ(TCell().Text(), "");
    EXPECT_TRUE(TCell::FromText("").IsEmpty());
    EXPECT_FALSE(TCell::FromText(" ").IsEmpty());
}

// A number's text must not follow the process locale: under a locale whose decimal separator is a
// comma, 2.5 still reads "2.5".
TEST(WorkbookCellTest, NumbersStayClassicUnderADecimalCommaLocale)
{
    std::locale decimal_comma;
    // Constructing a std::locale from a name the system lacks throws std::runtime_error, so where
    // the locale is not installed the test is skipped rather than failed.
    try {
        decimal_comma = std::locale("de_DE.UTF-8");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "the de_DE.UTF-8 test locale is not available";
    }
    // Both the C++ global locale and the C library locale are switched, since a number can be
    // formatted through either.
    const std::locale previous = std::locale::global(decimal_comma);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const std::string text = TCell::FromNumber(2.5).Text();
    // The locales are put back before the check, so a failing expectation does not leave later
    // tests running under the comma locale.
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text, "2.5");
}

TEST(XlsWorkbookTest, SheetsRowsAndCells)
{
    // The fixture is opened through the full path that imports use, not through the in-memory
    // reader.
    std::unique_ptr<TWorkbook> workbook = OpenXlsWorkbook(WorkbookFixtureW("zktx_full_plate.xls"));
    ASSERT_EQ(workbook->SheetCount(), 2);
    EXPECT_EQ(workbook->SheetName(0), "Sample Setup");
    EXPECT_EQ(workbook->SheetName(1), "Amplification Data");

    std::unique_ptr<TWorksheet> setup = workbook->OpenSheet(0);
    // Eight rows come before the 96 well rows of the setup sheet, so well "A1" sits in row 8 and
    // the sheet has 8 + 96 = 104 rows.
    EXPECT_EQ(setup->RowCount(), 8 + 96);
    EXPECT_EQ(setup->Cell(8, 0).Text(), "A1");
    EXPECT_EQ(setup->Cell(8, 1).Kind(), TCellKind::Text);
    // The expected text holds multibyte UTF-8 sequences, so the reader must hand text over as
    // UTF-8 bytes.
    EXPECT_EQ(setup->Cell(8, 1).Text(), "Probe A1 \xE2\x80\x93 Kuh");  // UTF-8
    // The same column holds both text and number cells, so the kind is decided cell by cell and
    // not per column.
    EXPECT_EQ(setup->Cell(8 + 94, 1).Kind(), TCellKind::Number);
    EXPECT_EQ(setup->Cell(8 + 94, 1).Text(), "12345");
    EXPECT_EQ(setup->Cell(8 + 93, 1).Text(), "2.5");

    std::unique_ptr<TWorksheet> data = workbook->OpenSheet(1);
    // After the eight leading rows come 96 * 4 * 40 = 15360 data rows, 15368 in all; the last one,
    // row 15367, carries "H12" and the number 40.
    ASSERT_EQ(data->RowCount(), 8 + 96 * 4 * 40);
    EXPECT_EQ(data->ColumnCount(), 5);
    const int last = data->RowCount() - 1;
    EXPECT_EQ(data->Cell(last, 0).Text(), "H12");
    EXPECT_EQ(data->Cell(last, 1).Kind(), TCellKind::Number);
    EXPECT_EQ(data->Cell(last, 1).Number(), 40);
    EXPECT_EQ(data->Cell(last, 2).Text(), "S.aur");
    // GeneratorReading recomputes the value the fixture was written with for these arguments, so
    // the reading is compared exactly and not within a tolerance.
    EXPECT_EQ(data->Cell(last, 4).Number(), GeneratorReading(96, 3, 39));
    // A cell the row leaves empty, and cells outside the sheet.
    EXPECT_EQ(data->Cell(last, 3).Kind(), TCellKind::Empty);
    // Places past the last row or column, negative ones, and ones far outside any sheet must all
    // read as empty cells instead of failing.
    for (const auto& [row, column] : {std::pair{last + 1, 0}, {0, 5}, {-1, 0}, {0, -1}, {1 << 30, 1 << 20}})
        EXPECT_TRUE(data->Cell(row, column).IsEmpty()) << row << " " << column;
    // A sheet index past the last one gives an empty name and a sheet with no rows rather than an
    // error.
    EXPECT_TRUE(workbook->SheetName(2).empty());
    EXPECT_EQ(workbook->OpenSheet(2)->RowCount(), 0);

    // Cells read in any order are the same cells: forwards, backwards, and
    // by columns of the same rows out of order.
    std::vector<std::string> forwards;
    // The first pass stores every cell's text in row-major order; row r, column c lands at index r
    // * 5 + c because the sheet has five columns.
    for (int row = 0; row < data->RowCount(); ++row)
        for (int column = 0; column < data->ColumnCount(); ++column) forwards.push_back(data->Cell(row, column).Text());
    std::size_t mismatches = 0;
    // The second pass reads from the last cell back to the first and must find the same texts, so
    // reading backwards changes no result.
    for (int row = data->RowCount() - 1; row >= 0; --row)
        for (int column = data->ColumnCount() - 1; column >= 0; --column)
            mismatches += data->Cell(row, column).Text() != forwards[static_cast<std::size_t>(row) * 5 + column];
    // Every seventh row is read with its columns in a shuffled order, checking jumps back and
    // forth within one row.
    for (int row = 0; row < data->RowCount(); row += 7)
        for (int column : {2, 0, 4, 3, 1})
            mismatches += data->Cell(row, column).Text() != forwards[static_cast<std::size_t>(row) * 5 + column];
    // Places in no order: near ones, far ones, the same place twice, an
    // empty place next to the last one found.
    std::uint32_t state = 12345;
    for (int step = 0; step < 20000; ++step) {
        // Unsigned arithmetic wraps modulo 2^32, so this is a linear congruential step with no
        // overflow to guard against.
        state = state * 1103515245u + 12345u;
        // The low eight bits are dropped before reducing modulo the cell count, and the result
        // indexes forwards, so the place always lies inside the sheet.
        const std::size_t place = (state >> 8) % forwards.size();
        // On every third step the second place repeats the first; otherwise it lies up to seven
        // places further on, wrapping past the end. For example, place 100 with state & 7 == 5
        // gives 105, which is row 21, column 0.
        const std::size_t near = step % 3 == 0 ? place : (place + (state & 7)) % forwards.size();
        for (const std::size_t at : {place, near})
            mismatches += data->Cell(static_cast<int>(at / 5), static_cast<int>(at % 5)).Text() != forwards[at];
    }
    // Each pass adds to a count instead of failing per cell, so one expectation reports all the
    // mismatches of every pass.
    EXPECT_EQ(mismatches, 0u);
    // Forwards as read by the first pass: the cells the generator wrote.
    EXPECT_EQ(forwards[8 * 5 + 0], "A1");
    EXPECT_EQ(forwards[8 * 5 + 3], "");
    EXPECT_EQ(forwards[9 * 5 + 1], "2");
}

// A whole ".xls" file read in memory, as OpenXlsWorkbook reads it.
std::unique_ptr<TWorkbook> ReadXlsFile(const std::string& file)
{
    // The file's bytes are turned into a workbook stream and that stream is parsed in this
    // process, with no file on disk and no worker process.
    return ReadXlsWorkbookStream(XlsWorkbookStream(file));
}

// The cells of the encoding tests: numbers and texts of every kind the
// records carry, runs of numbers in adjacent columns, the last column and the
// last row of a sheet.
std::vector<TXlsSheet> EncodingSheets()
{
    // The numbers include -0.0, whose sign ExpectCells checks separately, a very large value, and
    // fractions, so every kind of number record the writer options produce is exercised.
    const std::vector<double> numbers = {0, 1, -7, 2.5, 0.05, 1e300, 123456789012345.0, 1.0001, -0.25,
                                         536870911, 536870912, 1.0 / 3, -0.0, 12345, 4.75};
    // Twelve repetitions of a piece holding multibyte characters make a text far longer than a
    // small shared-string record limit such as 37 bytes, so it must be split across records.
    std::string long_text;
    for (int i = 0; i < 12; ++i)
        long_text += "Kuh \xE2\x80\x93 " + std::to_string(i) + " K\xC3\xBChe ";
    const std::vector<std::string> texts = {"A1", "", "Probe A1 \xE2\x80\x93 Kuh", long_text, "\xF0\x9F\x98\x80 smile",
                                            "K\xC3\xBChe", "S.aga", "Amplification Data", long_text + "!"};
    // The sheet name carries non-ASCII UTF-8, so sheet names must also come back as UTF-8.
    TXlsSheet first{"Erste \xC3\xA4", {}};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // Row 0 holds the numbers in columns 0 to 14 and row 3 holds them reversed, so numbers lie
        // in runs of adjacent columns, the case that multi-cell records cover.
        first.cells[{0, static_cast<int>(i)}] = numbers[i];
        first.cells[{3, static_cast<int>(i)}] = numbers[numbers.size() - 1 - i];
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Row 1 holds the texts in columns 0 to 8. Row 2 alternates the texts in reverse at even
        // columns with numbers at odd ones. For i = 8 the text "A1" lands in column 16 and
        // numbers[8], -0.25, in column 17.
        first.cells[{1, static_cast<int>(i)}] = texts[i];
        first.cells[{2, static_cast<int>(2 * i)}] = texts[texts.size() - 1 - i];
        first.cells[{2, static_cast<int>(2 * i + 1)}] = numbers[i];
    }
    // Column 255 is the last of the 256 columns a sheet can have; the damaged-stream cases refuse
    // column 256.
    first.cells[{5, 255}] = "last column";
    // A blank cell (BLANK) below the cells: the sheet reaches as far.
    first.blanks = {{7, 3}, {5, 254}};
    TXlsSheet second{"Second", {}};
    second.cells[{0, 0}] = "A1";
    // Row 65535 is the last row, so the second sheet reaches the full 65536 rows.
    second.cells[{65535, 1}] = 7.0;
    second.cells[{100, 0}] = long_text;
    // A run of blank cells (MULBLANK) beside the last cell, and blank cells
    // between cells.
    second.blanks = {{65535, 2}, {65535, 3}, {65535, 4}, {100, 1}, {0, 1}, {0, 3}};
    return {first, second};
}

// What the reader must give for each written cell.
void ExpectCells(TWorkbook& workbook, const std::vector<TXlsSheet>& sheets, const std::string& what)
{
    // When the sheet count differs, the comparison of names and cells cannot line up, so this
    // helper stops there; a fatal assertion returns from the helper only.
    ASSERT_EQ(workbook.SheetCount(), static_cast<int>(sheets.size())) << what;
    for (std::size_t index = 0; index < sheets.size(); ++index) {
        const TXlsSheet& written = sheets[index];
        EXPECT_EQ(workbook.SheetName(static_cast<int>(index)), written.name) << what;
        std::unique_ptr<TWorksheet> sheet = workbook.OpenSheet(static_cast<int>(index));
        int rows = 0;
        int columns = 0;
        // Blank places are checked first and widen the expected row and column counts exactly as
        // valued cells do.
        for (const auto& place : written.blanks) {
            rows = std::max(rows, place.first + 1);
            columns = std::max(columns, place.second + 1);
            // A blank cell reads as a place without a cell.
            EXPECT_EQ(sheet->Cell(place.first, place.second).Kind(), TCellKind::Empty) << what;
            EXPECT_EQ(sheet->Cell(place.first, place.second).Text(), "") << what;
            EXPECT_EQ(sheet->Cell(place.first, place.second).Number(), 0.0) << what;
        }
        for (const auto& [place, value] : written.cells) {
            rows = std::max(rows, place.first + 1);
            columns = std::max(columns, place.second + 1);
            const TCell cell = sheet->Cell(place.first, place.second);
            // The written variant decides the check: a double must come back as a Number and a
            // string as Text, and a wrong kind stops the helper before values are compared.
            if (const double* number = std::get_if<double>(&value)) {
                ASSERT_EQ(cell.Kind(), TCellKind::Number) << what << " " << place.first << "," << place.second;
                // Comparing with == alone would let -0.0 pass as 0.0, so the sign bit is compared
                // on its own.
                EXPECT_EQ(std::signbit(cell.Number()), std::signbit(*number)) << what;
                EXPECT_EQ(cell.Number(), *number) << what << " " << place.first << "," << place.second;
            } else {
                ASSERT_EQ(cell.Kind(), TCellKind::Text) << what << " " << place.first << "," << place.second;
                EXPECT_EQ(cell.Text(), std::get<std::string>(value)) << what << " " << place.first << ","
                                                                      << place.second;
            }
        }
        // The sheet reaches as far as its cells, blank ones included,
        // whatever DIMENSION says.
        EXPECT_EQ(sheet->RowCount(), rows) << what;
        EXPECT_EQ(sheet->ColumnCount(), columns) << what;
        // Row 4 holds no cell and no blank in either sheet, so it must read as empty.
        EXPECT_EQ(sheet->Cell(4, 0).Kind(), TCellKind::Empty) << what;
    }
}

// One encoding variant: a label that names it in failure messages and the writer options that
// produce it.
struct TEncodingCase {
    const char* what;
    TXlsOptions options;
};

std::vector<TEncodingCase> EncodingCases()
{
    std::vector<TEncodingCase> cases;
    // Each case starts from default options, and its lambda changes only the fields it names, so
    // every variant differs from the plain writer in exactly those ways.
    const auto add = [&](const char* what, const std::function<void(TXlsOptions&)>& set) {
        TXlsOptions options;
        set(options);
        cases.push_back({what, options});
    };
    add("as a simple writer writes it", [](TXlsOptions&) {});
    add("texts in two bytes a character", [](TXlsOptions& o) { o.wide_strings = true; });
    add("texts as LABEL records", [](TXlsOptions& o) { o.label_records = true; });
    // A record limit of 37 bytes forces the shared strings to continue in further records, with
    // breaks falling inside strings.
    add("shared strings over CONTINUE records, split inside strings", [](TXlsOptions& o) { o.sst_record_limit = 37; });
    add("split inside two-byte strings", [](TXlsOptions& o) {
        o.sst_record_limit = 50;
        o.wide_strings = true;
    });
    add("RK and MULRK numbers", [](TXlsOptions& o) { o.rk_numbers = true; });
    add("every cell a formula", [](TXlsOptions& o) { o.formula_every = 1; });
    add("every third cell a formula, the others RK", [](TXlsOptions& o) {
        o.formula_every = 3;
        o.rk_numbers = true;
    });
    add("a DIMENSION one row and column short", [](TXlsOptions& o) { o.short_dimension = true; });
    add("an embedded chart in each sheet", [](TXlsOptions& o) { o.embedded_chart = true; });
    add("summary streams", [](TXlsOptions& o) { o.summary_streams = true; });
    add("padded out of the mini stream", [](TXlsOptions& o) { o.pad_stream_to = 4096; });
    add("padded over several sectors, in falling order", [](TXlsOptions& o) {
        o.pad_stream_to = 70000;
        o.scattered_sectors = true;
    });
    // All the options together in one file, so their interactions are read at once.
    add("all of it", [](TXlsOptions& o) {
        o.short_dimension = true;
        o.embedded_chart = true;
        o.summary_streams = true;
        o.sst_record_limit = 41;
        o.rk_numbers = true;
        o.formula_every = 4;
        o.pad_stream_to = 9000;
        o.scattered_sectors = true;
    });
    return cases;
}

TEST(XlsWorkbookTest, EveryEncodingOfCellsReadsExactly)
{
    const std::vector<TXlsSheet> sheets = EncodingSheets();
    // The plain stream is small enough for the mini stream.
    ASSERT_LT(XlsWorkbookStreamBytes(sheets).size(), 4096u);
    for (const TEncodingCase& c : EncodingCases()) {
        std::unique_ptr<TWorkbook> workbook;
        // The first encoding that cannot be read stops the test, with its label in the message.
        ASSERT_NO_THROW(workbook = ReadXlsFile(XlsFile(sheets, c.options))) << c.what;
        ExpectCells(*workbook, sheets, c.what);
    }
}

// Through the file, as the readers open it.
TEST(XlsWorkbookTest, AWrittenFileOpens)
{
    TXlsOptions options;
    options.embedded_chart = true;
    options.summary_streams = true;
    const std::vector<TXlsSheet> sheets = EncodingSheets();
    // The file goes into the test's temporary directory so that the real open path, which reads
    // from disk, is used.
    const std::string path = testing::TempDir() + "/sorbel_encodings.xls";
    std::ofstream(path, std::ios::binary) << XlsFile(sheets, options);
    // FromUtf8 turns the UTF-8 path into the wide form that OpenXlsWorkbook takes.
    std::unique_ptr<TWorkbook> workbook = OpenXlsWorkbook(FromUtf8(path.c_str()));
    // The file is removed before any cell is checked, so the workbook must hold everything it
    // needs once the open returns.
    std::remove(path.c_str());
    ExpectCells(*workbook, sheets, "from the file");
}

// Numbers whose format shows a date or a time read as text in that form;
// others, and numbers no date can show, stay numbers.
TEST(XlsWorkbookTest, NumbersInDateFormatsReadAsDates)
{
    struct Case {
        double serial;
        int format;
        bool base_1904;
        const char* text;  // null: the number stays a number
    };
    // As the expected texts show, format 1 gives a date, 2 a date with a time, 3 a time, and 0
    // keeps the number. In the 1900 base, serial 60 reads 1900-02-29 and 61 reads 1900-03-01.
    // 45000.99999999 rounds up to midnight of the next day. In the 1904 base, serial 0 is
    // 1904-01-01, and 43538.5 is the same moment as 45000.5 in the 1900 base, 1462 days apart.
    // Negative and huge serials stay numbers.
    const Case cases[] = {
        {45000.5, 1, false, "2023-03-15"},
        {45000.5, 2, false, "2023-03-15 12:00:00"},
        {45000.5, 3, false, "12:00:00"},
        {0.75, 3, false, "18:00:00"},
        {1, 1, false, "1900-01-01"},
        {59, 1, false, "1900-02-28"},
        {60, 1, false, "1900-02-29"},
        {61, 1, false, "1900-03-01"},
        {25569, 1, false, "1970-01-01"},
        {0, 1, true, "1904-01-01"},
        {43538.5, 2, true, "2023-03-15 12:00:00"},
        {45000.99999999, 2, false, "2023-03-16 00:00:00"},
        {45000.5, 0, false, nullptr},
        {-1, 1, false, nullptr},
        {1e300, 2, false, nullptr},
    };
    TXlsSheet sheet{"Dates", {}};
    TXlsOptions options;
    // The date base is a workbook-wide option, so each base is written and read as a separate file
    // holding only its own cases.
    for (const bool base_1904 : {false, true}) {
        options.base_1904 = base_1904;
        int row = 0;
        for (const Case& c : cases) {
            // Rows are numbered from 0 within each pass, so a case's row depends only on the cases
            // of its own base before it.
            if (c.base_1904 != base_1904) continue;
            sheet.cells[{row, 0}] = c.serial;
            options.cell_formats[{row, 0}] = c.format;
            ++row;
        }
        std::unique_ptr<TWorkbook> workbook = ReadXlsFile(XlsFile({sheet}, options));
        std::unique_ptr<TWorksheet> read = workbook->OpenSheet(0);
        // The second walk over the cases uses the same filter and counting, so each case finds the
        // row it was written to.
        row = 0;
        for (const Case& c : cases) {
            if (c.base_1904 != base_1904) continue;
            const TCell cell = read->Cell(row++, 0);
            if (c.text != nullptr) {
                EXPECT_EQ(cell.Kind(), TCellKind::Text) << c.serial << " " << c.format;
                EXPECT_EQ(cell.Text(), c.text) << c.serial << " " << c.format;
            } else {
                EXPECT_EQ(cell.Kind(), TCellKind::Number) << c.serial << " " << c.format;
                // A number that stays a number must keep its exact value.
                EXPECT_EQ(cell.Number(), c.serial);
            }
        }
        // Both maps are cleared, so the file of the next pass holds only its own cases and
        // formats.
        sheet.cells.clear();
        options.cell_formats.clear();
    }
}

// ---- Damaged streams ----------------------------------------------------------

std::string Bytes16(unsigned value)
{
    // Writes the value little-endian, low byte first; Bytes32 likewise writes its low half first.
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}
std::string Bytes32(unsigned value)
{
    return Bytes16(value & 0xFFFF) + Bytes16(value >> 16);
}
std::string Rec(unsigned type, const std::string& data)
{
    // A record is a two-byte type, a two-byte data length and the data, so every record is four
    // bytes longer than its data.
    return Bytes16(type) + Bytes16(static_cast<unsigned>(data.size())) + data;
}
std::string Bof(unsigned version, unsigned type)
{
    // The data holds the version, the substream type and twelve zero bytes, so a BOF record is 20
    // bytes. The tests use type 5 for the workbook globals, 0x10 for a sheet and 0x20 for a chart.
    return Rec(0x0809, Bytes16(version) + Bytes16(type) + std::string(12, '\0'));
}
std::string Eof()
{
    // The EOF record has no data, so it is four bytes.
    return Rec(0x000A, "");
}
// A cell header: row, column, XF 15.
std::string At(unsigned row, unsigned column)
{
    // Every cell the tests build uses XF index 15.
    return Bytes16(row) + Bytes16(column) + Bytes16(15);
}

// A workbook stream of one sheet named "S" whose records between its BOF
// and EOF are `sheet_records`; one shared string, "x". `globals_extra`
// goes after the globals' BOF; `sheet_offset_shift` moves the sheet's
// offset in its BOUNDSHEET.
std::string OneSheetStream(const std::string& sheet_records, const std::string& globals_extra = "",
                           int sheet_offset_shift = 0, unsigned version = 0x0600)
{
    // The shared string table holds counts of 1 and 1, then one string of length 1 with a flag
    // byte of 0, one byte per character, and the text "x".
    const std::string sst = Rec(0x00FC, Bytes32(1) + Bytes32(1) + Bytes16(1) + '\0' + "x");
    // This record has the same length as the real BOUNDSHEET (nine data bytes, 13 in all), so it
    // serves to measure the globals before the sheet's offset is known.
    const std::string bound_sheet_size = Rec(0x0085, std::string(6, '\0') + std::string("\x01\x00S", 3));
    // With no extra globals the sum is 20 + 0 + 13 + 16 + 4 = 53, so the sheet's BOF starts at
    // byte 53 of the stream.
    const std::size_t sheet_offset =
        Bof(version, 5).size() + globals_extra.size() + bound_sheet_size.size() + sst.size() + Eof().size();
    const std::string bound_sheet =
        Rec(0x0085, Bytes32(static_cast<unsigned>(static_cast<int>(sheet_offset) + sheet_offset_shift)) +
                        std::string("\x00\x00\x01\x00S", 5));
    // The globals come first with their extra records, BOUNDSHEET, shared strings and EOF; the
    // sheet's BOF, its records and its EOF follow.
    return Bof(version, 5) + globals_extra + bound_sheet + sst + Eof() + Bof(version, 0x10) + sheet_records + Eof();
}

TEST(XlsWorkbookTest, DamagedWorkbookStreamsAreRefusedWithTheirReason)
{
    // The LABELSST cell at (0, 0) refers to shared string 0, the "x" of OneSheetStream.
    const std::string label_sst = Rec(0x00FD, At(0, 0) + Bytes32(0));
    // The stream of the cases is sound with this sheet.
    std::unique_ptr<TWorkbook> sound = ReadXlsWorkbookStream(OneSheetStream(label_sst));
    ASSERT_EQ(sound->SheetName(0), "S");
    EXPECT_EQ(sound->OpenSheet(0)->Cell(0, 0).Text(), "x");

    const std::string damaged = "the file is damaged: ";
    struct Case {
        const char* what;
        std::string stream;
        std::string error;  // the message, or its start when it ends with "..."
    };
    // Notes on some cases: the MULRK and MULBLANK records carry fewer or more values than their
    // last column claims; "a record longer than the stream" declares 200 data bytes while only an
    // EOF follows; in "a chart that is never closed" the sheet's EOF closes the chart, leaving the
    // sheet open; "a string continued with half a character" declares two-byte characters but
    // supplies an odd number of bytes.
    const std::vector<Case> cases = {
        {"encrypted", OneSheetStream(label_sst, Rec(0x002F, std::string(6, '\0'))),
         "the workbook is encrypted (password-protected)"},
        {"an Excel 5.0/95 stream", OneSheetStream(label_sst, "", 0, 0x0500),
         "an Excel 5.0/95 workbook, which is not read"},
        {"an older one", Rec(0x0409, std::string(6, '\0')) + Eof(),
         "an Excel workbook older than Excel 5.0, which is not read"},
        {"no BOF first", Rec(0x00FC, "") + Eof(),
         "not an Excel 97-2003 workbook (the workbook stream starts with record 0xFC)"},
        {"a sheet first", Bof(0x0600, 0x10) + Eof(),
         damaged + "the workbook stream does not start with the workbook globals"},
        {"a shared string that is not there", OneSheetStream(Rec(0x00FD, At(0, 0) + Bytes32(1))),
         damaged + "the cell at offset 0x..."},
        {"a cell beyond the 256 columns", OneSheetStream(Rec(0x0203, At(0, 256) + std::string(8, '\0'))),
         damaged + "the cell at offset 0x..."},
        {"a cell record too short", OneSheetStream(Rec(0x0203, At(0, 0) + std::string(7, '\0'))),
         damaged + "record 0x203 at offset 0x..."},
        {"a MULRK whose columns disagree", OneSheetStream(Rec(0x00BD, At(0, 0) + Bytes32(2) + Bytes16(5))),
         damaged + "record 0xBD at offset 0x..."},
        {"a MULRK of a broken length", OneSheetStream(Rec(0x00BD, At(0, 0) + Bytes32(2) + Bytes16(0) + "x")),
         damaged + "record 0xBD at offset 0x..."},
        {"a BLANK beyond the 256 columns", OneSheetStream(label_sst + Rec(0x0201, At(0, 256))),
         damaged + "the cell at offset 0x..."},
        {"a MULBLANK whose columns disagree", OneSheetStream(Rec(0x00BE, Bytes16(0) + Bytes16(0) + Bytes16(15) + Bytes16(5))),
         damaged + "record 0xBE at offset 0x..."},
        {"a MULBLANK of a broken length", OneSheetStream(Rec(0x00BE, Bytes16(0) + Bytes16(0) + Bytes16(15) + Bytes16(0) + "x")),
         damaged + "record 0xBE at offset 0x..."},
        {"a MULBLANK beyond the 256 columns",
         OneSheetStream(Rec(0x00BE, Bytes16(0) + Bytes16(255) + Bytes16(15) + Bytes16(15) + Bytes16(256))),
         damaged + "the cell at offset 0x..."},
        {"a sheet offset beyond the stream", OneSheetStream(label_sst, "", 4096),
         damaged + "a sheet starts at offset 0x..."},
        {"a sheet offset onto no BOF", OneSheetStream(label_sst, "", 4),
         damaged + "the sheet at offset 0x..."},
        {"a record longer than the stream", OneSheetStream(Bytes16(0x0203) + Bytes16(200)),
         damaged + "record 0x203 at offset 0x..."},
        {"a chart that is never closed", OneSheetStream(Bof(0x0600, 0x20) + label_sst),
         damaged + "the sheet at offset 0x..."},
        {"a shared string cut short", Bof(0x0600, 5) + Rec(0x00FC, Bytes32(1) + Bytes32(1) + Bytes16(5) + '\0' + "ab") + Eof(),
         damaged + "a string of record 0xFC at offset 0x..."},
        {"a string continued with half a character",
         Bof(0x0600, 5) + Rec(0x00FC, Bytes32(1) + Bytes32(1) + Bytes16(2) + '\x01' + "a") +
             Rec(0x003C, std::string("\x01", 1) + "b") + Eof(),
         damaged + "a string of record 0xFC at offset 0x..."},
        {"a second shared string table",
         Bof(0x0600, 5) + Rec(0x00FC, Bytes32(0) + Bytes32(0)) + Rec(0x00FC, Bytes32(0) + Bytes32(0)) + Eof(),
         damaged + "a second shared string table at offset 0x..."},
        {"globals without EOF", Bof(0x0600, 5), damaged + "the workbook globals end without their EOF record"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf([&] { ReadXlsWorkbookStream(c.stream); });
        // An expected message ending in "..." is compared as a prefix, since the rest holds
        // offsets that depend on where each record falls in the stream.
        if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "...") == 0) {
            EXPECT_THAT(error, testing::StartsWith(c.error.substr(0, c.error.size() - 3))) << c.what;
        } else {
            EXPECT_EQ(error, c.error) << c.what;
        }
        // The stream is read once more to check that the failure is a TWorkbookError and not just
        // any exception carrying the same message.
        EXPECT_THROW(ReadXlsWorkbookStream(c.stream), TWorkbookError) << c.what;
    }
}

// Cell records out of order are put in order; of two at one place the later
// is kept; a blank cell only reaches further.
TEST(XlsWorkbookTest, CellsOutOfOrderAreSortedAndTheLaterOfTwoKept)
{
    // Builds a number cell record from the cell header and the eight bytes of the double.
    const auto number = [](unsigned row, unsigned column, double value) {
        std::string bytes(8, '\0');
        std::memcpy(bytes.data(), &value, sizeof value);
        return Rec(0x0203, At(row, column) + bytes);
    };
    // The records are (1, 1) = 1, text at (0, 0), (1, 1) = 2 again, (0, 3) = 4 and a blank at (2,
    // 0). The later value wins at (1, 1), the number at (0, 3) gives four columns, and the blank
    // gives three rows while reading as empty.
    std::unique_ptr<TWorkbook> workbook = ReadXlsWorkbookStream(
        OneSheetStream(number(1, 1, 1.0) + Rec(0x00FD, At(0, 0) + Bytes32(0)) + number(1, 1, 2.0) +
                       number(0, 3, 4.0) + Rec(0x0201, At(2, 0))));
    std::unique_ptr<TWorksheet> sheet = workbook->OpenSheet(0);
    EXPECT_EQ(sheet->RowCount(), 3);
    EXPECT_EQ(sheet->ColumnCount(), 4);
    EXPECT_EQ(sheet->Cell(0, 0).Text(), "x");
    EXPECT_EQ(sheet->Cell(0, 3).Number(), 4.0);
    EXPECT_EQ(sheet->Cell(1, 1).Number(), 2.0);
    EXPECT_EQ(sheet->Cell(2, 0).Kind(), TCellKind::Empty);
    EXPECT_EQ(sheet->Cell(1, 0).Kind(), TCellKind::Empty);
}

// Every cut of a workbook stream, and of the file around it, is refused
// with a reason; none is read as a workbook with fewer cells.
TEST(XlsWorkbookTest, EveryTruncationIsRefused)
{
    // Charts, split shared strings, RK numbers and formulas are all present, so cuts fall inside
    // every kind of record.
    TXlsOptions options;
    options.embedded_chart = true;
    options.sst_record_limit = 37;
    options.rk_numbers = true;
    options.formula_every = 3;
    std::vector<TXlsSheet> sheets = EncodingSheets();
    // Only the first sheet is kept; the loop below parses one prefix for each byte of the stream.
    sheets.pop_back();
    const std::string stream = XlsWorkbookStreamBytes(sheets, options);
    // Every prefix, from empty up to one byte short, must throw TWorkbookError and never yield a
    // workbook with fewer cells.
    for (std::size_t size = 0; size < stream.size(); ++size)
        EXPECT_THROW(ReadXlsWorkbookStream(std::string_view(stream).substr(0, size)), TWorkbookError) << size;
    options.summary_streams = true;
    options.pad_stream_to = 6000;
    const std::string file = XlsFile(sheets, options);
    // The file is cut at every 61st byte, so cuts land in the header, the directory, the padded
    // stream and the summary streams.
    for (std::size_t size = 0; size < file.size(); size += 61)
        EXPECT_THROW(ReadXlsFile(file.substr(0, size)), TWorkbookError) << size;
}

TEST(XlsWorkbookTest, FilesThatAreNoReadableWorkbook)
{
    // A sound workbook stream, wrapped below in compound files that are wrong in one way each.
    const std::string sound = XlsWorkbookStreamBytes(EncodingSheets());
    struct Case {
        const char* what;
        std::string file;
        std::string error;
    };
    // A zip signature marks a later-format workbook, and a stream named "Book" marks an Excel
    // 5.0/95 file. A workbook stream whose name differs only in case is expected to read with no
    // error, so stream names are matched without regard to case.
    const std::vector<Case> cases = {
        {"empty", "", "not an Excel 97-2003 workbook (the file is empty)"},
        {"text", "Well,Cycle\r\nA1,1\r\n", "not an Excel 97-2003 workbook (no compound document)"},
        {"a zip", std::string("PK\x03\x04", 4) + std::string(100, '\0'),
         "an Excel 2007 or later workbook (.xlsx), which is not read"},
        {"the signature alone", XlsCompoundFile({{"Workbook", sound}}).substr(0, 8), "the file is damaged: ..."},
        {"an Excel 5.0/95 file", XlsCompoundFile({{"Book", sound}}), "an Excel 5.0/95 workbook, which is not read"},
        {"no workbook stream", XlsCompoundFile({{"Other", sound}}),
         "not an Excel 97-2003 workbook (no workbook stream)"},
        {"an empty workbook stream", XlsCompoundFile({{"Workbook", ""}}), "the file is damaged: ..."},
        {"a workbook stream of another name case", XlsCompoundFile({{"WORKBOOK", sound}}), "(no error)"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf([&] { ReadXlsFile(c.file); });
        if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "...") == 0) {
            EXPECT_THAT(error, testing::StartsWith(c.error.substr(0, c.error.size() - 3))) << c.what;
        } else {
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
    // Each fixture must be refused with TWorkbookError through the full open path, not only
    // through the in-memory reader.
    for (const char* file :
         {"not_a_workbook.xls", "empty.xls", "workbook.xlsx", "password_protected.xls", "missing.xls"})
        EXPECT_THROW(OpenXlsWorkbook(WorkbookFixtureW(file)), TWorkbookError) << file;
}

// Each reason as the user reads it under "Cannot open file for import": a
// sentence, with what to do for workbooks a spreadsheet program can save
// in the form that is read.
TEST(XlsWorkbookTest, ReasonsAsTheUserReadsThem)
{
    // Advice appended to reasons about workbooks that a spreadsheet program can save again in the
    // form that is read.
    const std::string save_as_xls =
        " Open it in Excel, save it as an Excel 97-2003 workbook (.xls) and import that file.";
    const std::pair<std::string, std::string> cases[] = {
        {XlsxWorkbookReason, "The file is an Excel 2007 or later workbook (.xlsx)." + save_as_xls},
        {Biff5WorkbookReason, "The file is an Excel 5.0/95 workbook, older than Excel 97." + save_as_xls},
        {OldBiffWorkbookReason, "The file is an Excel workbook older than Excel 97." + save_as_xls},
        {EncryptedWorkbookReason,
         "The workbook is encrypted (password-protected). Open it in Excel, remove the password, save it and "
         "import it again."},
        {"not an Excel 97-2003 workbook (no workbook stream)",
         "The file is not an Excel 97-2003 workbook (no workbook stream)."},
        {"the file is damaged: the workbook stream cannot be read",
         "The file is damaged: the workbook stream cannot be read."},
        {"the file cannot be opened (Permission denied)", "The file cannot be opened (Permission denied)."},
        {"the path names a folder or a device, not a file", "The path names a folder or a device, not a file."},
        {"Invalid file name", "Invalid file name."},
        {"", "No reason was given."},
    };
    // WorkbookReasonForUser starts the reason with a capital letter and ends it with a period. The
    // three format reasons and the encryption reason gain advice, "Invalid file name" gains only
    // the period, and an empty reason becomes "No reason was given."
    for (const auto& [reason, shown] : cases) EXPECT_EQ(WorkbookReasonForUser(reason), shown) << reason;
}

// Files that the fuzz targets found: each is refused with its reason.
TEST(XlsWorkbookTest, EarlierFuzzFindingsAreRefused)
{
    // The messages are matched as prefixes, since more text follows what is given here.
    const std::pair<const char*, const char*> cases[] = {
        {"xls_record_beyond_its_stream.xls", "the file is damaged: record 0xA02 at offset 0x65B2 reaches beyond"},
        {"xls_directory_beyond_the_file.xls", "the file is damaged: its compound document cannot be read"},
        {"xls_directory_name_too_long.xls", "the file is damaged: its compound document cannot be read"},
        {"xls_sheet_wider_than_256_columns.xls", "the file is damaged: the cell at offset 0x3181 lies in column 43522"},
    };
    for (const auto& [file, error] : cases) {
        const std::string path = std::string(SORBEL_FIXTURES_DIR) + "/fuzz/" + file;
        EXPECT_THAT(ErrorOf([&] { OpenXlsWorkbook(FromUtf8(path.c_str())); }), testing::StartsWith(error)) << file;
    }
    // A directory entry that libgsf cannot link into the directory tree (it
    // leaks the entry): the workbook stream is not found.
    EXPECT_EQ(ErrorOf([&] { OpenXlsWorkbook(WorkbookFixtureW("container_unlinked_directory_entry.xls")); }),
              "not an Excel 97-2003 workbook (no workbook stream)");
}

// Whether `pid` was reaped: neither running nor left as a zombie.
bool Reaped(pid_t pid)
{
    errno = 0;
    // With WNOHANG a running child gives 0 and a zombie gives its pid; -1 with ECHILD means no
    // such child is left, so the code under test has already reaped it.
    return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// One worker reads one workbook after another; a file that fails to open
// with a reason keeps it, a worker that was killed costs that open only, and
// a worker that ended between opens is replaced without a failed open.
TEST(XlsWorkbookTest, OneWorkerReadsWorkbooksUntilItFails)
{
    const std::wstring plate = WorkbookFixtureW("zktx_full_plate.xls");
    // Opens the fixture and reads a cell from each sheet, so every call goes through a complete
    // read by the worker.
    const auto opens_the_plate = [&] {
        std::unique_ptr<TWorkbook> workbook = OpenXlsWorkbook(plate);
        EXPECT_EQ(workbook->SheetCount(), 2);
        EXPECT_EQ(workbook->OpenSheet(0)->Cell(8, 1).Text(), "Probe A1 \xE2\x80\x93 Kuh");
        EXPECT_EQ(workbook->OpenSheet(1)->Cell(8 + 96 * 4 * 40 - 1, 2).Text(), "S.aur");
    };
    opens_the_plate();
    // The pid of the worker that served the first opens; a pid above zero shows that a worker
    // exists.
    const pid_t first = XlsWorkbookWorkerPid();
    ASSERT_GT(first, 0);
    opens_the_plate();
    // Files refused with a reason must keep the same worker, as the check after the next open
    // confirms.
    EXPECT_EQ(ErrorOf([&] { OpenXlsWorkbook(WorkbookFixtureW("not_a_workbook.xls")); }),
              "not an Excel 97-2003 workbook (no compound document)");
    EXPECT_EQ(ErrorOf([&] { OpenXlsWorkbook(WorkbookFixtureW("password_protected.xls")); }),
              "the workbook is encrypted (password-protected)");
    opens_the_plate();
    EXPECT_EQ(XlsWorkbookWorkerPid(), first);

    // Killed between opens, and seen ended (not yet reaped) before the next.
    kill(first, SIGKILL);
    siginfo_t info{};
    // WNOWAIT waits until the worker has ended but leaves it unreaped, so the next open finds its
    // worker dead and still a zombie.
    ASSERT_EQ(waitid(P_PID, first, &info, WEXITED | WNOWAIT), 0);
    opens_the_plate();
    // The next open must succeed, reap the old worker and run on a new one with a different pid.
    EXPECT_TRUE(Reaped(first));
    const pid_t second = XlsWorkbookWorkerPid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
}

// ---- Blank cells in the readers' sheets -------------------------------------

class BlankCellsImportTest : public WorkbookImportTest {};

// A "Sample Setup" sheet whose last row holds blank cells alone (a format,
// no value) reaches that row: the readers read it as a row without a well
// and end the import with "Invalid well ID", for a row of one blank cell
// (BLANK) and a row of several (MULBLANK), through the file as an import
// reads it.
TEST_F(BlankCellsImportTest, ARowOfBlankCellsEndsTheSampleSetup)
{
    // A plate model: a label, the number of a built-in standard instrument, the model id, and the
    // sheets of a plate of three wells.
    struct Model {
        const char* what;
        int std_instrument;
        TInstrumentModelId model;
        std::vector<TXlsSheet> sheets;
    };
    const std::vector<Model> models = {
        {"ZKT4100/4100 Fast", 13, imZKT4100, ZktxPlateSheets({1, 2, 3})},
        {"Orbitrak5", 21, imOrbitrak5, Orbi5PlateSheets({1, 2, 3})},
    };
    // The blank rows tested: one blank cell in column 0, a run of blank cells over columns 0 to 3,
    // and one blank cell in column 4 after the first columns.
    const std::vector<std::pair<const char*, std::set<int>>> rows = {
        {"one blank cell", {0}},
        {"a run of blank cells", {0, 1, 2, 3}},
        {"a blank cell after the first columns", {4}},
    };
    for (const Model& m : models) {
        const PTStdInstrument std_instrument = BuiltInStdInstrument(m.std_instrument, m.model);
        // Without the blank row the plate imports.
        EXPECT_EQ(ImportFile(WriteFile("plate.xls", XlsFile(m.sheets)), std_instrument)->samples.size(), 3u)
            << m.what;
        for (const auto& [what, columns] : rows) {
            std::vector<TXlsSheet> sheets = m.sheets;
            TXlsSheet& setup = sheets.at(0);
            ASSERT_EQ(setup.name, "Sample Setup");
            // The cells map is ordered by (row, column), so its last entry holds the highest row;
            // the blank row goes right below it.
            const int blank_row = setup.cells.rbegin()->first.first + 1;
            for (const int column : columns) setup.blanks.insert({blank_row, column});
            // The log is cleared first, so the check below sees only what this import writes.
            ClearLog();
            EXPECT_EQ(ErrorOf([&] { ImportFile(WriteFile("plate.xls", XlsFile(sheets)), std_instrument); }),
                      "Invalid well ID")
                << m.what << ": " << what;
            // An empty log shows that the blank row ends the import through the error alone.
            EXPECT_EQ(ReaderLog(), L"") << m.what << ": " << what;
        }
    }
}

// ---- What libgsf says in the worker ----------------------------------------

class WorkbookWorkerLogTest : public WorkbookImportTest {
protected:
    // Ends the running worker, if any, and waits until it has ended, so that
    // the next open starts a fresh one.
    static void EndWorker()
    {
        // A pid of zero or less means no worker is running, and there is nothing to end.
        const pid_t pid = XlsWorkbookWorkerPid();
        if (pid <= 0)
            return;
        kill(pid, SIGKILL);
        siginfo_t info{};
        // WNOWAIT confirms the worker has ended while leaving it unreaped for the code that owns
        // it.
        ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
    }
};

// libgsf's complaints about a cut file (failed assertions that it prints
// itself) reach the program's log through the worker's reply, and nothing
// reaches the worker's standard error.
TEST_F(WorkbookWorkerLogTest, LibraryWarningsGoToTheLogAndNotTheTerminal)
{
    // Half of a complete plate file is cut away, which makes libgsf report failed assertions while
    // reading.
    const std::string sound = XlsFile(ZktxPlateSheets(AllWells()));
    const std::wstring path = WriteFile("cut.xls", sound.substr(0, sound.size() / 2));
    const std::string errors_path = testing::TempDir() + "/sorbel_worker_stderr.txt";
    // A worker started while standard error goes to a file.
    EndWorker();
    // Buffered output is flushed first, so it goes to the terminal and not into the file.
    std::fflush(stderr);
    const int saved = dup(2);
    ASSERT_GE(saved, 0);
    // O_CLOEXEC covers only this temporary descriptor; dup2 makes descriptor 2 a copy without the
    // flag, so a worker started now inherits the file as its standard error.
    const int file = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    // Descriptor 2 keeps the file open after this one is closed.
    close(file);
    ClearLog();
    // EndWorker ended any earlier worker, so this open starts a new one whose standard error is
    // the file.
    const std::string error = ErrorOf([&] { OpenXlsWorkbook(path); });
    // The next worker writes to the terminal again.
    EndWorker();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);

    EXPECT_THAT(error, testing::StartsWith("the file is damaged: "));
    std::ifstream errors(errors_path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    std::remove(errors_path.c_str());
    // An empty file shows that libgsf's output inside the worker was captured and not passed
    // through to standard error.
    EXPECT_EQ(written, "");
    const std::wstring line = L"Workbook reader: libgsf:msole-CRITICAL **: ole_seek_block: assertion '";
    // rfind with position 0 returns 0 only when the text starts with the prefix, so this is a
    // starts-with test on the whole log.
    EXPECT_EQ(Log().rfind(line, 0), 0u) << Log();
    // Each message a line of its own.
    std::wistringstream lines(Log());
    std::wstring each;
    // Every line of the log, not just the first, must carry the worker prefix, so separate
    // messages are never joined on one line.
    while (std::getline(lines, each))
        EXPECT_EQ(each.rfind(L"Workbook reader: libgsf:msole-CRITICAL **: ", 0), 0u) << each;
}

// ---- The worker process and its stream -------------------------------------

// Writes `values` as they are, each in its own size.
template <class... T>
void PutRaw(TWorkbookStreamWriter& out, T... values)
{
    (out.Raw(&values, sizeof values), ...);
}

// Reads one workbook with a worker of its own that runs `walk`.
std::unique_ptr<TWorkbook> ReadWithWorker(const std::function<int(TWorkbookStreamWriter&)>& walk)
{
    // The request text is ignored and walk writes the stream, so each call runs a new worker of
    // its own for a single read.
    TWorkbookWorker worker([&](const char*, TWorkbookStreamWriter& out) { return walk(out); });
    return worker.Read("");
}

TEST(WorkbookChildTest, TheStreamBuildsTheWorkbook)
{
    // A text longer than the worker's buffer and than the parent's.
    const std::string long_text(300000, 'x');
    std::unique_ptr<TWorkbook> workbook = ReadWithWorker([&](TWorkbookStreamWriter& out) {
        // Workbook announces three sheets; each Sheet gives its name and its row and column
        // counts; Row opens a row, and cells follow in rising columns.
        out.Workbook(3);
        out.Sheet("Erste \xC3\xA4", 3, 256);
        out.Row(0);
        out.Number(0, 2.5);
        // Text returns the index of the text it sent, which TextAgain later uses to repeat that
        // text without sending its bytes again.
        const std::uint32_t cow = out.Text(255, "Kuh");
        out.Row(1);
        // An empty text is still a Text cell, which IsEmpty reports as empty.
        out.Text(1, "");
        out.TextAgain(2, cow);
        out.Row(2);
        out.Number(255, -7);
        // A sheet with an empty name, no rows and no columns still counts as one of the three
        // announced sheets.
        out.Sheet("", 0, 0);
        // The last sheet uses all 65536 rows, and its one cell lies in the last row.
        out.Sheet("Last", 65536, 1);
        out.Row(65535);
        out.Text(0, long_text.c_str());
        // End closes the stream, and the returned 0 is the worker's exit status, which the parent
        // checks.
        out.End();
        return 0;
    });
    ASSERT_EQ(workbook->SheetCount(), 3);
    EXPECT_EQ(workbook->SheetName(0), "Erste \xC3\xA4");
    EXPECT_EQ(workbook->SheetName(1), "");
    // Indexes outside 0 to 2 give an empty name, just as the empty-named sheet 1 does.
    EXPECT_EQ(workbook->SheetName(3), "");
    EXPECT_EQ(workbook->SheetName(-1), "");

    std::unique_ptr<TWorksheet> first = workbook->OpenSheet(0);
    EXPECT_EQ(first->RowCount(), 3);
    EXPECT_EQ(first->ColumnCount(), 256);
    EXPECT_EQ(first->Cell(0, 0).Kind(), TCellKind::Number);
    EXPECT_EQ(first->Cell(0, 0).Number(), 2.5);
    EXPECT_EQ(first->Cell(0, 255).Kind(), TCellKind::Text);
    EXPECT_EQ(first->Cell(0, 255).Text(), "Kuh");
    EXPECT_EQ(first->Cell(1, 1).Kind(), TCellKind::Text);
    EXPECT_TRUE(first->Cell(1, 1).IsEmpty());
    EXPECT_EQ(first->Cell(1, 2).Text(), "Kuh");
    // The number sent as -7 reads as the text "-7", by the same formatting as TCell::FromNumber.
    EXPECT_EQ(first->Cell(2, 255).Text(), "-7");
    for (const auto& [row, column] : {std::pair{0, 1}, {1, 0}, {3, 0}, {0, 256}, {-1, 0}, {0, -1}})
        EXPECT_EQ(first->Cell(row, column).Kind(), TCellKind::Empty) << row << " " << column;

    EXPECT_EQ(workbook->OpenSheet(1)->RowCount(), 0);
    std::unique_ptr<TWorksheet> last = workbook->OpenSheet(2);
    EXPECT_EQ(last->RowCount(), 65536);
    EXPECT_EQ(last->Cell(65535, 0).Text(), long_text);
    // A sheet that is not there has no cells.
    EXPECT_EQ(workbook->OpenSheet(3)->RowCount(), 0);
    EXPECT_TRUE(workbook->OpenSheet(3)->Cell(0, 0).IsEmpty());
}

// Runs of texts and of cells, as the ".xls" worker sends them, build the
// same workbook as cells one by one, mixed with them; a run of cells larger
// than a frame and than the pipe arrives whole; messages between records go
// to the log, each a line.
TEST(WorkbookChildTest, RunsOfTextsAndCellsAndMessages)
{
    // Log output is captured into a wide string buffer, so the worker's messages can be compared
    // word for word.
    std::wstringbuf log;
    TXLog::Instance()->SetStream(new logstream(&log));
    TTextTable texts;
    texts.push_back("Kuh");
    texts.push_back("");
    const std::string long_text(300000, 'x');
    texts.push_back(long_text);
    // A stored cell holds a key, a text index or NumberCell, and a number. Here (0, 255) uses text
    // 0 "Kuh", (1, 1) uses text 1 "", and (2, 3) uses text 2, the long text.
    const std::vector<TStoredCell> first = {
        {CellKey(0, 0), NumberCell, 2.5}, {CellKey(0, 255), 0, 0.0}, {CellKey(1, 1), 1, 0.0}, {CellKey(2, 3), 2, 0.0}};
    // Every place of 65536 rows of 20 columns: 20 MiB, more than one frame.
    std::vector<TStoredCell> big;
    for (std::uint32_t row = 0; row < 65536; ++row)
        for (std::uint32_t column = 0; column < 20; ++column)
            big.emplace_back(CellKey(row, column), column == 7 ? 0 : NumberCell, row + column / 100.0);
    std::unique_ptr<TWorkbook> workbook = ReadWithWorker([&](TWorkbookStreamWriter& out) {
        // A message sent before the workbook record is logged as well.
        out.Message("before the workbook");
        out.Workbook(3);
        // Texts sends the whole table as one run, so indexes 0 to 2 are known before any cell
        // refers to them.
        out.Texts(texts);
        out.Sheet("A", 3, 256);
        // The run of four cells is split in two around a message, and the sheet must come out as
        // if the cells had been sent one by one.
        out.Cells(first.data(), 2);
        out.Message("between runs");
        out.Cells(first.data() + 2, 2);
        // Cells one by one go on in the run's last row.
        out.TextAgain(4, 0);
        out.Sheet("B", 1, 1);
        out.Row(0);
        // Texts sent one by one go on from the run's.
        EXPECT_EQ(out.Text(0, "after"), 3u);
        out.Sheet("Big", 65536, 20);
        // 1310720 cells go as a single run, larger than one frame.
        out.Cells(big.data(), big.size());
        out.End();
        return 0;
    });
    ASSERT_EQ(workbook->SheetCount(), 3);
    std::unique_ptr<TWorksheet> a = workbook->OpenSheet(0);
    EXPECT_EQ(a->Cell(0, 0).Number(), 2.5);
    EXPECT_EQ(a->Cell(0, 255).Text(), "Kuh");
    EXPECT_EQ(a->Cell(1, 1).Kind(), TCellKind::Text);
    EXPECT_EQ(a->Cell(1, 1).Text(), "");
    EXPECT_EQ(a->Cell(2, 3).Text(), long_text);
    EXPECT_EQ(a->Cell(2, 4).Text(), "Kuh");
    EXPECT_EQ(a->Cell(1, 0).Kind(), TCellKind::Empty);
    EXPECT_EQ(workbook->OpenSheet(1)->Cell(0, 0).Text(), "after");
    std::unique_ptr<TWorksheet> sheet = workbook->OpenSheet(2);
    std::size_t mismatches = 0;
    for (const TStoredCell& cell : big) {
        // Each key holds row * 256 + column, as CellKey packs it, so dividing and taking the
        // remainder by 256 recovers the place.
        const TCell read = sheet->Cell(static_cast<int>(cell.key / 256), static_cast<int>(cell.key % 256));
        mismatches += cell.text == NumberCell ? read.Number() != cell.number : read.Text() != "Kuh";
    }
    EXPECT_EQ(mismatches, 0u);
    // Each message appears once, after the prefix "Workbook reader: ", and ends its own line.
    EXPECT_EQ(log.str(), L"Workbook reader: before the workbook\nWorkbook reader: between runs\n");

    // A hundred messages of a reply at most, and how many were left out.
    log.str(std::wstring());
    EXPECT_EQ(ReadWithWorker([](TWorkbookStreamWriter& out) {
                  // Of the 105 messages, the first 100 are logged and a count of the 5 left out
                  // follows.
                  for (int i = 0; i < 105; ++i) out.Message(std::to_string(i).c_str());
                  out.Workbook(0);
                  out.End();
                  return 0;
              })->SheetCount(),
              0);
    std::wstring expected;
    for (int i = 0; i < 100; ++i) expected += L"Workbook reader: " + std::to_wstring(i) + L"\n";
    EXPECT_EQ(log.str(), expected + L"Workbook reader: 5 further messages left out\n");
    // The log instance is released, so later tests do not write into this test's buffer.
    TXLog::Release();
}

// Workers that fail, crash, run away or send what breaks the stream's form
// or its limits: a clear error each time, the worker reaped, and the next
// request served by a fresh one. A reason from the worker keeps it.
TEST(WorkbookChildTest, EveryChildThatDoesNotDeliverIsAnError)
{
    using Walk = std::function<int(TWorkbookStreamWriter&)>;
    // A case: its label, the worker's behaviour, the exact error expected, and the limits of the
    // read, default unless given.
    struct Case {
        const char* what;
        Walk walk;
        std::string error;
        TWorkbookChildLimits limits = {};
    };
    // A workbook of one sheet of 2 x 2 cells, whose first cell is sent.
    const auto begun = [](TWorkbookStreamWriter& out) {
        out.Workbook(1);
        out.Sheet("A", 2, 2);
        out.Row(0);
        out.Number(0, 1);
    };
    const std::string malformed = "the workbook reader sent malformed data: ";
    const std::vector<Case> cases = {
        {"a reason", [](TWorkbookStreamWriter& out) { out.OpenFailed("the workbook is password-protected"); return 0; },
         "the workbook is password-protected"},
        {"a reason after a sheet",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             out.OpenFailed("the file is damaged");
             return 0;
         },
         "the file is damaged"},
        {"nothing", [](TWorkbookStreamWriter&) { return 0; }, "the workbook reader's data ended early"},
        {"a cut cell",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             // A cell record whose bytes stop before their end; the stream then ends inside the
             // cell.
             PutRaw(out, 'N', std::uint8_t{1}, std::uint32_t{0});
             return 0;
         },
         "the workbook reader's data ended early"},
        {"no end",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             return 0;
         },
         "the workbook reader's data ended early"},
        {"exit status",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             out.End();
             // A complete stream followed by exit status 3 still fails, so the exit status is
             // checked after the data.
             return 3;
         },
         "the workbook reader failed on the file (exit status 3)"},
        {"a throw", [](TWorkbookStreamWriter&) -> int { throw std::runtime_error("x"); },
         "the workbook reader failed on the file (exit status 125)"},
        {"a crash",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             // Flushing first lets the sent data reach the parent, so the error reflects the
             // signal and not data that ended early.
             out.Flush();
             std::raise(SIGSEGV);
             return 0;
         },
         "the workbook reader crashed on the file (signal 11, SIGSEGV)"},
        {"a kill",
         [](TWorkbookStreamWriter&) {
             std::raise(SIGKILL);
             return 0;
         },
         "the workbook reader crashed on the file (signal 9, SIGKILL)"},
        {"a hang",
         [](TWorkbookStreamWriter&) {
             // The worker never returns, so the 200 ms limit of this case ends the read.
             for (;;) pause();
             return 0;
         },
         "the workbook reader took longer than 200 ms on the file", {std::chrono::milliseconds(200)}},
        {"a hang after the end",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             out.End();
             // The parent still waits for the worker to finish after a complete stream, so a hang
             // after End also hits the time limit.
             out.Flush();
             for (;;) pause();
             return 0;
         },
         "the workbook reader took longer than 200 ms on the file", {std::chrono::milliseconds(200)}},
        {"too many bytes",
         [](TWorkbookStreamWriter& out) {
             out.Workbook(1);
             out.Sheet("A", 65536, 2);
             for (std::uint32_t row = 0; row < 65536; ++row) {
                 out.Row(row);
                 out.Number(0, row);
                 out.Number(1, row);
             }
             out.End();
             return 0;
         },
         "the workbook is too large to read (over 1 MiB of cells)", {std::chrono::seconds(60), 1 << 20}},
        {"an unknown first record", [](TWorkbookStreamWriter& out) { out.End(); return 0; },
         malformed + "no workbook at the start"},
        {"an empty reason", [](TWorkbookStreamWriter& out) { PutRaw(out, 'E', std::uint8_t{0}); return 0; },
         malformed + "an empty reason"},
        {"too many sheets", [](TWorkbookStreamWriter& out) { out.Workbook(65536); return 0; },
         malformed + "too many sheets"},
        {"a sheet name too long",
         [](TWorkbookStreamWriter& out) {
             out.Workbook(1);
             // A sheet name length of 4097 is refused before any name bytes are read.
             PutRaw(out, 'S', std::uint32_t{4097});
             return 0;
         },
         malformed + "a sheet name too long"},
        {"too many rows",
         [](TWorkbookStreamWriter& out) {
             out.Workbook(1);
             // 65537 rows or 257 columns are too large, while 65536 rows and 256 columns are
             // accepted in the earlier tests.
             out.Sheet("A", 65537, 1);
             return 0;
         },
         malformed + "a sheet too large"},
        {"too many columns",
         [](TWorkbookStreamWriter& out) {
             out.Workbook(1);
             out.Sheet("A", 1, 257);
             return 0;
         },
         malformed + "a sheet too large"},
        {"a row before any sheet",
         [](TWorkbookStreamWriter& out) {
             out.Workbook(1);
             out.Row(0);
             return 0;
         },
         malformed + "a cell before any sheet"},
        {"a cell before its row",
         [](TWorkbookStreamWriter& out) {
             out.Workbook(1);
             out.Sheet("A", 2, 2);
             out.Number(0, 1);
             return 0;
         },
         malformed + "a cell before its row"},
        {"a row outside the sheet",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             // The sheet has rows 0 and 1 only, so row 2 lies outside it.
             out.Row(2);
             return 0;
         },
         malformed + "a row outside its sheet"},
        {"a column outside the sheet",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             out.Text(2, "x");
             return 0;
         },
         malformed + "a cell outside its sheet"},
        {"a row twice",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             // Rows must strictly rise, so repeating row 0 is out of order; the same holds for the
             // cells of a row.
             out.Row(0);
             return 0;
         },
         malformed + "a row out of order"},
        {"a cell twice",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             out.Number(0, 1);
             return 0;
         },
         malformed + "a cell out of order"},
        {"a text too long",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             // A text length of 0x7FFFFFFF is refused as too long instead of being read.
             PutRaw(out, 'T', std::uint8_t{1}, std::uint32_t{0x7FFFFFFF});
             return 0;
         },
         malformed + "a cell text too long"},
        {"a text not sent",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             // Index 0 refers to a text that was never sent.
             out.TextAgain(1, 0);
             return 0;
         },
         malformed + "a cell with a text not sent"},
        {"an unknown record",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             // A record tag that the reader does not know.
             out.Raw("?", 1);
             return 0;
         },
         malformed + "an unknown record"},
        // Runs of many bytes lie in the memory shared with the worker; a
        // frame there reaches no further than the memory (16 MiB), after the
        // frames before it.
        {"an empty shared frame",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             // A shared frame of length zero is refused along with frames that reach outside the
             // memory.
             out.RawFrameLength(SharedFrame);
             return 0;
         },
         malformed + "a shared frame outside its memory"},
        {"a shared frame beyond the memory",
         [&](TWorkbookStreamWriter& out) {
             std::vector<TStoredCell> cells;
             // A run of 4096 cells first takes up part of the shared memory; a 16 MiB frame after
             // it must then reach beyond the 16 MiB memory.
             for (std::uint32_t row = 0; row < 4096; ++row) cells.emplace_back(CellKey(row, 0), NumberCell, row);
             out.Workbook(1);
             out.Sheet("A", 4096, 1);
             out.Cells(cells.data(), cells.size());
             out.RawFrameLength(SharedFrame | (std::uint32_t{16} << 20));
             return 0;
         },
         malformed + "a shared frame outside its memory"},
        {"more sheets than announced",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             out.Sheet("B", 1, 1);
             return 0;
         },
         malformed + "more sheets than announced"},
        {"fewer sheets than announced",
         [](TWorkbookStreamWriter& out) {
             out.Workbook(2);
             out.Sheet("A", 1, 1);
             out.End();
             return 0;
         },
         malformed + "fewer sheets than announced"},
        {"data after the end",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             out.End();
             out.End();
             return 0;
         },
         malformed + "data after the end"},
        {"a run of cells out of order",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             // The run goes from (1, 0) back to (0, 1), which is out of order within the run.
             const TStoredCell cells[] = {{CellKey(1, 0), NumberCell, 1}, {CellKey(0, 1), NumberCell, 1}};
             out.Cells(cells, 2);
             return 0;
         },
         malformed + "a cell out of order"},
        {"a run of cells that goes back before the last cell",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             // The cell (0, 0) of the run does not come after (0, 0), the last cell sent singly,
             // so runs and single cells share one order.
             const TStoredCell cell(CellKey(0, 0), NumberCell, 1);
             out.Cells(&cell, 1);
             return 0;
         },
         malformed + "a cell out of order"},
        {"a cell of a run below the sheet",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             // Row 2 lies below a sheet of two rows; the next case's column 2 lies beside it.
             const TStoredCell cell(CellKey(2, 0), NumberCell, 1);
             out.Cells(&cell, 1);
             return 0;
         },
         malformed + "a row outside its sheet"},
        {"a cell of a run beside the sheet",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             const TStoredCell cell(CellKey(1, 2), NumberCell, 1);
             out.Cells(&cell, 1);
             return 0;
         },
         malformed + "a cell outside its sheet"},
        {"a cell of a run with a text not sent",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             // Text index 0 when no text has been sent.
             const TStoredCell cell(CellKey(1, 0), 0, 0);
             out.Cells(&cell, 1);
             return 0;
         },
         malformed + "a cell with a text not sent"},
        {"a run of cells before any sheet",
         [](TWorkbookStreamWriter& out) {
             out.Workbook(1);
             const TStoredCell cell(CellKey(0, 0), NumberCell, 1);
             out.Cells(&cell, 1);
             return 0;
         },
         malformed + "a cell before any sheet"},
        {"a run of cells cut short",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             const TStoredCell cell(CellKey(1, 0), NumberCell, 1);
             // The run announces two cells but carries only one before the stream ends.
             PutRaw(out, 'C', std::uint32_t{2}, cell);
             return 0;
         },
         "the workbook reader's data ended early"},
        {"a run of cells beyond the limit, before any room is made for it",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             // 0x100000 cells are announced, and the count alone exceeds the 1 MiB limit before
             // any room is set aside.
             PutRaw(out, 'C', std::uint32_t{0x100000});
             return 0;
         },
         "the workbook is too large to read (over 1 MiB of cells)", {std::chrono::seconds(60), 1 << 20}},
        {"a run of texts beyond the limit",
         [](TWorkbookStreamWriter& out) {
             out.Workbook(1);
             // A run of texts whose announced size reaches the 1 MiB limit of this case.
             PutRaw(out, 'U', std::uint32_t{1}, std::uint32_t{1 << 20});
             return 0;
         },
         "the workbook is too large to read (over 1 MiB of cells)", {std::chrono::seconds(60), 1 << 20}},
        {"a text outside its run",
         [](TWorkbookStreamWriter& out) {
             out.Workbook(1);
             // The run's fields make its text reach past the bytes the run declares.
             PutRaw(out, 'U', std::uint32_t{1}, std::uint32_t{2}, std::uint32_t{1}, std::uint32_t{2}, 'a', 'b');
             return 0;
         },
         malformed + "a text outside its run"},
        {"a text of a run too long",
         [](TWorkbookStreamWriter& out) {
             out.Workbook(1);
             // The run's fields give a text length one byte over 1 MiB.
             PutRaw(out, 'U', std::uint32_t{1}, std::uint32_t{0}, std::uint32_t{0}, std::uint32_t{(1 << 20) + 1});
             return 0;
         },
         malformed + "a cell text too long"},
        {"a log message too long",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             // A log message length of 4097 is refused before the message is read.
             PutRaw(out, 'L', std::uint32_t{4097});
             return 0;
         },
         malformed + "a log message too long"},
    };
    // The request "ok" reads a workbook of one empty sheet; any other is the
    // number of a case.
    TWorkbookWorker worker([&](const char* request, TWorkbookStreamWriter& out) {
        if (std::string(request) == "ok") {
            out.Workbook(1);
            out.Sheet("A", 0, 0);
            out.End();
            return 0;
        }
        // Any other request is the index of a case; at() throws on an index outside the list.
        return cases.at(std::stoul(request)).walk(out);
    });
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        // A successful read before each case learns the current worker's pid and makes sure a
        // worker is running.
        EXPECT_EQ(worker.Read("ok")->SheetCount(), 1) << c.what;
        const pid_t pid = worker.WorkerPid();
        ASSERT_GT(pid, 0) << c.what;
        EXPECT_EQ(ErrorOf([&] { worker.Read(std::to_string(index), c.limits); }), c.error) << c.what;
        // Errors from the worker itself, or from the size limit, end the worker; any other message
        // is a reason the worker sent, and the worker stays.
        const bool reason = c.error.rfind("the workbook reader", 0) != 0 && c.error.rfind("the workbook is too", 0) != 0;
        if (reason) {
            EXPECT_EQ(worker.WorkerPid(), pid) << c.what;
        } else {
            EXPECT_EQ(worker.WorkerPid(), -1) << c.what;
            EXPECT_TRUE(Reaped(pid)) << c.what;
        }
    }
    // One worker for each failure, and one more after the last.
    EXPECT_EQ(worker.Read("ok")->SheetCount(), 1);
    // Only the two reason cases keep the worker, so n - 2 cases end it. Each of those is followed
    // by a start on the next "ok" read, on top of the start before the first case.
    EXPECT_EQ(worker.Starts(), cases.size() - 2 + 1);
}

// Two requests in a row go to one worker; one that leaves after a number of
// requests is followed by a fresh one, with no request failing; a worker
// ends with its object.
TEST(WorkbookChildTest, AWorkerServesRequestsUntilItLeaves)
{
    // Names its sheet after the request, so each answer shows which request it served.
    const auto one_sheet = [](const char* request, TWorkbookStreamWriter& out) {
        out.Workbook(1);
        out.Sheet(request, 0, 0);
        out.End();
        return 0;
    };
    pid_t first = -1;
    {
        // This worker leaves after 2 requests, so five requests are served as a and b, c and d,
        // then e: 3 starts, with no request failing.
        TWorkbookWorker worker(one_sheet, {2});
        for (const char* name : {"a", "b", "c", "d", "e"}) EXPECT_EQ(worker.Read(name)->SheetName(0), name);
        EXPECT_EQ(worker.Starts(), 3u);
        // A worker with default settings serves both of its requests from a single process.
        TWorkbookWorker other(one_sheet);
        EXPECT_EQ(other.Read("x")->SheetName(0), "x");
        first = other.WorkerPid();
        EXPECT_EQ(other.Read("y")->SheetName(0), "y");
        EXPECT_EQ(other.WorkerPid(), first);
        EXPECT_EQ(other.Starts(), 1u);
    }
    // Leaving the scope destroyed both worker objects, and the process that served "x" and "y"
    // must be reaped by then.
    EXPECT_TRUE(Reaped(first));
}

}  // namespace
