// Report templates loaded from REPORT.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/report.h"
#include "stored_data_fixture.h"

using ReportLoadTest = StoredDataTest;

// The name bytes are stored as UTF-8 and must come back as wide text.
TEST_F(ReportLoadTest, LoadsTemplatesInRowOrderWithSortDefaults) {
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('Plain', 0, 0)");
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('R\xc3\xa9sum\xc3\xa9', 3, 512 + 4096 + 1)");
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('Odd type', 7, 1024)");
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('', 2, 2048)");
    LoadAll();
    const auto& reports = TXDatabase::Instance()->reports;
    ASSERT_EQ(reports.size(), 4u);

    // Row by row, a bit is added only where the row's flags lack one. 0 gains 256 and 2048; 1024
    // gains only 2048; 2048 gains only 256; 512 + 4096 + 1 gains nothing.
    EXPECT_EQ(reports[0]->name, L"Plain");
    EXPECT_EQ(reports[0]->type, 0);
    EXPECT_EQ(reports[0]->flags.to_ulong(), 2304ul);  // bits 8 and 11 in memory
    EXPECT_EQ(reports[0]->parent, nullptr);
    EXPECT_EQ(Query("SELECT flags FROM REPORT WHERE name='Plain'"), 0);  // row unchanged

    EXPECT_EQ(reports[1]->name, L"R\u00e9sum\u00e9");
    EXPECT_EQ(reports[1]->type, 3);
    EXPECT_EQ(reports[1]->flags.to_ulong(), 512ul + 4096 + 1);  // groups kept

    EXPECT_EQ(reports[2]->type, 7);
    EXPECT_EQ(reports[2]->flags.to_ulong(), 1024ul + 2048);
    EXPECT_EQ(reports[3]->flags.to_ulong(), 2048ul + 256);
    // Ids must match the rows in the order the table returns them, which is the order the list
    // keeps.
    for (std::size_t i = 0; i < reports.size(); ++i)
        EXPECT_EQ(reports[i]->id, Query("SELECT id FROM REPORT LIMIT 1 OFFSET " + std::to_string(i)));
}

// GetName falls back to the parent only when its own name is empty, and gives an empty name while
// there is no parent.
TEST_F(ReportLoadTest, NameFallsBackToTheParentOnlyWhenEmpty) {
    TReport parent(1, L"Parent", 0, 0);
    TReport child(InvalidRowId, L"", 4, 0);
    EXPECT_EQ(child.GetName(), L"");
    child.parent = &parent;
    EXPECT_EQ(child.GetName(), L"Parent");
    child.name = L"Own";
    EXPECT_EQ(child.GetName(), L"Own");
}

TEST_F(ReportLoadTest, RefusedValuesStopTheLoadLeavingTheListAsItWas) {
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('First', 0, 0)");
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('Second', 1, 0)");
    LoadAll();
    const std::vector<PTReport> loaded = TXDatabase::Instance()->reports;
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
    // Each case changes the second row, loads again and expects a logic_error naming the table,
    // column, row id and value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        Exec(c.sql);
        try {
            LoadReports(nullptr);
            ADD_FAILURE() << "no error";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        // A failed load must leave the list equal, pointer for pointer, to the one loaded before.
        EXPECT_EQ(TXDatabase::Instance()->reports, loaded);
        // The rows are put back with ids 1 and 2, so the next case's message again names row id 2;
        // the id case would otherwise leave the row at a new id.
        Exec("DELETE FROM REPORT; INSERT INTO REPORT (id, name, type, flags) VALUES (1, 'First', 0, 0), "
             "(2, 'Second', 1, 0)");
    }
}

TEST_F(ReportLoadTest, MissingTableLeavesTheListAsItWas) {
    Exec("INSERT INTO REPORT (name, type, flags) VALUES ('Kept', 0, 0)");
    LoadAll();
    TXDatabase::Instance()->GetSession() << "DROP TABLE REPORT";
    // Any exception will do here; the list must then still hold the one report loaded before.
    EXPECT_ANY_THROW(LoadReports(nullptr));
    ASSERT_EQ(TXDatabase::Instance()->reports.size(), 1u);
    EXPECT_EQ(TXDatabase::Instance()->reports[0]->name, L"Kept");
}
