// Target proportions: the Staphylococcus and Mycoplasma Ct comparisons and
// the shares of the summed quantities.
#include <gtest/gtest.h>

#include <cwchar>
#include <locale>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/support/db_fixture.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"

namespace {

// Mx3005P with the kits Plenar-16 (species list: M. bovis), Mollicute-8
// (five species) and Plenar-12 (no Mycoplasma targets).
constexpr int Plenar16Instrument = 5;
constexpr int MolliculeInstrument = 15;
constexpr int Plenar12Instrument = 3;

// Target name paired with the Ct that SetCts gives it on the single sample of a fresh run.
typedef std::vector<std::pair<std::wstring, double>> TCts;

// Counts overlapping occurrences, because each search restarts one character past the last hit:
// Count(L"aaa", L"aa") finds positions 0 and 1 and returns 2.
int Count(const std::wstring& text, const std::wstring& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Every test starts from the standard database, so instrument numbers resolve to the kits named
// above the constants.
class ProportionsTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so the database is opened on a fixture the base class has
        // already prepared.
        DatabaseTest::SetUp();
        OpenStandardDatabase();
    }

    // The only sample of a new run on the standard instrument, with these Cts.
    TSample& SampleWith(int std_instr, const TCts& cts)
    {
        // Each call replaces the run held in run, so a test finishes with the returned sample
        // before asking for the next one.
        run = TestRun(TestInstrument(std_instr), {1});
        TSample& sample = *run->samples[0];
        SetCts(sample, cts);
        return sample;
    }

    // GetTargetByName is dereferenced unchecked, so the name must be a target of the sample's kit.
    static double Proportion(TSample& sample, const std::wstring& name)
    {
        return sample.GetTargetByName(name)->proportion;
    }
    // Reads the quantity through GetQuantity, so expected shares are built from the same values
    // CalculateProportions sums.
    static double Quantity(TSample& sample, const std::wstring& name)
    {
        return sample.GetTargetByName(name)->GetQuantity();
    }

    // Number of targets written back by the last calls.
    int Writes() const { return Count(Log(), L"\tTarget: "); }

    // Keeping the run as a member is what keeps the sample reference from SampleWith usable after
    // that method returns.
    PTRun run;
};

// One row of the Ct-comparison table: an instrument, the Cts to set, and the expected results of
// both comparisons.
struct CompareCase {
    const char* what;
    int std_instr;
    TCts cts;
    // Expected CompareStaphCts result: 0 when the pair does not apply, 1 when the Cts differ by no
    // more than 3 in either direction (25 and 28, or 31 and 28), and 2 beyond that (25 and 28.01).
    int staph;
    // Expected CompareMycoplasmaCts result on the same scale. On Mollicute-8, 30 against 25 gives
    // 1 and 30 against 24.99 gives 2; on Plenar-16 even exactly 4.6 apart gives 2.
    int mycoplasma;
    // Expected count of positive species targets written to the out parameter, including when the
    // genus is absent (two species give 2).
    int species_positives;
};

