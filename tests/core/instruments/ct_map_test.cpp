// Reference-Ct maps: the calibration targets of a standard instrument and the
// reference-Ct files read into them.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/instruments/ct_map.h"
#include "core/support/db_fixture.h"
#include "core/catalogue/std_instrument.h"

namespace {

// Fixture that opens the standard database and keeps one standard instrument and one target-to-Ct
// map; every Load in a test refills that same map.
class CtMapTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // The database must be open before the instrument is fetched from it, because the pointer
        // comes from the database.
        OpenStandardDatabase();
        // ZKT4100 v1.4 / Plenar-12: FAM, VIC and CY5 in wells 1 to 4, IAC1 to
        // IAC4 on TEXAS RED.
        std_instrument = Db()->GetStdInstrumentByRowid(1).get();
        // Clears the log so that checks like Log() == L"" see only what the test itself logs.
        ClearLog();
    }

    std::wstring WriteFile(const std::string& name, const std::string& bytes) const
    {
        // Binary mode keeps "\r\n" and "\n" line ends as given, and trunc replaces the previous
        // contents, since every Load rewrites the same "cts.csv".
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out << bytes;
        return WPath(name);
    }

    // Loads `bytes` as a reference-Ct file; the error message, "" for none.
    std::string Load(const std::string& bytes)
    {
        return Error([&] { LoadCtMap(std_instrument, map, WriteFile("cts.csv", bytes)); });
    }
    template <typename F>
    static std::string Error(F&& f)
    {
        // ErrorOf reports "(no error)" when nothing was thrown; that becomes "" so the cases can
        // compare against "" for success.
        const std::string error = ErrorOf(f);
        return error == "(no error)" ? "" : error;
    }

    // map.at throws for a target that is not a key, so asking for the Ct of a non-calibration
    // target such as IAC1 fails the test instead of reading 0.0.
    double Ct(const std::wstring& name) const { return map.at(Db()->GetStdTargetByName(name).get()); }

    // Every calibration target except those named is still at 0.0.
    void ExpectOthersUnset(const std::vector<std::wstring>& names) const
    {
        for (const auto& [target, ct] : map) {
            bool named = false;
            for (const std::wstring& name : names) named = named || target->name == name;
            if (!named) {
                // Streams the target name so that a failure says which target still holds a value.
                EXPECT_EQ(ct, 0.0) << WStringToUtf8(target->name);
            }
        }
    }

    TStdInstrument* std_instrument = nullptr;
    TStdTargetValueMap map;
};

// One line per calibration target of the kit, in the kit's own order.
std::string GoodFile(const std::string& line_end)
{
    // A header plus 13 data lines, one per calibration target; "3,VIC,2.45e1" checks exponent
    // notation, which the test reads back as Str. agalactiae = 24.5.
    const char* const lines[] = {
        "Well,Channel,Ct",  "1,FAM,24.8",      "1,VIC,25.1",      "1,CY5,23",  "2,FAM,26.5",
        "2,VIC,22.25",      "2,CY5,27",        "3,FAM,28.125",    "3,VIC,2.45e1", "3,CY5,30.5",
        "4,FAM,21",         "4,VIC,19.5",      "4,CY5,33.75",     "4,TEXAS RED,29.5"};
    std::string text;
    for (const char* line : lines) text += std::string(line) + line_end;
    return text;
}

