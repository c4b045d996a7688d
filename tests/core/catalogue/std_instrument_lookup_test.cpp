// Look-ups of a standard instrument: target mappings by channel and well,
// standard targets by name.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/instruments/ct_map.h"
#include "core/support/db_fixture.h"
#include "core/catalogue/std_instrument.h"
#include "core/runs/target.h"

namespace {

class StdInstrumentLookupTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // Each test starts from the standard database as the fixture opens it, so no channel map
        // is built yet.
        OpenStandardDatabase();
    }
};

TEST_F(StdInstrumentLookupTest, ChannelMapIsBuiltAndLoggedOnceEvenWhenTheFirstLookUpFails)
{
    // Mx3005P / Cardo-3: S.aga, IAC, M.bov and S.aur, all in well 1.
    TStdInstrument& std_instrument = *Db()->GetStdInstrumentByRowid(4);
    // The first look-up builds the channel map even though it then finds no match for well 2; the
    // log shows one entry for each mapping, all in well 1.
    EXPECT_EQ(ErrorOf([&] { std_instrument.GetTargetByChannel(L"S.aga", 2); }),
              "Cannot find match for channel \"S.aga\" and well 2");
    EXPECT_EQ(Log(),
              L"Creating channel-target map for instrument Mx3005P Kit=Cardo-3\n"
              L"map[\"S.aga\", 1]=\"Str. agalactiae\"\n"
              L"map[\"IAC\", 1]=\"IAC\"\n"
              L"map[\"M.bov\", 1]=\"M. bovis\"\n"
              L"map[\"S.aur\", 1]=\"Staph. aureus\"\n");
    // After the log is cleared, the later look-ups must add nothing, which shows the map is built
    // only once.
    ClearLog();
    // Leading and trailing blanks, tabs and line ends are trimmed from the looked-up channel
    // before it is matched.
    EXPECT_EQ(std_instrument.GetTargetByChannel(L" \tM.bov \r\n", 1)->std_target->name, L"M. bovis");
    // Channel matching is case-sensitive.
    EXPECT_THROW(std_instrument.GetTargetByChannel(L"m.bov", 1), std::invalid_argument);
    EXPECT_EQ(Log(), L"");
}

TEST_F(StdInstrumentLookupTest, InnerBlanksOfAChannelBelongToIt)
{
    // Zektor 4100 v1.4 / Plenar-12 reads IAC3 on "TEXAS RED".
    TStdInstrument& std_instrument = *Db()->GetStdInstrumentByRowid(1);
    EXPECT_EQ(std_instrument.GetTargetByChannel(L"TEXAS RED ", 3)->std_target->name, L"IAC3");
    // Trimming touches only the ends; a doubled inner blank makes a different channel.
    EXPECT_THROW(std_instrument.GetTargetByChannel(L"TEXAS  RED", 3), std::invalid_argument);
}

TEST_F(StdInstrumentLookupTest, StoredBlanksAndUnusedWellsNeverMatch)
{
    // Plenar-12 on four wells: FAM in well 5 is no mapping.
    TStdInstrument& plenar = *Db()->GetStdInstrumentByRowid(1);
    EXPECT_EQ(ErrorOf([&] { plenar.GetTargetByChannel(L"FAM", 5); }),
              "Cannot find match for channel \"FAM\" and well 5");

    // A stored channel that ends in a blank: the looked-up text is trimmed,
    // the stored one is not.
    TStdInstrument copy(*Db()->GetStdInstrumentByRowid(4));
    // The three arguments below are read through `first` before the assignment replaces the
    // element it refers to.
    const PTStdInstrumentTarget& first = copy.targets[0];
    copy.targets[0] = std::make_shared<TStdInstrumentTarget>(first->id, first->well, L"S.aga ",
                                                             first->cal_threshold_lvl, first->std_target);
    // The stored channel keeps its trailing blank, while every looked-up text is trimmed first, so
    // no spelling can reach this mapping.
    for (const wchar_t* channel : {L"S.aga", L"S.aga ", L" S.aga  "})
        EXPECT_THROW(copy.GetTargetByChannel(channel, 1), std::invalid_argument) << WStringToUtf8(channel);
}

