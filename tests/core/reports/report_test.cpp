// Report templates: the option and type tables, the sort groups, the
// summary, and loading, saving and deleting REPORT rows.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/reports/report.h"
#include "core/support/stored_data_fixture.h"

using ReportLoadTest = StoredDataTest;

// The four rows cover a plain template, a UTF-8 accented name, a type outside the type table (7)
// and an empty name. Only the in-memory flags change on loading; the stored rows keep their
// values.
TEST_F(ReportLoadTest, LoadsTemplatesInRowOrderWithSortDefaults) {
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('Plain', 0, 0)");
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('R\xc3\xa9sum\xc3\xa9', 3, 512 + 4096 + 1)");
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('Odd type', 7, 1024)");
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('', 2, 2048)");
    LoadAll();
    const auto& reports = TXDatabase::Instance()->reports;
    ASSERT_EQ(reports.size(), 4u);

    EXPECT_EQ(reports[0]->name, L"Plain");
    EXPECT_EQ(reports[0]->type, 0);
    // The stored 0 has no bit in either sort group, so loading adds bit 8 (256) for the sample
    // sort and bit 11 (2048) for the target sort: 256 + 2048 = 2304.
    EXPECT_EQ(reports[0]->flags.to_ulong(), 2304ul);  // bits 8 and 11 in memory
    EXPECT_EQ(reports[0]->parent, nullptr);
    EXPECT_EQ(Query("SELECT flags FROM REPORT WHERE name='Plain'"), 0);  // row unchanged

    EXPECT_EQ(reports[1]->name, L"R\u00e9sum\u00e9");
    EXPECT_EQ(reports[1]->type, 3);
    // Bit 9 (512) is already in the sample group and bit 12 (4096) in the target group, so nothing
    // is added.
    EXPECT_EQ(reports[1]->flags.to_ulong(), 512ul + 4096 + 1);  // groups kept

    EXPECT_EQ(reports[2]->type, 7);
    // Bit 10 (1024) fills the sample group, so only the target default, bit 11 (2048), is added.
    EXPECT_EQ(reports[2]->flags.to_ulong(), 1024ul + 2048);
    // Here bit 11 already fills the target group, so only the sample default, bit 8 (256), is
    // added.
    EXPECT_EQ(reports[3]->flags.to_ulong(), 2048ul + 256);
    // The ids match a plain SELECT at each offset, so the list keeps the rows' order.
    for (std::size_t i = 0; i < reports.size(); ++i)
        EXPECT_EQ(reports[i]->id, Query("SELECT id FROM REPORT LIMIT 1 OFFSET " + std::to_string(i)));
}

// GetName answers the template's own name unless it is empty. An empty name falls back to the
// parent's name, and without a parent it stays empty.
TEST_F(ReportLoadTest, NameFallsBackToTheParentOnlyWhenEmpty) {
    TReport parent(1, L"Parent", 0, 0);
    TReport child(InvalidRowId, L"", 4, 0);
    EXPECT_EQ(child.GetName(), L"");
    // The parent is set through a plain pointer. `parent` is declared first, so it outlives
    // `child`.
    child.parent = &parent;
    EXPECT_EQ(child.GetName(), L"Parent");
    child.name = L"Own";
    EXPECT_EQ(child.GetName(), L"Own");
}

