// Reader of the "Orbitrak5" workbooks.
#include "core/readers/orbi5_run.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/readers/run_readers.h"
#include "core/readers/workbook.h"
#include "core/readers/zktx_run.h"
#include "core/runs/target.h"
#include "core/base/value_parse.h"
#include "core/base/xlog.h"
#include "core/platform/text_encoding.h"

namespace {

// Rows 0 to 9 are never a header row.
const int FirstHeaderRow = 10;

const std::vector<std::string> SampleSetupHeader = {"Well", "Well Position", "Sample Name"};
const std::vector<std::string> AmplificationDataHeader = {"Well", "Well Position", "Cycle"};

// The cycle of a cell: the whole part of its number (of ParseFloat of its
// text for a text cell), or 0 when it lies outside 1 to MaxCycleCount (a
// huge or not-a-number value included). A text that is no number fails with
// "Incorrect data format".
int CycleOf(const TCell& cell) {
    const double cycle =
        cell.Kind() == TCellKind::Number ? cell.Number() : static_cast<double>(ParseFloat(cell.Text()));
    // Tested before the conversion: a double outside int's range has no int.
    if (!(cycle >= 1.0 && cycle < MaxCycleCount() + 1.0)) return 0;
    return static_cast<int>(cycle);
}

// How much of a cell the reason of a missing header quotes.
const std::size_t QuotedCellLength = 40;

std::string QuotedCell(const TCell& cell) {
    std::string text = cell.Text();
    // A cell of several lines is quoted on one.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    if (text.size() > QuotedCellLength) {
        // Cut before a UTF-8 continuation byte, never inside a character.
        std::size_t cut = QuotedCellLength;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "...";
    }
    return "\"" + text + "\"";
}

// `text` without blanks at its ends, in lower case (ASCII).
std::string Loose(std::string text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "A", "B" and "C" for the first three columns.
std::string ColumnLetters(int count) {
    std::string text;
    for (int column = 0; column < count && column < 26; ++column) {
        if (column > 0) text += column + 1 == count ? " and " : ", ";
        text += static_cast<char>('A' + column);
    }
    return text;
}

// What a sheet without header row holds instead, for the user: the first
// row that begins like the header (its first cell "Well" in any case, with
// blanks), searched from the header rows on and then above them, with its
// first cells; rows counted from 1 as a spreadsheet program counts them.
std::string HeaderFoundText(const TWorksheet& sheet, const std::vector<std::string>& header) {
    const int rows = sheet.RowCount();
    if (rows == 0) return "the sheet is empty.";
    const std::string first_name = Loose(header.front());
    int found = -1;
    for (int row = FirstHeaderRow; row < rows && found < 0; ++row)
        if (Loose(sheet.Cell(row, 0).Text()) == first_name) found = row;
    for (int row = 0; row < FirstHeaderRow && row < rows && found < 0; ++row)
        if (Loose(sheet.Cell(row, 0).Text()) == first_name) found = row;
    if (found < 0) return "no row begins with \"" + header.front() + "\".";
    std::string cells;
    for (std::size_t column = 0; column < header.size(); ++column)
        cells += (column > 0 ? ", " : "") + QuotedCell(sheet.Cell(found, static_cast<int>(column)));
    std::string text = "row " + std::to_string(found + 1) + " begins with " + cells;
    if (found < FirstHeaderRow) text += ", above row " + std::to_string(FirstHeaderRow + 1);
    return text + ".";
}

}  // namespace

TOrbi5Run::TOrbi5Run(const PTInstrument& instrument)
    : TRun(InvalidRowId, L"", -1, -1, 0, instrument), layout(InstrumentLayout(instrument)) {}

PTRun CreateOrbi5Run(const PTInstrument& instrument) { return std::make_shared<TOrbi5Run>(instrument); }

void TOrbi5Run::ReadDataFile(const std::wstring& path, TXProgressIndicator*, std::vector<PTSample>& samples) {
    std::unique_ptr<TWorkbook> workbook = OpenDataWorkbook(path);
    ReadWorkbook(*workbook, path, samples);
}