TEST_F(StdInstrumentLookupTest, StandardTargetByExactName)
{
    TStdInstrument& std_instrument = *Db()->GetStdInstrumentByRowid(4);
    // Standard target names match exactly: no change of case and no trimming, unlike channel
    // look-ups.
    EXPECT_TRUE(std_instrument.HasStdTarget(L"Staph. aureus"));
    EXPECT_EQ(std_instrument.GetStdTarget(L"Staph. aureus")->id, 1);
    EXPECT_FALSE(std_instrument.HasStdTarget(L"staph. aureus"));
    EXPECT_FALSE(std_instrument.HasStdTarget(L"E. coli"));
    // The message text is compared exactly as the look-up produces it.
    EXPECT_EQ(ErrorOf([&] { std_instrument.GetStdTarget(L"E. coli"); }),
              "Cannot find target \"E. coli");
    EXPECT_THROW(std_instrument.GetStdTarget(L" Staph. aureus"), std::invalid_argument);
}

TEST_F(StdInstrumentLookupTest, IacAndCalibrationTargetCounts)
{
    struct Case {
        int std_instrument;
        int iac_targets;
        int calibration_targets;
    };
    // In each case the calibration count is one more than the non-IAC targets: 12+1, 3+1 and 8+1.
    const Case cases[] = {
        {1, 4, 13},  // ZKT4100 v1.4 / Plenar-12: 12 targets, IAC1..IAC4
        {4, 1, 4},   // Mx3005P / Cardo-3: 3 targets and IAC
        {8, 2, 9},   // ZKT4100/4100 Fast / Mollicute-8: 8 targets, IAC1 and IAC2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.std_instrument);
        TStdInstrument& std_instrument = *Db()->GetStdInstrumentByRowid(c.std_instrument);
        EXPECT_EQ(std_instrument.CountIacTargets(), c.iac_targets);
        EXPECT_EQ(std_instrument.CountCalibrationTargets(), c.calibration_targets);
    }

    // A kit without controls takes one target more than it maps; the count is
    // taken once and kept.
    auto no_iac = std::make_shared<TStdInstrument>(*Db()->GetStdInstrumentByRowid(4));
    // -1 is the value a loaded instrument has before any count is taken; it makes CountIacTargets
    // count again.
    no_iac->iac_count = -1;
    no_iac->targets.erase(no_iac->targets.begin() + 1);  // IAC
    // With IAC removed, 3 mappings remain, and the calibration count is still 4.
    EXPECT_EQ(no_iac->CountIacTargets(), 0);
    EXPECT_EQ(no_iac->CountCalibrationTargets(), 4);
    no_iac->targets.push_back(Db()->GetStdInstrumentByRowid(4)->targets[1]);
    // Adding IAC back does not change the count, since it was already taken and kept.
    EXPECT_EQ(no_iac->CountIacTargets(), 0);
}