TEST_F(ReportLoadTest, RefusedValuesStopTheLoadLeavingTheListAsItWas) {
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('First', 0, 0)");
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('Second', 1, 0)");
    LoadAll();
    // The vector of pointers is copied before any row is broken. Comparing against it checks that
    // the very same objects stay in the list, not just equal ones.
    const std::vector<PTReport> loaded = TXDatabase::Instance()->reports;
    // 16383 is 2^14 - 1, the largest set of the 14 option bits. The id 4294967298 is 2^32 + 2,
    // beyond the int limit 2147483647; cut to 32 bits it would read as 2.
    const struct {
        const char* sql;
        const char* message;
    } cases[] = {
        {"UPDATE REPORT SET type=NULL WHERE name='Second'",
         "Null value not allowed for this type in table REPORT, column type, row id 2"},
        // Flags beyond the 14 option bits are no set of options.
        {"UPDATE REPORT SET flags=16384 WHERE name='Second'",
         "Invalid value in table REPORT, column flags, row id 2: 16384 (outside 0 to 16383)"},
        {"UPDATE REPORT SET flags=9223372036854775807 WHERE name='Second'",
         "Invalid value in table REPORT, column flags, row id 2: 9223372036854775807 (outside 0 to "
         "16383)"},
        {"UPDATE REPORT SET flags=-1 WHERE name='Second'",
         "Invalid value in table REPORT, column flags, row id 2: -1 (outside 0 to 16383)"},
        {"UPDATE REPORT SET id=4294967298 WHERE name='Second'",
         "Invalid value in table REPORT, column id, row id 4294967298: 4294967298 (outside 0 to "
         "2147483647)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        Exec(c.sql);
        try {
            // Only the failing load runs here; each case expects a std::logic_error with that
            // exact message.
            LoadReports(nullptr);
            ADD_FAILURE() << "no error";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(TXDatabase::Instance()->reports, loaded);
        // The table is rebuilt with ids 1 and 2, so every case can name row id 2 in its message.
        Exec("DELETE FROM REPORT; INSERT INTO REPORT (id, name, type, flags) VALUES (1, 'First', 0, 0), "
             "(2, 'Second', 1, 0)");
    }
}

TEST_F(ReportLoadTest, MissingTableLeavesTheListAsItWas) {
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('Kept', 0, 0)");
    LoadAll();
    // The statement runs straight on the session, so the next load meets a missing table.
    TXDatabase::Instance()->GetSession() << "DROP TABLE REPORT";
    EXPECT_ANY_THROW(LoadReports(nullptr));
    ASSERT_EQ(TXDatabase::Instance()->reports.size(), 1u);
    EXPECT_EQ(TXDatabase::Instance()->reports[0]->name, L"Kept");
}

// Bits 8 and 11 both read "Name": bit 8 is the first bit of the sample sort group and bit 11 the
// first of the target group.
TEST(ReportTablesTest, LookupsGiveTheTableEntriesAndRefuseOtherNumbers) {
    EXPECT_EQ(TReport::OptionName(0), L"Negative targets");
    EXPECT_EQ(TReport::OptionName(8), L"Name");
    EXPECT_EQ(TReport::OptionName(11), L"Name");
    EXPECT_EQ(TReport::OptionName(13), L"Always include Mycoplasma sp. result for Mycoplasma targets");
    EXPECT_EQ(TReport::OptionDescription(11), L"Sorts targes in A-Z order ");
    EXPECT_EQ(TReport::OptionDescription(6),
              L"When enabled, beta-lactamase results will be shown also for samples with non-positive "
              L"S.aureus and Staph.sp");
    EXPECT_EQ(TReport::TypeName(1), L"Microsoft Excel file");
    EXPECT_EQ(TReport::TypeExtension(3), L"csv");
    EXPECT_EQ(TReport::TypeDescription(2), L"Tab-separated text file");
    // These loops check that each entry's id equals its index, so index i gives option or type i.
    for (int i = 0; i < ReportOptionCount; ++i) EXPECT_EQ(ReportOptionTable[i].id, i);
    for (int i = 0; i < ReportTypeCount; ++i) EXPECT_EQ(ReportTypeTable[i].id, i);

    const struct {
        std::function<void()> lookup;
        const char* message;
    } refusals[] = {
        {[] { TReport::OptionName(14); }, "Invalid option"},
        {[] { TReport::OptionName(-1); }, "Invalid option"},
        {[] { TReport::OptionDescription(-1); }, "Invalid opton"},
        {[] { TReport::OptionDescription(14); }, "Invalid opton"},
        {[] { TReport::TypeName(4); }, "Invalid report type"},
        {[] { TReport::TypeExtension(-1); }, "Invalid report type"},
        {[] { TReport::TypeDescription(4); }, "Invalid report type"},
    };
    // Each lookup runs inside its own lambda, so a throw ends only that one try and the loop goes
    // on.
    for (const auto& refusal : refusals) {
        try {
            refusal.lookup();
            ADD_FAILURE() << "no error for " << refusal.message;
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), refusal.message);
        }
    }
}

