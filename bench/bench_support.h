#pragma once
// What the benchmarks share: a temporary folder, the log and settings set-up,
// a standard database, the release of the singletons, timing helpers and the
// SQLite C API calls of the plain floors.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/instruments/instrument.h"
#include "core/readers/text_file.h"
#include "core/runs/run.h"
#include "core/support/test_settings_reader.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/platform/resources.h"
#include "core/platform/text_encoding.h"

namespace bench_support {

// A new folder "<prefix>.XXXXXX" in the system's temporary folder, removed
// with everything in it when the object goes.
class TBenchFolder {
public:
    explicit TBenchFolder(const char* prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TBenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TBenchFolder(const TBenchFolder&) = delete;
    TBenchFolder& operator=(const TBenchFolder&) = delete;
    std::string path;
};

// The log into "bench.log" in `folder` and the settings of the tests' store.
// Writes the file's pages to the disk and drops them from the disk cache,
// as after a restart.
inline void DropFromCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

inline void InitLogAndSettings(const std::string& folder) {
    TXLog::Instance()->SetDestination(FromUtf8((folder + "/bench.log").c_str()));
    TXConfiguration::Init(std::make_shared<TTestSettingsReader>(), L"");
}

// A standard database "std.db" in `folder` with its standard data loaded,
// after InitLogAndSettings.
inline void OpenStandardDatabase(const std::string& folder) {
    InitLogAndSettings(folder);
    const std::wstring path = FromUtf8((folder + "/std.db").c_str());
    std::string script;
    if (!GetResourceBytes(L"CREATE_DB", script)) throw std::runtime_error("no CREATE_DB resource");
    TXDatabase::Instance()->OpenOrDefault(path);
    std::wistringstream lines(std::wstring(script.begin(), script.end()));
    TXDatabase::Instance()->ExecuteSqlScript(lines);
    TXDatabase::Release();
    TXDatabase::Instance()->LoadConfiguration(nullptr, path, false, false);
}

inline void CloseAll() {
    TXDatabase::Release();
    TXConfiguration::Release();
    TXLog::Release();
}

// The file's bytes in one read.
inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Seconds per call of `f`, over `times` calls.
template <typename F>
double SecondsPer(int times, F&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; ++i) f();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / times;
}

// Seconds per plain read of the file's bytes, over `reads` reads.
inline double SecondsPerByteRead(const std::string& path, int reads) {
    return SecondsPer(reads, [&] { benchmark::DoNotOptimize(ReadFileBytes(path)); });
}

// Seconds per reading of the file's lines through the readers' text input
// (bytes widened, CR LF as one line end), without parsing them, over `reads`
// readings.
inline double SecondsPerLineRead(const std::wstring& path, int reads) {
    return SecondsPer(reads, [&] {
        TTextFileReader reader(path);
        std::wstring line;
        std::size_t characters = 0;
        while (reader.ReadLine(line)) characters += line.size();
        benchmark::DoNotOptimize(characters);
    });
}

// Imports the file at `path` for `instrument` once per iteration of
// `state`; the seconds per import. `samples` is the sample count of the last
// import.
inline double TimeImports(benchmark::State& state, const std::wstring& path, const PTInstrument& instrument,
                          std::size_t& samples) {
    samples = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        PTRun run = TRun::Import(path, instrument, nullptr);
        samples = run->samples.size();
        benchmark::DoNotOptimize(run);
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(state.iterations());
}

// SQLite's C API, throwing on failure.
inline void ExecOn(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("SQL error: " + message + " in: " + sql);
    }
}

inline sqlite3_stmt* PrepareOn(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return statement;
}

inline void StepOn(sqlite3* db, sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(statement);
}

// Opens a new database file at `path`, begins a transaction and runs the
// built-in creation script in it (one statement a line); the caller adds its
// rows, commits and closes.
inline sqlite3* BeginStandardDatabaseFile(const std::string& path) {
    std::string script;
    if (!GetResourceBytes(L"CREATE_DB", script)) throw std::runtime_error("no CREATE_DB resource");
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    ExecOn(db, "BEGIN");
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find('\n', start);
        if (end == std::string::npos) end = script.size();
        std::string line = script.substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find_first_not_of(" \t\r\n");
        if (first == std::string::npos || line[first] == '#') continue;
        ExecOn(db, line);
    }
    return db;
}

// Two instruments of the standard data in a database begun with
// BeginStandardDatabaseFile ("Bench A" on standard instrument 3 and "Bench B"
// on 9, both calibrated for the first 16 standard targets) and one report
// template, "Bench report".
inline void AddBenchInstrumentsAndReport(sqlite3* db) {
    ExecOn(db, "INSERT INTO INSTRUMENT (std_instr_rowid, name, cal_date, cal_comments) VALUES (3, 'Bench A', 1500000000, '')");
    ExecOn(db, "INSERT INTO INSTRUMENT (std_instr_rowid, name, cal_date, cal_comments) VALUES (9, 'Bench B', 1500000000, '')");
    for (int tgt = 1; tgt <= 16; ++tgt)
        for (int instr = 1; instr <= 2; ++instr)
            ExecOn(db, "INSERT INTO CALIBRATION (instr_rowid, std_tgt_rowid, threshold) VALUES (" +
                           std::to_string(instr) + ", " + std::to_string(tgt) + ", 100.0)");
    ExecOn(db, "INSERT INTO REPORT (name, type, flags) VALUES ('Bench report', 0, 0)");
}