TEST_F(ProportionsTest, CtComparisons)
{
    const std::vector<CompareCase> cases = {
        {"single positive", Plenar16Instrument, {{L"Staph. aureus", 25.0}}, 0, 0, 0},
        {"staph exactly 3 apart", Plenar16Instrument,
         {{L"Staph. aureus", 25.0}, {L"Staphylococcus sp.", 28.0}}, 1, 0, 0},
        {"staph 3.01 apart", Plenar16Instrument,
         {{L"Staph. aureus", 25.0}, {L"Staphylococcus sp.", 28.01}}, 2, 0, 0},
        {"staph aureus earlier by 3", Plenar16Instrument,
         {{L"Staph. aureus", 31.0}, {L"Staphylococcus sp.", 28.0}}, 1, 0, 0},
        {"staph sp not positive", Plenar16Instrument,
         {{L"Staph. aureus", 25.0}, {L"E. coli", 25.0}, {L"Staphylococcus sp.", 39.0}}, 0, 0, 0},
        // The Plenar-16 window is 4.6 in single precision, just below 4.6.
        {"plenar-16 exactly 4.6 apart", Plenar16Instrument,
         {{L"Mycoplasma sp.", 30.0}, {L"M. bovis", 25.4}}, 0, 2, 1},
        {"plenar-16 a hair under 4.6", Plenar16Instrument,
         {{L"Mycoplasma sp.", 30.0}, {L"M. bovis", 25.40000005}}, 0, 2, 1},
        {"plenar-16 inside the window", Plenar16Instrument,
         {{L"Mycoplasma sp.", 30.0}, {L"M. bovis", 25.4000002}}, 0, 1, 1},
        {"mollicute exactly 5 apart", MolliculeInstrument,
         {{L"Mycoplasma sp.", 30.0}, {L"M. bovis", 25.0}}, 0, 1, 1},
        {"mollicute 5.01 apart", MolliculeInstrument,
         {{L"Mycoplasma sp.", 30.0}, {L"M. bovis", 24.99}}, 0, 2, 1},
        {"mollicute earliest species decides", MolliculeInstrument,
         {{L"Mycoplasma sp.", 30.0}, {L"M. bovis", 27.0}, {L"M. californicum", 24.0}}, 0, 2, 2},
        {"species without genus", MolliculeInstrument,
         {{L"M. bovis", 27.0}, {L"M. canadense", 24.0}}, 0, 0, 2},
        {"kit without species", Plenar12Instrument,
         {{L"Staph. aureus", 25.0}, {L"E. coli", 25.0}}, 0, 0, 0},
    };
    // SampleWith builds a new run for every row, so no Ct from an earlier row carries over.
    for (const CompareCase& c : cases) {
        TSample& sample = SampleWith(c.std_instr, c.cts);
        EXPECT_EQ(sample.CompareStaphCts(), c.staph) << c.what;
        // Seeded with -5 so the check below fails unless the method writes the count even when it
        // returns 0.
        int positives = -5;
        EXPECT_EQ(sample.CompareMycoplasmaCts(positives), c.mycoplasma) << c.what;
        EXPECT_EQ(positives, c.species_positives) << c.what;
    }
}

TEST_F(ProportionsTest, ComparisonWithATargetTheKitLacksDoesNotApply)
{
    TSample& sample = SampleWith(Plenar12Instrument, {{L"Staph. aureus", 25.0}, {L"E. coli", 25.0}});
    // M. bovis is not in the Plenar-12 kit, so the comparison does not apply and gives 0 despite
    // the positive Staph. aureus.
    EXPECT_EQ(sample.CompareTargetCts(L"Staph. aureus", L"M. bovis", 3.0, 3.0), 0);
    // Equal Cts with both limits 0 count as close, so the window bounds are inclusive.
    EXPECT_EQ(sample.CompareTargetCts(L"Staph. aureus", L"E. coli", 0.0, 0.0), 1);
    // With a first limit of -0.5 the same equal Cts count as apart.
    EXPECT_EQ(sample.CompareTargetCts(L"Staph. aureus", L"E. coli", -0.5, 3.0), 2);
    // A kit without Mycoplasma species yields an empty list, which is why "kit without species"
    // expects 0 positives.
    EXPECT_TRUE(sample.GetMycoplasmaSpeciesTargets().empty());
}

TEST_F(ProportionsTest, SpeciesTargetsInKitListOrder)
{
    TSample& sample = SampleWith(MolliculeInstrument, {});
    const std::vector<TTarget*>& species = sample.GetMycoplasmaSpeciesTargets();
    std::vector<std::wstring> names;
    for (const TTarget* target : species) names.push_back(target->GetStdTarget().name);
    // The order follows the kit's species list, not the alphabet.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"M. bovis", L"M. canadense", L"M. alkalescens",
                                                L"M. californicum", L"M. bovigenitalium"}));
    // The same vector object comes back on each call, so the reference taken above stays the one
    // the sample holds.
    EXPECT_EQ(&sample.GetMycoplasmaSpeciesTargets(), &species);
}