// The sample group is bits 8 to 10 and the target group bits 11 and 12. Each getter answers the
// lowest set bit of its group, or the number just past the group (11 or 13) when no bit is set.
TEST(ReportTablesTest, SortGroupsKeepOneBitAndAnswerTheNextNumberWhenEmpty) {
    TReport report(InvalidRowId, L"T", 0, 0);
    EXPECT_EQ(report.GetSampleSort(), 11);
    EXPECT_EQ(report.GetTargetSort(), 13);

    // With bits 8, 10 and 0 set, SetSampleSort(9) clears 8 and 10 and sets 9. Bit 0 stays, giving
    // 512 | 1 = 513.
    report.flags.set(8).set(10).set(0);
    report.SetSampleSort(9);
    EXPECT_EQ(report.flags.to_ulong(), (1ul << 9) | 1ul);
    EXPECT_EQ(report.GetSampleSort(), 9);
    // A number outside the setter's group leaves the flags as they were.
    report.SetSampleSort(11);  // not of the group
    report.SetTargetSort(8);   // not of the group
    report.SetTargetSort(14);
    EXPECT_EQ(report.flags.to_ulong(), (1ul << 9) | 1ul);
    report.SetTargetSort(12);
    EXPECT_EQ(report.GetTargetSort(), 12);
    report.SetTargetSort(11);
    // Setting bit 11 clears bit 12 and leaves the other group alone: 512 | 2048 | 1 = 2561.
    EXPECT_EQ(report.flags.to_ulong(), (1ul << 9) | (1ul << 11) | 1ul);

    // With several bits of a group set (as stored), the first one answers.
    TReport both(InvalidRowId, L"T", 0, (1ul << 10) | (1ul << 9) | (1ul << 12) | (1ul << 11));
    // With flags 1024 | 512 | 4096 | 2048, the lowest sample bit is 9 and the lowest target bit is
    // 11.
    EXPECT_EQ(both.GetSampleSort(), 9);
    EXPECT_EQ(both.GetTargetSort(), 11);
}

// The summary covers bits 0 to 7 only, and it puts bit 1 ("Negative samples") before bit 0. The
// last entry has no colon before its answer.
TEST(ReportTablesTest, OptionsSummaryIsOneLineInItsOwnOrder) {
    TReport none(InvalidRowId, L"T", 0, 0);
    EXPECT_EQ(none.OptionsSummary(),
              L" Negative samples:No; Negative targets:No; +/- targets:No; Ct values:No; Quality "
              L"controls:No; Negative controls:No; BlaZ for Staph-negative samples:No; Staph.Sp. "
              L"results when S.aureus and Staph. Sp delta more than 3.0 cyclesNo;");
    // Bits 1, 3 and 7 set, the sort bits not summarised.
    TReport some(InvalidRowId, L"T", 0, (1ul << 1) | (1ul << 3) | (1ul << 7) | (1ul << 8) | (1ul << 13));
    EXPECT_EQ(some.OptionsSummary(),
              L" Negative samples:Yes; Negative targets:No; +/- targets:No; Ct values:Yes; Quality "
              L"controls:No; Negative controls:No; BlaZ for Staph-negative samples:No; Staph.Sp. "
              L"results when S.aureus and Staph. Sp delta more than 3.0 cyclesYes;");
    // 0x3FFF sets all 14 bits, so every entry answers Yes, all on one line.
    TReport all(InvalidRowId, L"T", 0, 0x3FFF);
    EXPECT_EQ(all.OptionsSummary().find(L'\n'), std::wstring::npos);
    EXPECT_EQ(all.OptionsSummary().find(L"No"), std::wstring::npos);
}