TEST_F(CtMapTest, EmptyPathGivesTheCalibrationTargetsWithoutValues)
{
    // IAC1 is not a calibration target, so its absence after the load shows that the map is
    // cleared before it is refilled.
    map[Db()->GetStdTargetByName(L"IAC1").get()] = 3.0;  // cleared first
    LoadCtMap(std_instrument, map, L"");
    // 13 entries: FAM, VIC and CY5 in wells 1 to 4 give 12, plus IAC4; IAC1 to IAC3 are left out.
    ASSERT_EQ(map.size(), 13u);
    EXPECT_EQ(map.count(Db()->GetStdTargetByName(L"IAC4").get()), 1u);
    for (const wchar_t* name : {L"IAC1", L"IAC2", L"IAC3"})
        EXPECT_EQ(map.count(Db()->GetStdTargetByName(name).get()), 0u) << WStringToUtf8(name);
    ExpectOthersUnset({});
    EXPECT_EQ(Log(), L"");

    // One-well kit: the single control is a calibration target.
    LoadCtMap(Db()->GetStdInstrumentByRowid(4).get(), map, L"");
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map.count(Db()->GetStdTargetByName(L"IAC").get()), 1u);
}

TEST_F(CtMapTest, GoodFileLoadsEveryTargetWithEitherLineEnd)
{
    // The trace value is 2 for "\r\n" and 1 for "\n", so a failure shows which line end caused it.
    for (const std::string line_end : {"\r\n", "\n"}) {
        SCOPED_TRACE(line_end.size());
        ClearLog();
        ASSERT_EQ(Load(GoodFile(line_end)), "");
        EXPECT_EQ(Ct(L"Staph. aureus"), 24.8);
        EXPECT_EQ(Ct(L"Str. agalactiae"), 24.5);
        EXPECT_EQ(Ct(L"T. pyogenes and P. indolicus"), 33.75);
        EXPECT_EQ(Ct(L"IAC4"), 29.5);
        EXPECT_TRUE(std_instrument->MatchesCtMap(map));
        // find(...) == 0 requires the log to begin with the loading line; the ClearLog at the top
        // of each loop makes that hold on both passes.
        EXPECT_EQ(Log().find(L"Loading Ct map from " + WPath("cts.csv") + L"\n"), 0u) << Log();
        EXPECT_NE(Log().find(L"Loaded: target Staph. aureus ct=24.8\n"), std::wstring::npos);
        EXPECT_NE(Log().find(L"Loaded: target IAC4 ct=29.5\n"), std::wstring::npos);
    }
    // The last line needs no line end.
    std::string text = GoodFile("\r\n");
    // Cuts off the final "\r\n", so the IAC4 line ends at end of file.
    ASSERT_EQ(Load(text.substr(0, text.size() - 2)), "");
    EXPECT_EQ(Ct(L"IAC4"), 29.5);
}

TEST_F(CtMapTest, OneDataLine)
{
    struct Case {
        const char* line;
        std::string error;    // "" for none
        double staph_aureus;  // the stored Ct, 0.0 for none
    };
    const std::string bad_format = "On line 1: Incorrect data format\n";
    const Case cases[] = {
        {"1,FAM,24.8", "", 24.8},
        {",1,,FAM,24.8,", "", 24.8},
        {"1,,,FAM,,24.8,,extra,", "", 24.8},
        {"1,FAM,24,8", "", 24.0},  // the comma splits the number
        {"1,FAM,2.48e1", "", 24.8},
        {"+1, FAM\t,24.8", "", 24.8},  // blanks around the channel are not part of it
        {"1,FAM", "", 0.0},
        {"", "", 0.0},
        {"1,FAM,24.8 ", bad_format, 0.0},
        {"1,FAM, 24.8", bad_format, 0.0},
        {" 1,FAM,24.8", bad_format, 0.0},
        {"   ", bad_format, 0.0},
        {"#1,FAM,24.8", bad_format, 0.0},
        {",FAM,24.8", bad_format, 0.0},  // the well is missing
        {"1,FAM,abc", bad_format, 0.0},
        {"1,fam,24.8", "On line 1: Invalid channel \"fam\"\n", 0.0},
        {"5,FAM,24.8", "On line 1: Invalid channel \"FAM\"\n", 0.0},
        {"1,ROX,24.8", "On line 1: Invalid channel \"ROX\"\n", 0.0},
        {"1, ROX ,24.8", "On line 1: Invalid channel \" ROX \"\n", 0.0},
        {"1,TEXAS RED,24.8", "", 0.0},  // IAC1 is no calibration target: ignored
    };
    // The map is reused, but the size check shows that each case starts again from the 13 unset
    // targets.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Load("header\r\n" + std::string(c.line) + "\r\n"), c.error);
        ASSERT_EQ(map.size(), 13u);
        EXPECT_EQ(Ct(L"Staph. aureus"), c.staph_aureus);
        ExpectOthersUnset({L"Staph. aureus"});
    }
}

