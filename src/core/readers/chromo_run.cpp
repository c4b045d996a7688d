// Reader of the "Chromo4" comma-separated data file and its plate
// description file.
#include "core/readers/chromo_run.h"

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>

#include "core/base/progress.h"
#include "core/readers/run_readers.h"
#include "core/readers/text_file.h"
#include "core/base/separators.h"
#include "core/runs/target.h"
#include "core/base/value_parse.h"
#include "core/base/xlog.h"

namespace {

const std::string_view HeaderMark = "Step,Cycle,Temp.,";
// The well labels start at this character of the header line (the length of
// the header mark when the line begins with it).
const std::size_t HeaderLabelsStart = 17;
const std::string_view DyeMark = "DYE ";
// The dye's name starts at this character of its line.
const std::size_t DyeNameStart = 4;
const std::string_view NamesMark = "DyeName,";
const std::string_view NamesEnd = "end_block";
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

// A value field of a data row as ParseDouble reads its UTF-8 text. A field
// that the general parser takes as it stands is all ASCII, its own UTF-8;
// otherwise its UTF-8 text decides (the part before a null character counts
// when the field holds a byte above 127).
double FieldValue(std::string_view field, std::string& buffer) {
    double value = 0.0;
    if (TryParseDouble(field, value)) return value;
    return ParseDoubleField(FieldUtf8(field, buffer));
}

bool Contains(std::string_view line, std::string_view mark) { return line.find(mark) != std::string_view::npos; }

// A cycle field as the log quotes it: at most 100 of its bytes, "..."
// marking a cut.
std::wstring QuotedWide(const TTextInput& stream, std::string_view bytes) {
    const std::string_view shown = stream.Prefix(bytes, 100);
    const bool cut = shown.size() < bytes.size();
    return L"\"" + stream.Text(shown) + (cut ? L"...\"" : L"\"");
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
    // The lines are split and parsed as their bytes; only the dye becomes text.
    std::string_view line;
    std::string text;

    // The header line and the well of each of its columns, in column order;
    // -1 for a label that names no well (refused when a block ends).
    bool header = false;
    std::uint64_t line_no = 0;
    while (!header && stream.ReadLineBytes(line)) {
        ++line_no;
        header = Contains(line, HeaderMark);
    }
    std::vector<int> column_wells;
    if (header) {
        TByteFields fields(line.substr(HeaderLabelsStart), CommaByteSeparator);
        for (std::string_view label; fields.Next(label);)
            column_wells.push_back(layout.ParseWellName(BytesToUtf8(label)));
    }
    if (column_wells.empty())
        throw std::logic_error("No well information found in the data file");

    // The block table: row i - 1 for cycle i, one cell per header column.
    const std::size_t columns = column_wells.size();
    const int cycles = MaxCycleCount();
    std::vector<double> table(static_cast<std::size_t>(cycles) * columns, MissingValue);
    std::wstring dye;  // empty while no block is open
    int finished_blocks = 0;
    // Rows of cycles beyond the table are left out, and counted for the log.
    std::set<int> left_out_cycles;
    std::uint64_t left_out_rows = 0;

    while (stream.ReadLineBytes(line)) {
        ++line_no;
        if (dye.empty()) {
            if (Contains(line, DyeMark)) {
                stream.AssignText(dye, line.size() > DyeNameStart ? line.substr(DyeNameStart) : std::string_view());
                continue;
            }
            if (finished_blocks < DyeBlockCount) continue;
            break;
        }

        // A data row: step, cycle, temperature, then one value per column.
        TByteFields fields(line, CommaSpaceByteSeparator);
        std::string_view field;
        int cycle = 0;  // none
        if (fields.Next(field) && fields.Next(field)) {
            try {
                cycle = ParseIntField(FieldUtf8(field, text));
                // Rows before the first cycle would index outside the table.
                if (cycle < 1) throw std::logic_error("Invalid cycle number found in the data file");
            } catch (const std::exception&) {
                TXLog::Instance()->Stream() << L" Invalid cycle " << QuotedWide(stream, field) << L" on line " << line_no
                                            << L"\n";
                throw;
            }
            if (cycle > cycles) {
                left_out_cycles.insert(cycle);
                ++left_out_rows;
                continue;
            }
            double* row = table.data() + static_cast<std::size_t>(cycle - 1) * columns;
            if (fields.Next(field)) {
                double value = 0.0;
                bool plain = false;
                for (std::size_t column = 0; fields.NextNumber(field, value, plain); ++column) {
                    if (column >= columns)
                        throw std::logic_error("Invalid well number found in the data file");
                    row[column] = plain ? value : FieldValue(field, text);
                }
            }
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
    if (!left_out_cycles.empty()) {
        const std::size_t count = left_out_cycles.size();
        logstream& log = TXLog::Instance()->Stream();
        log << L" " << count << (count == 1 ? L" cycle" : L" cycles") << L" above " << cycles << L" left out ("
            << (count == 1 ? L"cycle " : L"cycles ") << *left_out_cycles.begin();
        if (count > 1) log << L" to " << *left_out_cycles.rbegin();
        log << L", " << left_out_rows << (left_out_rows == 1 ? L" data row)\n" : L" data rows)\n");
    }
}

bool TChromoRun::ReadSampleNames(TTextInput& stream, std::uint64_t length,
                                 TXProgressIndicator* progress,
                                 std::vector<std::wstring>& names_by_well,
                                 std::wstringstream& warnings) {
    const TPlateLayout& layout = *instrument->std_instrument->layout;
    std::string_view line;
    bool found = false;
    while (!found && stream.ReadLineBytes(line)) found = Contains(line, NamesMark);
    if (!found) {
        warnings << L"Unknown file type\n";
        return false;
    }
    while (stream.ReadLineBytes(line) && !line.starts_with(NamesEnd)) {
        TByteFields fields(line, CommaByteSeparator);
        int well = 0;
        int index = 1;
        for (std::string_view field; index <= 3 && fields.Next(field); ++index) {
            if (index == 1) {
                well = layout.ParseWellName(BytesToUtf8(field));
            } else if (index == 3 && well >= 1 &&
                       static_cast<std::size_t>(well) <= names_by_well.size()) {
                stream.AssignText(names_by_well[static_cast<std::size_t>(well) - 1], field);
            }
        }
        ReportPosition(progress, stream, length);
    }
    return true;
}
