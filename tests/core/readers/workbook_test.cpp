// Workbook cells, ".xls" workbooks read with FreeXL on the workbook
// fixtures, and the worker process that reads them.
#include "core/readers/workbook.h"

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
#include <functional>
#include <limits>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/readers/workbook_fixture.h"
#include "core/readers/workbook_process.h"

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

    // Cells read in any order are the same cells: forwards, backwards, and
    // by columns of the same rows out of order.
    std::vector<std::string> forwards;
    for (int row = 0; row < data->RowCount(); ++row)
        for (int column = 0; column < data->ColumnCount(); ++column) forwards.push_back(data->Cell(row, column).Text());
    std::size_t mismatches = 0;
    for (int row = data->RowCount() - 1; row >= 0; --row)
        for (int column = data->ColumnCount() - 1; column >= 0; --column)
            mismatches += data->Cell(row, column).Text() != forwards[static_cast<std::size_t>(row) * 5 + column];
    for (int row = 0; row < data->RowCount(); row += 7)
        for (int column : {2, 0, 4, 3, 1})
            mismatches += data->Cell(row, column).Text() != forwards[static_cast<std::size_t>(row) * 5 + column];
    EXPECT_EQ(mismatches, 0u);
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

// A sheet whose stated dimensions exceed the 256 columns of the format
// (43523 here): FreeXL takes them as they are.
TEST(XlsWorkbookTest, ASheetWiderThanTheFormatAllowsIsDamaged)
{
    const std::string path = std::string(SORBEL_FIXTURES_DIR) + "/fuzz/xls_sheet_wider_than_256_columns.xls";
    EXPECT_EQ(ErrorOf([&] { OpenXlsWorkbook(FromUtf8(path.c_str())); }), "the file is damaged");
}

// FreeXL 1.0.6 itself reads past one of its heap buffers while it opens
// this file (a record stream with shifted record lengths) and crashes; there
// is nothing to check before the call that would tell. The crash takes only
// the worker process that reads the file.
TEST(XlsWorkbookTest, RecordStreamThatFreeXLReadsPastItsBuffer)
{
    const std::string path = std::string(SORBEL_FIXTURES_DIR) + "/fuzz/freexl_reads_past_its_buffer.xls";
    EXPECT_THAT(ErrorOf([&] { OpenXlsWorkbook(FromUtf8(path.c_str())); }),
                testing::StartsWith("the workbook reader crashed on the file (signal "));
}

// Whether `pid` was reaped: neither running nor left as a zombie.
bool Reaped(pid_t pid)
{
    errno = 0;
    return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// One worker reads one workbook after another; a file that fails to open
// with a reason keeps it, one that crashes it costs that open only, and a
// worker that ended between opens is replaced without a failed open.
TEST(XlsWorkbookTest, OneWorkerReadsWorkbooksUntilItFails)
{
    const std::wstring plate = WorkbookFixtureW("zktx_full_plate.xls");
    const auto opens_the_plate = [&] {
        std::unique_ptr<TWorkbook> workbook = OpenXlsWorkbook(plate);
        EXPECT_EQ(workbook->SheetCount(), 2);
        EXPECT_EQ(workbook->OpenSheet(0)->Cell(8, 1).Text(), "Probe A1 \xE2\x80\x93 Kuh");
        EXPECT_EQ(workbook->OpenSheet(1)->Cell(8 + 96 * 4 * 40 - 1, 2).Text(), "S.aur");
    };
    opens_the_plate();
    const pid_t first = XlsWorkbookWorkerPid();
    ASSERT_GT(first, 0);
    opens_the_plate();
    EXPECT_THROW(OpenXlsWorkbook(WorkbookFixtureW("not_a_workbook.xls")), TWorkbookError);
    opens_the_plate();
    EXPECT_EQ(XlsWorkbookWorkerPid(), first);

    const std::string crash = std::string(SORBEL_FIXTURES_DIR) + "/fuzz/freexl_reads_past_its_buffer.xls";
    EXPECT_THAT(ErrorOf([&] { OpenXlsWorkbook(FromUtf8(crash.c_str())); }),
                testing::StartsWith("the workbook reader crashed on the file (signal "));
    EXPECT_EQ(XlsWorkbookWorkerPid(), -1);
    EXPECT_TRUE(Reaped(first));
    opens_the_plate();
    const pid_t second = XlsWorkbookWorkerPid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);

    // Killed between opens, and seen ended (not yet reaped) before the next.
    kill(second, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, second, &info, WEXITED | WNOWAIT), 0);
    opens_the_plate();
    EXPECT_TRUE(Reaped(second));
    EXPECT_GT(XlsWorkbookWorkerPid(), 0);
}

class XlsWorkbookImportTest : public WorkbookImportTest {};

