// Look-ups of a standard instrument: target mappings by channel and well,
// standard targets by name.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "core/db_fixture.h"
#include "core/std_instrument.h"

namespace {

// The standard database is opened after the base fixture's set-up, so the rowids used in each test
// name its stored standard instruments.
class StdInstrumentLookupTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        OpenStandardDatabase();
    }
};

TEST_F(StdInstrumentLookupTest, ChannelMapIsBuiltAndLoggedOnceEvenWhenTheFirstLookUpFails)
{
    // Mx3005P / Cardo-3: S.aga, IAC, M.bov and S.aur, all in well 1.
    TStdInstrument& std_instrument = *Db()->GetStdInstrumentByRowid(4);
    // Channel S.aga is mapped only in well 1, so asking for well 2 fails; the log shows the
    // channel-target map was still built and dumped before that failure.
    EXPECT_EQ(ErrorOf([&] { std_instrument.GetTargetByChannel(L"S.aga", 2); }),
              "Cannot find match for channel \"S.aga\" and well 2");
    EXPECT_EQ(Log(),
              L"Creating channel-target map for instrument Mx3005P Kit=Cardo-3\n"
              L"map[\"S.aga\", 1]=\"Str. agalactiae\"\n"
              L"map[\"IAC\", 1]=\"IAC\"\n"
              L"map[\"M.bov\", 1]=\"M. bovis\"\n"
              L"map[\"S.aur\", 1]=\"Staph. aureus\"\n");
    ClearLog();
    // The map is already built, so nothing is logged again. Blanks, tabs and line ends around the
    // channel are trimmed, but the match is case-sensitive.
    EXPECT_EQ(std_instrument.GetTargetByChannel(L" \tM.bov \r\n", 1)->std_target->name, L"M. bovis");
    EXPECT_THROW(std_instrument.GetTargetByChannel(L"m.bov", 1), std::invalid_argument);
    EXPECT_EQ(Log(), L"");
}

TEST_F(StdInstrumentLookupTest, InnerBlanksOfAChannelBelongToIt)
{
    // Zektor 4100 v1.4 / Plenar-12 reads IAC3 on "TEXAS RED".
    TStdInstrument& std_instrument = *Db()->GetStdInstrumentByRowid(1);
    EXPECT_EQ(std_instrument.GetTargetByChannel(L"TEXAS RED ", 3)->std_target->name, L"IAC3");
    // Only the trailing blank is trimmed from "TEXAS RED "; a doubled inner blank makes a
    // different channel, which throws.
    EXPECT_THROW(std_instrument.GetTargetByChannel(L"TEXAS  RED", 3), std::invalid_argument);
}

TEST_F(StdInstrumentLookupTest, StandardTargetByExactName)
{
    TStdInstrument& std_instrument = *Db()->GetStdInstrumentByRowid(4);
    EXPECT_TRUE(std_instrument.HasStdTarget(L"Staph. aureus"));
    EXPECT_EQ(std_instrument.GetStdTarget(L"Staph. aureus")->id, 1);
    // Target names must match exactly: a change of case is not found, and unlike channels a
    // leading blank is not trimmed but throws.
    EXPECT_FALSE(std_instrument.HasStdTarget(L"staph. aureus"));
    EXPECT_FALSE(std_instrument.HasStdTarget(L"E. coli"));
    EXPECT_EQ(ErrorOf([&] { std_instrument.GetStdTarget(L"E. coli"); }),
              "Cannot find target \"E. coli");
    EXPECT_THROW(std_instrument.GetStdTarget(L" Staph. aureus"), std::invalid_argument);
}

}  // namespace
