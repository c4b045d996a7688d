// Reader of the Mx3005P / Mx3000P "Amplification Plots" text export.
#include "core/readers/mxpro_run.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/base/progress.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/base/separators.h"
#include "core/catalogue/std_instrument.h"
#include "core/runs/target.h"
#include "core/base/value_parse.h"
#include "core/base/xlog.h"
#include "core/platform/text_encoding.h"

namespace {

const std::string_view FirstLine = "Amplification Plots";
const std::string_view ChannelInNameField = "Cycles";
// The word that opens a replicate field ("Repl. 1", or "Repl, 1" in
// locales whose decimal mark is a comma).
const std::string_view ReplicateWord = "Repl";
// How much of a line a message or a log line quotes.
const std::size_t QuotedLength = 100;

int Percent(std::uint64_t position, std::uint64_t length) {
    if (length == 0 || position >= length) return 100;
    return static_cast<int>(position * 100 / length);
}

bool IsHeaderLine(std::string_view line) { return !line.empty() && line[0] >= 'A' && line[0] <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsAllDigits(std::string_view text) {
    for (char c : text)
        if (!IsDigit(c)) return false;
    return !text.empty();
}

// Bytes of the file as a message or a log line quotes them: at most
// QuotedLength of them, "..." marking a cut.
std::string_view Quoted(const TTextInput& stream, std::string_view bytes, bool& cut) {
    const std::string_view shown = stream.Prefix(bytes, QuotedLength);
    cut = shown.size() < bytes.size();
    return shown;
}
std::string QuotedUtf8(const TTextInput& stream, std::string_view bytes) {
    bool cut = false;
    const std::string_view shown = Quoted(stream, bytes, cut);
    return "\"" + stream.TextUtf8(shown) + (cut ? "...\"" : "\"");
}
std::wstring QuotedWide(const TTextInput& stream, std::string_view bytes) {
    bool cut = false;
    const std::string_view shown = Quoted(stream, bytes, cut);
    return L"\"" + stream.Text(shown) + (cut ? L"...\"" : L"\"");
}

// A field of a data line as ParseDouble reads its UTF-8 text. A field
// that the general parser takes as it stands is all ASCII, its own UTF-8;
// otherwise its UTF-8 text decides (the part before a null character counts
// when the field holds a byte above 127).
double FieldValue(std::string_view field, std::string& buffer) {
    double value = 0.0;
    if (TryParseDouble(field, value)) return value;
    return ParseDoubleField(FieldUtf8(field, buffer));
}

// The cycle that a data line's cycle field names: a whole number from 1 on.
// One or two digits, the form instruments write, are read directly; any
// other text as a number. A fraction, 0 or a negative cycle is refused with
// "Invalid file format (2)", a field that is no number with the number
// parser's failure.
double CycleOf(std::string_view field, std::string& buffer) {
    if (field.size() <= 2 && IsAllDigits(field)) {
        const int cycle = field.size() == 1 ? field[0] - '0' : (field[0] - '0') * 10 + (field[1] - '0');
        if (cycle < 1) throw std::logic_error("Invalid file format (2)");
        return cycle;
    }
    const double cycle = FieldValue(field, buffer);
    if (!(cycle >= 1.0) || cycle != std::trunc(cycle)) throw std::logic_error("Invalid file format (2)");
    return cycle;
}

// A whole cycle number as text: digits up to 10^15, the shortest exact form
// beyond.
std::wstring CycleText(double cycle) {
    if (cycle < 1.0e15) return std::to_wstring(static_cast<long long>(cycle));
    char buffer[32];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, cycle);
    return Widened(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

// True when `field` has the form of a well label in the layout's naming,
// whether or not the plate holds that well: a row letter and a column number
// ("B7") in the naming "A1", a row number and a column letter ("2G") in "1A",
// two letters ("BG") in "AA".
bool IsWellLabel(std::string_view field, int naming) {
    if (field.size() < 2) return false;
    switch (naming) {
    case TPlateLayout::NamingA1:
        return IsUpperLetter(field.front()) && IsAllDigits(field.substr(1));
    case TPlateLayout::Naming1A:
        return IsUpperLetter(field.back()) && IsAllDigits(field.substr(0, field.size() - 1));
    case TPlateLayout::NamingAA:
        return field.size() == 2 && IsUpperLetter(field[0]) && IsUpperLetter(field[1]);
    default:
        return false;
    }
}

bool IsHeaderDelimiter(char c) { return c == ',' || c == '\t' || c == ' '; }

// `text` without the commas, tabs and blanks at either end.
std::string_view Stripped(std::string_view text) {
    while (!text.empty() && IsHeaderDelimiter(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsHeaderDelimiter(text.back())) text.remove_suffix(1);
    return text;
}

// `text` without the replicate field it begins with ("Repl. 3" or "Repl, 3"
// up to the next comma or tab, or to its end); `text` itself when it begins
// with none.
std::string_view WithoutReplicate(std::string_view text) {
    if (!text.starts_with(ReplicateWord)) return text;
    std::size_t i = ReplicateWord.size();
    if (i == text.size() || (text[i] != '.' && text[i] != ',')) return text;
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t digits = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i == digits) return text;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && text[i] != ',' && text[i] != '\t') return text;
    return text.substr(i);
}

// The parts of a header line. Its fields are split at commas and tabs. When
// a field from the third on is exactly "Cycles" (the instrument writes
// "<well>, [Repl. n,] [<name>,] <dye>", a tab, "Cycles", a tab and the
// reading's name), the header is the fields in front of it; otherwise it is
// the first three fields. The well is the header's first field and the dye
// its last (from two fields on with "Cycles", from three without); the name
// is the text between them, inner commas kept, without a leading replicate
// field and without the commas, tabs and blanks at its ends. A header of two
// fields without "Cycles" gives a name and no dye.
struct THeader {
    std::string_view text;  // the header, from its well to its last field
    std::string_view well;
    std::string_view name;
    std::string_view dye;  // empty when the header names no dye
};

THeader SplitHeader(std::string_view line) {
    TByteFields fields(line, CommaTabByteSeparator);
    std::string_view field;
    std::string_view first, second, third, previous;
    int count = 0;
    bool marked = false;
    while (fields.Next(field)) {
        if (count >= 2 && field == ChannelInNameField) {
            marked = true;
            break;
        }
        ++count;
        if (count == 1) first = field;
        else if (count == 2) second = field;
        else if (count == 3) third = field;
        previous = field;
    }
    THeader header;
    header.well = first;
    const std::string_view last = marked ? previous : count >= 3 ? third : previous;
    // The fields are views into the line: the header and the name are the
    // bytes that lie between them.
    const char* begin = first.data();
    header.text = std::string_view(begin, static_cast<std::size_t>(last.data() + last.size() - begin));
    if (marked || count >= 3) {
        header.dye = last;
        const char* after_well = first.data() + first.size();
        header.name = std::string_view(after_well, static_cast<std::size_t>(last.data() - after_well));
    } else if (count == 2) {
        header.name = second;
    }
    header.name = Stripped(WithoutReplicate(Stripped(header.name)));
    return header;
}

bool IsBinaryByte(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\r') || c == 0x7F; }

// What the first line (and the second, when the first says nothing) of a
// file that is not the "Amplification Plots" export show it to be, as a
// sentence for the user.
std::string FirstLineFound(const TTextInput& stream, bool empty, std::string_view first, std::string_view second) {
    static const std::string_view CompoundDocument("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    static const std::string_view ZipArchive("PK\x03\x04", 4);
    if (empty) return "The file is empty.";
    if (first.starts_with(CompoundDocument))
        return "The file is an Excel workbook (such as the amplification plots exported to Excel), not a text "
               "export.";
    if (first.starts_with(ZipArchive))
        return "The file is an Excel 2007 or later workbook or another zip archive, not a text export.";
    // UTF-16 text that reaches the reader undecoded holds null bytes: it is
    // text all the same.
    if (first.starts_with("\xFF\xFE") || first.starts_with("\xFE\xFF")) return "The file is UTF-16 (Unicode) text.";
    for (char c : first)
        if (IsBinaryByte(static_cast<unsigned char>(c))) return "The file is not a text file.";
    // The raw data export: the project's path, then the heading "Segment",
    // "Ramp/Plateau", ..., "Fluorescence", "Temperature".
    if (second.starts_with("Segment") && second.find("Fluorescence") != std::string_view::npos)
        return "The file is the instrument data text export (one line per well and cycle, under the heading " +
               QuotedUtf8(stream, second) + "), not the amplification plots.";
    if (first.empty()) return "Its first line is empty.";
    return "Its first line is " + QuotedUtf8(stream, first) + ".";
}

// The refusal of a file whose first line is not "Amplification Plots": the
// design's message, what the file is, and what the reader reads.
[[noreturn]] void RefuseFirstLine(TTextInput& stream, bool empty, std::string_view first, const TRun& run) {
    // `first` is a view into the stream: it is quoted before the next read.
    std::string first_copy(first.substr(0, 512));
    std::string_view second;
    if (!empty) stream.ReadLineBytes(second);
    const std::string found = FirstLineFound(stream, empty, first_copy, second);
    const TStdInstrument* std_instrument = run.instrument ? run.instrument->std_instrument.get() : nullptr;
    const std::string model = std_instrument != nullptr && std_instrument->model
                                  ? WStringToUtf8(std_instrument->model->name)
                                  : std::string("Mx3005P and Mx3000P");
    TXLog::Instance()->Stream() << L" Not an Amplification Plots export: " << FromUtf8(found.c_str()) << L"\n";
    throw std::logic_error("Invalid file format (1)\n" + found + "\nRuns of the " + model +
                           " are read from its \"Amplification Plots\" text export: a text file whose first line "
                           "is \"Amplification Plots\", followed by a header line for each well and dye and a line "
                           "for each cycle.");
}

// The line under a refused header's message: the file's line and the
// header as it stands there.
std::string HeaderLineText(const TTextInput& stream, std::uint64_t line_no, std::string_view header) {
    return "Line " + std::to_string(line_no) + " of the file: " + QuotedUtf8(stream, header);
}

// `message` with `line` put under its first line.
std::string WithSecondLine(const std::string& message, const std::string& line) {
    const std::size_t end = message.find('\n');
    if (end == std::string::npos) return message + "\n" + line;
    return message.substr(0, end) + "\n" + line + message.substr(end);
}

// The plate's wells, first to last, for a header whose well is not on it.
std::string PlateWellsText(const TPlateLayout& layout) {
    const int count = layout.GetWellCount();
    if (count < 1) return "The plate has no wells.";
    int row = 0;
    int column = 0;
    layout.WellToRowColumn(1, row, column);
    const std::string first = WellName(layout, row, column);
    layout.WellToRowColumn(count, row, column);
    return "The plate's wells are " + first + " to " + WellName(layout, row, column) + ".";
}

}  // namespace

TMxHeaderError::TMxHeaderError(const std::string& message, std::uint64_t line_no, std::string header,
                               std::wstring channel)
    : std::invalid_argument(message), line_no(line_no), header(std::move(header)), channel(std::move(channel)) {}

TMXProRun::TMXProRun(const PTInstrument& instrument)
    : TRun(InvalidRowId, L"", -1, -1, 0, instrument) {}

TMXProRun::~TMXProRun() = default;

PTRun CreateMXProRun(const PTInstrument& instrument) { return std::make_shared<TMXProRun>(instrument); }

void TMXProRun::ParseDataStream(TTextInput& stream, std::uint64_t length,
                                TXProgressIndicator* progress, std::vector<PTSample>& samples) {
    TXLog::Instance()->Stream() << L" Start MXPro import\n";
    // The lines are split and parsed as their bytes; only the names and
    // channels become text.
    std::string_view line;
    if (!stream.ReadLineBytes(line)) RefuseFirstLine(stream, true, line, *this);
    if (line != FirstLine) RefuseFirstLine(stream, false, line, *this);
    stream.ReadLineBytes(line);  // the second line says nothing the reader needs
    std::uint64_t line_no = 2;

    const TPlateLayout& layout = *instrument->std_instrument->layout;
    names_by_well.assign(static_cast<std::size_t>(layout.GetWellCount()), std::wstring());

    std::string text;
    std::wstring channel;
    TTarget* target = nullptr;
    // Curves hold the cycles from 1 to MaxCycleCount; the data lines of
    // later cycles are left out, and counted for the log.
    const double cycle_count = MaxCycleCount();
    std::set<double> left_out_cycles;
    std::uint64_t left_out_lines = 0;
    while (stream.ReadLineBytes(line)) {
        ++line_no;
        if (IsHeaderLine(line)) {
            target = nullptr;
            const THeader header = SplitHeader(line);
            try {
                if (!IsWellLabel(header.well, layout.GetNaming()))
                    throw std::logic_error("No well label in the header on line " + std::to_string(line_no) +
                                           ": " + QuotedUtf8(stream, header.text));
                int position = 0;
                const int well = layout.ParseWellName(std::string(header.well));
                // Refuses a label that names no well of the plate, or a well
                // that no sample covers.
                TSample* sample = nullptr;
                try {
                    sample = &SampleForWell(*this, samples, well, position);
                } catch (const std::exception& error) {
                    // A well off the plate is told with the plate's wells; one
                    // that no sample covers is on it.
                    const bool on_plate = well >= 1 && well <= layout.GetWellCount();
                    throw TMxHeaderError(WithSecondLine(error.what(), HeaderLineText(stream, line_no, header.text)) +
                                             (on_plate ? "" : "\n" + PlateWellsText(layout)),
                                         line_no, QuotedUtf8(stream, header.text), std::wstring());
                }
                std::wstring& name = names_by_well[static_cast<std::size_t>(well - 1)];
                stream.AssignText(name, header.name);
                if (!header.dye.empty()) {
                    stream.AssignText(channel, header.dye);
                    try {
                        target = sample->GetTargetByChannel(channel, position);
                    } catch (const std::invalid_argument& error) {
                        throw TMxHeaderError(WithSecondLine(error.what(), HeaderLineText(stream, line_no, header.text)),
                                             line_no, QuotedUtf8(stream, header.text), channel);
                    }
                    // A header without a name names the well by its sample's wells.
                    if (name.empty())
                        name = FromUtf8(SampleWellRange(layout, layout.WellToSample(well)).c_str());
                    target->values.resize(static_cast<std::size_t>(MaxCycleCount()), 0.0);
                }
            } catch (const std::exception&) {
                TXLog::Instance()->Stream() << L" Header refused on line " << line_no << L": "
                                            << QuotedWide(stream, header.text) << L"\n";
                throw;
            }
        } else if (target != nullptr) {
            TByteFields fields(line, TabSpaceByteSeparator);
            std::string_view field;
            if (fields.Next(field)) {
                double cycle = 0.0;
                try {
                    cycle = CycleOf(field, text);
                } catch (const std::exception&) {
                    TXLog::Instance()->Stream() << L" Invalid cycle " << QuotedWide(stream, field) << L" on line "
                                                << line_no << L"\n";
                    throw;
                }
                if (cycle > cycle_count) {
                    left_out_cycles.insert(cycle);
                    ++left_out_lines;
                } else {
                    double value = 0.0;
                    bool plain = false;
                    if (fields.NextNumber(field, value, plain))
                        target->values[static_cast<std::size_t>(cycle) - 1] = plain ? value : FieldValue(field, text);
                }
            }
        }
        if (progress != nullptr) progress->SetPosition(Percent(stream.Position(), length));
    }
    if (!left_out_cycles.empty()) {
        const std::size_t count = left_out_cycles.size();
        logstream& log = TXLog::Instance()->Stream();
        log << L" " << count << (count == 1 ? L" cycle" : L" cycles") << L" above " << MaxCycleCount()
            << L" left out (" << (count == 1 ? L"cycle " : L"cycles ") << CycleText(*left_out_cycles.begin());
        if (count > 1) log << L" to " << CycleText(*left_out_cycles.rbegin());
        log << L", " << left_out_lines << (left_out_lines == 1 ? L" data line)\n" : L" data lines)\n");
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