TEST_F(ProportionsTest, FewerThanTwoPositivesGiveNoProportion)
{
    for (const TCts& cts : {TCts{{L"E. coli", 25.0}},
                            TCts{{L"E. coli", 25.0}, {L"Beta-lactamase gene", 25.0}}}) {
        TSample& sample = SampleWith(Plenar16Instrument, cts);
        ClearLog();
        sample.CalculateProportions();
        for (const PTTarget& target : sample.targets) EXPECT_EQ(target->proportion, 0.0);
        EXPECT_EQ(Writes(), 0);  // nothing was non-zero before
    }
    // Checked after the loop, so this finds the line from the second case, the last log kept since
    // ClearLog.
    EXPECT_NE(Log().find(L"\t Sample contains BlaZ, reducing # positives. Current positives = 1\n"),
              std::wstring::npos);

    // An earlier proportion is cleared and written back.
    TSample& sample = SampleWith(Plenar16Instrument, {{L"E. coli", 25.0}});
    // Planting a non-zero proportion forces a write-back, unlike the cases above.
    sample.GetTargetByName(L"E. coli")->proportion = 40.0;
    ClearLog();
    sample.CalculateProportions();
    EXPECT_EQ(Proportion(sample, L"E. coli"), 0.0);
    // Once a write-back happens, every target of the sample is written, not only the one that
    // changed.
    EXPECT_EQ(Writes(), static_cast<int>(sample.targets.size()));
}

TEST_F(ProportionsTest, StaphPairAlone)
{
    TSample& close = SampleWith(Plenar16Instrument,
                                {{L"Staph. aureus", 25.0}, {L"Staphylococcus sp.", 28.0}});
    ClearLog();
    // 25 and 28 are exactly 3 apart, which CtComparisons shows counts as close.
    close.CalculateProportions();
    for (const PTTarget& target : close.targets) EXPECT_EQ(target->proportion, 0.0);
    EXPECT_NE(Log().find(L"\t Staph aureus and Staph sp CTs are close. Not calculating proportions\n"),
              std::wstring::npos);

    TSample& apart = SampleWith(Plenar16Instrument,
                                {{L"Staph. aureus", 25.0}, {L"Staphylococcus sp.", 28.01}});
    // 28.01 is just outside the Staph window, so proportions are calculated.
    apart.CalculateProportions();
    // 99.9 held in single precision.
    EXPECT_EQ(Proportion(apart, L"Staphylococcus sp."), static_cast<double>(99.9f));
    // Confirms the stored value went through single precision rather than being computed in
    // double.
    EXPECT_NE(Proportion(apart, L"Staphylococcus sp."), 99.9);
    EXPECT_EQ(Proportion(apart, L"Staph. aureus"), 0.0);
}

