// Reader of the "ZKT4100 v1.4" comma-separated data file and its
// tab-separated sample-setup file.
#include "core/readers/zkt_run.h"

#include <memory>

#include "core/progress.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/separators.h"
#include "core/target.h"
#include "core/value_parse.h"
#include "vcl/text_encoding.h"

namespace {

const wchar_t* const SampleSetupHeader = L"Well\tSample Name\tDetector\tTask\tQuantity";

int Percent(std::uint64_t position, std::uint64_t length) {
    if (length == 0 || position >= length) return 100;
    return static_cast<int>(position * 100 / length);
}

// The UTF-8 text of a field for the number parsers, in a buffer the caller
// reuses. A field holds the file's bytes as characters 0 to 255; ASCII is its
// own UTF-8, anything else takes the full conversion.
const std::string& FieldText(const std::wstring& field, std::string& buffer) {
    buffer.clear();
    for (wchar_t c : field) {
        if (c >= 0x80) return buffer = WStringToUtf8(field);
        buffer.push_back(static_cast<char>(c));
    }
    return buffer;
}

void ReportPosition(TXProgressIndicator* progress, const TTextInput& stream, std::uint64_t length) {
    if (progress != nullptr) progress->SetPosition(Percent(stream.Position(), length));
}

}  // namespace

TZKTRun::TZKTRun(const PTInstrument& instrument)
    : TRun(InvalidRowId, L"", -1, -1, 0, instrument) {}

PTRun CreateZKTRun(const PTInstrument& instrument) { return std::make_shared<TZKTRun>(instrument); }

void TZKTRun::ParseDataStream(TTextInput& stream, std::uint64_t length,
                              TXProgressIndicator* progress, std::vector<PTSample>& samples) {
    std::wstring line;
    std::string text;
    if (!stream.ReadLine(line)) return;  // the header line
    while (stream.ReadLine(line)) {
        TTokenizer fields(line, CommaSeparator);
        TSample* sample = nullptr;
        TTarget* target = nullptr;
        int position = 0;
        int index = 1;
        for (auto field = fields.begin(); field != fields.end(); ++field, ++index) {
            if (index == 1) {
                const int well = ParseInt(FieldText(*field, text));
                sample = &SampleForWell(*this, samples, well, position);
            } else if (index == 3) {
                target = sample->GetTargetByChannel(*field, position);
                if (target->values.empty()) target->values.reserve(MaxCycleCount());
            } else if (index > 3) {
                target->values.push_back(ParseDouble(FieldText(*field, text)));
            }
        }
        ReportPosition(progress, stream, length);
    }
}

bool TZKTRun::ReadSampleNames(TTextInput& stream, std::uint64_t length,
                              TXProgressIndicator* progress,
                              std::vector<std::wstring>& names_by_well,
                              std::wstringstream& warnings) {
    std::wstring line;
    std::string text;
    bool found = false;
    while (!found && stream.ReadLine(line)) found = line.find(SampleSetupHeader) != std::wstring::npos;
    if (!found) {
        warnings << L"Unknown file type\n";
        return false;
    }
    while (stream.ReadLine(line)) {
        TTokenizer fields(line, TabSeparator);
        int well = 0;
        int index = 1;
        for (auto field = fields.begin(); field != fields.end() && index <= 2; ++field, ++index) {
            if (index == 1) {
                well = ParseInt(FieldText(*field, text));
            } else if (well >= 1 && static_cast<std::size_t>(well) <= names_by_well.size()) {
                names_by_well[well - 1] = *field;
            }
        }
        ReportPosition(progress, stream, length);
    }
    return true;
}
