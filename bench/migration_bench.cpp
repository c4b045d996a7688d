// Migrating a database of an older schema version at start-up (set aside,
// new file from the built-in scripts, data copied) and archiving a database,
// each of 50 runs of 96 samples x 16 targets x 40 cycles (3,072,000 curve
// rows), measured against copying the same file in the same run. Each
// benchmark reports the ratio as "x_copy". The two source files are built
// once per process with bulk SQL.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "core/archives/archives.h"
#include "core/scripts/database_utils.h"
#include "core/scripts/old_database_fixture.h"
#include "core/db/xdatabase.h"
#include "core/platform/text_encoding.h"

namespace {

using namespace bench_support;
namespace fs = std::filesystem;

constexpr int RunCount = 50;
constexpr int SamplesPerRun = 96;
constexpr int TargetsPerSample = 16;
constexpr int Cycles = 40;
constexpr long long CurveRows = 1LL * RunCount * SamplesPerRun * TargetsPerSample * Cycles;

// The user rows of 50 runs, in any schema from 1.4 on (integer dates).
void InsertBulkRows(sqlite3* db) {
    ExecOn(db, "INSERT INTO INSTRUMENT (id, std_instr_rowid, name, cal_date, cal_comments, qc_date_ref) "
               "VALUES (1, 4, 'Bench', 1600000000, '', -1)");
    ExecOn(db, "WITH RECURSIVE t(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM t WHERE x < 16) "
               "INSERT INTO CALIBRATION (instr_rowid, std_tgt_rowid, threshold) SELECT 1, x, 0.1 FROM t");
    ExecOn(db, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                   std::to_string(RunCount) +
                   ") INSERT INTO RUN (id, instr_rowid, name, run_date, calibration, flags, "
                   "xblank_sample_rowid) SELECT x, 1, 'Run ' || x, 1600000000 + x, 1600000000, 0, -1 FROM n");
    ExecOn(db, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
                   std::to_string(SamplesPerRun) +
                   ") INSERT INTO SAMPLE (id, run_rowid, name, plate_sample_no, flags, dilution) "
                   "SELECT (r.id - 1) * " + std::to_string(SamplesPerRun) +
                   " + x, r.id, 'Sample ' || x, x, 0, 1.0 FROM RUN r, n ORDER BY r.id, x");
    ExecOn(db, "WITH RECURSIVE t(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM t WHERE x < " +
                   std::to_string(TargetsPerSample) +
                   ") INSERT INTO TARGET (sample_rowid, std_tgt_rowid, ct, threshold, proportion, flags) "
                   "SELECT s.id, x, 20.5, 0.1, 6.25, 1 FROM SAMPLE s, t ORDER BY s.id, x");
    ExecOn(db, "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                   std::to_string(Cycles - 1) +
                   ") INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) "
                   "SELECT t.sample_rowid, t.std_tgt_rowid, (t.id % 97) * 0.5 + x * 0.25 FROM TARGET t, c "
                   "ORDER BY t.id, x");
}

// The two source files, made once per process: a file of schema version
// 1.59 (the newest old layout) and one of the current version.
struct TSources {
    TSources() : folder("sorbelmigrate") {
        old_file = folder.path + "/old-master.bin";
        live_file = folder.path + "/live-master.bin";
        sqlite3* db = nullptr;
        if (sqlite3_open(old_file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create old file");
        ExecOn(db, "BEGIN");
        old_db::CreateOldTables(db, 1.59);
        ExecOn(db, "INSERT INTO SBENCH_VERSION (version) VALUES ('1.59')");
        ExecOn(db, "CREATE INDEX IDX_TARGET_BY_SAMPLE_ROWID ON TARGET(sample_rowid)");
        ExecOn(db, "CREATE INDEX IDX_TARGET_DATA_BY_SAMPLE_ROWID ON TARGET_DATA(sample_rowid)");
        InsertBulkRows(db);
        ExecOn(db, "COMMIT");
        sqlite3_close(db);

        db = BeginStandardDatabaseFile(live_file);
        InsertBulkRows(db);
        ExecOn(db, "COMMIT");
        sqlite3_close(db);
    }
    TBenchFolder folder;
    std::string old_file;
    std::string live_file;
};

const TSources& Sources() {
    static const TSources sources;
    return sources;
}

void CopyFile(const std::string& from, const std::string& to) {
    fs::remove(to);
    fs::copy_file(from, to);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Start-up with an old file in place: set aside, new file created, every row
// copied. The copy of the old file into place is not timed.
void BM_MigrateOldDatabase(benchmark::State& state) {
    const TSources& sources = Sources();
    TBenchFolder work("sorbelmigrate");
    InitLogAndSettings(work.path);
    const std::string path = work.path + "/sorbeldb.bin";
    const std::wstring wide_path = FromUtf8(path.c_str());
    double migrate_seconds = 0.0;
    double copy_seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        TXDatabase::Release();
        for (const auto& entry : fs::directory_iterator(work.path))
            if (entry.path().filename() != "bench.log") fs::remove(entry.path());
        CopyFile(sources.old_file, path);
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const int result = open_database(nullptr, wide_path);
        migrate_seconds += SecondsSince(start);

        state.PauseTiming();
        if (result != DatabaseReady) state.SkipWithError("the migration failed");
        long long rows = 0;
        TXDatabase::Instance()->GetSession() << "SELECT COUNT(*) FROM TARGET_DATA", soci::into(rows);
        if (rows != CurveRows) state.SkipWithError("the migration lost curve rows");
        const auto copy_start = std::chrono::steady_clock::now();
        CopyFile(sources.old_file, work.path + "/copy.bin");
        copy_seconds += SecondsSince(copy_start);
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["curve_rows"] = static_cast<double>(CurveRows);
    state.counters["copy_ms"] = 1000.0 * copy_seconds / iterations;
    state.counters["x_copy"] = copy_seconds > 0.0 ? migrate_seconds / copy_seconds : 0.0;
    CloseAll();
}

// Archiving the loaded database: closed, copied, checked, stamped, emptied in
// one transaction, compacted and loaded again. Loading it before is not
// timed.
void BM_CreateArchive(benchmark::State& state) {
    const TSources& sources = Sources();
    TBenchFolder work("sorbelarchive");
    InitLogAndSettings(work.path);
    const std::string path = work.path + "/sorbeldb.bin";
    const std::string archive_file = work.path + "/archive.bin";
    double archive_seconds = 0.0;
    double copy_seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        TXDatabase::Release();
        fs::remove(archive_file);
        CopyFile(sources.live_file, path);
        TXDatabase::Instance()->LoadConfiguration(nullptr, FromUtf8(path.c_str()), false, false);
        TXDatabase::Instance()->LoadDatabase(nullptr);
        std::wstring archive = FromUtf8(archive_file.c_str());
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const bool archived = CreateArchive(archive, nullptr);
        archive_seconds += SecondsSince(start);

        state.PauseTiming();
        if (!archived || !TXDatabase::Instance()->runs.empty()) state.SkipWithError("the archive failed");
        const auto copy_start = std::chrono::steady_clock::now();
        CopyFile(sources.live_file, work.path + "/copy.bin");
        copy_seconds += SecondsSince(copy_start);
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["curve_rows"] = static_cast<double>(CurveRows);
    state.counters["copy_ms"] = 1000.0 * copy_seconds / iterations;
    state.counters["x_copy"] = copy_seconds > 0.0 ? archive_seconds / copy_seconds : 0.0;
    CloseAll();
}

BENCHMARK(BM_MigrateOldDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CreateArchive)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
