#pragma once
// Reader of the "Chromo4" exports: the amplification data as comma-separated
// text (a header line naming the wells, then one block of rows per dye, each
// row a cycle with one value per header well), and the plate description file
// with the sample names.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/runs/run.h"

class TChromoRun : public TRun {
public:
    explicit TChromoRun(const PTInstrument& instrument);

    // Collects each dye block in a table of cycles by header wells and, when
    // the block ends, hands every well's 40 values to the target that the
    // dye names at that well. Rows of cycles above 40 are left out, and the
    // log says how many cycles were. Throws std::logic_error with
    // "No well information found in the data file" (no header line or no
    // label in it), "Invalid cycle number found in the data file" (a row's
    // cycle below 1), "Invalid well number found in the data file" (more
    // values than header wells), "Missing data in data file" (a cell
    // without value when its block ends), "Incorrect data format" (a cycle
    // that is not a whole number, or a value that is no number); "Invalid
    // well" for a header label that names no well of the plate, and the
    // channel look-up's failure for a dye without target at a well. A
    // refused cycle is also named, with its line, in the log.
    void ParseDataStream(TTextInput& stream, std::uint64_t length, TXProgressIndicator* progress,
                         std::vector<PTSample>& samples) override;
    // Reads the well lines after the line holding "DyeName," up to a line
    // beginning with "end_block": well label, a field not used, the name.
    // Without that line: "Unknown file type\n" to the warnings, false.
    bool ReadSampleNames(TTextInput& stream, std::uint64_t length, TXProgressIndicator* progress,
                         std::vector<std::wstring>& names_by_well,
                         std::wstringstream& warnings) override;
    bool DataFileHasSampleNames() const override { return false; }
};

PTRun CreateChromoRun(const PTInstrument& instrument);
