// Reader of the "Chromo4" comma-separated data file and its plate
// description file.
#include "core/readers/chromo_run.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "core/progress.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/separators.h"
#include "core/target.h"
#include "core/value_parse.h"
#include "vcl/text_encoding.h"

namespace {

const wchar_t* const HeaderMark = L"Step,Cycle,Temp.,";
// The well labels start at this character of the header line (the length of
// the header mark when the line begins with it).
const std::size_t HeaderLabelsStart = 17;
const wchar_t* const DyeMark = L"DYE ";
// The dye's name starts at this character of its line.
const std::size_t DyeNameStart = 4;
const wchar_t* const NamesMark = L"DyeName,";
const wchar_t* const NamesEnd = L"end_block";
// The number of dye blocks after which the first line that opens none ends
// the reading.
const int DyeBlockCount = 4;
// A cell of the block table that holds no value; a value equal to it read
// from the file counts as missing too.
const double MissingValue = -1.0e10;

int Percent(std::uint64_t position, std::uint64_t length) {
    if (length == 0 || position >= length) return 100;
    return static_cast<int>(position * 100 / length);
}

void ReportPosition(TXProgressIndicator* progress, const TTextInput& stream, std::uint64_t length) {
    if (progress != nullptr) progress->SetPosition(Percent(stream.Position(), length));
}

// The UTF-8 text of the characters [first, last) of `line` for the number
// parsers, in a buffer the caller reuses. The characters are the file's
// bytes 0 to 255; ASCII is its own UTF-8, anything else takes the full
// conversion.
const std::string& FieldText(const std::wstring& line, std::size_t first, std::size_t last,
                             std::string& buffer) {
    buffer.resize(last - first);
    for (std::size_t i = first; i < last; ++i) {
        const wchar_t c = line[i];
        if (c >= 0x80) return buffer = WStringToUtf8(line.substr(first, last - first));
        buffer[i - first] = static_cast<char>(c);
    }
    return buffer;
}

// "," and blank end a field of a data row.
bool IsRowDelimiter(wchar_t c) { return c == L',' || c == L' '; }

// The end of the field of a data row that begins at `first`.
std::size_t RowFieldEnd(const std::wstring& line, std::size_t first) {
    while (first < line.size() && !IsRowDelimiter(line[first])) ++first;
    return first;
}

// The value of the field of a data row that begins at `first`, as
// ParseDouble reads the field's UTF-8 text; `last` receives the field's end.
// Most values of an export are short decimals (an optional sign, digits,
// optionally a point and more digits); those are read here in the same pass
// that finds the field's end: with at most 2^53 as their digits taken as a
// whole number and at most 22 digits behind the point, both that number and
// the power of ten are exact doubles, so one division gives the correctly
// rounded value, the same that ParseDouble gives. Any other field goes to
// ParseDouble, which decides whether it is a number at all.
double ParseValue(const std::wstring& line, std::size_t first, std::size_t& last,
                  std::string& buffer) {
    static const double PowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const std::uint64_t MaxExact = std::uint64_t{1} << 53;
    const std::size_t size = line.size();
    std::size_t i = first;
    const bool negative = i < size && line[i] == L'-';
    if (i < size && (line[i] == L'-' || line[i] == L'+')) ++i;
    std::uint64_t digits = 0;
    std::size_t integer_digits = 0;
    std::size_t fraction_digits = 0;
    bool fast = true;
    for (; i < size && line[i] >= L'0' && line[i] <= L'9'; ++i, ++integer_digits) {
        digits = digits * 10 + static_cast<std::uint64_t>(line[i] - L'0');
        if (digits > MaxExact) {
            fast = false;
            break;
        }
    }
    if (fast && i < size && line[i] == L'.') {
        for (++i; i < size && line[i] >= L'0' && line[i] <= L'9'; ++i, ++fraction_digits) {
            digits = digits * 10 + static_cast<std::uint64_t>(line[i] - L'0');
            if (digits > MaxExact || fraction_digits >= 22) {
                fast = false;
                break;
            }
        }
        if (fraction_digits == 0) fast = false;
    }
    if (!fast || integer_digits == 0 || (i < size && !IsRowDelimiter(line[i]))) {
        last = RowFieldEnd(line, i);
        return ParseDouble(FieldText(line, first, last, buffer));
    }
    last = i;
    double value = static_cast<double>(digits);
    if (fraction_digits > 0) value /= PowersOfTen[fraction_digits];
    return negative ? -value : value;
}

// The fields of a data row, split as CommaSpaceSeparator splits them: "," and
// blank both end a field, empty fields are dropped, nothing is trimmed or
// unquoted. It walks the line in place instead of copying every field out.
class TRowFields {
public:
    explicit TRowFields(const std::wstring& line) : line(line) {}

