#pragma once
// Writes Excel 97-2003 workbooks (".xls") as spreadsheet programs and
// instrument software write them, for the workbook tests and the fuzz seeds:
// the BIFF8 records of a workbook stream, and the compound-document container
// around it. Options switch on what real files hold beyond a simple writer's
// output: a DIMENSION record narrower than the cells, an embedded chart in a
// sheet, the two summary-information streams, shared strings split over
// CONTINUE records (inside a string too), RK and MULRK numbers, formulas with
// cached results, blank cells, dates, padding, and sectors out of order.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// A cell: a number or a text (UTF-8).
using TXlsValue = std::variant<double, std::string>;
// Cells by (row, column).
using TXlsCells = std::map<std::pair<int, int>, TXlsValue>;

struct TXlsSheet {
    std::string name;
    TXlsCells cells;
    // Places of cells that hold nothing but a format, written among the
    // cells in row order as BLANK records, a run of them in adjacent columns
    // as one MULBLANK.
    std::set<std::pair<int, int>> blanks = {};
};

struct TXlsOptions {
    // DIMENSION states one row and one column less than the cells take.
    bool short_dimension = false;
    // Each sheet holds a chart substream (BOF of type 0x0020 ... EOF) after
    // its cells, then WINDOW2 and SELECTION, then its own EOF.
    bool embedded_chart = false;
    // "\005SummaryInformation" and "\005DocumentSummaryInformation" beside
    // the workbook stream.
    bool summary_streams = false;
    // The most data bytes of the SST record and of each CONTINUE record
    // after it (8224 in the format). A string whose characters do not fit
    // goes on in the next record after a new flags byte, which says again
    // whether its characters take one byte or two.
    std::size_t sst_record_limit = 8224;
    // Every text in two bytes a character, also where one would do.
    bool wide_strings = false;
    // Texts as LABEL records instead of shared strings.
    bool label_records = false;
    // Numbers as RK where RK holds them exactly, and a run of such cells in
    // a row as one MULRK.
    bool rk_numbers = false;
    // Every n-th number cell a FORMULA with the number as its cached result,
    // every n-th text cell a FORMULA whose result follows in a STRING record
    // (0: none).
    int formula_every = 0;
    // Zero bytes after the last EOF until the workbook stream is this long.
    std::size_t pad_stream_to = 0;
    // The workbook stream's sectors in falling order in the file, so that
    // its chain goes backwards through the allocation table.
    bool scattered_sectors = false;
    // A FILEPASS record after the first BOF.
    bool file_pass = false;
    // DATEMODE says the 1904 date system.
    bool base_1904 = false;
    // The XF that each cell whose (row, column) is listed here takes: 1 the
    // built-in date format 14, 2 the custom format "yyyy-mm-dd hh:mm:ss",
    // 3 the custom format "h:mm" (0 General).
    std::map<std::pair<int, int>, int> cell_formats;
};

// The workbook stream.
std::string XlsWorkbookStreamBytes(const std::vector<TXlsSheet>& sheets, const TXlsOptions& options = {});

// A compound document whose root holds `streams` (name, bytes). Streams of
// fewer than 4096 bytes go into the mini stream. With `reverse_first`, the
// first stream's sectors are allocated in falling order.
std::string XlsCompoundFile(const std::vector<std::pair<std::string, std::string>>& streams,
                            bool reverse_first = false);

// The whole ".xls" file.
std::string XlsFile(const std::vector<TXlsSheet>& sheets, const TXlsOptions& options = {});

// ---- The plates of the workbook fixtures ------------------------------------
// Plates of 8 rows and 12 columns, one well a sample, the targets S.aga, IAC,
// M.bov and S.aur; the readings and names of workbook_fixture.h
// (GeneratorReading, GeneratorName). Wells are numbered 1 (A1) to 96 (H12).

// "ZKT4100/4100 Fast": "Sample Setup" and "Amplification Data", both from
// row 8 on.
std::vector<TXlsSheet> ZktxPlateSheets(const std::vector<int>& wells);
// "Orbitrak5": the same sheets with their header rows in rows 12 and 42.
std::vector<TXlsSheet> Orbi5PlateSheets(const std::vector<int>& wells);