void TOrbi5Run::ReadWorkbook(TWorkbook& workbook, const std::wstring& path, std::vector<PTSample>& samples) {
    if (layout == nullptr) throw std::logic_error("Invalid instrument!");
    ReadWorkbookSheets(
        workbook, path, [&](const TWorksheet& sheet) { ReadSampleSetup(sheet); },
        [&](const TWorksheet& sheet) { ReadAmplificationData(sheet, nullptr, samples); });
}

int TOrbi5Run::FindHeaderRow(const TWorksheet& sheet, const std::vector<std::string>& header,
                             const std::string& sheet_name) {
    const int n = static_cast<int>(header.size());
    const int rows = sheet.RowCount();
    if (sheet.ColumnCount() >= n) {
        for (int row = FirstHeaderRow; row < rows; ++row) {
            int column = 0;
            while (column < n) {
                const TCell cell = sheet.Cell(row, column);
                if (cell.IsEmpty() || !cell.TextEquals(header[column])) break;
                ++column;
            }
            if (column == n) return row;
        }
    }
    TXLog::Instance()->Stream() << L"Error: Header row not found!\n";
    std::string names;
    for (std::size_t i = 0; i < header.size(); ++i)
        names += (i == 0 ? "" : i + 1 == header.size() ? " and " : ", ") + ("\"" + header[i] + "\"");
    throw std::logic_error("Header row not found!\nSheet \"" + sheet_name + "\": " +
                           HeaderFoundText(sheet, header) + "\nThe sheet \"" + sheet_name +
                           "\" of the export must hold, in a row from row " + std::to_string(FirstHeaderRow + 1) +
                           " on, a header whose first cells (columns " + ColumnLetters(n) + ") are " + names +
                           "; the table follows that row.");
}

void TOrbi5Run::ReadSampleSetup(const TWorksheet& sheet) {
    // A sheet without header leaves no names: the import fails with it.
    const int header = FindHeaderRow(sheet, SampleSetupHeader, SampleSetupSheetName);
    ReadSampleSetupRows(sheet, *layout, header + 1, 1, names_by_well);
}

void TOrbi5Run::ReadAmplificationData(const TWorksheet& sheet, TXProgressIndicator*,
                                      std::vector<PTSample>& samples) {
    const int header = FindHeaderRow(sheet, AmplificationDataHeader, AmplificationDataSheetName);
    const std::size_t cycle_count = static_cast<std::size_t>(MaxCycleCount());
    TRowTargetFinder targets(*this, samples);
    const int rows = sheet.RowCount();
    for (int row = header + 1; row < rows; ++row) {
        const TCell target_name = sheet.Cell(row, 3);
        if (target_name.IsEmpty()) continue;
        TSample* sample = nullptr;
        TTarget* target = targets.Find(*layout, row, sheet.Cell(row, 1).Text(), target_name.Text(), sample);
        // Before the cycle is tested: a target whose rows all carry invalid
        // cycles ends with a full curve of zeros.
        if (target->values.size() < cycle_count) target->values.resize(cycle_count, 0.0);
        const TCell cycle_cell = sheet.Cell(row, 2);
        const int cycle = CycleOf(cycle_cell);
        if (cycle == 0) {
            TXLog::Instance()->Stream() << L"Row " << row << L" invalid cycle ("
                                        << FromUtf8(cycle_cell.Text().c_str()) << L") \n";
            continue;
        }
        const double value = CellReading(sheet.Cell(row, 5));
        target->values[static_cast<std::size_t>(cycle - 1)] = value < 0 ? 0.0 : value;
        sample->name = L"PROCESSED";
    }
}

bool TOrbi5Run::ReadSampleNames(TTextInput&, std::uint64_t, TXProgressIndicator*,
                                std::vector<std::wstring>& names, std::wstringstream&) {
    return CopyNamesByWell(names_by_well, layout, names);
}
