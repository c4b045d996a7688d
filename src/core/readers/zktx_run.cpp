// Reader of the "ZKT4100/4100 Fast" workbooks, and the sheet walk and row
// helpers of the workbook readers.
#include "core/readers/zktx_run.h"

#include <cmath>
#include <stdexcept>

#include "core/readers/run_readers.h"
#include "core/readers/workbook.h"
#include "core/runs/target.h"
#include "core/base/value_parse.h"
#include "core/base/xlog.h"
#include "core/platform/text_encoding.h"

// ReadWorkbookSheets compares sheet names to these byte for byte, case included.
const char* const SampleSetupSheetName = "Sample Setup";
const char* const AmplificationDataSheetName = "Amplification Data";

namespace {

// Rows 0 to 7 of both sheets hold the run's description.
const int FirstDataRow = 8;

}  // namespace

// ---- Shared by the workbook readers ----------------------------------------

std::unique_ptr<TWorkbook> OpenDataWorkbook(const std::wstring& path) {
    // Only TWorkbookError is translated for the user; any other exception leaves unchanged.
    try {
        return OpenXlsWorkbook(path);
    } catch (const TWorkbookError& error) {
        TXLog::Instance()->Stream() << L"ERROR: Cannot open file  \"" << path << L"\"\n"
                                    << L"Reason: " << FromUtf8(error.what()) << L"\n";
        throw std::runtime_error("Cannot open file for import\n" + WorkbookReasonForUser(error.what()));
    }
}

// Sheets are dispatched in workbook order; a second sheet with a known name is handed to the same
// callback again.
void ReadWorkbookSheets(TWorkbook& workbook, const std::wstring& path,
                        const std::function<void(const TWorksheet&)>& sample_setup,
                        const std::function<void(const TWorksheet&)>& amplification_data) {
    const int count = workbook.SheetCount();
    for (int index = 0; index < count; ++index) {
        const std::string name = workbook.SheetName(index);
        if (name == SampleSetupSheetName) {
            // The opened sheet lives until the end of this full expression, so it stays valid for
            // the whole callback.
            sample_setup(*workbook.OpenSheet(index));
        } else if (name == AmplificationDataSheetName) {
            amplification_data(*workbook.OpenSheet(index));
        } else {
            TXLog::Instance()->Stream() << L"WARINING: Unknown sheet \"" << FromUtf8(name.c_str())
                                        << L"\"in the data file \"" << path << L"\n";
        }
    }
}

const TPlateLayout* InstrumentLayout(const PTInstrument& instrument) {
    // Both the instrument and its standard instrument must be present, otherwise the readers get a
    // null layout.
    return instrument && instrument->std_instrument ? instrument->std_instrument->layout.get() : nullptr;
}

void ReadSampleSetupRows(const TWorksheet& sheet, const TPlateLayout& layout, int first_row, int label_column,
                         std::vector<std::wstring>& names_by_well) {
    const int well_count = layout.GetWellCount();
    // Every entry is reset, so a repeated call drops names from an earlier sheet.
    names_by_well.assign(static_cast<std::size_t>(well_count), std::wstring());
    const int rows = sheet.RowCount();
    for (int row = first_row; row < rows; ++row) {
        const int well = layout.ParseWellName(sheet.Cell(row, label_column).Text());
        // No row is skipped: every row from first_row up to RowCount must carry a label the layout
        // parses as a well.
        if (well < 1 || well > well_count) throw std::logic_error("Invalid well ID");
        const TCell name = sheet.Cell(row, label_column + 1);
        // Wells are 1-based, so well 1 fills entry 0; a later row for the same well overwrites an
        // earlier name unless its name cell is empty.
        if (!name.IsEmpty()) names_by_well[well - 1] = FromUtf8(name.Text().c_str());
    }
}

bool CopyNamesByWell(const std::vector<std::wstring>& names_by_well, const TPlateLayout* layout,
                     std::vector<std::wstring>& names) {
    if (names_by_well.empty()) {
        // Without a layout the size of `names` is kept and every entry cleared, so a caller's
        // existing vector of, say, 96 names becomes 96 empty ones.
        names.assign(layout != nullptr ? static_cast<std::size_t>(layout->GetWellCount()) : names.size(),
                     std::wstring());
        return false;
    }
    names = names_by_well;
    return true;
}