TEST_F(ProportionsTest, StaphWithAThirdPositive)
{
    // Within 3 cycles: Staphylococcus sp. leaves the total and gets nothing.
    TSample& close = SampleWith(Plenar16Instrument, {{L"Staph. aureus", 25.0},
                                                     {L"Staphylococcus sp.", 27.0},
                                                     {L"E. coli", 26.0},
                                                     {L"Beta-lactamase gene", 25.0},
                                                     {L"IAC1", 25.0}});
    // 25 and 27 are within 3, so Staphylococcus sp. is dropped and only Staph. aureus and E. coli
    // make up the total.
    close.CalculateProportions();
    const double aureus = Quantity(close, L"Staph. aureus");
    const double coli = Quantity(close, L"E. coli");
    EXPECT_EQ(Proportion(close, L"Staphylococcus sp."), 0.0);
    EXPECT_DOUBLE_EQ(Proportion(close, L"Staph. aureus"), aureus * 100 / (aureus + coli));
    EXPECT_DOUBLE_EQ(Proportion(close, L"Staph. aureus") + Proportion(close, L"E. coli"), 100.0);
    // Positive, but the beta-lactamase gene and IAC1 never receive a share.
    EXPECT_EQ(Proportion(close, L"Beta-lactamase gene"), 0.0);
    EXPECT_EQ(Proportion(close, L"IAC1"), 0.0);

    // Apart: Staph. aureus leaves the total but still gets a share of it.
    TSample& apart = SampleWith(Plenar16Instrument, {{L"Staph. aureus", 25.0},
                                                     {L"Staphylococcus sp.", 30.0},
                                                     {L"E. coli", 26.0}});
    ClearLog();
    // 25 and 30 are 5 apart, so Staph. aureus is dropped from the total instead.
    apart.CalculateProportions();
    const double total = Quantity(apart, L"Staphylococcus sp.") + Quantity(apart, L"E. coli");
    for (const wchar_t* name : {L"Staph. aureus", L"Staphylococcus sp.", L"E. coli"})
        EXPECT_DOUBLE_EQ(Proportion(apart, name), Quantity(apart, name) * 100 / total) << name;
    // Its share exceeds 100 because its quantity, at the earliest Ct, is larger than the total it
    // was left out of.
    EXPECT_GT(Proportion(apart, L"Staph. aureus"), 100.0);
    // The removed quantity is logged as a whole number, matched here by truncating it through long
    // long.
    EXPECT_NE(Log().find(L"\t Sample contains bot S.aureus and staph sp, Removing S.aureus quantity =" +
                         std::to_wstring(static_cast<long long>(Quantity(apart, L"Staph. aureus"))) +
                         L"\n"),
              std::wstring::npos);
}

TEST_F(ProportionsTest, MycoplasmaGenusAndSpecies)
{
    // Only the genus and one species, apart, the genus smaller: 0 and an error
    // line.
    TSample& smaller = SampleWith(Plenar16Instrument, {{L"Mycoplasma sp.", 33.0}, {L"M. bovis", 25.0}});
    ClearLog();
    // 33 and 25 are 8 apart, beyond the 4.6 Plenar-16 window, and the genus quantity is smaller
    // than the species', so the difference is negative.
    smaller.CalculateProportions();
    EXPECT_EQ(Proportion(smaller, L"Mycoplasma sp."), 0.0);
    EXPECT_EQ(Proportion(smaller, L"M. bovis"), 0.0);
    const std::wstring log = Log();
    // The four log lines must appear consecutively and in this order.
    EXPECT_NE(log.find(L"\t Only Mycoplasma targets and m.sp are present. Using special calculation \n"
                       L"\t Only Mycoplasma.sp and 1 of M.* targets  are positive. CT is out of range. "
                       L"Using special algoritm\n"
                       L"ERROR: mycoplasma.sp quantity is LESS than 0. Ignoring... \n"
                       L"\t Mycoplasma sp proportion is 0\n"),
              std::wstring::npos);

    // The genus and two species, the earliest outside the window: only the
    // genus gets a share, of its own quantity less the species'.
    TSample& outside = SampleWith(MolliculeInstrument, {{L"Mycoplasma sp.", 25.0},
                                                        {L"M. bovis", 31.0},
                                                        {L"M. canadense", 32.0}});
    // 25 against the earliest species at 31 is 6 apart, outside the Mollicute-8 window of 5.
    outside.CalculateProportions();
    const double genus = Quantity(outside, L"Mycoplasma sp.");
    EXPECT_DOUBLE_EQ(Proportion(outside, L"Mycoplasma sp."),
                     100 * (genus - Quantity(outside, L"M. bovis") - Quantity(outside, L"M. canadense")) /
                         genus);
    EXPECT_EQ(Proportion(outside, L"M. bovis"), 0.0);
    EXPECT_EQ(Proportion(outside, L"M. canadense"), 0.0);

    // Inside the window: the genus leaves the total, the species share 100.
    TSample& inside = SampleWith(MolliculeInstrument, {{L"Mycoplasma sp.", 25.0},
                                                       {L"M. bovis", 28.0},
                                                       {L"M. canadense", 29.0}});
    // 25 against 28 is 3 apart, inside the window, so the genus leaves the total.
    inside.CalculateProportions();
    EXPECT_EQ(Proportion(inside, L"Mycoplasma sp."), 0.0);
    EXPECT_GT(Proportion(inside, L"M. bovis"), 0.0);
    EXPECT_DOUBLE_EQ(Proportion(inside, L"M. bovis") + Proportion(inside, L"M. canadense"), 100.0);

    // The genus and one species inside the window: nothing.
    TSample& pair = SampleWith(MolliculeInstrument, {{L"Mycoplasma sp.", 25.0}, {L"M. bovis", 28.0}});
    ClearLog();
    // With one species inside the window there is nothing to apportion, and every target stays 0.
    pair.CalculateProportions();
    for (const PTTarget& target : pair.targets) EXPECT_EQ(target->proportion, 0.0);
    EXPECT_NE(Log().find(L"\t Only Mycoplasma.sp and 1 of M.* targets  are positive. CT is in range. "
                         L"NOT calculating proportions\n"),
              std::wstring::npos);
}

