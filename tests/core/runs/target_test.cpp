/*
 * Tests how a PCR target is calculated: the Ct search over its curve with the false-positive rule,
 * a value read back at a cycle, quantity, level, proportion and result texts, and marks of
 * contamination against the run's PCR negative and extraction negative controls. The tests also
 * cover saving a target to a database file and loading its values back. TargetTest gives each test
 * a fresh log file, read back through LogText, so that tests can assert what was logged.
 * TargetLevelTest adds a standard curve and a control's Ct limits, TargetRunTest a run of two
 * samples plus a blank from another run, and TargetDatabaseTest an opened standard database with
 * stored TARGET rows. Ct and threshold are -2.0 before calculation; Ct is -1.0 when a calculation
 * finds no Ct.
 */
#include "core/runs/target.h"

#include <gtest/gtest.h>
#include <soci/soci.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/catalogue/std_instrument.h"
#include "core/catalogue/std_target.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "test_support.h"
#include "core/base/config_registry_reader.h"

namespace {

// Decodes a UTF-16LE log file (byte-order mark first) into wide text.
std::wstring ReadUtf16LeFile(const std::string& path)
{
    // The whole file is read as raw bytes, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring text;
    std::size_t start = 0;
    // The byte-order mark is skipped only when it is present, so text without one is decoded from
    // its first byte.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        start = 2;
    // Each pair of bytes, low byte first, becomes one wchar_t. An odd last byte is dropped, and
    // surrogate pairs are not joined.
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
        unsigned unit = static_cast<unsigned char>(bytes[i]) |
                        (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8);
        text += static_cast<wchar_t>(unit);
    }
    return text;
}

// Only the id and the name are set; slope, intercept and level limits keep their defaults until a
// test sets them.
PTStdTarget MakeStdTarget(int id, const std::wstring& name)
{
    auto std_target = std::make_shared<TStdTarget>();
    std_target->id = id;
    std_target->SetName(name);
    return std_target;
}

// Ramp(1, 40) gives forty values, 1 to 40; value k stands at cycle k, since index i is cycle i +
// 1.
std::vector<double> Ramp(int from, int to)
{
    std::vector<double> values;
    for (int v = from; v <= to; ++v) values.push_back(v);
    return values;
}

// Flat background, a steep rise and a plateau: crosses 0.6 at cycle 22.5.
std::vector<double> AmplificationCurve()
{
    // Index i holds cycle i + 1. Indexes 21 and 22 (cycles 22 and 23) hold 0.4 and 0.8, so 0.6 is
    // crossed halfway, at cycle 22.5.
    std::vector<double> values(40, 0.1);
    const double rise[] = {0.2, 0.4, 0.8, 1.6, 2.4, 3.0, 3.2};
    for (int k = 0; k < 7; ++k) values[20 + k] = rise[k];
    for (int k = 27; k < 40; ++k) values[k] = 3.3;
    return values;
}

// Log destination in a fresh folder; every singleton released afterwards.
class TargetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "sorbeltarget.XXXXXX").string();
        // mkdtemp replaces XXXXXX in place and creates the folder; the assertion stops SetUp when
        // it fails.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        log_path = (folder / "test.log").string();
        // The narrow path is widened character by character for the log.
        TXLog::Instance()->SetDestination(std::wstring(log_path.begin(), log_path.end()));
    }
    void TearDown() override
    {
        // The log singleton is released before the folder is removed, so its file is closed first.
        // Errors from remove_all are collected in `ec` rather than thrown.
        TXLog::Release();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // Everything logged after the opening line; closes the log.
    std::wstring LogText()
    {
        // Releasing the log first makes the file hold everything logged so far.
        TXLog::Release();
        std::wstring text = ReadUtf16LeFile(log_path);
        const std::wstring opening = L"Logging started\n";
        // The opening line is stripped only when the text starts with it.
        if (text.compare(0, opening.size(), opening) == 0) text.erase(0, opening.size());
        return text;
    }

    PTTarget MakeTarget(const PTStdTarget& std_target, TSample* sample = nullptr)
    {
        // The mapping refers back to `std_target` under the same id. With no sample given, the
        // target belongs to none, which the Ct search tests do not need.
        auto mapping = std::make_shared<TStdInstrumentTarget>(std_target->id, 1, L"FAM", 0.0,
                                                              std_target);
        return std::make_shared<TTarget>(sample, mapping);
    }

    std::filesystem::path folder;
    std::string log_path;
};

// ---------------------------------------------------------------------------

TEST_F(TargetTest, NewTargetIsUncalculated)
{
    PTTarget target = MakeTarget(MakeStdTarget(1, L"Staph. aureus"));
    EXPECT_TRUE(target->flags.none());
    // -2.0 marks a Ct or threshold that has not been calculated yet.
    EXPECT_EQ(target->ct, -2.0);
    EXPECT_EQ(target->proportion, 0.0);
    EXPECT_EQ(target->threshold, -2.0);
    EXPECT_TRUE(target->values.empty());
    EXPECT_EQ(target->sample, nullptr);
}

// `iac` gives the target the control name IAC1, whose Ct the false-positive rule leaves alone.
// `zeroed` says whether the rule wiped the values.
struct CtCase {
    const char* what;
    std::vector<double> values;
    double threshold;
    bool iac;
    double expected_ct;
    bool zeroed;
};

TEST_F(TargetTest, CtSearch)
{
    // Forty values of 5.0 with only the first at 1.0.
    std::vector<double> only_first_below = std::vector<double>(40, 5.0);
    only_first_below[0] = 1.0;

    // A curve that never reaches the threshold answers -1.0. One that crosses at or before cycle
    // 2.0, or starts at or above the threshold, answers 1.0. Ramp(1, 40) at 20.5 crosses at 20.5,
    // but r = 20.5 * (40 - 20.5) / (40 - 20.5) = 20.5 exceeds 4.573, so it becomes a false
    // positive. The steep curve has r = 0.6 * 17.5 / 2.7, about 3.9, and keeps Ct 22.5.
    const std::vector<CtCase> cases = {
        {"last value below threshold", Ramp(1, 40), 40.5, false, -1.0, false},
        {"only the first value below", only_first_below, 4.0, false, 1.0, false},
        {"whole curve at the threshold", std::vector<double>(40, 4.0), 4.0, false, 1.0, false},
        {"whole curve above the threshold", Ramp(10, 49), 2.0, false, 1.0, false},
        {"two values, both above", {3.0, 4.0}, 1.0, false, 1.0, false},
        {"slow ramp is a false positive", Ramp(1, 40), 20.5, false, -1.0, true},
        {"slow ramp of a control is kept", Ramp(1, 40), 20.5, true, 20.5, false},
        {"last value equal to the threshold", Ramp(1, 40), 40.0, false, 40.0, false},
        {"steep amplification", AmplificationCurve(), 0.6, false, 22.5, false},
    };
    for (const CtCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh target per case, so values zeroed by one case do not carry into the next.
        PTTarget target = MakeTarget(MakeStdTarget(1, c.iac ? L"IAC1" : L"Staph. aureus"));
        target->values = c.values;
        // EXPECT_NEAR allows for the rounding of the interpolated crossing.
        EXPECT_NEAR(target->CalculateCT(c.threshold), c.expected_ct, 1e-9);
        if (c.zeroed)
            EXPECT_EQ(target->values, std::vector<double>(c.values.size(), 0.0));
        else
            EXPECT_EQ(target->values, c.values);
    }
    // Only the slow ramp of Staph. aureus is logged; the same curve of the control IAC1 is not.
    EXPECT_EQ(LogText(), L"\t\tTarget Staph. aureus MARKED FALSE POSITIVE\n");
}

