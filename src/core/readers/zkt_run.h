#pragma once
// Reader of the "ZKT4100 v1.4" exports: the amplification data as
// comma-separated text (a header line, then one curve a line: well number,
// a field not used, detector, then one value per cycle), and the sample
// setup with the names as a separate tab-separated text file.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/runs/run.h"

class TZKTRun : public TRun {
public:
    explicit TZKTRun(const PTInstrument& instrument);

    // Appends each line's values, in field order, to the curve of the
    // detector's target in the line's well. Throws "Incorrect data format"
    // for a well or value that is not a number, "Invalid well" for a well
    // outside the plate and the channel look-up's failure for a detector
    // without target at that well.
    void ParseDataStream(TTextInput& stream, std::uint64_t length, TXProgressIndicator* progress,
                         std::vector<PTSample>& samples) override;
    // Reads the table after the line holding
    // "Well\tSample Name\tDetector\tTask\tQuantity": well number, then the
    // name. Without that line: "Unknown file type\n" to the warnings, false.
    bool ReadSampleNames(TTextInput& stream, std::uint64_t length, TXProgressIndicator* progress,
                         std::vector<std::wstring>& names_by_well,
                         std::wstringstream& warnings) override;
    bool DataFileHasSampleNames() const override { return false; }
};

PTRun CreateZKTRun(const PTInstrument& instrument);