TEST_F(StdInstrumentLookupTest, ReferenceCtTableCheck)
{
    TStdInstrument& std_instrument = *Db()->GetStdInstrumentByRowid(1);
    const TStdTarget* staph = Db()->GetStdTargetByName(L"Staph. aureus").get();
    const TStdTarget* iac1 = Db()->GetStdTargetByName(L"IAC1").get();
    const TStdTarget* iac4 = Db()->GetStdTargetByName(L"IAC4").get();
    TStdTargetValueMap good;
    // The empty third argument loads the table for instrument 1; all 13 values are then set to
    // 25.0, inside the accepted range.
    LoadCtMap(&std_instrument, good, L"");
    ASSERT_EQ(good.size(), 13u);
    for (auto& entry : good) entry.second = 25.0;

    struct Case {
        const char* name;
        std::function<void(TStdTargetValueMap&)> change;
        bool matches;
    };
    // The Ct bounds are exclusive: 12.0 and 37.0 fail while 12.01 and 36.99 pass. Adding IAC1
    // grows the table to 14 entries, and swapping it for IAC4 keeps 13 but changes which targets
    // the table holds.
    const Case cases[] = {
        {"as loaded", [](TStdTargetValueMap&) {}, true},
        {"one entry too many", [&](TStdTargetValueMap& m) { m[iac1] = 25.0; }, false},
        {"one entry too few", [&](TStdTargetValueMap& m) { m.erase(staph); }, false},
        {"IAC1 in place of IAC4", [&](TStdTargetValueMap& m) { m.erase(iac4); m[iac1] = 25.0; }, false},
        {"Ct of 12.0", [&](TStdTargetValueMap& m) { m[staph] = 12.0; }, false},
        {"Ct of 37.0", [&](TStdTargetValueMap& m) { m[iac4] = 37.0; }, false},
        {"Ct of 0.0", [&](TStdTargetValueMap& m) { m[staph] = 0.0; }, false},
        {"Ct of 12.01", [&](TStdTargetValueMap& m) { m[staph] = 12.01; }, true},
        {"Ct of 36.99", [&](TStdTargetValueMap& m) { m[iac4] = 36.99; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copy, so no change carries over to the next case.
        TStdTargetValueMap table = good;
        c.change(table);
        EXPECT_EQ(std_instrument.MatchesCtMap(table), c.matches);
    }
}

TEST_F(StdInstrumentLookupTest, QualityControlOnlyOnTheMx3005P)
{
    ASSERT_FALSE(Db()->std_instruments.empty());
    for (const PTStdInstrument& std_instrument : Db()->std_instruments) {
        SCOPED_TRACE(std_instrument->id);
        // QC is enabled exactly for the instruments whose model name is the one compared here;
        // baseline subtraction is off for all of them.
        EXPECT_EQ(std_instrument->IsQcEnabled(), std_instrument->model->name == L"Mx3005P");
        EXPECT_FALSE(std_instrument->UsesBaselineSubtraction());
    }
    EXPECT_FALSE(Db()->GetStdInstrumentByRowid(10)->IsQcEnabled());  // Mx3000P
}

TEST_F(StdInstrumentLookupTest, BaselineIsTheSmallestValueOfTheWindow)
{
    const PTStdInstrumentTarget mapping = Db()->GetStdInstrumentByRowid(4)->targets[0];
    TTarget target(nullptr, mapping);
    // Values rise from 1500 by 10 per point; index 9 is lowered to 1000 inside the window and
    // index 20 to 900 outside it.
    for (int i = 0; i < 40; ++i) target.values.push_back(1500.0 + 10.0 * i);
    target.values[9] = 1000.0;
    target.values[20] = 900.0;  // beyond the window: not the baseline
    // The baseline is the smallest value in the window starting at index 3, which is 1000 at index
    // 9. Every value has it subtracted: index 3 becomes 1530-1000 = 530, index 20 becomes 900-1000
    // = -100, and index 39 becomes 1890-1000 = 890. The values before index 3 are set to 0.
    TStdInstrument::SubtractBaseline(target, 3, 15);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(target.values[i], 0.0) << i;
    EXPECT_EQ(target.values[3], 530.0);
    EXPECT_EQ(target.values[9], 0.0);
    EXPECT_EQ(target.values[20], -100.0);
    EXPECT_EQ(target.values[39], 890.0);

    TTarget short_curve(nullptr, mapping);
    short_curve.values.assign(15, 1.0);
    // A curve of exactly 15 values is refused with std::logic_error and left unchanged.
    EXPECT_THROW(TStdInstrument::SubtractBaseline(short_curve, 3, 15), std::logic_error);
    EXPECT_EQ(short_curve.values, std::vector<double>(15, 1.0));
}

}  // namespace