TEST_F(CtMapTest, HeaderIsNeverRead)
{
    for (const std::string text : {"", "1,FAM,24.8", "1,FAM,24.8\r\n", "\r\n1,FAM,24.8"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Load(text), "");
        EXPECT_EQ(map.size(), 13u);
        // For the empty text, text[0] is '\0', so that case takes the else branch and expects
        // nothing set.
        if (text[0] == '\r') {
            EXPECT_EQ(Ct(L"Staph. aureus"), 24.8);
        } else {
            ExpectOthersUnset({});
        }
    }
}

TEST_F(CtMapTest, ErrorsOfEveryLineComeTogetherAfterTheGoodLinesLoaded)
{
    const std::string text =
        "Well,Channel,Ct\r\n"
        "1,FAM,24.8\r\n"
        "1,ROX,20\r\n"
        "2,FAM,26.5 \r\n"
        "\r\n"
        "3,VIC,25\r\n"
        "x,VIC,25\r\n"
        "1,FAM,22.5\r\n";
    EXPECT_EQ(Load(text),
              "On line 2: Invalid channel \"ROX\"\n"
              "On line 3: Incorrect data format\n"
              "On line 6: Incorrect data format\n");
    // Both Staph. aureus lines are loaded in order, so 24.8 is overwritten by 22.5 and both show
    // in the log.
    EXPECT_EQ(Ct(L"Staph. aureus"), 22.5);  // the later line wins
    EXPECT_EQ(Ct(L"Str. agalactiae"), 25.0);
    ExpectOthersUnset({L"Staph. aureus", L"Str. agalactiae"});
    EXPECT_NE(Log().find(L"Loaded: target Staph. aureus ct=24.8\n"), std::wstring::npos);
    EXPECT_NE(Log().find(L"Loaded: target Staph. aureus ct=22.5\n"), std::wstring::npos);
}

TEST_F(CtMapTest, FileWithAMissingWellLeavesItsTargetsUnset)
{
    std::string text;
    for (const std::string& line : {std::string("Well,Channel,Ct"), std::string("1,FAM,24.8"),
                                    std::string("1,VIC,25.1"), std::string("1,CY5,23")})
        text += line + "\r\n";
    ASSERT_EQ(Load(text), "");
    EXPECT_EQ(Ct(L"Staph. aureus"), 24.8);
    EXPECT_EQ(Ct(L"C. bovis"), 23.0);
    // Well 2 never appears in the file, so its FAM target keeps the 0.0 it was given when the map
    // was filled.
    EXPECT_EQ(Ct(L"Beta-lactamase gene"), 0.0);  // well 2
    EXPECT_FALSE(std_instrument->MatchesCtMap(map));
}

TEST_F(CtMapTest, MissingFileLeavesTheTargetsWithoutValues)
{
    const std::wstring path = WPath("no such file.csv");
    // Unlike per-line errors, this message has no trailing newline.
    EXPECT_EQ(Error([&] { LoadCtMap(std_instrument, map, path); }),
              "Cannot open CT file " + WStringToUtf8(path));
    // The 13 targets are present even though the file could not be opened.
    EXPECT_EQ(map.size(), 13u);
    ExpectOthersUnset({});
    // Nothing is logged, not even the loading line, when the file cannot be opened.
    EXPECT_EQ(Log(), L"");
}

}  // namespace