TEST_F(TargetTest, CtSearchNeedsTwoValues)
{
    PTTarget target = MakeTarget(MakeStdTarget(1, L"Staph. aureus"));
    // Both an empty curve and a single value throw before any search takes place.
    for (const std::vector<double>& values : {std::vector<double>{}, std::vector<double>{5.0}}) {
        target->values = values;
        try {
            target->CalculateCT(1.0);
            ADD_FAILURE() << "no error for " << values.size() << " values";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Target has no values to calculate CT");
        }
    }
}

TEST_F(TargetTest, FalsePositiveRuleBoundary)
{
    // Crossing of 10.0 between cycle 20 (value 0) and cycle 21 (value 20): Ct 20.5, and
    // r = 10 * (40 - 20.5) / (last - 10) lies just above 4.573 for a last value of 52.63
    // (4.5743) and just below it for 52.65 (4.5721).
    const std::vector<std::pair<double, double>> cases = {{52.63, -1.0}, {52.65, 20.5}};
    for (const auto& [last, expected] : cases) {
        PTTarget target = MakeTarget(MakeStdTarget(1, L"E. coli"));
        target->values = std::vector<double>(40, 0.0);
        // values[20] is cycle 21, so the crossing of 10.0 lies halfway between cycle 20 (value 0)
        // and cycle 21 (value 20).
        target->values[20] = 20.0;
        for (int k = 21; k < 40; ++k) target->values[k] = last;
        // The curve that ends at 52.63 is rejected and answers -1.0; the one that ends at 52.65
        // keeps Ct 20.5.
        EXPECT_DOUBLE_EQ(target->CalculateCT(10.0), expected) << last;
    }
    // Only the rejected curve is logged.
    EXPECT_EQ(LogText(), L"\t\tTarget E. coli MARKED FALSE POSITIVE\n");
}

TEST_F(TargetTest, ValueAtCycle)
{
    PTTarget target = MakeTarget(MakeStdTarget(1, L"Staph. aureus"));
    target->values = AmplificationCurve();
    const std::vector<double>& v = target->values;
    // Cycle c reads indexes floor(c) - 1 and floor(c) and interpolates linearly between them, so
    // cycle 1.0 is exactly v[0].
    EXPECT_EQ(target->ValueAtCycle(1.0), v[0]);
    EXPECT_DOUBLE_EQ(target->ValueAtCycle(2.5), v[1] + 0.5 * (v[2] - v[1]));
    // Reading cycle 22.5 gives back the 0.6 crossing of this curve.
    EXPECT_DOUBLE_EQ(target->ValueAtCycle(22.5), 0.6);
    EXPECT_DOUBLE_EQ(target->ValueAtCycle(38.99), v[37] + 0.99 * (v[38] - v[37]));

    const double nan = std::nan(""), inf = HUGE_VAL;
    // With forty values, only cycles from 1.0 up to, but not including, 39.0 are accepted; NaN and
    // both infinities are rejected as well.
    for (double cycle : {39.0, 40.0, 0.99, 0.0, -1.0, nan, inf, -inf}) {
        try {
            target->ValueAtCycle(cycle);
            ADD_FAILURE() << "no error at cycle " << cycle;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "requested Ct is beyond available cycles!");
        }
    }
    // Even cycle 1.0 fails on two values, so the call needs more than two values.
    target->values = {1.0, 2.0};
    try {
        target->ValueAtCycle(1.0);
        ADD_FAILURE() << "no error on two values";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Target has not enough values to calculate threshold");
    }
}

TEST_F(TargetTest, ValueAtCycleInvertsTheCtSearch)
{
    // Strictly rising, unevenly: the control target keeps every Ct.
    PTTarget target = MakeTarget(MakeStdTarget(1, L"IAC1"));
    // Value k is 0.05k + 0.01k² + √k, which starts at 0 and rises strictly. Each value is
    // therefore crossed once, and the control name keeps the false-positive rule out.
    for (int k = 0; k < 40; ++k) target->values.push_back(0.05 * k + 0.01 * k * k + std::sqrt(k));
    // Reading a value at a cycle and searching for it again gives the same cycle back, for cycles
    // from 2.05 to just under 39.
    for (double cycle = 2.05; cycle < 39.0; cycle += 0.25) {
        const double value = target->ValueAtCycle(cycle);
        EXPECT_NEAR(target->CalculateCT(value), cycle, 1e-9) << cycle;
    }
    // The round trip also holds at every whole cycle from 3 to 38.
    for (int cycle = 3; cycle <= 38; ++cycle)
        EXPECT_NEAR(target->CalculateCT(target->ValueAtCycle(cycle)), cycle, 1e-9) << cycle;
    // At cycle 2.0 and below the search answers 1.0.
    EXPECT_EQ(target->CalculateCT(target->ValueAtCycle(2.0)), 1.0);
    EXPECT_EQ(target->CalculateCT(target->ValueAtCycle(1.5)), 1.0);
}

// ---------------------------------------------------------------------------
// Quantity, levels and proportion: a sample of its own, not stored.

