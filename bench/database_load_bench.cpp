// Start-up load of a database file with many stored runs: the catalogue
// (TXDatabase::LoadConfiguration) and the instruments, runs with their
// samples and report templates (TXDatabase::LoadDatabase).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/test_settings_reader.h"
#include "core/xconfig.h"
#include "core/xdatabase.h"
#include "core/xlog.h"
#include "vcl/resources.h"

namespace {

constexpr int SamplesPerRun = 24;

void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("SQL error: " + message + " in: " + sql);
    }
}

void Step(sqlite3* db, sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(statement);
}

// A standard database (the built-in creation script, one statement a line)
// with two instruments and `runs` stored runs of 24 samples each, every tenth
// run with its own extraction negative control.
std::string CreateDatabase(const std::string& folder, int runs) {
    const std::string path = folder + "/runs" + std::to_string(runs) + ".bin";
    std::string script;
    if (!GetResourceBytes(L"CREATE_DB", script)) throw std::runtime_error("no CREATE_DB resource");
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    Exec(db, "BEGIN");
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find('\n', start);
        if (end == std::string::npos) end = script.size();
        std::string line = script.substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find_first_not_of(" \t\r\n");
        if (first == std::string::npos || line[first] == '#') continue;
        Exec(db, line);
    }
    Exec(db, "INSERT INTO INSTRUMENT (std_instr_rowid, name, cal_date, cal_comments) VALUES (3, 'Bench A', 1500000000, '')");
    Exec(db, "INSERT INTO INSTRUMENT (std_instr_rowid, name, cal_date, cal_comments) VALUES (9, 'Bench B', 1500000000, '')");
    for (int tgt = 1; tgt <= 16; ++tgt) {
        for (int instr = 1; instr <= 2; ++instr)
            Exec(db, "INSERT INTO CALIBRATION (instr_rowid, std_tgt_rowid, threshold) VALUES (" +
                         std::to_string(instr) + ", " + std::to_string(tgt) + ", 100.0)");
    }
    Exec(db, "INSERT INTO REPORT (name, type, flags) VALUES ('Bench report', 0, 0)");

    sqlite3_stmt* insert_run = nullptr;
    sqlite3_stmt* insert_sample = nullptr;
    sqlite3_stmt* set_blank = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO RUN (instr_rowid, name, run_date, calibration, flags) "
                       "VALUES (?, ?, ?, 1500000000, 1)",
                       -1, &insert_run, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO SAMPLE (run_rowid, name, plate_sample_no, flags, dilution) "
                       "VALUES (?, ?, ?, ?, 1.0)",
                       -1, &insert_sample, nullptr);
    sqlite3_prepare_v2(db, "UPDATE RUN SET xblank_sample_rowid=? WHERE id=?", -1, &set_blank, nullptr);
    for (int r = 0; r < runs; ++r) {
        const std::string name = "Run " + std::to_string(r);
        sqlite3_bind_int(insert_run, 1, 1 + r % 2);
        sqlite3_bind_text(insert_run, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert_run, 3, 1600000000 + r);
        Step(db, insert_run);
        const sqlite3_int64 run_id = sqlite3_last_insert_rowid(db);
        for (int s = 1; s <= SamplesPerRun; ++s) {
            const std::string sample_name = "Sample " + std::to_string(s);
            int flags = 0x01;
            if (s == SamplesPerRun) flags |= 0x10;
            if (s == 1 && r % 10 == 0) flags |= 0x20;
            sqlite3_bind_int64(insert_sample, 1, run_id);
            sqlite3_bind_text(insert_sample, 2, sample_name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert_sample, 3, s);
            sqlite3_bind_int(insert_sample, 4, flags);
            Step(db, insert_sample);
            if (s == 1 && r % 10 == 0) {
                sqlite3_bind_int64(set_blank, 1, sqlite3_last_insert_rowid(db));
                sqlite3_bind_int64(set_blank, 2, run_id);
                Step(db, set_blank);
            }
        }
    }
    sqlite3_finalize(insert_run);
    sqlite3_finalize(insert_sample);
    sqlite3_finalize(set_blank);
    Exec(db, "COMMIT");
    sqlite3_close(db);
    return path;
}

class TBenchFolder {
public:
    TBenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorbelbench.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TBenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

void BM_LoadDatabase(benchmark::State& state) {
    const int runs = static_cast<int>(state.range(0));
    TBenchFolder folder;
    const std::string path = CreateDatabase(folder.path, runs);
    const std::wstring wide_path(path.begin(), path.end());
    const std::string log = folder.path + "/bench.log";
    TXLog::Instance()->SetDestination(std::wstring(log.begin(), log.end()));
    TXConfiguration::Init(std::make_shared<TTestSettingsReader>(), L"");

    for (auto _ : state) {
        TXDatabase* db = TXDatabase::Instance();
        db->LoadConfiguration(nullptr, wide_path, false, false);
        db->LoadDatabase(nullptr);
        if (db->runs.size() != static_cast<std::size_t>(runs)) state.SkipWithError("run count differs");
        state.PauseTiming();
        TXDatabase::Release();
        state.ResumeTiming();
    }
    state.counters["runs"] = runs;
    state.counters["samples"] = runs * SamplesPerRun;
    TXConfiguration::Release();
    TXLog::Release();
}

}  // namespace

BENCHMARK(BM_LoadDatabase)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
