/*
 * Tests TPlateLayout, which parses a fixed-format plate code, rejects bad codes and maps between
 * wells, samples, row and column labels, well names and quadrants. A code gives rows, columns,
 * wells per sample, naming, sample order and well order; the sample count is the rows times the
 * columns divided by the wells per sample, rounded down. Wells and samples are numbered from 1.
 * The tests check these mappings against each other: a sample's well range against WellToSample,
 * and WellToRowColumn with the labels against ParseWellName. They also pin the exact type and
 * message of every exception.
 */
#include "core/catalogue/plate_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Layout codes used in the shipped catalogue; each has wells per sample (1, 2 or 4) that divide
// the 12 columns, so every well belongs to some sample.
const char* const Shipped[] = {"R08C12P01NA1ScWr", "R08C12P02NA1ScWr", "R08C12P04NA1ScWr"};

// Runs `f` and expects an exception of type E with exactly `message`.
template <typename E, typename F>
void ExpectThrowWithMessage(F f, const std::string& message)
{
    // Catches E first, so a thrown std::invalid_argument fails a check that expects
    // std::out_of_range, and the reverse. Anything not derived from std::exception is not caught
    // here and leaves the test.
    try {
        f();
        // Reached only when f returns normally.
        ADD_FAILURE() << "no exception, expected \"" << message << "\"";
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong exception type: " << e.what();
    }
}

// Builds a name by turning the well into a 1-based row and column and joining the layout's row and
// column labels, so the result follows the layout's naming: well 19 of an 8x12 row-ordered plate
// is "B7", "2G" or "BG".
std::string WellName(const TPlateLayout& layout, int well)
{
    int row = 0;
    int column = 0;
    layout.WellToRowColumn(well, row, column);
    return layout.RowLabel(row) + layout.ColumnLabel(column);
}

}  // namespace