class TargetLevelTest : public TargetTest {
protected:
    void SetUp() override
    {
        TargetTest::SetUp();
        // A sample with the unstored row id, so that nothing is looked up in a database.
        sample = std::make_unique<TSample>(InvalidRowId, L"S1", 1, 0u, 1.0, nullptr);
        curve = MakeStdTarget(1, L"Staph. aureus");
        curve->slope = -3.0;
        curve->intercept = 36.0;  // quantity 10^((36 - Ct) / 3)
        // The curve's limits are quantities, rising from negative 1 to +++ 1000.
        curve->level_neg = 1.0;
        curve->level_P = 10.0;
        curve->level_PP = 100.0;
        curve->level_PPP = 1000.0;
        iac = MakeStdTarget(2, L"IAC1");
        // The control has no curve; its limits are Ct values that fall from P 33 to PPP 20.
        iac->level_PPP = 20.0;
        iac->level_PP = 30.0;
        iac->level_P = 33.0;
    }
    std::unique_ptr<TSample> sample;
    PTStdTarget curve;
    PTStdTarget iac;
};

TEST_F(TargetLevelTest, Quantity)
{
    PTTarget target = MakeTarget(curve, sample.get());
    target->ct = 27.0;
    // 10^((36 - 27) / 3) = 10^3 = 1000.
    EXPECT_DOUBLE_EQ(target->GetQuantity(), 1000.0);
    sample->dilution = 2.5;
    // The quantity is scaled by the sample's dilution: 1000 * 2.5 = 2500.
    EXPECT_DOUBLE_EQ(target->GetQuantity(), 2500.0);
    target->ct = -1.0;
    // A target with no Ct has quantity 0.
    EXPECT_EQ(target->GetQuantity(), 0.0);

    // Without a slope and an intercept, the quantity is -1.0 for any Ct, -1.0 included.
    PTTarget no_curve = MakeTarget(iac, sample.get());
    for (double ct : {-1.0, 25.0}) {
        no_curve->ct = ct;
        EXPECT_EQ(no_curve->GetQuantity(), -1.0) << ct;
    }
    auto slope_only = MakeStdTarget(3, L"E. coli");
    slope_only->slope = -3.3;
    PTTarget half_curve = MakeTarget(slope_only, sample.get());
    half_curve->ct = 25.0;
    // A slope on its own is not enough: the quantity is still -1.0.
    EXPECT_EQ(half_curve->GetQuantity(), -1.0);
}

struct LevelCase {
    double ct;
    // Level 0 is not detected; 5 is the highest level, also reached by any Ct below 12.
    int level;
};

TEST_F(TargetLevelTest, LevelByQuantity)
{
    PTTarget target = MakeTarget(curve, sample.get());
    // A Ct below 12 gives level 5 whatever the quantity, and the uncalculated -2.0 also grades 5
    // while -1.0 grades 0. Otherwise the quantity is compared with the limits. Ct 27.3 gives
    // 10^2.9, about 794, below 1000, so level 3. Ct 36.3 gives about 0.79, below the negative
    // limit 1, so level 0.
    const std::vector<LevelCase> cases = {
        {-1.0, 0},  {-2.0, 5},  {11.99, 5}, {12.0, 4},  {27.0, 4},  {27.3, 3},
        {30.0, 3},  {30.3, 2},  {33.0, 2},  {33.3, 1},  {36.0, 1},  {36.3, 0},
    };
    for (const LevelCase& c : cases) {
        target->ct = c.ct;
        EXPECT_EQ(target->GetLevel(), c.level) << "Ct " << c.ct;
    }
    // Without a negative limit the quantity never grades as negative.
    curve->level_neg = 0.0;
    // Ct 45 gives quantity 10^-3, which is below every limit but still grades 1.
    target->ct = 45.0;
    EXPECT_EQ(target->GetLevel(), 1);
}

TEST_F(TargetLevelTest, LevelByCtForAControl)
{
    PTTarget target = MakeTarget(iac, sample.get());
    // For the control, a Ct above 37 gives level 1, [30, 37] gives 2, [20, 30) gives 3, [12, 20)
    // gives 4, below 12 gives 5, and -1 gives 0. With level_neg 0, even Ct 45 stays at level 1.
    const std::vector<LevelCase> cases = {
        {37.0, 2}, {37.01, 1}, {30.0, 2}, {29.99, 3}, {20.0, 3}, {19.99, 4},
        {12.0, 4}, {11.99, 5}, {-1.0, 0}, {45.0, 1},
    };
    for (const LevelCase& c : cases) {
        target->ct = c.ct;
        EXPECT_EQ(target->GetLevel(), c.level) << "Ct " << c.ct;
    }
    // With a negative limit of 35, a Ct above it grades 0, while Ct 35 itself still grades 2.
    iac->level_neg = 35.0;
    target->ct = 35.5;
    EXPECT_EQ(target->GetLevel(), 0);
    target->ct = 35.0;
    EXPECT_EQ(target->GetLevel(), 2);
}

TEST_F(TargetLevelTest, LevelLimitsAndSymbols)
{
    PTTarget target = MakeTarget(iac, sample.get());
    iac->level_neg = 38.0;
    // Indexes 0 to 5 return level_neg, 37, level_P, level_PP, level_PPP and 12, in that order.
    const double expected[] = {38.0, 37.0, 33.0, 30.0, 20.0, 12.0};
    for (int index = 0; index < 6; ++index)
        EXPECT_EQ(get_ct_level(*target, index), expected[index]) << index;
    // Indexes outside 0 to 5 throw invalid_argument.
    for (int index : {-1, 6}) {
        try {
            get_ct_level(*target, index);
            ADD_FAILURE() << "no error for index " << index;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid ct level in get_ct_level");
        }
    }

    // By level: 0 is "-", 1 is "+/-", 2 is "+", 3 is "++", and both 4 and 5 are "+++".
    const std::vector<std::pair<double, std::wstring>> symbols = {
        {-1.0, L"-"}, {37.5, L"+/-"}, {33.0, L"+"}, {25.0, L"++"}, {15.0, L"+++"}, {5.0, L"+++"}};
    // With level_neg at 0, Ct 37.5 grades 1 and not 0.
    iac->level_neg = 0.0;
    for (const auto& [ct, symbol] : symbols) {
        target->ct = ct;
        EXPECT_EQ(target->GetLevelSymbol(), symbol) << ct;
    }
}

TEST_F(TargetLevelTest, Proportion)
{
    PTTarget target = MakeTarget(curve, sample.get());
    target->ct = 27.0;  // quantity 1000
    // The proportion is quantity / total * 100 = 1000 / 4000 * 100 = 25, and it is also stored in
    // `proportion`.
    EXPECT_DOUBLE_EQ(target->CalculateProportion(4000.0L), 25.0);
    EXPECT_DOUBLE_EQ(target->proportion, 25.0);
    // A total of zero gives 0 and stores 0.
    EXPECT_EQ(target->CalculateProportion(0.0L), 0.0);
    EXPECT_EQ(target->proportion, 0.0);
    // A value of 7.0 is set first to show that a negative total overwrites it with 0.
    target->proportion = 7.0;
    EXPECT_EQ(target->CalculateProportion(-5.0L), 0.0);
    EXPECT_EQ(target->proportion, 0.0);
}

