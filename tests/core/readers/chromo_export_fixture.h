#pragma once
// Generator of "Chromo4" exports for the tests, benchmarks and fuzz seeds:
// the comma-separated data file (a header line naming the wells, then one
// block of rows per dye: step, cycle, temperature and one value per header
// well, closed by an empty line) and the plate description file with the
// sample names. Files are byte strings, written as they are.
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/catalogue/plate_layout.h"

// One data row of a dye block, as text fields.
struct TChromoRow {
    std::string step = "2";
    std::string cycle;
    std::string temperature = "60.0";
    std::vector<std::string> values;
};

// One dye block: the line that opens it, its rows and the line that closes
// it (none when `closed` is false).
struct TChromoBlock {
    std::string dye_line;
    std::vector<TChromoRow> rows;
    bool closed = true;
    std::string closing_line;
};

struct TChromoExport {
    // Lines in front of the header line.
    std::vector<std::string> preamble = {"Chromo4 Detection System", "Run file,plate.tad", ""};
    // The header line: "Step,Cycle,Temp." then the well labels.
    std::string header;
    // Lines between the header and the first block.
    std::vector<std::string> after_header = {""};
    std::vector<TChromoBlock> blocks;
    // Lines after the last block.
    std::vector<std::string> trailer = {"End of data"};
    // The instrument writes CR LF.
    std::string line_end = "\r\n";
    // Text between the fields of a data row.
    std::string row_separator = ",";
};

// The dyes of the kit's targets on this model, in block order: FAM, VIC,
// CY5, TXR.
const std::vector<std::string>& ChromoDyes();

// The label of a well in the layout's naming ("B7").
std::string ChromoWellLabel(const TPlateLayout& layout, int well);

// A value as the shortest text that reads back as the same double.
std::string ChromoNumber(double value);

// (well, dye index, cycle index from 0) -> the value written.
typedef std::function<double(int well, std::size_t dye, int cycle_index)> TChromoValueSource;
// The value of the plate fixture: well + dye / 100 + cycle index / 10000.
double ChromoPlateValue(int well, std::size_t dye, int cycle_index);

// The export of the wells of plate samples 1 to `sample_count` (all of them
// when 0) in well order: the header naming them, then one block per dye of
// `dyes` with the rows of cycles 1 to `cycles`, in cycle order.
TChromoExport ChromoPlateExport(const TPlateLayout& layout, int sample_count = 0,
                                const std::vector<std::string>& dyes = ChromoDyes(),
                                const TChromoValueSource& value = ChromoPlateValue, int cycles = 40);
// The same for the listed wells, in that order.
TChromoExport ChromoWellsExport(const TPlateLayout& layout, const std::vector<int>& wells,
                                const std::vector<std::string>& dyes = ChromoDyes(),
                                const TChromoValueSource& value = ChromoPlateValue, int cycles = 40);

// The bytes of the data file.
std::string ChromoDataFile(const TChromoExport& data);

// A malformed data file, with the message its import fails with.
struct TChromoMalformedCase {
    std::string what;
    std::string bytes;
    std::string error;
};
// Malformed variants of the export of plate samples 1 to 3 of `layout`,
// each refused by the import with its message.
std::vector<TChromoMalformedCase> ChromoMalformedCases(const TPlateLayout& layout);

// The plate description file: a few lines before the names (one of them
// shaped like a well line, "A1,FAM,before"), the "Well,DyeName,SampleName"
// line (left out when `header` is false), then "<label>,FAM,<name>" for
// each (well, name), an "end_block" line, and well lines after it. CR LF
// line ends.
std::string ChromoPlateFile(const TPlateLayout& layout,
                            const std::vector<std::pair<int, std::string>>& names, bool header = true);