// `runs` runs of `samples_per_run` samples each through prepared statements,
// on instruments 1 and 2 in turn, the last sample of each run its PCR
// negative control and, in every tenth run, the first sample its extraction
// negative control. `on_sample(run_index, plate_sample_no, sample_rowid)` is
// called after each sample goes in.
template <typename OnSample>
void AddBenchRuns(sqlite3* db, int runs, int samples_per_run, OnSample&& on_sample) {
    sqlite3_stmt* insert_run = PrepareOn(db,
                                         "INSERT INTO RUN (instr_rowid, name, run_date, calibration, flags) "
                                         "VALUES (?, ?, ?, 1500000000, 1)");
    sqlite3_stmt* insert_sample = PrepareOn(db,
                                            "INSERT INTO SAMPLE (run_rowid, name, plate_sample_no, flags, dilution) "
                                            "VALUES (?, ?, ?, ?, 1.0)");
    sqlite3_stmt* set_blank = PrepareOn(db, "UPDATE RUN SET xblank_sample_rowid=? WHERE id=?");
    for (int r = 0; r < runs; ++r) {
        const std::string name = "Run " + std::to_string(r);
        sqlite3_bind_int(insert_run, 1, 1 + r % 2);
        sqlite3_bind_text(insert_run, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert_run, 3, 1600000000 + r);
        StepOn(db, insert_run);
        const sqlite3_int64 run_id = sqlite3_last_insert_rowid(db);
        for (int s = 1; s <= samples_per_run; ++s) {
            const std::string sample_name = "Sample " + std::to_string(s);
            int flags = 0x01;
            if (s == samples_per_run) flags |= 0x10;
            if (s == 1 && r % 10 == 0) flags |= 0x20;
            sqlite3_bind_int64(insert_sample, 1, run_id);
            sqlite3_bind_text(insert_sample, 2, sample_name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert_sample, 3, s);
            sqlite3_bind_int(insert_sample, 4, flags);
            StepOn(db, insert_sample);
            const sqlite3_int64 sample_id = sqlite3_last_insert_rowid(db);
            if (s == 1 && r % 10 == 0) {
                sqlite3_bind_int64(set_blank, 1, sample_id);
                sqlite3_bind_int64(set_blank, 2, run_id);
                StepOn(db, set_blank);
            }
            on_sample(r, s, sample_id);
        }
    }
    for (sqlite3_stmt* statement : {insert_run, insert_sample, set_blank}) sqlite3_finalize(statement);
}

// A database of `runs` runs as a lab's years make it: 13 samples a run, 16
// targets a sample, 45 curve values a target (20,000 runs make about 7 GB),
// so that the rows lie spread over the whole file. Made once per run count
// in the temporary folder `cache` (under a name of its own until it is
// whole) and kept there for later benchmarks.
inline std::string FullCurvesDatabase(const std::string& cache, int runs) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / cache;
    fs::create_directories(folder);
    const fs::path path = folder / ("curves-" + std::to_string(runs) + ".bin");
    if (fs::exists(path)) return path.string();
    const std::string partial = path.string() + ".part";
    fs::remove(partial);
    sqlite3* db = BeginStandardDatabaseFile(partial);
    ExecOn(db, "PRAGMA cache_size=-262144");
    AddBenchInstrumentsAndReport(db);
    sqlite3_stmt* insert_target = PrepareOn(db,
                                            "INSERT INTO TARGET (sample_rowid, std_tgt_rowid, ct, threshold, "
                                            "proportion, flags) VALUES (?, ?, 25.5, 0.1, 0.0, 1)");
    sqlite3_stmt* insert_value =
        PrepareOn(db, "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) VALUES (?, ?, ?)");
    AddBenchRuns(db, runs, 13, [&](int, int, sqlite3_int64 sample_id) {
        for (int tgt = 1; tgt <= 16; ++tgt) {
            sqlite3_bind_int64(insert_target, 1, sample_id);
            sqlite3_bind_int(insert_target, 2, tgt);
            StepOn(db, insert_target);
            sqlite3_bind_int64(insert_value, 1, sample_id);
            sqlite3_bind_int(insert_value, 2, tgt);
            for (int cycle = 0; cycle < 45; ++cycle) {
                sqlite3_bind_double(insert_value, 3, 100.0 + cycle * cycle * 0.37 + tgt);
                StepOn(db, insert_value);
            }
        }
    });
    for (sqlite3_stmt* statement : {insert_target, insert_value}) sqlite3_finalize(statement);
    ExecOn(db, "COMMIT");
    sqlite3_close(db);
    fs::rename(partial, path);
    return path.string();
}

}  // namespace bench_support
