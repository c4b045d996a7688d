// Standard instruments and target mappings loaded from the catalogue, and the
// wells text of a plate sample.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/readers/mxpro_run.h"
#include "core/catalogue/std_instrument.h"
#include "core/support/stored_data_fixture.h"

using StdInstrumentLoadTest = StoredDataTest;

TEST_F(StdInstrumentLoadTest, LoadsEveryStandardInstrumentWithItsMappingsInOrder) {
    // Loads the whole catalogue; the checks below compare each loaded field with a direct query of
    // the stored tables.
    LoadConfiguration();
    TXDatabase* db = TXDatabase::Instance();
    ASSERT_EQ(db->std_instruments.size(), static_cast<std::size_t>(Query("SELECT COUNT(*) FROM STD_INSTR")));

    for (const PTStdInstrument& std_instrument : db->std_instruments) {
        const std::string id = std::to_string(std_instrument->id);
        EXPECT_EQ(std_instrument->model->id, Query("SELECT model_id FROM STD_INSTR WHERE id=" + id));
        EXPECT_EQ(std_instrument->kit->id, Query("SELECT kit_id FROM STD_INSTR WHERE id=" + id));
        EXPECT_EQ(std_instrument->active, Query("SELECT active FROM STD_INSTR WHERE id=" + id));
        // The IAC count and both maps are filled lazily, so right after a load they are still in
        // their initial state.
        EXPECT_EQ(std_instrument->iac_count, -1);
        EXPECT_TRUE(std_instrument->channel_map.empty());
        EXPECT_TRUE(std_instrument->name_map.empty());
        ASSERT_EQ(std_instrument->targets.size(),
                  static_cast<std::size_t>(
                      Query("SELECT COUNT(*) FROM TGT_MAPPING WHERE std_instr_rowid=" + id)));
    }

    // Mx3005P / Cardo-3: single-well samples, four mappings in row order.
    const PTStdInstrument& cardo3 = db->GetStdInstrumentByRowid(QcStdInstrument);
    EXPECT_EQ(cardo3->layout->ToString(), "R08C12P01NA1ScWr");
    EXPECT_EQ(cardo3->model->name, L"Mx3005P");
    EXPECT_EQ(cardo3->kit->name, L"Cardo-3");
    // Mappings come back in the order the Cardo3Targets constant lists them, and each mapping's
    // well and target match its stored row.
    ASSERT_EQ(cardo3->targets.size(), Cardo3Targets.size());
    for (std::size_t i = 0; i < Cardo3Targets.size(); ++i) {
        const PTStdInstrumentTarget& mapping = cardo3->targets[i];
        EXPECT_EQ(mapping->std_target->id, Cardo3Targets[i]);
        const std::string where = " FROM TGT_MAPPING WHERE id=" + std::to_string(mapping->id);
        EXPECT_EQ(mapping->well, Query("SELECT well" + where));
        EXPECT_EQ(mapping->std_target->id, Query("SELECT std_tgt_rowid" + where));
    }
    EXPECT_EQ(cardo3->targets[1]->std_target->name, L"IAC");
    // The calibration threshold level is read from the stored mapping of the IAC target.
    EXPECT_DOUBLE_EQ(cardo3->targets[1]->cal_threshold_lvl, 0.07);
}

TEST_F(StdInstrumentLoadTest, MappingChannelTextComesBackExactly) {
    // Writes a channel with a trailing blank directly into the stored table before the load.
    Exec("UPDATE TGT_MAPPING SET channel='TEXAS RED ' WHERE std_instr_rowid=4 AND std_tgt_rowid=17");
    LoadConfiguration();
    const PTStdInstrument& cardo3 = TXDatabase::Instance()->GetStdInstrumentByRowid(QcStdInstrument);
    // Loading does no trimming; trimming happens only on the looked-up text.
    EXPECT_EQ(cardo3->targets[1]->channel, L"TEXAS RED ");
}

