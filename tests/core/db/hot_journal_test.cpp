// A database file whose last write was cut off: a process that began a
// write transaction and was killed before it committed leaves a hot journal
// next to the file. Verifying and loading the file must roll that journal
// back and find the last committed data.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/support/stored_data_fixture.h"

namespace {

std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class HotJournalTest : public StoredDataTest {
protected:
    // Two runs with samples and results, all committed.
    void FillCommittedContent() {
        instr = InsertInstrument(QcStdInstrument, "Lab one", 1500000000, "calibrated");
        for (int tgt : Cardo3Targets) InsertCalibration(instr, tgt, 100.0 + tgt);
        run1 = InsertRun(instr, "Run one", 1600000000, 1500000000, 0);
        s1 = InsertSample(run1, "S1", 1, 0);
        s2 = InsertSample(run1, "Blank", 2, 0x20);
        SetRunBlank(run1, s2);
        run2 = InsertRun(instr, "Run two", 1600000100, 1500000000, 0);
        s3 = InsertSample(run2, "S3", 3, 0);
        for (int sample : {s1, s2, s3}) InsertTargets(sample, Cardo3Targets, 3);
    }

    // Forks a process that begins a large write on the file (changing and
    // deleting committed rows, inserting many new ones, with a cache so small
    // that changed pages reach the file before the commit) and kills it
    // before it commits. Returns false when the child failed on its own.
    bool CrashInTheMiddleOfAWrite() {
        int ready[2];
        if (pipe(ready) != 0) return false;
        const pid_t child = fork();
        if (child < 0) return false;
        if (child == 0) {
            close(ready[0]);
            sqlite3* db = nullptr;
            char status = 'E';
            if (sqlite3_open(db_path.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db,
                             "PRAGMA cache_size=1;"
                             "BEGIN;"
                             "UPDATE RUN SET name='lost', flags=255;"
                             "UPDATE SAMPLE SET name='lost';"
                             "UPDATE TARGET_DATA SET value=-1;"
                             "DELETE FROM TARGET;"
                             "INSERT INTO RUN (instr_rowid, name, run_date, calibration, flags) "
                             "VALUES (1, 'uncommitted', 0, -1, 0);"
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                             "WHERE i < 2000) INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, "
                             "value) SELECT 999, 1, randomblob(500) FROM n;",
                             nullptr, nullptr, nullptr) == SQLITE_OK)
                status = 'R';
            if (write(ready[1], &status, 1) != 1) _exit(2);
            // Wait for the kill, the transaction still open.
            for (;;) pause();
        }
        close(ready[1]);
        char status = 0;
        const bool got = read(ready[0], &status, 1) == 1;
        close(ready[0]);
        kill(child, SIGKILL);
        int wait_status = 0;
        waitpid(child, &wait_status, 0);
        return got && status == 'R' && WIFSIGNALED(wait_status);
    }

    int instr = 0, run1 = 0, run2 = 0, s1 = 0, s2 = 0, s3 = 0;
};

}  // namespace

TEST_F(HotJournalTest, VerifyAndLoadRollTheCutOffWriteBack) {
    FillCommittedContent();
    const std::string committed = FileBytes(db_path);
    ASSERT_TRUE(CrashInTheMiddleOfAWrite());
    // A real hot journal: the journal is there and the file holds pages of
    // the write that never committed.
    ASSERT_TRUE(std::filesystem::exists(db_path + "-journal"));
    ASSERT_GT(std::filesystem::file_size(db_path + "-journal"), 0u);
    ASSERT_NE(FileBytes(db_path), committed);

    TXDatabase* db = TXDatabase::Instance();
    EXPECT_EQ(db->Verify(WidePath()), 0);
    // The journal was rolled back into the file.
    EXPECT_FALSE(std::filesystem::exists(db_path + "-journal"));

    LoadAll();
    ASSERT_EQ(db->instruments.size(), 1u);
    ASSERT_EQ(db->runs.size(), 2u);
    TRun& first = *db->runs[0];
    TRun& second = *db->runs[1];
    EXPECT_EQ(first.name, L"Run one");
    EXPECT_EQ(first.flags, 0u);
    EXPECT_EQ(second.name, L"Run two");
    ASSERT_EQ(first.samples.size(), 2u);
    ASSERT_EQ(second.samples.size(), 1u);
    EXPECT_EQ(first.samples[0]->name, L"S1");
    EXPECT_EQ(first.extraction_blank, first.samples[1].get());
    EXPECT_EQ(SessionCount("SELECT COUNT(*) FROM TARGET_DATA"), 3 * 4 * 40);

    first.LoadSampleData();
    second.LoadSampleData();
    for (TRun* run : {&first, &second}) {
        for (const PTSample& sample : run->samples) {
            ASSERT_EQ(sample->targets.size(), Cardo3Targets.size());
            for (int tgt : Cardo3Targets) {
                const TTarget& target = *sample->GetTarget(db->GetStdTargetByRowid(tgt).get());
                EXPECT_EQ(target.flags.to_ulong(), 3ul);
                ASSERT_EQ(target.values.size(), 40u);
                for (int cycle = 0; cycle < 40; ++cycle)
                    EXPECT_DOUBLE_EQ(target.values[cycle], CurveValue(sample->id, tgt, cycle));
            }
        }
    }
}