TEST_F(ProportionsTest, RepeatedCalculationWritesAgain)
{
    // Two positives in different groups, so the plain share of the summed quantities applies.
    TSample& sample = SampleWith(Plenar16Instrument, {{L"E. coli", 25.0}, {L"C. bovis", 30.0}});
    ClearLog();
    sample.CalculateProportions();
    const double first = Proportion(sample, L"E. coli");
    EXPECT_GT(first, 50.0);
    const int targets = static_cast<int>(sample.targets.size());
    EXPECT_EQ(Writes(), targets);
    // No ClearLog between the calls, so Writes counts both rounds together.
    sample.CalculateProportions();
    EXPECT_EQ(Proportion(sample, L"E. coli"), first);
    // Unchanged values are still written back, giving twice the target count.
    EXPECT_EQ(Writes(), 2 * targets);
}

TEST_F(ProportionsTest, LogNumbersAreClassicWhateverTheLocale)
{
    TSample& sample = SampleWith(Plenar16Instrument, {{L"E. coli", 25.0}, {L"C. bovis", 30.5}});
    const long double total = static_cast<long double>(Quantity(sample, L"E. coli")) +
                              Quantity(sample, L"C. bovis");
    std::locale decimal_comma;
    try {
        decimal_comma = std::locale("de_DE.UTF-8");
    } catch (const std::runtime_error&) {
        // GTEST_SKIP leaves the test body here, so nothing below runs without the locale.
        GTEST_SKIP() << "the de_DE.UTF-8 test locale is not available";
    }
    ClearLog();
    // The global locale is switched only around the calculation, so any locale-dependent
    // formatting in it would show commas.
    std::locale previous = std::locale::global(decimal_comma);
    sample.CalculateProportions();
    // Restored before swprintf, so the expected text is formatted in the previous locale with a
    // decimal point.
    std::locale::global(previous);

    wchar_t expected[64];
    // The total is the long double sum of both quantities, printed with %Le to match the log's
    // scientific format; 64 wide characters hold that output.
    std::swprintf(expected, 64, L"%Le \n", total);
    EXPECT_NE(Log().find(L"\t Calculating proportions. Total quantity =" + std::wstring(expected)),
              std::wstring::npos)
        << Log();
    // Any digit-comma-digit anywhere in the log means some number was formatted in the German
    // locale.
    EXPECT_FALSE(std::regex_search(Log(), std::wregex(L"[0-9],[0-9]"))) << Log();
}

}  // namespace
