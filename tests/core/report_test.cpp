// Report templates loaded from REPORT.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/report.h"
#include "stored_data_fixture.h"

using ReportLoadTest = StoredDataTest;

TEST_F(ReportLoadTest, LoadsTemplatesInRowOrderWithSortDefaults) {
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('Plain', 0, 0)");
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('R\xc3\xa9sum\xc3\xa9', 3, 16384 + 512 + 4096 + 1)");
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('Odd type', 7, 1024)");
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('', 2, 2048)");
    LoadAll();
    const auto& reports = TXDatabase::Instance()->reports;
    ASSERT_EQ(reports.size(), 4u);

    EXPECT_EQ(reports[0]->name, L"Plain");
    EXPECT_EQ(reports[0]->type, 0);
    EXPECT_EQ(reports[0]->flags.to_ulong(), 2304ul);  // bits 8 and 11 in memory
    EXPECT_EQ(reports[0]->parent, nullptr);
    EXPECT_EQ(Query("SELECT flags FROM REPORT WHERE name='Plain'"), 0);  // row unchanged

    EXPECT_EQ(reports[1]->name, L"R\u00e9sum\u00e9");
    EXPECT_EQ(reports[1]->type, 3);
    EXPECT_EQ(reports[1]->flags.to_ulong(), 512ul + 4096 + 1);  // high bits dropped, groups kept

    EXPECT_EQ(reports[2]->type, 7);
    EXPECT_EQ(reports[2]->flags.to_ulong(), 1024ul + 2048);
    EXPECT_EQ(reports[3]->flags.to_ulong(), 2048ul + 256);
    for (std::size_t i = 0; i < reports.size(); ++i)
        EXPECT_EQ(reports[i]->id, Query("SELECT id FROM REPORT LIMIT 1 OFFSET " + std::to_string(i)));
}

TEST_F(ReportLoadTest, NameFallsBackToTheParentOnlyWhenEmpty) {
    TReport parent(1, L"Parent", 0, 0);
    TReport child(InvalidRowId, L"", 4, 0);
    EXPECT_EQ(child.GetName(), L"");
    child.parent = &parent;
    EXPECT_EQ(child.GetName(), L"Parent");
    child.name = L"Own";
    EXPECT_EQ(child.GetName(), L"Own");
}

TEST_F(ReportLoadTest, NullColumnStopsTheLoad) {
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('First', 0, 0)");
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('Second', NULL, 0)");
    try {
        LoadAll();
        FAIL() << "no error";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Null value not allowed for this type");
    }
    EXPECT_EQ(TXDatabase::Instance()->reports.size(), 1u);
}

TEST_F(ReportLoadTest, MissingTableLeavesTheListAsItWas) {
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('Kept', 0, 0)");
    LoadAll();
    TXDatabase::Instance()->GetSession() << "DROP TABLE REPORT";
    EXPECT_ANY_THROW(LoadReports(nullptr));
    ASSERT_EQ(TXDatabase::Instance()->reports.size(), 1u);
    EXPECT_EQ(TXDatabase::Instance()->reports[0]->name, L"Kept");
}