TEST_F(StdInstrumentLoadTest, CatalogueFaultsFailNamingTheStandardInstrument) {
    struct Case {
        const char* name;
        const char* sql;
    };
    // In the two gap cases an id is moved to 99, so the id the instrument points to no longer
    // matches any row.
    const Case cases[] = {
        {"model beyond the model list", "UPDATE STD_INSTR SET model_id=6 WHERE id=3"},
        {"negative kit id", "UPDATE STD_INSTR SET kit_id=-1 WHERE id=3"},
        {"kit list with a gap", "UPDATE STD_KIT SET id=99 WHERE id=2; UPDATE STD_INSTR SET kit_id=2 WHERE id=3"},
        {"model list with a gap", "UPDATE STD_MODEL SET id=99 WHERE id=5; UPDATE STD_INSTR SET model_id=5 WHERE id=3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the stored data for each case, so only one fault is present at a time.
        TearDown();
        SetUp();
        Exec(c.sql);
        try {
            LoadConfiguration();
            ADD_FAILURE() << "no error";
        } catch (const std::logic_error& error) {
            // Only the prefix naming the instrument is checked; the rest of the message differs
            // from case to case.
            EXPECT_NE(std::string(error.what()).find("Standard instrument 3 "), std::string::npos)
                << error.what();
        }
    }
}

TEST_F(StdInstrumentLoadTest, NullColumnStopsTheLoad) {
    Exec("UPDATE STD_INSTR SET active=NULL WHERE id=5");
    try {
        LoadConfiguration();
        FAIL() << "no error";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(),
                     "Null value not allowed for this type in table STD_INSTR, column active, row id 5");
    }
    // Nothing of the failed load stays in the list.
    EXPECT_TRUE(TXDatabase::Instance()->std_instruments.empty());
}

TEST_F(StdInstrumentLoadTest, MappingOfAnUnknownStandardTargetFails) {
    Exec("UPDATE TGT_MAPPING SET std_tgt_rowid=999 WHERE std_instr_rowid=4 AND std_tgt_rowid=18");
    // The inner catch checks the message and rethrows, so EXPECT_THROW also confirms the type; if
    // no exception is thrown, EXPECT_THROW fails.
    EXPECT_THROW(
        {
            try {
                LoadConfiguration();
            } catch (const std::logic_error& error) {
                EXPECT_EQ(std::string(error.what()),
                             "Invalid value in table TGT_MAPPING, column std_tgt_rowid, row id " +
                                 std::to_string(Query("SELECT id FROM TGT_MAPPING WHERE std_tgt_rowid=999")) +
                                 ": 999 (Target by rowid is not found)");
                throw;
            }
        },
        std::logic_error);
}

TEST_F(StdInstrumentLoadTest, TargetByStandardTargetId) {
    LoadConfiguration();
    const PTStdInstrument& cardo3 = TXDatabase::Instance()->GetStdInstrumentByRowid(QcStdInstrument);
    // The look-up returns the same mapping object that the list holds, not a copy.
    EXPECT_EQ(cardo3->GetTargetByStdTargetId(18).get(), cardo3->targets[2].get());
    try {
        // Target 2 has no mapping in this instrument, so the look-up throws std::out_of_range.
        cardo3->GetTargetByStdTargetId(2);
        FAIL() << "no error";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Invalid target");
    }
}

TEST(SampleWellRangeTest, FirstAndLastWellOfASample) {
    struct Case {
        const char* layout;
        int sample;
        const char* expected;
    };
    // The range is the first and the last well name joined by a dash, in the layout's own naming,
    // so a one-well sample gives "H12-H12".
    const Case cases[] = {
        {"R08C12P04NA1ScWr", 1, "A1-A4"},  {"R08C12P04NA1ScWr", 2, "B1-B4"},
        {"R08C12P04NA1ScWr", 9, "A5-A8"},  {"R08C12P04NA1ScWr", 24, "H9-H12"},
        {"R08C12P02NA1ScWr", 48, "H11-H12"}, {"R08C12P01NA1ScWr", 96, "H12-H12"},
        {"R08C12P01NA1SrWr", 2, "A2-A2"},  {"R08C12P04N1AScWr", 2, "2A-2D"},
        {"R08C12P04NAAScWr", 24, "HI-HL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " sample " + std::to_string(c.sample));
        EXPECT_EQ(SampleWellRange(TPlateLayout(c.layout), c.sample), c.expected);
    }
}

TEST(SampleWellRangeTest, SampleOutsideThePlateIsRejected) {
    const TPlateLayout layout("R08C12P04NA1ScWr");
    // Unlike TPlateLayout's own sample calls, SampleWellRange reports an out-of-range sample as
    // std::out_of_range.
    for (int sample : {0, -1, 25}) {
        try {
            SampleWellRange(layout, sample);
            ADD_FAILURE() << "no error for " << sample;
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "Invalid sample");
        }
    }
}