TEST(PlateLayout, ReadsLayoutCodes)
{
    struct Case {
        const char* code;
        // sample_order and well_order are 0 for the letter r and 1 for c; naming is 0 for A1, 1
        // for 1A and 2 for AA.
        int rows, columns, wells_per_sample, samples, sample_order, well_order, naming;
        const char* text;
    };
    // Sample counts use integer division: 96/5 = 19 and 8*9/4 = 18. ToString writes each number
    // back with two digits, so "R 8C+9P4x" comes back as "R08C09P04".
    const Case cases[] = {
        {"R08C12P04NA1ScWr", 8, 12, 4, 24, 1, 0, 0, "R08C12P04NA1ScWr"},
        {"R08C12P02NA1ScWr", 8, 12, 2, 48, 1, 0, 0, "R08C12P02NA1ScWr"},
        {"R08C12P01NA1SrWr", 8, 12, 1, 96, 0, 0, 0, "R08C12P01NA1SrWr"},
        {"R08C12P01NA1ScWc", 8, 12, 1, 96, 1, 1, 0, "R08C12P01NA1ScWc"},
        {"R08C12P01N1ASrWr", 8, 12, 1, 96, 0, 0, 1, "R08C12P01N1ASrWr"},
        {"R08C12P01NAASrWr", 8, 12, 1, 96, 0, 0, 2, "R08C12P01NAASrWr"},
        // Marker letters are not checked; characters after the well order are ignored.
        {"X08Y12Z04QA1ScWr", 8, 12, 4, 24, 1, 0, 0, "R08C12P04NA1ScWr"},
        {"R08C12P04NA1ScWr and more", 8, 12, 4, 24, 1, 0, 0, "R08C12P04NA1ScWr"},
        // Two-character numbers: leading blank, sign, digits up to a non-digit.
        {"R 8C+9P4xNA1SrWr", 8, 9, 4, 18, 0, 0, 0, "R08C09P04NA1SrWr"},
        // Wells per sample that do not divide the plate: the rest stays uncovered.
        {"R08C12P05NA1SrWr", 8, 12, 5, 19, 0, 0, 0, "R08C12P05NA1SrWr"},
        {"R08C12P03NA1ScWr", 8, 12, 3, 32, 1, 0, 0, "R08C12P03NA1ScWr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TPlateLayout layout(c.code);
        EXPECT_EQ(layout.GetRows(), c.rows);
        EXPECT_EQ(layout.GetColumns(), c.columns);
        EXPECT_EQ(layout.GetWellsPerSample(), c.wells_per_sample);
        EXPECT_EQ(layout.GetSampleCount(), c.samples);
        EXPECT_EQ(layout.GetSampleOrder(), c.sample_order);
        EXPECT_EQ(layout.GetWellOrder(), c.well_order);
        EXPECT_EQ(layout.GetNaming(), c.naming);
        EXPECT_EQ(layout.ToString(), c.text);
    }
    // GetNamingText returns the two naming characters of the code unchanged.
    EXPECT_EQ(TPlateLayout("R08C12P01N1AScWr").GetNamingText(), "1A");
    EXPECT_EQ(TPlateLayout("R08C12P01NAAScWr").GetNamingText(), "AA");
    EXPECT_EQ(TPlateLayout("R08C12P01NA1ScWr").GetNamingText(), "A1");
}

TEST(PlateLayout, RefusesBadCodes)
{
    // The messages are compared character for character, including the "std::string" they contain.
    const std::string invalid = "Invalid plate layout std::string passed";
    const std::string malformed = "Malformed plate layout std::string passed";
    struct Case {
        const char* code;
        // Refers to one of the two strings above, which outlive the loop that reads it.
        const std::string& message;
    };
    // Codes shorter than 15 characters give the "Invalid" message; longer codes with a bad field
    // give the "Malformed" one.
    const Case cases[] = {
        {"", invalid},
        {"R08C12P04NA1Sc", invalid},     // 14 characters
        {"R08C12P04NA1ScW", malformed},  // 15 characters: no well order
        {"R08C12P04Na1ScWr", malformed},  // naming is case-sensitive
        {"R08C12P04NB1ScWr", malformed},
        {"R08C12P04NA1SCWr", malformed},  // orders are lower case only
        {"R08C12P04NA1ScWR", malformed},
        {"R08C12P04NA1SxWr", malformed},
        {"R08C12P-1NA1ScWr", malformed},
        // No plate without positive rows, columns and wells per sample.
        {"R08C12P00NA1ScWr", malformed},
        {"R08C12PxxNA1ScWr", malformed},
        {"R08C12P-2NA1SrWr", malformed},
        {"R00C12P01NA1SrWr", malformed},
        {"R08C00P01NA1SrWr", malformed},
        {"R-8C12P01NA1SrWr", malformed},
        // Samples laid out by columns whose column groups would pass the plate's edge.
        {"R08C12P05NA1ScWr", malformed},
        {"R08C12P08NA1ScWc", malformed},
        {"R02C03P02NA1ScWr", malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The layout is only built inside the lambda; the constructor must throw for the check to
        // pass.
        ExpectThrowWithMessage<std::invalid_argument>([&] { TPlateLayout layout(c.code); },
                                                      c.message);
    }
}

TEST(PlateLayout, SamplesOfFourWellsLaidOutByColumn)
{
    // Samples of four wells are laid out by column: samples 1-8 fill columns 1-4 row by row, 9-16
    // fill columns 5-8 and 17-24 fill columns 9-12. Wells are numbered by row, so a well is
    // (row-1)*12 + column: sample 24 is row 8 in columns 9-12, which gives wells 93-96.
    TPlateLayout layout("R08C12P04NA1ScWr");
    struct Case {
        int sample, first, last;
        const char* first_name;
        const char* last_name;
        int row, column;
    };
    const Case cases[] = {
        {1, 1, 4, "A1", "A4", 1, 1},     {2, 13, 16, "B1", "B4", 2, 1},
        {8, 85, 88, "H1", "H4", 8, 1},   {9, 5, 8, "A5", "A8", 1, 5},
        {17, 9, 12, "A9", "A12", 1, 9},  {24, 93, 96, "H9", "H12", 8, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        EXPECT_EQ(layout.SampleFirstWell(c.sample), c.first);
        EXPECT_EQ(layout.SampleLastWell(c.sample), c.last);
        EXPECT_EQ(WellName(layout, c.first), c.first_name);
        EXPECT_EQ(WellName(layout, c.last), c.last_name);
        int row = 0;
        int column = 0;
        layout.SampleWells(c.sample, row, column);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(column, c.column);
        // A sample's first and last wells map back to that sample.
        EXPECT_EQ(layout.WellToSample(c.first), c.sample);
        EXPECT_EQ(layout.WellToSample(c.last), c.sample);
    }
    // Well 14 is B2, which is inside sample 2's range B1-B4.
    EXPECT_EQ(layout.WellToSample(14), 2);
}

TEST(PlateLayout, EveryWellOfAShippedLayoutBelongsToExactlyOneSample)
{
    for (const char* code : Shipped) {
        SCOPED_TRACE(code);
        TPlateLayout layout(code);
        // Indexed by the 1-based well number; entry 0 stays unused.
        std::vector<int> covered(layout.GetWellCount() + 1, 0);
        for (int s = 1; s <= layout.GetSampleCount(); ++s) {
            // Takes each sample's wells as one contiguous run of well numbers.
            for (int w = layout.SampleFirstWell(s); w <= layout.SampleLastWell(s); ++w) {
                ++covered[w];
                EXPECT_EQ(layout.WellToSample(w), s) << "well " << w;
            }
        }
        // A count of 0 would mean a well that no sample covers; a count of 2 would mean two
        // samples that overlap.
        for (int w = 1; w <= layout.GetWellCount(); ++w)
            EXPECT_EQ(covered[w], 1) << "well " << w;
    }
}

TEST(PlateLayout, OtherSampleAndWellOrders)
{
    // Samples row by row: sample s is well s.
    TPlateLayout rows("R08C12P01NA1SrWr");
    for (int s = 1; s <= 96; ++s) {
        EXPECT_EQ(rows.SampleFirstWell(s), s);
        EXPECT_EQ(rows.WellToSample(s), s);
    }

    // Wells numbered down the columns.
    TPlateLayout columns("R08C12P01NA1ScWc");
    // Wells go down the columns: with 8 rows, well 9 is the first well of column 2.
    EXPECT_EQ(WellName(columns, 2), "B1");
    EXPECT_EQ(WellName(columns, 9), "A2");
    EXPECT_EQ(WellName(columns, 96), "H12");
    EXPECT_EQ(columns.SampleFirstWell(2), 2);
    EXPECT_EQ(columns.SampleFirstWell(9), 9);
    // ParseWellName uses the same well order, so it returns the well numbers that WellName
    // produced above.
    EXPECT_EQ(columns.ParseWellName("B1"), 2);
    EXPECT_EQ(columns.ParseWellName("A2"), 9);

    // Five wells per sample: the last well is covered by no sample.
    TPlateLayout fives("R08C12P05NA1SrWr");
    // 96/5 = 19 samples; sample 19 covers wells 91-95, and well 96 is left without a sample.
    EXPECT_EQ(fives.SampleFirstWell(19), 91);
    EXPECT_EQ(fives.SampleLastWell(19), 95);
    EXPECT_EQ(fives.WellToSample(95), 19);
    // WellToSample reports an uncovered well as 0 and does not throw.
    EXPECT_EQ(fives.WellToSample(96), 0);

    // Three wells per sample laid out by column stay within their column groups.
    TPlateLayout threes("R08C12P03NA1ScWr");
    // 12 columns make 4 groups of 3, so the 32 samples fill 8 rows of 4 groups; sample 32 is the
    // last group of row H, which is H10-H12.
    EXPECT_EQ(WellName(threes, threes.SampleFirstWell(32)), "H10");
    EXPECT_EQ(WellName(threes, threes.SampleLastWell(32)), "H12");
}

TEST(PlateLayout, OutOfRangeWellsAndSamples)
{
    TPlateLayout layout("R08C12P04NA1ScWr");
    int row = 0;
    int column = 0;
    // 97 is one past the 96 wells of an 8x12 plate.
    for (int well : {0, -1, 97}) {
        SCOPED_TRACE(well);
        ExpectThrowWithMessage<std::out_of_range>(
            [&] { layout.WellToRowColumn(well, row, column); }, "Invalid well");
        ExpectThrowWithMessage<std::out_of_range>([&] { layout.GetQuadrant(well); },
                                                  "Invalid well");
        // This look-up raises std::invalid_argument with the same message that the two look-ups
        // above raise as std::out_of_range.
        ExpectThrowWithMessage<std::invalid_argument>([&] { layout.WellToSample(well); },
                                                      "Invalid well");
    }
    // 25 is one past the 24 samples of this layout.
    for (int sample : {0, -1, 25}) {
        SCOPED_TRACE(sample);
        ExpectThrowWithMessage<std::invalid_argument>(
            [&] { layout.SampleWells(sample, row, column); }, "Invalid sample no");
        ExpectThrowWithMessage<std::invalid_argument>(
            [&] { layout.SampleFirstWell(sample); }, "Invalid sample!");
        // SampleLastWell returns -1 for a sample outside the plate and does not throw.
        EXPECT_EQ(layout.SampleLastWell(sample), -1);
    }
}

TEST(PlateLayout, ParsesWellNames)
{
    struct Case {
        const char* code;
        std::string name;
        int well;
    };
    // In A1 naming the row letter comes first and is matched in upper case only, and the column
    // number must lie between 1 and the column count. In 1A naming the order is reversed, and in
    // AA naming both row and column are letters. Each parse gives the row-major well number, and
    // -1 for any name it cannot read.
    const Case cases[] = {
        {"R08C12P01NA1SrWr", "B7", 19},
        {"R08C12P01NA1SrWr", "B07", 19},
        {"R08C12P01NA1SrWr", "A1", 1},
        {"R08C12P01NA1SrWr", "H12", 96},
        {"R08C12P01NA1SrWr", "B 7", 19},   // blanks before the number are skipped
        {"R08C12P01NA1SrWr", "B+7", 19},
        {"R08C12P01NA1SrWr", "B7x", 19},   // the number ends at the first non-digit
        {"R08C12P01NA1SrWr", "b7", -1},
        {"R08C12P01NA1SrWr", "B13", -1},
        {"R08C12P01NA1SrWr", "I1", -1},
        {"R08C12P01NA1SrWr", "A0", -1},
        {"R08C12P01NA1SrWr", "B-7", -1},
        {"R08C12P01NA1SrWr", "Bx", -1},
        {"R08C12P01NA1SrWr", "B99999999999999999999", -1},
        {"R08C12P01NA1SrWr", "\xC1" "1", -1},  // a byte above 127 is no row letter
        {"R08C12P01NA1SrWr", "", -1},
        {"R08C12P01NA1SrWr", "A", -1},
        {"R08C12P01NA1SrWr", "B", -1},
        {"R08C12P01N1ASrWr", "2G", 19},
        {"R08C12P01N1ASrWr", "02G", 19},
        {"R08C12P01N1ASrWr", "8L", 96},
        {"R08C12P01N1ASrWr", "2g", -1},
        {"R08C12P01N1ASrWr", "9A", -1},
        {"R08C12P01N1ASrWr", "G", -1},
        {"R08C12P01N1ASrWr", "", -1},
        {"R08C12P01NAASrWr", "BG", 19},
        {"R08C12P01NAASrWr", "HL", 96},
        {"R08C12P01NAASrWr", "BM", -1},
        {"R08C12P01NAASrWr", "B", -1},
        {"R08C12P01NAASrWr", "", -1},
    };
    // Each case builds its own layout from the code it names.
    for (const Case& c : cases) {
        TPlateLayout layout(c.code);
        EXPECT_EQ(layout.ParseWellName(c.name), c.well) << c.code << " \"" << c.name << "\"";
    }
}

TEST(PlateLayout, WellNamesReadBackInEveryNaming)
{
    // Covers all three namings, plus an odd 3x5 plate with wells numbered down the columns.
    for (const char* code : {"R08C12P01NA1SrWr", "R08C12P01N1ASrWr", "R08C12P01NAASrWr",
                             "R08C12P01NA1ScWc", "R03C05P01NAAScWc"}) {
        TPlateLayout layout(code);
        for (int w = 1; w <= layout.GetWellCount(); ++w)
            EXPECT_EQ(layout.ParseWellName(WellName(layout, w)), w) << code << " well " << w;
    }
}

TEST(PlateLayout, Labels)
{
    TPlateLayout a1("R08C12P01NA1SrWr");
    TPlateLayout n1a("R08C12P01N1ASrWr");
    TPlateLayout aa("R08C12P01NAASrWr");
    EXPECT_EQ(a1.RowLabel(1), "A");
    EXPECT_EQ(a1.RowLabel(8), "H");
    EXPECT_EQ(a1.ColumnLabel(12), "12");
    EXPECT_EQ(n1a.RowLabel(2), "2");
    EXPECT_EQ(n1a.ColumnLabel(7), "G");
    EXPECT_EQ(aa.RowLabel(2), "B");
    EXPECT_EQ(aa.ColumnLabel(12), "L");
    EXPECT_EQ(WellName(a1, 19), "B7");
    EXPECT_EQ(WellName(n1a, 19), "2G");
    EXPECT_EQ(WellName(aa, 19), "BG");

    // Out-of-range rows and columns throw the same way in every naming.
    for (const TPlateLayout* layout : {&a1, &n1a, &aa}) {
        for (int row : {0, 9})
            ExpectThrowWithMessage<std::invalid_argument>([&] { layout->RowLabel(row); },
                                                          "invalid row");
        for (int column : {0, 13})
            ExpectThrowWithMessage<std::invalid_argument>(
                [&] { layout->ColumnLabel(column); }, "invalid column");
    }

    // WellLabel turns a 1-based number into a letter ('A' for 1) or into its decimal text when the
    // second argument is true.
    EXPECT_EQ(TPlateLayout::WellLabel(1, false), "A");
    EXPECT_EQ(TPlateLayout::WellLabel(12, false), "L");
    EXPECT_EQ(TPlateLayout::WellLabel(12, true), "12");
    // Zero and negative numbers give an empty label rather than an error.
    EXPECT_EQ(TPlateLayout::WellLabel(0, false), "");
    EXPECT_EQ(TPlateLayout::WellLabel(-3, false), "");
    // A letter stands for a row or column of some layout, at most 99.
    EXPECT_EQ(TPlateLayout::WellLabel(99, false), std::string(1, static_cast<char>('A' + 98)));
    // From 100 up, the letter form throws; the decimal form takes any int, as the INT_MAX case
    // below shows.
    for (int n : {100, INT_MAX})
        ExpectThrowWithMessage<std::invalid_argument>([&] { TPlateLayout::WellLabel(n, false); },
                                                      "invalid well label");
    EXPECT_EQ(TPlateLayout::WellLabel(INT_MAX, true), "2147483647");
}

TEST(PlateLayout, Quadrants)
{
    TPlateLayout plate("R08C12P01NA1ScWr");
    struct Case {
        const char* name;
        int quadrant;
    };
    // The 8x12 plate splits after row D and after column 6: quadrants 0 and 1 are the top half,
    // left and right, and 2 and 3 are the bottom half.
    const Case cases[] = {{"A1", 0}, {"A7", 1}, {"E1", 2}, {"H12", 3}, {"D6", 0},
                          {"E7", 3}, {"D7", 1}, {"E6", 2}, {"A12", 1}, {"H1", 2}};
    for (const Case& c : cases)
        EXPECT_EQ(plate.GetQuadrant(plate.ParseWellName(c.name)), c.quadrant) << c.name;

    // Odd sizes: the halves round down, so the middle row and column go to the far side.
    TPlateLayout odd("R03C05P01NA1SrWr");
    // Halves of 3 rows and 5 columns are 1 and 2, so A2 is still quadrant 0, column 3 already
    // counts as right, and row B already counts as bottom.
    EXPECT_EQ(odd.GetQuadrant(odd.ParseWellName("A2")), 0);
    EXPECT_EQ(odd.GetQuadrant(odd.ParseWellName("A3")), 1);
    EXPECT_EQ(odd.GetQuadrant(odd.ParseWellName("B2")), 2);
    EXPECT_EQ(odd.GetQuadrant(odd.ParseWellName("C5")), 3);
}
