// Standard targets: the IAC kind of a name, colours, and loading STD_TGT.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/catalogue/std_target.h"
#include "core/support/db_fixture.h"

namespace {

// The fixture's helper creates a bare STD_TGT table in a fresh file, so each test's INSERTs decide
// exactly which rows LoadAll sees.
class StdTargetTest : public DatabaseTest {
protected:
    // STD_TGT with its numbers declared `number_type`.
    void OpenTargets(const std::string& number_type = "REAL")
    {
        Db()->Open(WPath("targets.db"));
        // The leading space puts a gap between each column name and the appended type, giving for
        // example "level_PPP REAL".
        const std::string n = " " + number_type;
        // The column order must match the positional VALUES lists in the INSERT statements below:
        // id, name, desc, short_name, color, the four levels, slope, intercept.
        Db()->Execute("CREATE TABLE STD_TGT (id INTEGER PRIMARY KEY, name TEXT, desc TEXT, "
                      "short_name TEXT, color TEXT, level_PPP" + n + ", level_PP" + n +
                      ", level_P" + n + ", level_neg" + n + ", slope" + n + ", intercept" + n + ")");
    }
};

}  // namespace

TEST(StdTargetNames, IacKindFollowsTheName)
{
    const struct {
        std::wstring name;
        int kind;
    } cases[] = {{L"IAC1", 1}, {L"IAC2", 2}, {L"IAC3", 3},  {L"IAC4", 4},          {L"IAC5", 1},
                 {L"IAC", 1},  {L"IAC6", 0}, {L"iac1", 0},  {L"IAC1 ", 0},         {L"IAC10", 0},
                 {L"xIAC", 0}, {L"", 0},     {L"E. coli", 0}, {L"Staph. aureus", 0}};
    TStdTarget target;
    // A target that has never been loaded or named has no row id and is not an IAC.
    EXPECT_EQ(target.id, InvalidRowId);
    EXPECT_EQ(target.iac_kind, 0);
    for (const auto& c : cases) {
        target.SetName(c.name);
        EXPECT_EQ(target.name, c.name);
        // The kind comes from an exact, case-sensitive match: "IAC" and "IAC5" give 1, while
        // "iac1", a trailing space or "IAC10" give 0.
        EXPECT_EQ(target.iac_kind, c.kind) << std::string(c.name.begin(), c.name.end());
    }
    // SetName recomputes the kind on each call, so renaming "IAC2" to "E. coli" drops the kind
    // back to 0.
    target.SetName(L"IAC2");
    target.SetName(L"E. coli");
    EXPECT_EQ(target.iac_kind, 0);
}

TEST(StdTargetNames, ColourIsRedInTheLowByte)
{
    TStdTarget target;
    target.SetColor(L"009494");
    // The text is read as RRGGBB and stored with red in the low byte: "009494" gives R=00, G=94,
    // B=94, so the value is 0x949400.
    EXPECT_EQ(target.color, 0x949400u);
    target.SetColor(L"FF0010");
    EXPECT_EQ(target.color, 0x1000FFu);
    // Text that is not six digits yields 0.
    target.SetColor(L"12345");
    EXPECT_EQ(target.color, 0u);
}

TEST_F(StdTargetTest, ShippedTargetsKeepTheirTexts)
{
    OpenStandardDatabase();
    // The shipped database holds 25 targets, and their texts are kept verbatim, including the
    // trailing space of the short name checked next.
    ASSERT_EQ(Db()->std_targets.size(), 25u);
    const PTStdTarget& staph = Db()->GetStdTargetByName(L"Staphylococcus sp.");
    EXPECT_EQ(staph->short_name, L"Staphylococcus sp. ");
    const PTStdTarget& iac1 = Db()->GetStdTargetByName(L"IAC1");
    EXPECT_EQ(iac1->iac_kind, 1);
    EXPECT_DOUBLE_EQ(iac1->level_PPP, 20.0);
    EXPECT_DOUBLE_EQ(iac1->level_PP, 30.0);
    EXPECT_DOUBLE_EQ(iac1->level_P, 33.0);
    EXPECT_EQ(iac1->slope, 0.0);
    EXPECT_EQ(Db()->GetStdTargetByName(L"IAC")->iac_kind, 1);
    EXPECT_EQ(Db()->GetStdTargetByName(L"Staph. aureus")->iac_kind, 0);
}

