#pragma once
// Reader of the "ZKT4100/4100 Fast" Excel exports: one workbook with a sheet
// "Sample Setup" (well label, sample name) and a sheet "Amplification Data"
// (well label, cycle, target, -, value; one row per well, target and cycle),
// both read from their ninth row on. Also the sheet walk and row helpers
// that the other workbook reader shares.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalogue/plate_layout.h"
#include "core/runs/run.h"

class TCell;
class TTarget;
class TWorkbook;
class TWorksheet;

extern const char* const SampleSetupSheetName;        // "Sample Setup"
extern const char* const AmplificationDataSheetName;  // "Amplification Data"

class TZKTXRun : public TRun {
public:
    explicit TZKTXRun(const PTInstrument& instrument);

    // Opens the workbook (OpenDataWorkbook) and reads it (ReadWorkbook).
    // Reports no progress.
    void ReadDataFile(const std::wstring& path, TXProgressIndicator* progress,
                      std::vector<PTSample>& samples) override;
    // Reads the two known sheets of an opened workbook (ReadWorkbookSheets);
    // `path` names the file in the log.
    void ReadWorkbook(TWorkbook& workbook, const std::wstring& path, std::vector<PTSample>& samples);
    // Rows 8 to the last: column 0 the well label, column 1 the name, kept
    // unless empty; the names by well start empty (rows x columns entries).
    // std::logic_error "Invalid well ID" for a label that names no well.
    void ReadSampleSetup(const TWorksheet& sheet);
    // Rows 8 to the last whose column 2 (the target) is not empty: the value
    // of column 4 (below 0 stored as 0) is appended to the curve of the
    // target in the well of column 0; the cycle column is not read. The
    // sample is named "PROCESSED". Fails with "Invalid well", the channel
    // look-up's error or "Incorrect data format".
    void ReadAmplificationData(const TWorksheet& sheet, TXProgressIndicator* progress,
                               std::vector<PTSample>& samples);
    // A copy of the names by well (rows x columns empty entries when the
    // workbook had no "Sample Setup" sheet); true when that sheet was read.
    bool ReadSampleNames(TTextInput& stream, std::uint64_t length, TXProgressIndicator* progress,
                         std::vector<std::wstring>& names_by_well,
                         std::wstringstream& warnings) override;
    bool DataFileHasSampleNames() const override { return true; }
    // Frees the names by well once the run is stored.
    void ReleaseImportNames() override { std::vector<std::wstring>().swap(names_by_well); }

    std::vector<std::wstring> names_by_well;
    const TPlateLayout* layout = nullptr;  // of the instrument's standard instrument
};

PTRun CreateZKTXRun(const PTInstrument& instrument);

// ---- Shared by the workbook readers ----------------------------------------

// The workbook of a data file. When it cannot be opened: the log lines
// "ERROR: Cannot open file  \"<path>\"\n" and "Reason: <why>\n", and
// std::runtime_error "Cannot open file for import", a line end and the
// reason as the user reads it (WorkbookReasonForUser).
std::unique_ptr<TWorkbook> OpenDataWorkbook(const std::wstring& path);

// Every sheet in workbook order: "Sample Setup" to `sample_setup`,
// "Amplification Data" to `amplification_data` (names compared exactly); any
// other sheet writes "WARINING: Unknown sheet \"<name>\"in the data file
// \"<path>\n" to the log and is not read.
void ReadWorkbookSheets(TWorkbook& workbook, const std::wstring& path,
                        const std::function<void(const TWorksheet&)>& sample_setup,
                        const std::function<void(const TWorksheet&)>& amplification_data);

// The layout of the instrument's standard instrument; null without one.
const TPlateLayout* InstrumentLayout(const PTInstrument& instrument);

// Reads a "Sample Setup" sheet into `names_by_well`, which starts as
// rows x columns empty entries: from `first_row` to the last row, column
// `label_column` the well label and the next column the name, kept unless
// empty. std::logic_error "Invalid well ID" for a label that names no well.
void ReadSampleSetupRows(const TWorksheet& sheet, const TPlateLayout& layout, int first_row, int label_column,
                         std::vector<std::wstring>& names_by_well);

// The names a workbook reader found: a copy of `names_by_well` and true; when
// that is empty (no "Sample Setup" sheet), rows x columns empty names (the
// size of `names` kept without a layout) and false.
bool CopyNamesByWell(const std::vector<std::wstring>& names_by_well, const TPlateLayout* layout,
                     std::vector<std::wstring>& names);

// A reading: a number cell's number, otherwise ParseDouble of its text.
// "Incorrect data format" for an empty cell, a text that is no number, and a
// number that is not finite (no text of a number reads as one).
double CellReading(const TCell& cell);

// The target of an "Amplification Data" row, from the row's well label and
// target name; remembers the last row's answer, since a sheet gives the rows
// of one curve together.
class TRowTargetFinder {
public:
    TRowTargetFinder(const TRun& run, std::vector<PTSample>& samples) : run_(run), samples_(samples) {}
    // For a label that names no well of the layout: "Row <row> cannot
    // determine well \n" to the log, then std::invalid_argument "Invalid
    // well"; a well that no sample covers fails the same way. The channel
    // look-up's error for a target name without target at that position.
    TTarget* Find(const TPlateLayout& layout, int row, const std::string& well_label,
                  const std::string& target_name, TSample*& sample);

private:
    const TRun& run_;
    std::vector<PTSample>& samples_;
    std::string well_label_;
    std::string target_name_;
    TTarget* target_ = nullptr;
    TSample* sample_ = nullptr;
};
