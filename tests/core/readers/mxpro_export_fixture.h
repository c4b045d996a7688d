#pragma once
// Generator of Mx3005P / Mx3000P "Amplification Plots" text exports for the
// tests, the benchmarks and the fuzz seeds: the line "Amplification Plots", a
// second line, then for every well and dye a header line followed by one data
// line per cycle (cycle, reading). The header is written in its short forms
// (well, sample name, dye; or well, dye, "Cycles" for a well without name) or
// as the instrument writes it ("<well>, [<replicate>, ][<name>, ]<dye>", a
// tab, "Cycles", a tab and the reading's name). Files are byte strings,
// written as they are.
#include <functional>
#include <string>
#include <vector>

#include "core/catalogue/std_instrument.h"

// One block of an export: a header line and its data lines.
struct TMxBlock {
    std::string well;  // well label, such as "B7"
    std::string name;  // sample name; empty writes the "Cycles" form of the header
    std::string dye;
    std::vector<double> values;  // value k is written for cycle k + 1
    std::string header = {};     // when not empty, the header line as it stands
};

// How the lines are written.
struct TMxFormat {
    std::string header_separator = "\t";  // between the header fields
    std::string data_separator = "\t";    // between cycle and reading
    std::string data_indent;              // in front of every data line
    std::string line_end = "\r\n";        // the instrument writes CR LF
};

// The header cell the instrument writes for a well, replicate, name and dye:
// "<well>, <replicate>, <name>, <dye>", leaving out an empty replicate or
// name.
std::string MxInstrumentHeaderCell(const std::string& well, const std::string& replicate, const std::string& name,
                                   const std::string& dye);
// Gives every block the header line the instrument writes: its header cell
// with the replicate field `replicate` (none when empty), then "\tCycles\t"
// and the reading's name.
void MxUseInstrumentHeaders(std::vector<TMxBlock>& blocks, const std::string& replicate);

// A value as the shortest text that reads back as the same double.
std::string MxNumber(double value);

// The whole export file.
std::string MxExportFile(const std::vector<TMxBlock>& blocks, const TMxFormat& format = TMxFormat());

// The label of `well` in the layout's naming.
std::string MxWellLabel(const TPlateLayout& layout, int well);

// The reading of cycle index k (0-based) of the target with mapping index
// `mapping` in plate sample `sample_no`: distinct for every curve and cycle.
double MxPlateValue(int sample_no, std::size_t mapping, int cycle_index);
// The sample name the plate blocks give sample n: "Sample n".
std::string MxPlateSampleName(int sample_no);

// A block for every target mapping of every sample of the standard
// instrument's plate (samples 1 to `sample_count`, all of them when 0), in
// plate order, then mapping order, with MxPlateValue curves of `cycles`
// cycles and the sample name MxPlateSampleName in every well (empty names,
// the "Cycles" form, when `with_names` is false).
std::vector<TMxBlock> MxPlateBlocks(const TStdInstrument& std_instrument, int sample_count = 0,
                                    bool with_names = true, int cycles = 40);

// The quality-control plate: the 16 corner wells of the four plate quadrants
// (A1, A6, D1, D6; A7, A12, D7, D12; E1, E6, H1, H6; E7, E12, H7, H12), each
// read in the dye "IAC", with the curve `curve` gives for the well's index
// 0..15 in that order and the sample name "QC <well>".
extern const char* const MxQcWells[16];
std::vector<TMxBlock> MxQcPlateBlocks(const std::function<std::vector<double>(int well_index)>& curve);

// The malformed exports and the message each import must fail with (or
// begin with, for the messages of the channel look-up, which names the
// channel after its own trimming). They are
// built around the first three samples of `std_instrument`'s plate.
struct TMxMalformed {
    std::string what;
    std::string bytes;
    std::string error;
    bool prefix = false;  // the message begins with `error`
};
std::vector<TMxMalformed> MxMalformedExports(const TStdInstrument& std_instrument);
