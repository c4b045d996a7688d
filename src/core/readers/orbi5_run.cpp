// Reader of the "Orbitrak5" workbooks.
#include "core/readers/orbi5_run.h"

#include <cmath>
#include <stdexcept>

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

int TOrbi5Run::FindHeaderRow(const TWorksheet& sheet, const std::vector<std::string>& header) {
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
    throw std::logic_error("Header row not found!");
}

void TOrbi5Run::ReadSampleSetup(const TWorksheet& sheet) {
    // A sheet without header leaves no names: the import fails with it.
    const int header = FindHeaderRow(sheet, SampleSetupHeader);
    ReadSampleSetupRows(sheet, *layout, header + 1, 1, names_by_well);
}

void TOrbi5Run::ReadAmplificationData(const TWorksheet& sheet, TXProgressIndicator*,
                                      std::vector<PTSample>& samples) {
    const int header = FindHeaderRow(sheet, AmplificationDataHeader);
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