// SaveToDb inserts a row while the id is InvalidRowId and then stores the new id on the object.
// Later saves update that same row.
TEST_F(ReportLoadTest, SaveInsertsOnceThenUpdatesThatRowWithBoundValues) {
    LoadAll();
    // A name that would end a quoted SQL text.
    const std::wstring name = L"Lab's \"weekly\"'); DELETE FROM REPORT; --";
    TReport report(InvalidRowId, name, 3, (1ul << 8) | (1ul << 12) | 1ul);
    report.SaveToDb();
    ASSERT_NE(report.id, InvalidRowId);
    const int id = report.id;
    EXPECT_EQ(Query("SELECT COUNT(*) FROM REPORT"), 1);
    // The flags are stored as the whole set: 256 | 4096 | 1 = 4353.
    EXPECT_EQ(Query("SELECT flags FROM REPORT WHERE id=" + std::to_string(id)), (1 << 8) | (1 << 12) | 1);

    report.name = L"Renamed'";
    report.type = 1;
    report.flags = 0x3FFF;
    report.SaveToDb();
    EXPECT_EQ(report.id, id);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM REPORT"), 1);
    EXPECT_EQ(Query("SELECT type FROM REPORT WHERE id=" + std::to_string(id)), 1);
    // Here 0x3FFF reads back as 16383, with all 14 option bits kept.
    EXPECT_EQ(Query("SELECT flags FROM REPORT WHERE id=" + std::to_string(id)), 16383);

    TReport second(InvalidRowId, name, 0, 0);
    second.SaveToDb();
    // The second save inserts a new row even with the same name, so names need not be unique.
    EXPECT_GT(second.id, id);
    LoadReports(nullptr);
    const auto& reports = TXDatabase::Instance()->reports;
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0]->name, L"Renamed'");
    EXPECT_EQ(reports[1]->name, name);
    EXPECT_EQ(reports[1]->id, second.id);

    // RemoveReport deletes only the row of the given template; the second row stays.
    TXDatabase::Instance()->RemoveReport(reports[0].get());
    EXPECT_EQ(Query("SELECT COUNT(*) FROM REPORT"), 1);
    EXPECT_EQ(Query("SELECT id FROM REPORT"), second.id);
}

TEST_F(ReportLoadTest, FailedSaveLeavesANewTemplateNewAndRollsBack) {
    LoadAll();
    TReport report(InvalidRowId, L"Lost", 0, 0);
    TXDatabase::Instance()->GetSession() << "DROP TABLE REPORT";
    // Saving into a dropped table throws. The id stays InvalidRowId, so a later save would insert
    // again, and in_transaction shows that the save's own transaction was ended.
    EXPECT_ANY_THROW(report.SaveToDb());
    EXPECT_EQ(report.id, InvalidRowId);
    EXPECT_FALSE(TXDatabase::Instance()->in_transaction);
}

TEST_F(ReportLoadTest, SaveInsideAnOuterTransactionJoinsIt) {
    LoadAll();
    TReport report(InvalidRowId, L"Joined", 2, 0);
    {
        // Once a TTransactionWatcher has begun, SaveToDb works inside that transaction instead of
        // committing its own.
        TTransactionWatcher outer;
        outer.Begin();
        report.SaveToDb();
        EXPECT_TRUE(TXDatabase::Instance()->in_transaction);
        // SessionCount reads through the same session, so it sees the row before any commit.
        EXPECT_EQ(SessionCount("SELECT COUNT(*) FROM REPORT"), 1);
        // The outer watcher ends without commit: the row goes.
    }
    // The watcher left its scope without a commit, so the insert was rolled back.
    EXPECT_EQ(SessionCount("SELECT COUNT(*) FROM REPORT"), 0);
}