TEST_F(XlsWorkbookImportTest, AFileThatCrashesFreeXLDoesNotOpenForTheReaders)
{
    for (const auto& [rowid, model] : {std::pair{13, imZKT4100}, {21, imOrbitrak5}}) {
        ClearLog();
        const std::string file = "../fuzz/freexl_reads_past_its_buffer.xls";
        EXPECT_EQ(ImportError(file, BuiltInStdInstrument(rowid, model)), "Cannot open file for import") << rowid;
        EXPECT_EQ(ReaderLog(), L"ERROR: Cannot open file  \"" + WorkbookFixtureW(file) + L"\"\n") << rowid;
    }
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
    TWorkbookWorker worker([&](const char*, TWorkbookStreamWriter& out) { return walk(out); });
    return worker.Read("");
}

TEST(WorkbookChildTest, TheStreamBuildsTheWorkbook)
{
    // A text longer than the worker's buffer and than the parent's.
    const std::string long_text(300000, 'x');
    std::unique_ptr<TWorkbook> workbook = ReadWithWorker([&](TWorkbookStreamWriter& out) {
        out.Workbook(3);
        out.Sheet("Erste \xC3\xA4", 3, 256);
        out.Row(0);
        out.Number(0, 2.5);
        const std::uint32_t cow = out.Text(255, "Kuh");
        out.Row(1);
        out.Text(1, "");
        out.TextAgain(2, cow);
        out.Row(2);
        out.Number(255, -7);
        out.Sheet("", 0, 0);
        out.Sheet("Last", 65536, 1);
        out.Row(65535);
        out.Text(0, long_text.c_str());
        out.End();
        return 0;
    });
    ASSERT_EQ(workbook->SheetCount(), 3);
    EXPECT_EQ(workbook->SheetName(0), "Erste \xC3\xA4");
    EXPECT_EQ(workbook->SheetName(1), "");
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

// Workers that fail, crash, run away or send what breaks the stream's form
// or its limits: a clear error each time, the worker reaped, and the next
// request served by a fresh one. A reason from the worker keeps it.
TEST(WorkbookChildTest, EveryChildThatDoesNotDeliverIsAnError)
{
    using Walk = std::function<int(TWorkbookStreamWriter&)>;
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
             return 3;
         },
         "the workbook reader failed on the file (exit status 3)"},
        {"a throw", [](TWorkbookStreamWriter&) -> int { throw std::runtime_error("x"); },
         "the workbook reader failed on the file (exit status 125)"},
        {"a crash",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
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
             for (;;) pause();
             return 0;
         },
         "the workbook reader took longer than 200 ms on the file", {std::chrono::milliseconds(200)}},
        {"a hang after the end",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             out.End();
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
             PutRaw(out, 'S', std::uint32_t{4097});
             return 0;
         },
         malformed + "a sheet name too long"},
        {"too many rows",
         [](TWorkbookStreamWriter& out) {
             out.Workbook(1);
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
             PutRaw(out, 'T', std::uint8_t{1}, std::uint32_t{0x7FFFFFFF});
             return 0;
         },
         malformed + "a cell text too long"},
        {"a text not sent",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             out.TextAgain(1, 0);
             return 0;
         },
         malformed + "a cell with a text not sent"},
        {"an unknown record",
         [&](TWorkbookStreamWriter& out) {
             begun(out);
             out.Raw("?", 1);
             return 0;
         },
         malformed + "an unknown record"},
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
        return cases.at(std::stoul(request)).walk(out);
    });
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        EXPECT_EQ(worker.Read("ok")->SheetCount(), 1) << c.what;
        const pid_t pid = worker.WorkerPid();
        ASSERT_GT(pid, 0) << c.what;
        EXPECT_EQ(ErrorOf([&] { worker.Read(std::to_string(index), c.limits); }), c.error) << c.what;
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
    EXPECT_EQ(worker.Starts(), cases.size() - 2 + 1);
}

// Two requests in a row go to one worker; one that leaves after a number of
// requests is followed by a fresh one, with no request failing; a worker
// ends with its object.
TEST(WorkbookChildTest, AWorkerServesRequestsUntilItLeaves)
{
    const auto one_sheet = [](const char* request, TWorkbookStreamWriter& out) {
        out.Workbook(1);
        out.Sheet(request, 0, 0);
        out.End();
        return 0;
    };
    pid_t first = -1;
    {
        TWorkbookWorker worker(one_sheet, {2});
        for (const char* name : {"a", "b", "c", "d", "e"}) EXPECT_EQ(worker.Read(name)->SheetName(0), name);
        EXPECT_EQ(worker.Starts(), 3u);
        TWorkbookWorker other(one_sheet);
        EXPECT_EQ(other.Read("x")->SheetName(0), "x");
        first = other.WorkerPid();
        EXPECT_EQ(other.Read("y")->SheetName(0), "y");
        EXPECT_EQ(other.WorkerPid(), first);
        EXPECT_EQ(other.Starts(), 1u);
    }
    EXPECT_TRUE(Reaped(first));
}

}  // namespace