TEST_F(StdTargetTest, LoadReadsEveryColumnAndReplacesTheList)
{
    OpenTargets();
    Db()->Execute("INSERT INTO STD_TGT VALUES (1, 'Staph. aureus', 'Staphylococcus aureus', 'S.a', "
                  "'009494', 1e6, 1e5, 1e4, 10, -3.3, 38.5)");
    Db()->Execute("INSERT INTO STD_TGT VALUES (2, 'IAC2', 'Control', 'IAC2', '000000', 20.5, "
                  "'30.25', 33, 0, 0, 0)");
    // A second LoadAll still gives 2 entries, so loading replaces the list instead of appending to
    // it.
    for (int pass = 0; pass < 2; ++pass) {
        TStdTarget::LoadAll();
        ASSERT_EQ(Db()->std_targets.size(), 2u);
    }
    const TStdTarget& a = *Db()->std_targets[0];
    EXPECT_EQ(a.id, 1);
    EXPECT_EQ(a.name, L"Staph. aureus");
    EXPECT_EQ(a.desc, L"Staphylococcus aureus");
    EXPECT_EQ(a.short_name, L"S.a");
    EXPECT_EQ(a.color, 0x949400u);
    EXPECT_DOUBLE_EQ(a.level_PPP, 1e6);
    EXPECT_DOUBLE_EQ(a.level_PP, 1e5);
    EXPECT_DOUBLE_EQ(a.level_P, 1e4);
    EXPECT_DOUBLE_EQ(a.level_neg, 10.0);
    EXPECT_DOUBLE_EQ(a.slope, -3.3);
    EXPECT_DOUBLE_EQ(a.intercept, 38.5);
    EXPECT_EQ(a.iac_kind, 0);
    const TStdTarget& b = *Db()->std_targets[1];
    EXPECT_EQ(b.iac_kind, 2);
    EXPECT_DOUBLE_EQ(b.level_PPP, 20.5);
    EXPECT_DOUBLE_EQ(b.level_PP, 30.25);
    EXPECT_DOUBLE_EQ(b.level_P, 33.0);
    EXPECT_EQ(b.color, 0u);
}

TEST_F(StdTargetTest, LevelsStoredAsTextFollowTheNumberRules)
{
    OpenTargets("TEXT");
    // '20,5' is expected as 20.5, so a comma is accepted as the decimal separator in levels stored
    // as text.
    Db()->Execute("INSERT INTO STD_TGT VALUES (1, 'A', 'a', 'a', '000000', '20,5', '1e5', '3', "
                  "'0', '-3.25', '38.0')");
    TStdTarget::LoadAll();
    ASSERT_EQ(Db()->std_targets.size(), 1u);
    const TStdTarget& a = *Db()->std_targets[0];
    EXPECT_DOUBLE_EQ(a.level_PPP, 20.5);
    EXPECT_DOUBLE_EQ(a.level_PP, 1e5);
    EXPECT_DOUBLE_EQ(a.level_P, 3.0);
    EXPECT_DOUBLE_EQ(a.slope, -3.25);
    EXPECT_DOUBLE_EQ(a.intercept, 38.0);

    Db()->Execute("INSERT INTO STD_TGT VALUES (2, 'B', 'b', 'b', '000000', '20', 'steep', '3', "
                  "'0', '0', '0')");
    // Text that is not a number makes the whole load fail, and the message names the table,
    // column, row id and value.
    EXPECT_EQ(ErrorOf([] { TStdTarget::LoadAll(); }),
              "Invalid value in table STD_TGT, column level_PP, row id 2: \"steep\" (not a number)");
    // The failed load leaves the list from the previous load in place.
    ASSERT_EQ(Db()->std_targets.size(), 1u);
    EXPECT_EQ(Db()->std_targets[0]->name, L"A");
}

TEST_F(StdTargetTest, EmptyTableAndFailures)
{
    // Loading before any file is open throws instead of producing an empty list.
    EXPECT_EQ(ErrorOf([] { TStdTarget::LoadAll(); }), "Database is not open!");
    OpenTargets();
    TStdTarget::LoadAll();
    EXPECT_TRUE(Db()->std_targets.empty());

    Db()->Execute("INSERT INTO STD_TGT VALUES (1, 'A', 'a', 'a', '000000', 3, 2, 1, 0, 0, 0)");
    TStdTarget::LoadAll();
    const std::vector<PTStdTarget> loaded = Db()->std_targets;
    Db()->Execute("INSERT INTO STD_TGT VALUES (2, 'B', 'b', NULL, '000000', 3, 2, 1, 0, 0, 0)");
    Db()->Execute("INSERT INTO STD_TGT VALUES (3, 'C', 'c', 'c', '000000', 3, 2, 1, 0, 0, 0)");
    // The NULL short_name in row 2 fails the load even though row 3 is valid.
    EXPECT_EQ(ErrorOf([] { TStdTarget::LoadAll(); }),
              "Null value not allowed for this type in table STD_TGT, column short_name, row id 2");
    // The list of the earlier load stays, not half of the new one.
    ASSERT_EQ(Db()->std_targets, loaded);
    EXPECT_EQ(Db()->std_targets[0]->name, L"A");

    Db()->Execute("DROP TABLE STD_TGT");
    // The missing table surfaces as SOCI's own exception, and the earlier list of one target
    // survives it.
    EXPECT_THROW(TStdTarget::LoadAll(), soci::soci_error);
    EXPECT_EQ(Db()->std_targets.size(), 1u);
}