double CellReading(const TCell& cell) {
    if (cell.Kind() == TCellKind::Number) {
        // A number cell holding infinity or NaN is rejected here, since ParseDouble would not see
        // it.
        if (!std::isfinite(cell.Number())) throw std::logic_error("Incorrect data format");
        return cell.Number();
    }
    // Every cell that is not a number cell, empty ones included, goes through ParseDouble of its
    // text.
    return ParseDouble(cell.Text());
}

TTarget* TRowTargetFinder::Find(const TPlateLayout& layout, int row, const std::string& well_label,
                                const std::string& target_name, TSample*& sample) {
    // The cache is used only when a previous look-up succeeded; target_ is null on the first call
    // and after a failed one.
    if (target_ != nullptr && well_label == well_label_ && target_name == target_name_) {
        sample = sample_;
        return target_;
    }
    // Cleared before the look-up so that if SampleForWell or GetTargetByChannel throws, the next
    // call does not reuse a stale answer.
    target_ = nullptr;
    const int well = layout.ParseWellName(well_label);
    // A well of -1 is only logged here; SampleForWell is left to reject it.
    if (well == -1) TXLog::Instance()->Stream() << L"Row " << row << L" cannot determine well \n";
    int position = 0;
    // SampleForWell sets `position`, the well's place within the sample, which the channel look-up
    // needs.
    TSample& found = SampleForWell(run_, samples_, well, position);
    TTarget* target = found.GetTargetByChannel(FromUtf8(target_name.c_str()), position);
    well_label_ = well_label;
    target_name_ = target_name;
    sample_ = &found;
    target_ = target;
    // Example: 40 cycle rows of well "A1" and one target make one full look-up and 39 cache hits.
    sample = sample_;
    return target_;
}

// ---- TZKTXRun ---------------------------------------------------------------

TZKTXRun::TZKTXRun(const PTInstrument& instrument)
    : TRun(InvalidRowId, L"", -1, -1, 0, instrument), layout(InstrumentLayout(instrument)) {}

PTRun CreateZKTXRun(const PTInstrument& instrument) { return std::make_shared<TZKTXRun>(instrument); }

void TZKTXRun::ReadDataFile(const std::wstring& path, TXProgressIndicator*, std::vector<PTSample>& samples) {
    std::unique_ptr<TWorkbook> workbook = OpenDataWorkbook(path);
    ReadWorkbook(*workbook, path, samples);
}

void TZKTXRun::ReadWorkbook(TWorkbook& workbook, const std::wstring& path, std::vector<PTSample>& samples) {
    // Checked before any sheet is read, so no samples are touched for an instrument without a
    // layout.
    if (layout == nullptr) throw std::logic_error("Invalid instrument!");
    ReadWorkbookSheets(
        workbook, path, [&](const TWorksheet& sheet) { ReadSampleSetup(sheet); },
        [&](const TWorksheet& sheet) { ReadAmplificationData(sheet, nullptr, samples); });
}

void TZKTXRun::ReadSampleSetup(const TWorksheet& sheet) {
    ReadSampleSetupRows(sheet, *layout, FirstDataRow, 0, names_by_well);
}

void TZKTXRun::ReadAmplificationData(const TWorksheet& sheet, TXProgressIndicator*,
                                     std::vector<PTSample>& samples) {
    TRowTargetFinder targets(*this, samples);
    const int rows = sheet.RowCount();
    for (int row = FirstDataRow; row < rows; ++row) {
        // Rows with an empty target cell, such as blank rows, add nothing.
        const TCell target_name = sheet.Cell(row, 2);
        if (target_name.IsEmpty()) continue;
        TSample* sample = nullptr;
        TTarget* target = targets.Find(*layout, row, sheet.Cell(row, 0).Text(), target_name.Text(), sample);
        // Column 1 (the cycle) is not read: the values go onto the curve in row order.
        const double value = CellReading(sheet.Cell(row, 4));
        // Reserved once, on the first value of each curve.
        if (target->values.empty()) target->values.reserve(MaxCycleCount());
        // A negative reading such as -0.3 is stored as 0.0.
        target->values.push_back(value < 0 ? 0.0 : value);
        // Every sample that receives a value is renamed, one assignment per row.
        sample->name = L"PROCESSED";
    }
}

bool TZKTXRun::ReadSampleNames(TTextInput&, std::uint64_t, TXProgressIndicator*,
                               std::vector<std::wstring>& names, std::wstringstream&) {
    // `names_by_well` is only filled by ReadSampleSetup during ReadDataFile; called before that,
    // or after ReleaseImportNames, it is empty and the empty-names path is taken.
    return CopyNamesByWell(names_by_well, layout, names);
}