// ---------------------------------------------------------------------------

struct ContaminationCase {
    const char* what;
    double target_ct;
    // Ct of the control's matching target; -1.0 means the control has none.
    double control_ct;
    bool severe;
    bool mild;
    const wchar_t* log;
};

TEST_F(TargetTest, ContaminationMarks)
{
    // A control 3.0 or more cycles later than the target gives a mild mark. A control later by
    // less than 3, or earlier, gives a severe one. With either Ct missing, neither mark is set.
    // The mild log line has two spaces where "severely" would stand.
    const std::vector<ContaminationCase> cases = {
        {"control 3.0 cycles later", 20.0, 23.0, false, true, L"\t\tTarget is   contaminated\n"},
        {"control 2.99 cycles later", 20.0, 22.99, true, false,
         L"\t\tTarget is severely contaminated\n"},
        {"control 5 cycles earlier", 20.0, 15.0, true, false,
         L"\t\tTarget is severely contaminated\n"},
        {"control 1 cycle earlier", 20.0, 19.0, true, false,
         L"\t\tTarget is severely contaminated\n"},
        {"control without Ct", 20.0, -1.0, false, false, L"\t\tTarget is not contaminated\n"},
        {"target without Ct", -1.0, 25.0, false, false, L"\t\tTarget is not contaminated\n"},
    };
    std::wstring expected_log;
    for (const ContaminationCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The same rule applies to the PCR negative pair and to the extraction negative pair of
        // marks.
        for (std::size_t severe_bit : {tfPcrNegSevere, tfExtrNegSevere}) {
            // Each mild bit sits one below its severe bit: PCR mild is bit 1 and severe bit 2;
            // extraction mild is bit 3 and severe bit 4.
            const std::size_t mild_bit = severe_bit - 1;
            PTTarget target = MakeTarget(MakeStdTarget(1, L"Staph. aureus"));
            target->ct = c.target_ct;
            target->flags.set(tfCalculated);
            // Both marks are set beforehand, so the call must clear whichever one is not due.
            target->flags.set(severe_bit);
            target->flags.set(mild_bit);
            target->MarkContamination(c.control_ct, severe_bit, mild_bit);
            EXPECT_EQ(target->flags.test(severe_bit), c.severe);
            EXPECT_EQ(target->flags.test(mild_bit), c.mild);
            EXPECT_TRUE(target->flags.test(tfCalculated));
            // Only tfCalculated and at most one mark remain.
            EXPECT_EQ(target->flags.count(), 1u + (c.severe || c.mild ? 1u : 0u));
            // Each case logs once for each pair of marks, so every expected line appears twice in
            // a row.
            expected_log += c.log;
        }
    }
    EXPECT_EQ(LogText(), expected_log);
}

TEST_F(TargetTest, ContaminationBitOutsideTheFlagsIsRejected)
{
    PTTarget target = MakeTarget(MakeStdTarget(1, L"Staph. aureus"));
    target->ct = 20.0;
    // The flags hold bits 0 to 4, so position 5 throws std::out_of_range.
    EXPECT_THROW(target->MarkContamination(21.0, 5, 1), std::out_of_range);
}

// ---------------------------------------------------------------------------
// Result classes.

struct ResultCase {
    double ct;  // Ct against the control limits 20/30/33: level 0..5
    // Raw bit positions: 1 is PCR mild, 2 PCR severe, 3 extraction mild, 4 extraction severe.
    std::vector<std::size_t> bits;
    int index;
};

TEST_F(TargetLevelTest, ResultIndexByLevelAndMarks)
{
    PTTarget target = MakeTarget(iac, sample.get());
    // Ct -1.0 -> level 0, 38.0 -> 1, 33.0 -> 2, 25.0 -> 3, 15.0 -> 4, 5.0 -> 5.
    const std::vector<ResultCase> cases = {
        {-1.0, {}, 0},        {-1.0, {1}, 0},       {-1.0, {2, 4}, 0},    {38.0, {}, 1},
        {38.0, {3}, 1},       {38.0, {4}, 1},       {33.0, {}, 2},        {33.0, {1}, 3},
        {33.0, {3}, 3},       {33.0, {4}, 4},       {33.0, {2}, 4},       {33.0, {1, 2}, 4},
        {33.0, {3, 4}, 4},    {33.0, {1, 4}, 4},    {25.0, {}, 7},        {25.0, {1}, 8},
        {25.0, {3}, 8},       {25.0, {2}, 9},       {25.0, {4}, 9},       {15.0, {}, 12},
        {15.0, {1}, 13},      {15.0, {2}, 14},      {15.0, {3, 4}, 14},   {5.0, {}, 17},
        {5.0, {1}, 17},       {5.0, {2, 4}, 17},
    };
    // For levels 2 to 4, the index is 2 + 5 * (level - 2), plus 1 for a mild mark of either
    // control or plus 2 for a severe one, with severe winning over mild. For example, Ct 25 (level
    // 3) with bit 4 gives 7 + 2 = 9. Levels 0, 1 and 5 give 0, 1 and 17 whatever the marks.
    for (const ResultCase& c : cases) {
        // The marks of the case before are cleared, leaving only tfCalculated and this case's
        // bits.
        target->flags.reset();
        target->flags.set(tfCalculated);
        for (std::size_t bit : c.bits) target->flags.set(bit);
        target->ct = c.ct;
        EXPECT_EQ(target->GetResultIndex(), c.index)
            << "Ct " << c.ct << " flags " << target->flags.to_string();
        // Passed 18, GetResultText gives the text of the target's own result index.
        EXPECT_EQ(target->GetResultText(18), TargetResultText(c.index));
    }
}

