// Fuzzes the ".xls" workbook reading below the readers: the input is a whole
// file, taken apart by the container library (libgsf, in this process) and
// read by the record walk into an in-memory workbook, whose sheets and cells
// are then read back. A file that cannot be read must end in TWorkbookError;
// a crash, a sanitizer report, a leak, a hang, any other exception, or a
// sheet larger than the format allows is a finding.
//
// With XLS_FUZZ_STREAM=1 the input is the workbook stream itself, which
// skips the container and goes deeper into the records faster.
//
// Seeds: with XLS_FUZZ_WRITE_SEEDS=<folder> the target first writes the
// workbooks of the tests' generator (small sheets in every form it writes)
// into that folder, which then serves as the corpus. libgsf's own leak on
// some damaged directories is suppressed (fuzz/libgsf.supp says which):
//   mkdir -p corpus && XLS_FUZZ_WRITE_SEEDS=corpus \
//     LSAN_OPTIONS=suppressions=fuzz/libgsf.supp ASAN_OPTIONS=fast_unwind_on_malloc=0 \
//     build-fuzz/fuzz/xls_fuzz -max_total_time=600 -max_len=65536 corpus
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"

#include "core/readers/workbook.h"
#include "core/readers/xls_records.h"
#include "core/readers/xls_writer.h"

namespace {

using namespace fuzz_support;

bool& StreamInput()
{
    static bool stream = false;
    return stream;
}

// Small sheets of numbers and texts, among them texts beyond Latin-1, a
// long text and cells far apart.
std::vector<TXlsSheet> SeedSheets()
{
    TXlsSheet first{"Sample Setup", {}};
    for (int row = 0; row < 12; ++row) {
        first.cells[{row, 0}] = "A" + std::to_string(row + 1);
        first.cells[{row, 1}] = row % 3 == 0 ? TXlsValue(row * 2.5) : TXlsValue("Probe \xE2\x80\x93 " + std::to_string(row));
        first.cells[{row, 2}] = static_cast<double>(row);
        first.cells[{row, 3}] = row / 100.0 + 1;
    }
    first.cells[{20, 255}] = std::string(300, 'k');
    TXlsSheet second{"Amplification Data", {}};
    second.cells[{0, 0}] = "Well";
    second.cells[{1, 1}] = 1.0001;
    second.cells[{2, 2}] = "\xF0\x9F\x98\x80";
    return {first, second};
}

std::vector<TXlsOptions> SeedForms()
{
    std::vector<TXlsOptions> forms(9);
    forms[1].short_dimension = true;
    forms[1].embedded_chart = true;
    forms[2].summary_streams = true;
    forms[2].sst_record_limit = 40;
    forms[3].rk_numbers = true;
    forms[4].formula_every = 2;
    forms[5].label_records = true;
    forms[5].wide_strings = true;
    forms[6].pad_stream_to = 9000;
    forms[6].scattered_sectors = true;
    forms[7].file_pass = true;
    forms[8].base_1904 = true;
    forms[8].cell_formats = {{{0, 2}, 1}, {{3, 2}, 2}, {{6, 3}, 3}};
    return forms;
}

void WriteSeeds(const std::string& folder)
{
    TSeedWriter seed(folder);
    for (const TXlsOptions& form : SeedForms()) {
        if (StreamInput()) {
            seed(XlsWorkbookStreamBytes(SeedSheets(), form));
        } else {
            seed(XlsFile(SeedSheets(), form));
        }
    }
}

void ReadBack(TWorkbook& workbook)
{
    for (int index = 0; index < workbook.SheetCount(); ++index) {
        const std::string name = workbook.SheetName(index);
        std::unique_ptr<TWorksheet> sheet = workbook.OpenSheet(index);
        if (sheet->RowCount() < 0 || sheet->RowCount() > 65536 || sheet->ColumnCount() < 0 ||
            sheet->ColumnCount() > 256)
            Fail("a sheet larger than the format allows");
        // The first rows in full, then a sample of the rest.
        for (int row = 0; row < sheet->RowCount(); row += row < 256 ? 1 : 97)
            for (int column = 0; column < sheet->ColumnCount(); ++column) {
                const TCell cell = sheet->Cell(row, column);
                if (cell.Kind() == TCellKind::Number && cell.Text().empty())
                    Fail("a number without text");
            }
        if (!sheet->Cell(sheet->RowCount(), 0).IsEmpty() || !sheet->Cell(0, sheet->ColumnCount()).IsEmpty())
            Fail("a cell outside the sheet");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetTarget("xls_fuzz");
    // libgsf reports what it finds wrong in a damaged container through
    // GLib's log; the target sees the error it ends in, and printing each
    // report would slow the fuzzer down many times.
    g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    const char* stream = std::getenv("XLS_FUZZ_STREAM");
    StreamInput() = stream != nullptr && std::string(stream) == "1";
    if (const char* folder = std::getenv("XLS_FUZZ_WRITE_SEEDS"))
        WriteSeeds(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<TWorkbook> workbook;
    try {
        if (StreamInput()) {
            workbook = ReadXlsWorkbookStream(input);
        } else {
            workbook = ReadXlsWorkbookStream(XlsWorkbookStream(std::string(input)));
        }
    } catch (const TWorkbookError&) {
        return 0;
    }
    ReadBack(*workbook);
    return 0;
}
