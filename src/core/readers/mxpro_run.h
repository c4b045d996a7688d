#pragma once
// Reader of the Mx3005P / Mx3000P "Amplification Plots" text export: the
// curve of every well and dye, and the sample name of every well, in one
// file. The unit also names wells and the wells of a plate sample, which the
// samples show as their wells text.
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/catalogue/plate_layout.h"
#include "core/runs/run.h"

// A header line refused for its well or its dye. what() is the refusal's
// message ("Invalid well", or the channel look-up's) with, on a line under
// its first, "Line <n> of the file: \"<header>\"" (for a well that is not
// on the plate, "The plate's wells are <first> to <last>." on a last line).
class TMxHeaderError : public std::invalid_argument {
public:
    TMxHeaderError(const std::string& message, std::uint64_t line_no, std::string header, std::wstring channel);

    std::uint64_t line_no;  // 1-based line of the file
    std::string header;     // the header as the message quotes it (UTF-8, in double quotes)
    std::wstring channel;   // the dye that no mapping reads; empty when the well was refused
};

// The export, line by line: "Amplification Plots"; a line not read; then
// header and data lines in any order. A header line starts with "A".."Z";
// its fields are split at commas and tabs. The instrument writes
// "<well>, [Repl. n,] [<name>,] <dye>", a tab, "Cycles", a tab and the name
// of the reading: the fields in front of "Cycles" are the header, whose
// first field is the well label, whose last is the dye and whose text
// between the two (inner commas kept, a leading replicate field left out,
// trimmed) is the sample name. Without "Cycles" the first three fields are
// the well, the name and the dye; two fields give the well and its name
// only. A header without a name names its well by its sample's wells. The
// data lines after a header (split at tabs and blanks) give a cycle number
// and the reading of that cycle for the header's well and dye.
class TMXProRun : public TRun {
public:
    explicit TMXProRun(const PTInstrument& instrument);
    ~TMXProRun() override;

    // Places each reading at its cycle in the 40-value curve of the target
    // that the latest header line selected, and keeps each well's sample
    // name. The data lines of cycles above 40 are left out, and the log
    // says how many cycles were. Throws std::logic_error "Invalid file
    // format (1)" when the first line is not "Amplification Plots", with a
    // line under it that says what the file is (empty, a workbook, not
    // text, the instrument data export, or its first line quoted) and one
    // that names the export the reader reads; "Invalid file format (2)" for
    // a cycle that is not a whole number from 1 on, "Incorrect data format"
    // for a cycle or reading that is no number, "No well label in the header
    // on line <n>: \"<header>\"" for a header whose first field is not
    // shaped as a well label, TMxHeaderError "Invalid well" for a well label
    // that is not on the plate or in no sample, and TMxHeaderError with the
    // channel look-up's failure for a dye without target. A refused header
    // or cycle is also named, with its line, in the log.
    void ParseDataStream(TTextInput& stream, std::uint64_t length, TXProgressIndicator* progress,
                         std::vector<PTSample>& samples) override;
    // Hands back a copy of the names by well of the last parse; the stream
    // is not read again.
    bool ReadSampleNames(TTextInput& stream, std::uint64_t length, TXProgressIndicator* progress,
                         std::vector<std::wstring>& names, std::wstringstream& warnings) override;
    bool DataFileHasSampleNames() const override { return true; }
    // Frees the names by well once the run is stored.
    void ReleaseImportNames() override { std::vector<std::wstring>().swap(names_by_well); }

    // Entry w - 1 is the name found for well w: the sample name of its latest
    // header line, the wells text of its sample when that line named a dye
    // and no name, empty for a well without header line. Empty again once
    // the run is stored.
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
