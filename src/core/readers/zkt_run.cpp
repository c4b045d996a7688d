// Reader of the "ZKT4100 v1.4" comma-separated data file and its
// tab-separated sample-setup file.
#include "core/readers/zkt_run.h"

#include <memory>
#include <string_view>

#include "core/base/progress.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/base/separators.h"
#include "core/runs/target.h"
#include "core/base/value_parse.h"

namespace {

const std::string_view SampleSetupHeader = "Well\tSample Name\tDetector\tTask\tQuantity";

int Percent(std::uint64_t position, std::uint64_t length) {
    if (length == 0 || position >= length) return 100;
    return static_cast<int>(position * 100 / length);
}

void ReportPosition(TXProgressIndicator* progress, const TTextInput& stream, std::uint64_t length) {
    if (progress != nullptr) progress->SetPosition(Percent(stream.Position(), length));
}

// A value field as ParseDouble reads its UTF-8 text. A field
// that the general parser takes as it stands is all ASCII, its own UTF-8;
// otherwise its UTF-8 text decides (the part before a null character counts
// when the field holds a byte above 127).
double FieldValue(std::string_view field, std::string& buffer) {
    double value = 0.0;
    if (TryParseDouble(field, value)) return value;
    return ParseDoubleField(FieldUtf8(field, buffer));
}

}  // namespace

TZKTRun::TZKTRun(const PTInstrument& instrument)
    : TRun(InvalidRowId, L"", -1, -1, 0, instrument) {}

PTRun CreateZKTRun(const PTInstrument& instrument) { return std::make_shared<TZKTRun>(instrument); }

// The lines are split and parsed as their bytes; only the detector becomes text.
void TZKTRun::ParseDataStream(TTextInput& stream, std::uint64_t length,
                              TXProgressIndicator* progress, std::vector<PTSample>& samples) {
    std::string_view line;
    std::string text;
    std::wstring detector;
    if (!stream.ReadLineBytes(line)) return;  // the header line
    while (stream.ReadLineBytes(line)) {
        TByteFields fields(line, CommaByteSeparator);
        std::string_view field;
        if (fields.Next(field)) {
            int position = 0;
            const int well = ParseIntField(FieldUtf8(field, text));
            TSample& sample = SampleForWell(*this, samples, well, position);
            // Field 2 is not used; field 3 names the detector.
            if (fields.Next(field) && fields.Next(field)) {
                stream.AssignText(detector, field);
                TTarget* target = sample.GetTargetByChannel(detector, position);
                std::vector<double>& values = target->values;
                if (values.empty()) values.reserve(MaxCycleCount());
                double value = 0.0;
                bool plain = false;
                while (fields.NextNumber(field, value, plain))
                    values.push_back(plain ? value : FieldValue(field, text));
            }
        }
        ReportPosition(progress, stream, length);
    }
}

bool TZKTRun::ReadSampleNames(TTextInput& stream, std::uint64_t length,
                              TXProgressIndicator* progress,
                              std::vector<std::wstring>& names_by_well,
                              std::wstringstream& warnings) {
    std::string_view line;
    std::string text;
    bool found = false;
    while (!found && stream.ReadLineBytes(line)) found = line.find(SampleSetupHeader) != std::string_view::npos;
    if (!found) {
        warnings << L"Unknown file type\n";
        return false;
    }
    while (stream.ReadLineBytes(line)) {
        TByteFields fields(line, TabByteSeparator);
        int well = 0;
        int index = 1;
        for (std::string_view field; index <= 2 && fields.Next(field); ++index) {
            if (index == 1) {
                well = ParseIntField(FieldUtf8(field, text));
            } else if (well >= 1 && static_cast<std::size_t>(well) <= names_by_well.size()) {
                stream.AssignText(names_by_well[static_cast<std::size_t>(well) - 1], field);
            }
        }
        ReportPosition(progress, stream, length);
    }
    return true;
}
