#pragma once
// Reader of the "Orbitrak5" Excel exports: one workbook with a sheet
// "Sample Setup" (header "Well", "Well Position", "Sample Name") and a sheet
// "Amplification Data" (header "Well", "Well Position", "Cycle", then the
// target in column 3 and the reading in column 5; rows in any order). Each
// table starts after its header row, searched from the eleventh row on.
#include <sstream>
#include <string>
#include <vector>

#include "core/catalogue/plate_layout.h"
#include "core/runs/run.h"

class TWorkbook;
class TWorksheet;

class TOrbi5Run : public TRun {
public:
    explicit TOrbi5Run(const PTInstrument& instrument);

    // Opens the workbook (OpenDataWorkbook) and reads it (ReadWorkbook).
    // Reports no progress.
    void ReadDataFile(const std::wstring& path, TXProgressIndicator* progress,
                      std::vector<PTSample>& samples) override;
    // Reads the two known sheets of an opened workbook (ReadWorkbookSheets);
    // `path` names the file in the log.
    void ReadWorkbook(TWorkbook& workbook, const std::wstring& path, std::vector<PTSample>& samples);
    // The first row from row 10 on whose cells 0 to n - 1 hold exactly the n
    // names of `header`. None: "Error: Header row not found!\n" to the log
    // and std::logic_error "Header row not found!" with two lines under it:
    // "Sheet \"<sheet_name>\": " and what the sheet holds instead (the first
    // row that begins with the header's first name in any case, quoting its
    // first n cells; or that none does, or that the sheet is empty), then
    // the header the export's sheet must hold and from which row on.
    static int FindHeaderRow(const TWorksheet& sheet, const std::vector<std::string>& header,
                             const std::string& sheet_name);
    // The rows after the header: column 1 the well label, column 2 the name,
    // kept unless empty; the names by well start empty (rows x columns
    // entries). std::logic_error "Invalid well ID" for a label that names no
    // well, an empty row included.
    void ReadSampleSetup(const TWorksheet& sheet);
    // The rows after the header whose column 3 (the target) is not empty:
    // the target's curve is made 40 values long (zeros), then the reading of
    // column 5 (below 0 stored as 0) lands at the cycle of column 2 (its
    // whole part) and the sample is named "PROCESSED". A cycle outside 1 to
    // 40 (huge and not-a-number ones included) writes "Row <r> invalid cycle
    // (<text>) \n" to the log and the row is skipped. Fails with "Invalid
    // well", the channel look-up's error or "Incorrect data format".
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

PTRun CreateOrbi5Run(const PTInstrument& instrument);
