// Reader of the Mx3005P / Mx3000P "Amplification Plots" text export.
#include "core/readers/mxpro_run.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "core/base/progress.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/base/separators.h"
#include "core/runs/target.h"
#include "core/base/value_parse.h"
#include "core/base/xlog.h"
#include "vcl/text_encoding.h"

namespace {

const std::string_view FirstLine = "Amplification Plots";
const std::string_view ChannelInNameField = "Cycles";

int Percent(std::uint64_t position, std::uint64_t length) {
    if (length == 0 || position >= length) return 100;
    return static_cast<int>(position * 100 / length);
}

bool IsHeaderLine(std::string_view line) { return !line.empty() && line[0] >= 'A' && line[0] <= 'Z'; }

// A field of a data line as ParseDouble reads its UTF-8 text. A field
// that the general parser takes as it stands is all ASCII, its own UTF-8;
// otherwise its UTF-8 text decides (the part before a null character counts
// when the field holds a byte above 127).
double FieldValue(std::string_view field, std::string& buffer) {
    double value = 0.0;
    if (TryParseDouble(field, value)) return value;
    return ParseDoubleField(FieldUtf8(field, buffer));
}

// The curve index of a cycle field's value: cycles are whole numbers from 1
// to the cycle count. Anything else (a fraction, 0, a negative cycle, a cycle
// beyond the curve) is refused before it is turned into an index.
std::size_t CycleIndex(double cycle) {
    if (!(cycle >= 1.0 && cycle <= MaxCycleCount()) || cycle != std::trunc(cycle))
        throw std::logic_error("Invalid file format (2)");
    return static_cast<std::size_t>(cycle) - 1;
}

// The curve index of a data line's cycle field. One or two digits, the form
// instruments write, are read directly; any other text as a number.
std::size_t CycleIndexOf(std::string_view field, std::string& buffer) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (field.size() <= 2 && is_digit(field[0]) && (field.size() == 1 || is_digit(field[1]))) {
        int cycle = field[0] - '0';
        if (field.size() == 2) cycle = cycle * 10 + (field[1] - '0');
        if (cycle < 1 || cycle > MaxCycleCount()) throw std::logic_error("Invalid file format (2)");
        return static_cast<std::size_t>(cycle) - 1;
    }
    return CycleIndex(FieldValue(field, buffer));
}

}  // namespace

TMXProRun::TMXProRun(const PTInstrument& instrument)
    : TRun(InvalidRowId, L"", -1, -1, 0, instrument) {}

TMXProRun::~TMXProRun() = default;

PTRun CreateMXProRun(const PTInstrument& instrument) { return std::make_shared<TMXProRun>(instrument); }

void TMXProRun::ParseDataStream(TTextInput& stream, std::uint64_t length,
                                TXProgressIndicator* progress, std::vector<PTSample>& samples) {
    TXLog::Instance()->Stream() << L" Start MXPro import\n";
    // The lines are split and parsed as their bytes; only the names and
    // channels are widened.
    std::string_view line;
    if (!stream.ReadLineBytes(line) || line != FirstLine) throw std::logic_error("Invalid file format (1)");
    stream.ReadLineBytes(line);  // the second line says nothing the reader needs

    const TPlateLayout& layout = *instrument->std_instrument->layout;
    names_by_well.assign(static_cast<std::size_t>(layout.GetWellCount()), std::wstring());

    std::string text;
    std::wstring channel;
    TTarget* target = nullptr;
    while (stream.ReadLineBytes(line)) {
        if (IsHeaderLine(line)) {
            target = nullptr;
            TByteFields fields(line, CommaTabByteSeparator);
            TSample* sample = nullptr;
            int well = 0;
            int position = 0;
            int index = 1;
            for (std::string_view field; index <= 3 && fields.Next(field); ++index) {
                if (index == 1) {
                    well = layout.ParseWellName(std::string(FieldUtf8(field, text)));
                    // Refuses a label that names no well of the plate, or a
                    // well that no sample covers.
                    sample = &SampleForWell(*this, samples, well, position);
                } else if (index == 2) {
                    AssignWidened(names_by_well[static_cast<std::size_t>(well - 1)], field);
                } else {
                    std::wstring& name = names_by_well[static_cast<std::size_t>(well - 1)];
                    if (field == ChannelInNameField) {
                        target = sample->GetTargetByChannel(name, position);
                        name = FromUtf8(SampleWellRange(layout, layout.WellToSample(well)).c_str());
                    } else {
                        AssignWidened(channel, field);
                        target = sample->GetTargetByChannel(channel, position);
                    }
                    target->values.resize(static_cast<std::size_t>(MaxCycleCount()), 0.0);
                }
            }
        } else if (target != nullptr) {
            TByteFields fields(line, TabSpaceByteSeparator);
            std::string_view field;
            if (fields.Next(field)) {
                const std::size_t cycle = CycleIndexOf(field, text);
                double value = 0.0;
                bool plain = false;
                if (fields.NextNumber(field, value, plain))
                    target->values[cycle] = plain ? value : FieldValue(field, text);
            }
        }
        if (progress != nullptr) progress->SetPosition(Percent(stream.Position(), length));
    }
}

bool TMXProRun::ReadSampleNames(TTextInput&, std::uint64_t, TXProgressIndicator*,
                                std::vector<std::wstring>& names, std::wstringstream&) {
    names = names_by_well;
    return true;
}

std::string WellName(const TPlateLayout& layout, int row, int column) {
    return layout.RowLabel(row) + layout.ColumnLabel(column);
}

namespace {

std::string NameOfWell(const TPlateLayout& layout, int well) {
    int row = 0;
    int column = 0;
    layout.WellToRowColumn(well, row, column);
    return WellName(layout, row, column);
}

}  // namespace

std::string SampleWellRange(const TPlateLayout& layout, int sample_no) {
    if (sample_no < 1 || sample_no > layout.GetSampleCount())
        throw std::out_of_range("Invalid sample");
    const std::string last = NameOfWell(layout, layout.SampleLastWell(sample_no));
    const std::string first = NameOfWell(layout, layout.SampleFirstWell(sample_no));
    return first + "-" + last;
}