TEST(TargetResultTextTest, TextsByIndex)
{
    // Nineteen texts, indexes 0 to 18; index 18 is the internal-error text.
    const std::vector<std::pair<int, std::wstring>> texts = {
        {0, L"Bacterial DNA not detected"},
        {1, L"Bacterial DNA detected in quantity below the assay's cut off Ct value"},
        {2, L"Bacterial DNA detected in low quantity"},
        {3, L"Bacterial DNA detected in low quantity. Warning: PCR negative or extraction control "
            L"is positive for the target and is more than 3 cycles away from the target Ct."},
        {4, L"Bacterial DNA detected in low quantity. Warning: PCR negative or extraction control "
            L"is positive for the target and is less than 3 cycles away from the target Ct."},
        {5, L"Bacterial DNA detected in low quantity. Warning: Extraction negative control is "
            L"positive for the target and is more than 3 cycles away from the target Ct."},
        {6, L"Bacterial DNA detected in low quantity. Warning: Extraction negative control is "
            L"positive for the target and is less than 3 cycles away from the target Ct."},
        {7, L"Bacterial DNA detected in intermediate quantity"},
        {8, L"Bacterial DNA detected in intermediate quantity. Warning: PCR negative or "
            L"extraction control is positive for the target and is more than 3 cycles away from "
            L"the target Ct."},
        {9, L"Bacterial DNA detected in intermediate quantity. Warning: PCR negative or "
            L"extraction control is positive for the target and is less than 3 cycles away from "
            L"the target Ct."},
        {10, L"Bacterial DNA detected in intermediate quantity. Warning: Extraction negative "
             L"control is positive for the target and is more than 3 cycles away from the target "
             L"Ct."},
        {11, L"Bacterial DNA detected in intermediate quantity. Warning: Extraction negative "
             L"control is positive for the target and is less than 3 cycles away from the target "
             L"Ct."},
        {12, L"Bacterial DNA detected in high quantity"},
        {13, L"Bacterial DNA detected in high quantity. Warning: PCR negative or extraction "
             L"control is positive for the target and is more than 3 cycles away from the target "
             L"Ct."},
        {14, L"Bacterial DNA detected in high quantity. Warning: PCR negative or extraction "
             L"control is positive for the target and is less than 3 cycles away from the target "
             L"Ct."},
        {15, L"Bacterial DNA detected in high quantity. Warning: Extraction negative control is "
             L"positive for the target and is more than 3 cycles away from the target Ct."},
        {16, L"Bacterial DNA detected in high quantity. Warning: Extraction negative control is "
             L"positive for the target and is less than 3 cycles away from the target Ct."},
        {17, L"Bacterial DNA detected in high quantity. Warning: Ct is less than 12.0, check the "
             L"amplification curve"},
        {18, L"Internal error: Invalid status"},
    };
    for (const auto& [index, text] : texts) EXPECT_EQ(TargetResultText(index), text) << index;
    // Outside the table: the internal-error entry.
    for (int index : {-1, 19, 1000}) EXPECT_EQ(TargetResultText(index), texts[18].second);
}

TEST(TargetResultTextTest, NamedTargets)
{
    EXPECT_EQ(StaphSpTargetName, L"Staphylococcus sp.");
    EXPECT_EQ(StaphAureusTargetName, L"Staph. aureus");
    EXPECT_EQ(MycoplasmaSpTargetName, L"Mycoplasma sp.");
    EXPECT_EQ(BetaLactamaseTargetName, L"Beta-lactamase gene");
    EXPECT_EQ(MBovisTargetName, L"M. bovis");
    EXPECT_EQ(MAlkalescensTargetName, L"M. alkalescens");
    EXPECT_EQ(MCalifornicumTargetName, L"M. californicum");
    EXPECT_EQ(MBovigenitaliumTargetName, L"M. bovigenitalium");
    EXPECT_EQ(MCanadenseTargetName, L"M. canadense");
}

TEST_F(TargetLevelTest, ResultTextOfOtherIndexIgnoresTheTarget)
{
    PTTarget target = MakeTarget(iac, sample.get());
    // Ct -1 puts the target at index 0.
    target->ct = -1.0;
    // Any index other than 18 gives that index's text, whatever the target's own result.
    EXPECT_EQ(target->GetResultText(5), TargetResultText(5));
    EXPECT_EQ(target->GetResultText(18), L"Bacterial DNA not detected");
}

TEST_F(TargetLevelTest, Hints)
{
    PTTarget target = MakeTarget(iac, sample.get());
    // tfCalculated is set so that the hint reflects the target's level and marks.
    target->flags.set(tfCalculated);

    target->ct = 5.0;  // level 5
    // The ". " that ends the first sentence is replaced by the separator.
    EXPECT_EQ(target->GetHint(L"\n"),
              L"Bacterial DNA detected in high quantity\nWarning: Ct is less than 12.0, check "
              L"the amplification curve");
    // An empty separator joins the two sentences with nothing between them.
    EXPECT_EQ(target->GetHint(L""),
              L"Bacterial DNA detected in high quantityWarning: Ct is less than 12.0, check the "
              L"amplification curve");

    target->ct = 33.0;  // level 2
    EXPECT_EQ(target->GetHint(L"\n"), L"Bacterial DNA detected in low quantity");

    // At level 2, the extraction mild mark gives index 3. Only the first ". " is replaced, and the
    // final period stays.
    target->flags.set(tfExtrNegMild);  // index 3: only the first break is replaced
    EXPECT_EQ(target->GetHint(L"~"),
              L"Bacterial DNA detected in low quantity~Warning: PCR negative or extraction control "
              L"is positive for the target and is more than 3 cycles away from the target Ct.");
    EXPECT_EQ(target->GetHint(L" -- "),
              L"Bacterial DNA detected in low quantity -- Warning: PCR negative or extraction "
              L"control is positive for the target and is more than 3 cycles away from the "
              L"target Ct.");
}

// ---------------------------------------------------------------------------
// Calculation within a run: one sample, the run's PCR negative control and an
// extraction negative control that belongs to another run.

// Flat background with a steep rise; crosses 0.6 at cycle 22.5 + shift.
std::vector<double> ShiftedCurve(int shift)
{
    // Every index of the rise and the plateau moves by `shift`, so `shift` can be at most 13 for
    // index 26 + shift to stay within the forty values.
    std::vector<double> values(40, 0.1);
    const double rise[] = {0.2, 0.4, 0.8, 1.6, 2.4, 3.0, 3.2};
    for (int k = 0; k < 7; ++k) values[20 + shift + k] = rise[k];
    for (int k = 27 + shift; k < 40; ++k) values[k] = 3.3;
    return values;
}