    // The start of the next field; false after the last one.
    bool Next(std::size_t& first) {
        while (position < line.size() && IsRowDelimiter(line[position])) ++position;
        first = position;
        return position < line.size();
    }
    // The field that Next found ends at `last`.
    void SetEnd(std::size_t last) { position = last; }

private:
    const std::wstring& line;
    std::size_t position = 0;
};

bool StartsWith(const std::wstring& line, const wchar_t* prefix) {
    return line.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

}  // namespace

TChromoRun::TChromoRun(const PTInstrument& instrument)
    : TRun(InvalidRowId, L"", -1, -1, 0, instrument) {}

PTRun CreateChromoRun(const PTInstrument& instrument) {
    return std::make_shared<TChromoRun>(instrument);
}

void TChromoRun::ParseDataStream(TTextInput& stream, std::uint64_t length,
                                 TXProgressIndicator* progress, std::vector<PTSample>& samples) {
    const TPlateLayout& layout = *instrument->std_instrument->layout;
    std::wstring line;
    std::string text;

    // The header line and the well of each of its columns, in column order;
    // -1 for a label that names no well (refused when a block ends).
    bool header = false;
    while (!header && stream.ReadLine(line)) header = line.find(HeaderMark) != std::wstring::npos;
    std::vector<int> column_wells;
    if (header) {
        const std::wstring labels = line.substr(HeaderLabelsStart);
        TTokenizer fields(labels, CommaSeparator);
        for (const std::wstring& label : fields)
            column_wells.push_back(layout.ParseWellName(WStringToUtf8(label)));
    }
    if (column_wells.empty())
        throw std::logic_error("No well information found in the data file");

    // The block table: row i - 1 for cycle i, one cell per header column.
    const std::size_t columns = column_wells.size();
    const int cycles = MaxCycleCount();
    std::vector<double> table(static_cast<std::size_t>(cycles) * columns, MissingValue);
    std::wstring dye;  // empty while no block is open
    int finished_blocks = 0;

    while (stream.ReadLine(line)) {
        if (dye.empty()) {
            if (line.find(DyeMark) != std::wstring::npos) {
                dye = line.size() > DyeNameStart ? line.substr(DyeNameStart) : std::wstring();
                continue;
            }
            if (finished_blocks < DyeBlockCount) continue;
            break;
        }

        // A data row: step, cycle, temperature, then one value per column.
        TRowFields fields(line);
        std::size_t first = 0;
        std::size_t last = 0;
        int cycle = 0;  // none
        double* row = nullptr;
        for (std::size_t index = 1; fields.Next(first); ++index) {
            if (index >= 4) {
                const std::size_t column = index - 4;
                if (column >= columns)
                    throw std::logic_error("Invalid well number found in the data file");
                row[column] = ParseValue(line, first, last, text);
            } else {
                last = RowFieldEnd(line, first);
                if (index == 2) {
                    cycle = ParseInt(FieldText(line, first, last, text));
                    // Rows outside the table's cycles would index outside it.
                    if (cycle < 1 || cycle > cycles)
                        throw std::logic_error("Invalid cycle number found in the data file");
                    row = table.data() + static_cast<std::size_t>(cycle - 1) * columns;
                }
            }
            fields.SetEnd(last);
        }
        if (cycle != 0) continue;

        // A row without a cycle ends the block: every column's values go to
        // the target that the dye names at the column's well.
        for (std::size_t column = 0; column < columns; ++column) {
            int position = 0;
            TSample& sample = SampleForWell(*this, samples, column_wells[column], position);
            TTarget* target = sample.GetTargetByChannel(dye, position);
            std::vector<double>& values = target->values;
            values.resize(static_cast<std::size_t>(cycles), 0.0);
            double* cell = table.data() + column;
            for (int i = 0; i < cycles; ++i, cell += columns) {
                if (*cell == MissingValue) throw std::logic_error("Missing data in data file");
                values[static_cast<std::size_t>(i)] = *cell;
                *cell = MissingValue;
            }
        }
        dye.clear();
        ++finished_blocks;
        ReportPosition(progress, stream, length);
    }
    // A block still open at the end of the file gives no values.
}

bool TChromoRun::ReadSampleNames(TTextInput& stream, std::uint64_t length,
                                 TXProgressIndicator* progress,
                                 std::vector<std::wstring>& names_by_well,
                                 std::wstringstream& warnings) {
    const TPlateLayout& layout = *instrument->std_instrument->layout;
    std::wstring line;
    bool found = false;
    while (!found && stream.ReadLine(line)) found = line.find(NamesMark) != std::wstring::npos;
    if (!found) {
        warnings << L"Unknown file type\n";
        return false;
    }
    while (stream.ReadLine(line) && !StartsWith(line, NamesEnd)) {
        TTokenizer fields(line, CommaSeparator);
        int well = 0;
        int index = 1;
        for (auto field = fields.begin(); field != fields.end() && index <= 3; ++field, ++index) {
            if (index == 1) {
                well = layout.ParseWellName(WStringToUtf8(*field));
            } else if (index == 3 && well >= 1 &&
                       static_cast<std::size_t>(well) <= names_by_well.size()) {
                names_by_well[static_cast<std::size_t>(well) - 1] = *field;
            }
        }
        ReportPosition(progress, stream, length);
    }
    return true;
}
