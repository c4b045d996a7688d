// Reader of the Mx3005P / Mx3000P "Amplification Plots" text export.
#include "core/readers/mxpro_run.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/progress.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/separators.h"
#include "core/target.h"
#include "core/value_parse.h"
#include "core/xlog.h"
#include "vcl/text_encoding.h"

namespace {

const wchar_t* const FirstLine = L"Amplification Plots";
const wchar_t* const ChannelInNameField = L"Cycles";
// Delimiters of the data lines: tab and blank, as TabSpaceSeparator.
const wchar_t* const DataDelimiters = L"\t ";

int Percent(std::uint64_t position, std::uint64_t length) {
    if (length == 0 || position >= length) return 100;
    return static_cast<int>(position * 100 / length);
}

bool IsHeaderLine(const std::wstring& line) {
    return !line.empty() && line[0] >= L'A' && line[0] <= L'Z';
}

bool IsDataDelimiter(wchar_t c) { return c == L'\t' || c == L' '; }

// The next field of a data line from `pos` on, as TabSpaceSeparator splits:
// runs of delimiters count as one and no field is empty. False when none is
// left; otherwise [begin, end) holds the field and `pos` points past it.
bool NextDataField(const std::wstring& line, std::size_t& pos, std::size_t& begin, std::size_t& end) {
    const std::size_t size = line.size();
    while (pos < size && IsDataDelimiter(line[pos])) ++pos;
    if (pos == size) return false;
    begin = pos;
    while (pos < size && !IsDataDelimiter(line[pos])) ++pos;
    end = pos;
    return true;
}

// The UTF-8 text of line[begin, end) in `buffer`. The characters are the
// file's bytes: ASCII is its own UTF-8, anything else takes the full
// conversion (and then is no number for the parsers).
const std::string& FieldText(const std::wstring& line, std::size_t begin, std::size_t end,
                             std::string& buffer) {
    buffer.clear();
    for (std::size_t i = begin; i < end; ++i) {
        const wchar_t c = line[i];
        if (c >= 0x80) return buffer = WStringToUtf8(line.substr(begin, end - begin));
        buffer.push_back(static_cast<char>(c));
    }
    return buffer;
}

const std::string& FieldText(const std::wstring& field, std::string& buffer) {
    return FieldText(field, 0, field.size(), buffer);
}

// The common forms of the numbers of a data line, read without the general
// parser and with the same result: [-]digits[.digits] (the point may be a
// comma) with 1 to 15 digits in all. Such a number is its digits, a whole
// number below 2^53, divided by a power of ten up to 10^15, both exact in a
// double, so the one division rounds exactly as the general parser does.
// False for any other form, which then goes to ParseDouble.
bool ParsePlainDecimal(const std::wstring& line, std::size_t begin, std::size_t end, double& value) {
    static const double PowersOfTen[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t i = begin;
    const bool negative = i < end && line[i] == L'-';
    if (negative) ++i;
    std::uint64_t digits = 0;
    int count = 0;
    int fraction = -1;  // digits after the point; -1 without a point
    for (; i < end; ++i) {
        const wchar_t c = line[i];
        if (c >= L'0' && c <= L'9') {
            if (++count > 15) return false;
            digits = digits * 10 + static_cast<std::uint64_t>(c - L'0');
            if (fraction >= 0) ++fraction;
        } else if ((c == L'.' || c == L',') && fraction < 0) {
            fraction = 0;
        } else {
            return false;
        }
    }
    if (count == 0) return false;
    value = static_cast<double>(digits);
    if (fraction > 0) value /= PowersOfTen[fraction];
    if (negative) value = -value;
    return true;
}

double ParseNumber(const std::wstring& line, std::size_t begin, std::size_t end, std::string& buffer) {
    double value = 0.0;
    if (ParsePlainDecimal(line, begin, end, value)) return value;
    return ParseDouble(FieldText(line, begin, end, buffer));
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
std::size_t CycleIndexOf(const std::wstring& line, std::size_t begin, std::size_t end,
                         std::string& buffer) {
    const auto is_digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
    if (end - begin <= 2 && is_digit(line[begin]) && (end - begin == 1 || is_digit(line[begin + 1]))) {
        int cycle = line[begin] - L'0';
        if (end - begin == 2) cycle = cycle * 10 + (line[begin + 1] - L'0');
        if (cycle < 1 || cycle > MaxCycleCount()) throw std::logic_error("Invalid file format (2)");
        return static_cast<std::size_t>(cycle) - 1;
    }
    return CycleIndex(ParseNumber(line, begin, end, buffer));
}

}  // namespace

TMXProRun::TMXProRun(const PTInstrument& instrument)
    : TRun(InvalidRowId, L"", -1, -1, 0, instrument) {}

TMXProRun::~TMXProRun() = default;

PTRun CreateMXProRun(const PTInstrument& instrument) { return std::make_shared<TMXProRun>(instrument); }

void TMXProRun::ParseDataStream(TTextInput& stream, std::uint64_t length,
                                TXProgressIndicator* progress, std::vector<PTSample>& samples) {
    TXLog::Instance()->Stream() << L" Start MXPro import\n";
    std::wstring line;
    if (!stream.ReadLine(line) || line != FirstLine) throw std::logic_error("Invalid file format (1)");
    stream.ReadLine(line);  // the second line says nothing the reader needs

    const TPlateLayout& layout = *instrument->std_instrument->layout;
    names_by_well.assign(static_cast<std::size_t>(layout.GetWellCount()), std::wstring());

    std::string text;
    TTarget* target = nullptr;
    while (stream.ReadLine(line)) {
        if (IsHeaderLine(line)) {
            target = nullptr;
            TTokenizer fields(line, CommaTabSeparator);
            TSample* sample = nullptr;
            int well = 0;
            int position = 0;
            int index = 1;
            for (auto field = fields.begin(); field != fields.end() && index <= 3; ++field, ++index) {
                if (index == 1) {
                    well = layout.ParseWellName(FieldText(*field, text));
                    // Refuses a label that names no well of the plate, or a
                    // well that no sample covers.
                    sample = &SampleForWell(*this, samples, well, position);
                } else if (index == 2) {
                    names_by_well[static_cast<std::size_t>(well - 1)] = *field;
                } else {
                    std::wstring& name = names_by_well[static_cast<std::size_t>(well - 1)];
                    if (*field == ChannelInNameField) {
                        target = sample->GetTargetByChannel(name, position);
                        name = FromUtf8(SampleWellRange(layout, layout.WellToSample(well)).c_str());
                    } else {
                        target = sample->GetTargetByChannel(*field, position);
                    }
                    target->values.resize(static_cast<std::size_t>(MaxCycleCount()), 0.0);
                }
            }
        } else if (target != nullptr) {
            std::size_t pos = 0;
            std::size_t begin = 0;
            std::size_t end = 0;
            if (NextDataField(line, pos, begin, end)) {
                const std::size_t cycle = CycleIndexOf(line, begin, end, text);
                if (NextDataField(line, pos, begin, end))
                    target->values[cycle] = ParseNumber(line, begin, end, text);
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