class TargetRunTest : public TargetTest {
protected:
    void SetUp() override
    {
        TargetTest::SetUp();
        // Ids 1 and 2 match the ids their mappings are built with below.
        aureus = MakeStdTarget(1, L"Staph. aureus");
        iac = MakeStdTarget(2, L"IAC1");
        // A standard instrument with no layout, model or kit; only its target list is used.
        std_instrument = std::make_shared<TStdInstrument>(1, PTPlateLayout(), 1,
                                                          PTStdInstrumentModel(), PTStdKit());
        aureus_mapping = std::make_shared<TStdInstrumentTarget>(1, 1, L"FAM", 0.0, aureus);
        iac_mapping = std::make_shared<TStdInstrumentTarget>(2, 1, L"HEX", 0.0, iac);
        std_instrument->targets = {aureus_mapping, iac_mapping};
        instrument = std::make_shared<TInstrument>(L"Cycler 1", std_instrument);
        // The calibration is keyed by standard target pointer and gives thresholds of 0.6 for
        // Staph. aureus and 1e-07 for IAC1.
        instrument->calibration[aureus.get()] = 0.6;
        instrument->calibration[iac.get()] = 1e-07;
        run = std::make_shared<TRun>(InvalidRowId, L"Run 1", -1, -1, 0u, instrument);
        other_run = std::make_shared<TRun>(InvalidRowId, L"Run 0", -1, -1, 0u, instrument);

        sample = AddSample(*run, L"Cow 1", 1, 0u, L"A1-A2");
        negative = AddSample(*run, L"Water", 2, sfPcrNegativeControl, L"A3-A4");
        // The blank belongs to `other_run`, yet it is set as `run`'s extraction blank.
        blank = AddSample(*other_run, L"Blank", 1, sfExtractionControl, L"A1-A2");
        run->extraction_blank = blank;
    }
    void TearDown() override
    {
        // The runs, which hold the samples and their targets, are freed before the log is released
        // and the folder removed.
        run.reset();
        other_run.reset();
        TargetTest::TearDown();
    }

    TSample* AddSample(TRun& owner, const std::wstring& name, int number, unsigned flags,
                       const std::wstring& wells)
    {
        // Each sample gets a Staph. aureus target first and an IAC1 target second; Aureus and Iac
        // rely on that order.
        auto added = std::make_shared<TSample>(InvalidRowId, name, number, flags, 1.0, &owner);
        added->wells_text = wells;
        added->targets = {std::make_shared<TTarget>(added.get(), aureus_mapping),
                          std::make_shared<TTarget>(added.get(), iac_mapping)};
        owner.samples.push_back(added);
        owner.samples_loaded = true;
        return added.get();
    }
    static TTarget& Aureus(TSample* owner) { return *owner->targets[0]; }
    static TTarget& Iac(TSample* owner) { return *owner->targets[1]; }

    PTStdTarget aureus;
    PTStdTarget iac;
    PTStdInstrument std_instrument;
    PTStdInstrumentTarget aureus_mapping;
    PTStdInstrumentTarget iac_mapping;
    PTInstrument instrument;
    std::shared_ptr<TRun> run;
    std::shared_ptr<TRun> other_run;
    TSample* sample = nullptr;
    TSample* negative = nullptr;
    TSample* blank = nullptr;
};

TEST_F(TargetRunTest, CalculateMarksAgainstBothControls)
{
    Aureus(sample).values = ShiftedCurve(0);    // Ct 22.5
    Aureus(negative).values = ShiftedCurve(2);  // Ct 24.5: less than 3 cycles later
    Aureus(blank).ct = 26.0;                    // 3.5 later than the sample, 1.5 than the control

    // Calculating the sample also calculates the run's PCR negative control and marks it against
    // the blank.
    Aureus(sample).Calculate();

    EXPECT_NEAR(Aureus(sample).ct, 22.5, 1e-9);
    EXPECT_EQ(Aureus(sample).threshold, 0.6);
    // 0x01 is calculated. 0x04 is PCR severe, since the control is only 24.5 - 22.5 = 2 cycles
    // later. 0x08 is extraction mild, since the blank is 26 - 22.5 = 3.5 cycles later.
    EXPECT_EQ(Aureus(sample).flags.to_ulong(), 0x01u | 0x04u | 0x08u);
    // The control was calculated first; it carries no mark against itself.
    EXPECT_NEAR(Aureus(negative).ct, 24.5, 1e-9);
    // 0x10 is extraction severe: the blank is only 1.5 cycles after the control's 24.5.
    EXPECT_EQ(Aureus(negative).flags.to_ulong(), 0x01u | 0x10u);
    // The extraction control of another run is read, not calculated.
    EXPECT_EQ(Aureus(blank).ct, 26.0);
    EXPECT_TRUE(Aureus(blank).flags.none());
    // The blank's threshold stays at the uncalculated -2.0.
    EXPECT_EQ(Aureus(blank).threshold, -2.0);

    // A calculated target is left alone.
    Aureus(sample).Calculate();
    Aureus(negative).Calculate();

    // In order: the sample's Ct, the control's Ct, the control against the blank, the sample
    // against the control, and the sample against the blank. The second round of Calculate calls
    // logs nothing.
    EXPECT_EQ(LogText(),
              L"\t\tTarget Staph. aureus CT=22.5 (threshold=0.6), sample A1-A2\n"
              L"\t\tTarget Staph. aureus CT=24.5 (threshold=0.6), sample A3-A4\n"
              L"\t\tTarget is severely contaminated\n"
              L"\t\tTarget is severely contaminated\n"
              L"\t\tTarget is   contaminated\n");
}

TEST_F(TargetRunTest, CalculateLogsNumbersInTheDefaultFormat)
{
    // 1e-08 never reaches the 1e-07 threshold, so the Ct is -1.
    Iac(sample).values = std::vector<double>(40, 1e-08);  // never reaches 1e-07
    Iac(negative).values = std::vector<double>(40, 0.0);
    Iac(blank).ct = 30.0;

    Iac(sample).Calculate();

    EXPECT_EQ(Iac(sample).ct, -1.0);
    EXPECT_EQ(Iac(sample).flags.to_ulong(), 0x01u);
    EXPECT_EQ(Iac(negative).flags.to_ulong(), 0x01u);
    // Numbers are logged in default stream format, -1 and 1e-07. There are three "not
    // contaminated" lines (control against blank, sample against control, sample against blank),
    // each with one Ct missing.
    EXPECT_EQ(LogText(),
              L"\t\tTarget IAC1 CT=-1 (threshold=1e-07), sample A1-A2\n"
              L"\t\tTarget IAC1 CT=-1 (threshold=1e-07), sample A3-A4\n"
              L"\t\tTarget is not contaminated\n"
              L"\t\tTarget is not contaminated\n"
              L"\t\tTarget is not contaminated\n");
}

