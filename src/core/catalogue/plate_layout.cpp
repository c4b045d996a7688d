/*
 * Parses and checks a fixed-position plate layout code, then converts between well numbers, row
 * and column, samples and labels. Well numbers start at 1 and run along rows or down columns
 * according to the well order, while the sample order decides where each sample's first well lies.
 * The constructor places every sample once, so later lookups can rely on valid positions. Two
 * lookup tables are built on first use by const methods and then reused.
 */
#include "core/catalogue/plate_layout.h"

#include <charconv>
#include <climits>
#include <stdexcept>

namespace {

const char* const NamingTexts[4] = {"A1", "1A", "AA", "INVALID"};

const char* const InvalidCode = "Invalid plate layout std::string passed";
const char* const MalformedCode = "Malformed plate layout std::string passed";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a decimal integer from text[pos, pos + len): leading blanks skipped, an
// optional sign, then digits up to the first non-digit; no digits give 0.
// Values beyond the int range are held at INT_MIN / INT_MAX.
int ReadInt(const std::string& text, std::size_t pos, std::size_t len)
{
    // The end is clamped to the text's size, so a field reaching past a short text is read only up
    // to the text's end.
    std::size_t end = pos + len < text.size() ? pos + len : text.size();
    std::size_t i = pos;
    while (i < end && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Once the value passes INT_MAX, further digits are consumed but not added, so the long
        // long stays below about ten times INT_MAX and cannot overflow; "99999999999" gives
        // INT_MAX.
        if (value <= INT_MAX)
            value = value * 10 + (text[i] - '0');
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

std::string Decimal(int value)
{
    char buffer[16];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

// "%02i": at least two digits, zero padded.
std::string TwoDigits(int value)
{
    std::string digits = Decimal(value < 0 ? -value : value);
    if (digits.size() < 2)
        digits.insert(0, 2 - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

int ReadOrder(char c)
{
    if (c == 'r')
        return TPlateLayout::RowWise;
    if (c == 'c')
        return TPlateLayout::ColumnWise;
    return -1;
}

// Letter code of a row or column label, computed on a signed 8-bit character.
int LetterValue(char c)
{
    // 'A' gives 1 and 'H' gives 8; other characters give values that the callers' range checks
    // reject.
    return static_cast<int>(static_cast<signed char>(c)) - 64;
}

}  // namespace

TPlateLayout::TPlateLayout(const std::string& code)
{
    if (code.size() < 15)
        throw std::invalid_argument(InvalidCode);

    // Fields sit at fixed offsets, for example "R08C12P01NA1SrWr": rows 8 at positions 1-2,
    // columns 12 at 4-5, wells per sample 1 at 7-8. The letters between the fields are not
    // checked.
    rows_ = ReadInt(code, 1, 2);
    columns_ = ReadInt(code, 4, 2);
    wells_per_sample_ = ReadInt(code, 7, 2);

    // Only the first three naming texts are matched; "INVALID" serves as the fallback in
    // GetNamingText.
    const std::string naming = code.substr(10, 2);
    naming_ = -1;
    for (int i = 0; i < 3; ++i) {
        if (naming == NamingTexts[i]) {
            naming_ = i;
            break;
        }
    }
    sample_order_ = ReadOrder(code[13]);
    // The well order lies at position 15, so a 15-character code passes the length check but gets
    // -1 here and is rejected as malformed.
    well_order_ = code.size() > 15 ? ReadOrder(code[15]) : -1;

    if (naming_ < 0 || sample_order_ < 0 || well_order_ < 0)
        throw std::invalid_argument(MalformedCode);
    // Only positive sizes make a plate; samples are counted by dividing by the
    // wells per sample.
    if (rows_ <= 0 || columns_ <= 0 || wells_per_sample_ <= 0)
        throw std::invalid_argument(MalformedCode);

    // Every sample's wells must lie on the plate: its first well plus the wells
    // per sample within rows x columns, and, with samples laid out column by
    // column, its group of columns within the plate's columns.
    const int wells = GetWellCount();
    // Take 8 rows, 12 columns, 2 wells per sample and column-wise samples: sample 9 gets row (8 %
    // 8) + 1 = 1 and column (8 / 8) * 2 + 1 = 3.
    for (int s = 1, n = GetSampleCount(); s <= n; ++s) {
        int row = 0;
        int column = 0;
        SamplePosition(s, row, column);
        if (row < 1 || row > rows_ || column < 1 || column > columns_)
            throw std::invalid_argument(MalformedCode);
        if (sample_order_ == ColumnWise && column + wells_per_sample_ - 1 > columns_)
            throw std::invalid_argument(MalformedCode);
        const int first = RowColumnToWell(row, column);
        // A sample's wells are consecutive well numbers, so its last well must not pass the
        // plate's well count.
        if (first < 1 || first + wells_per_sample_ - 1 > wells)
            throw std::invalid_argument(MalformedCode);
    }
}

std::string TPlateLayout::ToString() const
{
    // Each value is written back at the offset the constructor reads, padded to two digits, so 8
    // rows become "08".
    return "R" + TwoDigits(rows_) + "C" + TwoDigits(columns_) + "P" +
           TwoDigits(wells_per_sample_) + "N" + GetNamingText() + "S" +
           (sample_order_ != 0 ? "c" : "r") + "W" + (well_order_ != 0 ? "c" : "r");
}

std::string TPlateLayout::GetNamingText() const
{
    return NamingTexts[naming_ >= 0 && naming_ < 3 ? naming_ : 3];
}

int TPlateLayout::RowColumnToWell(int row, int column) const
{
    // There is no range check here because callers validate first. With 8 rows and 12 columns, row
    // 2, column 3 is well 15 row-wise and well 18 column-wise.
    if (well_order_ == RowWise)
        return (row - 1) * columns_ + column;
    return (column - 1) * rows_ + row;
}

void TPlateLayout::WellToRowColumn(int well, int& row, int& column) const
{
    if (well < 1 || well > GetWellCount())
        throw std::out_of_range("Invalid well");
    if (well_order_ == RowWise) {
        // This inverts RowColumnToWell: well 15 row-wise with 12 columns gives row 14 / 12 + 1 = 2
        // and column 15 - 12 = 3.
        row = (well - 1) / columns_ + 1;
        column = well - (row - 1) * columns_;
    } else {
        column = (well - 1) / rows_ + 1;
        row = well - (column - 1) * rows_;
    }
}

// Position of a sample's first well, for a sample number already checked.
void TPlateLayout::SamplePosition(int sample, int& row, int& column) const
{
    if (sample_order_ == RowWise) {
        WellToRowColumn((sample - 1) * wells_per_sample_ + 1, row, column);
    } else if (sample_order_ == ColumnWise) {
        // Column-wise samples fill down one group of wells_per_sample_ columns, then move on to
        // the next group.
        row = (sample - 1) % rows_ + 1;
        column = ((sample - 1) / rows_) * wells_per_sample_ + 1;
    } else {
        throw std::invalid_argument("Invalid sample layout");
    }
}

void TPlateLayout::SampleWells(int sample, int& row, int& column) const
{
    if (sample < 1 || sample > GetSampleCount())
        throw std::invalid_argument("Invalid sample no");
    SamplePosition(sample, row, column);
}

void TPlateLayout::FillSampleFirstWells() const
{
    const int n = GetSampleCount();
    // The table is built locally and swapped in, so if SampleWells throws, the cached table stays
    // empty and the next call retries.
    std::vector<int> first(n);
    for (int s = 1; s <= n; ++s) {
        int row = 0;
        int column = 0;
        SampleWells(s, row, column);
        first[s - 1] = RowColumnToWell(row, column);
    }
    sample_first_well_.swap(first);
}

int TPlateLayout::SampleFirstWell(int sample) const
{
    if (sample < 1 || sample > GetSampleCount())
        throw std::invalid_argument("Invalid sample!");
    if (sample_first_well_.empty())
        FillSampleFirstWells();
    return sample_first_well_[sample - 1];
}

int TPlateLayout::SampleLastWell(int sample) const
{
    if (sample < 1 || sample > GetSampleCount())
        return -1;
    return SampleFirstWell(sample) + wells_per_sample_ - 1;
}

int TPlateLayout::WellToSample(int well) const
{
    const int wells = GetWellCount();
    if (well < 1 || well > wells)
        throw std::invalid_argument("Invalid well");
    if (well_to_sample_.empty()) {
        // Wells that belong to no sample keep 0, which WellToSample then returns for them.
        std::vector<int> samples(wells, 0);
        for (int s = 1, n = GetSampleCount(); s <= n; ++s) {
            const int last = SampleLastWell(s);
            for (int w = SampleFirstWell(s); w <= last; ++w)
                samples[w - 1] = s;
        }
        well_to_sample_.swap(samples);
    }
    return well_to_sample_[well - 1];
}

int TPlateLayout::ParseWellName(const std::string& name) const
{
    // A well name needs a row part and a column part.
    if (name.size() < 2)
        return -1;
    int row = 0;
    int column = 0;
    switch (naming_) {
    case NamingA1:
        // "B7" gives row 2, column 7. Under 1A naming "7B" gives row 7, column 2; under AA naming
        // "BG" gives row 2, column 7, read from the first and last characters.
        row = LetterValue(name.front());
        column = ReadInt(name, 1, name.size() - 1);
        break;
    case Naming1A:
        column = LetterValue(name.back());
        row = ReadInt(name, 0, name.size() - 1);
        break;
    case NamingAA:
        row = LetterValue(name.front());
        column = LetterValue(name.back());
        break;
    default:
        return -1;
    }
    // Non-digits read as 0 and unusual letters give out-of-range values, so both end up here as
    // -1.
    if (row < 1 || row > rows_ || column < 1 || column > columns_)
        return -1;
    return RowColumnToWell(row, column);
}

std::string TPlateLayout::WellLabel(int n, bool numeric)
{
    // A numeric label is the plain decimal of n, with no range check.
    if (numeric)
        return Decimal(n);
    if (n < 1)
        return std::string();
    // No layout has more rows or columns than its code's two digits hold.
    if (n > 99)
        throw std::invalid_argument("invalid well label");
    // Well label 1 gives "A" and 3 gives "C".
    return std::string(1, static_cast<char>('A' + n - 1));
}

std::string TPlateLayout::RowLabel(int row) const
{
    if (row < 1 || row > rows_)
        throw std::invalid_argument("invalid row");
    // Rows are numbered only under 1A naming and columns only under A1; otherwise the label is the
    // letter at that position, so row 3 is "C".
    if (naming_ == Naming1A)
        return Decimal(row);
    return std::string(1, static_cast<char>(row + 64));
}

std::string TPlateLayout::ColumnLabel(int column) const
{
    if (column < 1 || column > columns_)
        throw std::invalid_argument("invalid column");
    if (naming_ == NamingA1)
        return Decimal(column);
    return std::string(1, static_cast<char>(column + 64));
}

int TPlateLayout::GetQuadrant(int well) const
{
    int row = 0;
    int column = 0;
    WellToRowColumn(well, row, column);
    // The halves are rounded down, so with 5 rows, row 3 falls in quadrant 2 or 3. Quadrants are
    // numbered 0 and 1 for the first half of the rows and 2 and 3 for the rest, left half first.
    // Invalid wells throw from WellToRowColumn.
    const int half_rows = rows_ / 2;
    const int half_columns = columns_ / 2;
    if (row <= half_rows)
        return column <= half_columns ? 0 : 1;
    return column <= half_columns ? 2 : 3;
}
