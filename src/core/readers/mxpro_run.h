#pragma once
// Reader of the Mx3005P / Mx3000P "Amplification Plots" text export: the
// curve of every well and dye, and the sample name of every well, in one
// file. The unit also names wells and the wells of a plate sample, which the
// samples show as their wells text.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalogue/plate_layout.h"
#include "core/runs/run.h"

// The export, line by line: "Amplification Plots"; a line not read; then
// header and data lines in any order. A header line starts with "A".."Z";
// its fields (split at commas and tabs) are the well label, the sample name
// (or the dye when the third field is "Cycles") and the dye. The data lines
// after it (split at tabs and blanks) give a cycle number 1 to 40 and the
// reading of that cycle for the header's well and dye.
class TMXProRun : public TRun {
public:
    explicit TMXProRun(const PTInstrument& instrument);
    ~TMXProRun() override;

    // Places each reading at its cycle in the 40-value curve of the target
    // that the latest header line selected, and keeps each well's sample
    // name. Throws std::logic_error "Invalid file format (1)" when the first
    // line is not "Amplification Plots", "Invalid file format (2)" for a
    // cycle that is not a whole number from 1 to 40, "Incorrect data format"
    // for a cycle or reading that is no number, std::invalid_argument
    // "Invalid well" for a header well that is not on the plate or in no
    // sample, and the channel look-up's failure for a dye without target.
    void ParseDataStream(TTextInput& stream, std::uint64_t length, TXProgressIndicator* progress,
                         std::vector<PTSample>& samples) override;
    // Hands back a copy of the names by well of the last parse; the stream
    // is not read again.
    bool ReadSampleNames(TTextInput& stream, std::uint64_t length, TXProgressIndicator* progress,
                         std::vector<std::wstring>& names, std::wstringstream& warnings) override;
    bool DataFileHasSampleNames() const override { return true; }

    // Entry w - 1 is the name found for well w: the sample name of its latest
    // header line, the wells text of its sample when that line named the dye
    // in the second field, empty for a well without header line.
    std::vector<std::wstring> names_by_well;
};

PTRun CreateMXProRun(const PTInstrument& instrument);

// The name of the well at a 1-based row and column in the layout's naming:
// row label, then column label ("B7" in the naming "A1").
std::string WellName(const TPlateLayout& layout, int row, int column);

// The wells of plate sample `sample_no` (1-based) as the first well's name,
// "-" and the last well's name in the layout's naming, e.g. "A1-A4".
// Throws std::out_of_range("Invalid sample") outside 1..sample count.
std::string SampleWellRange(const TPlateLayout& layout, int sample_no);