TEST_F(TargetRunTest, ExtractionControlOfTheSameRunGetsNoExtractionMark)
{
    // This blank belongs to the same run as the sample and replaces the blank from the other run.
    TSample* own_blank = AddSample(*run, L"Blank 2", 3, sfExtractionControl, L"A5-A6");
    run->extraction_blank = own_blank;
    Aureus(own_blank).values = ShiftedCurve(0);  // Ct 22.5
    Aureus(negative).values = ShiftedCurve(4);   // Ct 26.5: 4 cycles later

    Aureus(own_blank).Calculate();

    // 0x02 is PCR mild, since the control is 26.5 - 22.5 = 4 cycles later. The blank carries no
    // extraction mark, because it is the extraction control itself.
    EXPECT_EQ(Aureus(own_blank).flags.to_ulong(), 0x01u | 0x02u);
    // The negative control is marked against the extraction control (4 cycles earlier).
    EXPECT_EQ(Aureus(negative).flags.to_ulong(), 0x01u | 0x10u);
}

TEST_F(TargetRunTest, CalculateWithoutNegativeControlChangesNothing)
{
    // Without the flag, the run has no PCR negative control.
    negative->flags = 0u;
    Aureus(sample).values = ShiftedCurve(0);
    try {
        Aureus(sample).Calculate();
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Run does not have negative sample");
    }
    // The check comes before any work: Ct, threshold and flags stay uncalculated, and nothing is
    // logged.
    EXPECT_EQ(Aureus(sample).ct, -2.0);
    EXPECT_EQ(Aureus(sample).threshold, -2.0);
    EXPECT_TRUE(Aureus(sample).flags.none());
    EXPECT_EQ(LogText(), L"");
}

TEST_F(TargetRunTest, MissingCalibrationLeavesTheTargetUncalculated)
{
    // IAC1 loses its calibration, while Staph. aureus keeps its own.
    instrument->calibration.erase(iac.get());
    Iac(sample).values = std::vector<double>(40, 0.0);
    try {
        Iac(sample).Calculate();
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Error: Cannot find calibration target \"IAC1\"!");
    }
    // The failure leaves the threshold uncalculated and tfCalculated unset.
    EXPECT_EQ(Iac(sample).threshold, -2.0);
    EXPECT_FALSE(Iac(sample).flags.test(tfCalculated));
}

TEST_F(TargetRunTest, ThresholdIsTakenOnceAndKept)
{
    // The first call takes 0.6 from the calibration and keeps it in `threshold`.
    EXPECT_EQ(Aureus(sample).GetThreshold(), 0.6);
    instrument->calibration[aureus.get()] = 0.9;
    // A later change to the calibration is not seen.
    EXPECT_EQ(Aureus(sample).GetThreshold(), 0.6);

    // A threshold that is already set is returned even with the calibration empty.
    Iac(sample).threshold = 0.25;  // loaded with the target
    instrument->calibration.clear();
    EXPECT_EQ(Iac(sample).GetThreshold(), 0.25);

    // A target with no sample throws logic_error and keeps threshold -2.0.
    TTarget orphan(nullptr, aureus_mapping);
    EXPECT_THROW(orphan.GetThreshold(), std::logic_error);
    EXPECT_EQ(orphan.threshold, -2.0);
}

TEST_F(TargetRunTest, ControlCtsForDisplay)
{
    Aureus(negative).ct = 31.0;
    Aureus(blank).ct = 33.5;
    // The Ct of the matching target in the PCR negative control and in the blank is read as it is
    // stored.
    EXPECT_EQ(Aureus(sample).GetNegativeControlTarget(), 31.0);
    EXPECT_EQ(Aureus(sample).GetExtractionControlTarget(), 33.5);
    EXPECT_TRUE(Aureus(negative).flags.none());  // nothing is calculated

    // Both the control flag and the run's pointer are cleared, along with the blank, so neither
    // control can be found.
    negative->flags = 0u;
    run->pcr_negative_control = nullptr;
    run->extraction_blank = nullptr;
    try {
        Aureus(sample).GetNegativeControlTarget();
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Run does not have negative control");
    }
    try {
        Aureus(sample).GetExtractionControlTarget();
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Run does not have extraction negative control");
    }
}

TEST_F(TargetRunTest, ResetFalsePositiveOfAnUnstoredSample)
{
    // The sample still has the unstored row id from AddSample.
    TTarget& target = Aureus(sample);
    target.values = ShiftedCurve(0);
    target.threshold = 0.6;

    // Not calculated yet: nothing happens.
    target.ct = 22.5;
    target.proportion = 40.0;
    target.flags.set(tfPcrNegSevere);
    // Without tfCalculated, nothing changes.
    target.ResetFalsePositive();
    EXPECT_EQ(target.ct, 22.5);
    EXPECT_EQ(target.flags.to_ulong(), 0x04u);

    // Calculated without a Ct: nothing happens.
    target.flags.set(tfCalculated);
    target.ct = -1.0;
    // Calculated but with no Ct, nothing changes either.
    target.ResetFalsePositive();
    EXPECT_EQ(target.flags.to_ulong(), 0x05u);
    EXPECT_EQ(target.proportion, 40.0);

    // Calculated with a Ct: marks cleared, no Ct. The sample is not stored, so
    // no statement runs (the database is not even open).
    target.ct = 22.5;
    target.flags.set(tfExtrNegMild);
    // Every mark but tfCalculated is cleared, the Ct becomes -1 and the proportion 0, while the
    // threshold and the values are kept.
    target.ResetFalsePositive();
    EXPECT_EQ(target.flags.to_ulong(), 0x01u);
    EXPECT_EQ(target.ct, -1.0);
    EXPECT_EQ(target.proportion, 0.0);
    EXPECT_EQ(target.threshold, 0.6);
    EXPECT_EQ(target.values, ShiftedCurve(0));
}

// ---------------------------------------------------------------------------
// Saving and loading against a standard database file.

class TargetDatabaseTest : public TargetRunTest {
protected:
    void SetUp() override
    {
        TargetRunTest::SetUp();
        const std::string dir = folder.string();
        const std::wstring wide_dir(dir.begin(), dir.end());
        // The configuration is read from the test folder before the database file is created and
        // opened.
        TXConfiguration::Init(std::make_shared<TRegistryReader>(L"", wide_dir), L"");
        const std::string db_path = (folder / "targets.bin").string();
        CreateStandardDatabaseFile(db_path);
        TXDatabase::Instance()->Open(std::wstring(db_path.begin(), db_path.end()));
        // Id 7 matches the two stored rows of this sample.
        sample->id = 7;
        soci::session& session = Session();
        // Stored results: the sample's two targets, a target of another sample,
        // and a row whose sample id is the unstored marker.
        session << "INSERT INTO TARGET (sample_rowid, std_tgt_rowid, ct, threshold, proportion, "
                   "flags) VALUES (7, 1, 30.0, 0.55, 1.0, 1), (7, 2, 25.0, 0.35, 0.0, 1), "
                   "(8, 1, 28.0, 0.55, 2.0, 1), (-1, 1, 33.0, 0.55, 3.0, 1)";
    }
    void TearDown() override
    {
        // The database is released before the configuration, and then TargetRunTest closes the log
        // and removes the folder.
        TXDatabase::Release();
        TXConfiguration::Release();
        TargetRunTest::TearDown();
    }

    static soci::session& Session() { return TXDatabase::Instance()->GetSession(); }

    // "ct threshold proportion flags" of one TARGET row.
    static std::string StoredRow(int sample_rowid, int std_tgt_rowid)
    {
        // Exactly one row is expected; the classic locale makes the numbers print with '.' in
        // default format, such as 22.5 and 25.
        double ct = 0.0, threshold = 0.0, proportion = 0.0;
        int flags = 0;
        Session() << "SELECT ct, threshold, proportion, flags FROM TARGET WHERE sample_rowid=:s "
                     "AND std_tgt_rowid=:t",
            soci::into(ct), soci::into(threshold), soci::into(proportion), soci::into(flags),
            soci::use(sample_rowid), soci::use(std_tgt_rowid);
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << ct << " " << threshold << " " << proportion << " " << flags;
        return text.str();
    }
};

TEST_F(TargetDatabaseTest, SaveUpdatesOnlyItsOwnRow)
{
    TTarget& target = Aureus(sample);
    target.ct = 22.5;
    target.threshold = 0.6;
    target.proportion = 12.5;
    target.flags.set(tfCalculated);
    target.flags.set(tfPcrNegSevere);
    target.flags.set(tfExtrNegMild);
    // Save writes the row chosen by the sample id and the standard target id.
    target.Save();

    // The threshold is not written.
    EXPECT_EQ(StoredRow(7, 1), "22.5 0.55 12.5 13");
    // The sample's other target, the same target of sample 8 and the unstored-marker row are all
    // left as they were.
    EXPECT_EQ(StoredRow(7, 2), "25 0.35 0 1");
    EXPECT_EQ(StoredRow(8, 1), "28 0.55 2 1");
    EXPECT_EQ(StoredRow(-1, 1), "33 0.55 3 1");
}

TEST_F(TargetDatabaseTest, SaveOfAnUnstoredSampleRunsNothing)
{
    // The sample's id becomes the unstored marker, the same sample id as the fourth stored row.
    sample->id = InvalidRowId;
    Aureus(sample).ct = 10.0;
    Aureus(sample).Save();
    // The row keyed by the marker keeps its values, so Save wrote nothing for the unstored sample.
    EXPECT_EQ(StoredRow(-1, 1), "33 0.55 3 1");
}

TEST_F(TargetDatabaseTest, SaveJoinsTheCallersTransaction)
{
    {
        TTransactionWatcher watcher;
        // Begin opens a transaction, and the Save below writes inside it.
        watcher.Begin();
        Aureus(sample).ct = 21.0;
        Aureus(sample).Save();
        // Inside the transaction, the fresh target's proportion 0 and flags 0 are written.
        EXPECT_EQ(StoredRow(7, 1), "21 0.55 0 0");
    }  // rolled back
    // The original row is back, so Save did not commit on its own.
    EXPECT_EQ(StoredRow(7, 1), "30 0.55 1 1");
}

TEST_F(TargetDatabaseTest, ResetFalsePositiveSavesTheTarget)
{
    TTarget& target = Aureus(sample);
    target.ct = 22.5;
    target.proportion = 40.0;
    target.flags.set(tfCalculated);
    target.flags.set(tfPcrNegMild);
    // On a stored sample, the reset is saved: Ct -1, proportion 0 and flags 1, with the stored
    // threshold 0.55 left alone.
    target.ResetFalsePositive();
    EXPECT_EQ(StoredRow(7, 1), "-1 0.55 0 1");

    // Nothing happens a second time: the stored row stays as it is.
    Session() << "UPDATE TARGET SET proportion=5.0 WHERE sample_rowid=7 AND std_tgt_rowid=1";
    // The Ct is already -1, so no save takes place and the 5.0 set directly stays.
    target.ResetFalsePositive();
    EXPECT_EQ(StoredRow(7, 1), "-1 0.55 5 1");
}

TEST_F(TargetDatabaseTest, LoadValuesReadsAtMostFortyCachedValuesInOrder)
{
    soci::session& session = Session();
    // Rows of three (sample, target) pairs, interleaved: 38, 45 and 10 values.
    for (int k = 0; k < 45; ++k) {
        // (7, 2) gets 45 values, 100 to 144.
        double value = 100.0 + k;
        session << "INSERT INTO MEM.TARGET_DATA_CACHE (sample_rowid, std_tgt_rowid, value) "
                   "VALUES (7, 2, :v)",
            soci::use(value);
        if (k < 38) {
            value = 40.0 - 0.5 * k;  // falling: order shows
            session << "INSERT INTO MEM.TARGET_DATA_CACHE (sample_rowid, std_tgt_rowid, value) "
                       "VALUES (7, 1, :v)",
                soci::use(value);
        }
        if (k < 10) {
            value = -k;
            session << "INSERT INTO MEM.TARGET_DATA_CACHE (sample_rowid, std_tgt_rowid, value) "
                       "VALUES (8, 1, :v)",
                soci::use(value);
        }
    }

    TTarget& aureus_target = Aureus(sample);
    // Fifty placeholder values are set first to show that loading replaces them rather than adding
    // to them.
    aureus_target.values = std::vector<double>(50, 9.0);
    aureus_target.LoadValues(*sample);
    std::vector<double> expected;
    for (int k = 0; k < 38; ++k) expected.push_back(40.0 - 0.5 * k);
    // All 38 values of (7, 1) come back in the order they were inserted; no rows of sample 8 are
    // mixed in.
    EXPECT_EQ(aureus_target.values, expected);

    TTarget& iac_target = Iac(sample);
    iac_target.LoadValues(*sample);
    expected.clear();
    for (int k = 0; k < 40; ++k) expected.push_back(100.0 + k);
    // Only the first forty of the 45 values come back.
    EXPECT_EQ(iac_target.values, expected);

    // No cached rows for the pair: no values.
    TSample stored(9, L"Other", 3, 0u, 1.0, run.get());
    TTarget missing(&stored, aureus_mapping);
    missing.values = {1.0, 2.0};
    missing.LoadValues(stored);
    // With no cached rows, the earlier values are cleared.
    EXPECT_TRUE(missing.values.empty());
}

}  // namespace
