/*
 * Provides the base fixture for tests over stored data, plus a progress recorder whose events a
 * test can compare as a list. Each test gets its own folder and standard database file, and the
 * configuration is set up with TTestSettingsReader. Exec and Query each open and close their own
 * SQLite connection, so rows a test writes are committed before LoadConfiguration and LoadDatabase
 * read the file through the database object. The Insert helpers splice their arguments into SQL
 * text and return the new row's id as MAX(id). TearDown releases the database, configuration and
 * log objects before it removes the folder.
 */
#pragma once
// A standard database file in a fresh temporary folder, filled by the test
// with plain SQL, and loaded through the process-wide database object.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/progress.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/support/test_settings_reader.h"
#include "test_support.h"

// Records every progress call as text, in call order.
class TRecordingProgress : public TXProgressIndicator {
public:
    void StartTask(const std::wstring& name) override { Add("StartTask " + Narrow(name)); }
    void EndTask(const std::wstring& name) override { Add("EndTask " + Narrow(name)); }
    void SetPosition(int percent) override { Add("SetPosition " + std::to_string(percent)); }
    void SetStep(const std::wstring& text, int step, int count) override {
        Add("SetStep " + Narrow(text) + " " + std::to_string(step) + "/" + std::to_string(count));
    }
    void StartBusy() override { Add("StartBusy"); }
    void EndBusy() override { Add("EndBusy"); }
    void BusyTick() override { Add("BusyTick"); }

    // Public, so a test can compare the whole call sequence against an expected list.
    std::vector<std::string> events;

private:
    void Add(const std::string& event) { events.push_back(event); }
    // Each wide character is converted to one char, so only ASCII text comes through unchanged.
    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
};

class StoredDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = MakeTempDir();
        db_path = folder + "/sorbeldb.bin";
        CreateStandardDatabaseFile(db_path);
        InitConfiguration(L"");
    }

    // If the folder cannot be fully removed, the error is ignored and the test does not fail.
    void TearDown() override {
        TXDatabase::Release();
        TXConfiguration::Release();
        TXLog::Release();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void InitConfiguration(const std::wstring& command_line) {
        // The old configuration is released first, so a test may call this again with another
        // command line.
        TXConfiguration::Release();
        TXConfiguration::Init(std::make_shared<TTestSettingsReader>(), command_line);
    }

    // Runs SQL on a connection of its own (committed at once).
    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        // The message is copied before sqlite3_free releases it, and the connection is closed
        // before any throw.
        std::string message = error != nullptr ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        if (rc != SQLITE_OK) throw std::runtime_error("SQL error: " + message + " in: " + sql);
    }

    // One integer from a query on a connection of its own.
    long long Query(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(db_path.c_str(), &db);
        sqlite3_stmt* statement = nullptr;
        // -999 is returned when the statement fails to prepare or yields no row; a NULL value,
        // such as MAX(id) on an empty table, reads as 0.
        long long result = -999;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return result;
    }

    // One integer from a query on the database object's own session.
    int SessionCount(const std::string& sql) {
        int result = -1;
        TXDatabase::Instance()->GetSession() << sql, soci::into(result);
        return result;
    }

    // Each byte becomes one wide character, so a non-ASCII path does not keep its UTF-8 meaning.
    std::wstring WidePath() const { return std::wstring(db_path.begin(), db_path.end()); }

    void LoadConfiguration() {
        TXDatabase::Instance()->LoadConfiguration(nullptr, WidePath(), false, false);
    }
    // Keeps the order: configuration from the file first, then the database, reporting to
    // `progress` when one is given.
    void LoadAll(TXProgressIndicator* progress = nullptr) {
        LoadConfiguration();
        TXDatabase::Instance()->LoadDatabase(progress);
    }

    int InsertInstrument(int std_instr, const std::string& name, int cal_date = -1,
                         const std::string& comments = "", int qc_date_ref = -1) {
        // Names and comments go inside single quotes without escaping, so they must not contain a
        // quote.
        Exec("INSERT INTO INSTRUMENT (std_instr_rowid, name, cal_date, cal_comments, qc_date_ref) "
             "VALUES (" + std::to_string(std_instr) + ", '" + name + "', " + std::to_string(cal_date) +
             ", '" + comments + "', " + std::to_string(qc_date_ref) + ")");
        // This is the new row's id only while no other connection inserts into the table.
        return static_cast<int>(Query("SELECT MAX(id) FROM INSTRUMENT"));
    }
    void InsertCalibration(int instr, int std_tgt, double threshold) {
        // std::to_string prints six decimals, so a threshold of 0.1234567 is stored as 0.123457.
        Exec("INSERT INTO CALIBRATION (instr_rowid, std_tgt_rowid, threshold) VALUES (" +
             std::to_string(instr) + ", " + std::to_string(std_tgt) + ", " + std::to_string(threshold) +
             ")");
    }
    int InsertRun(int instr, const std::string& name, int run_date, int calibration, int flags,
                  int xblank = -1) {
        Exec("INSERT INTO RUN (instr_rowid, name, run_date, calibration, flags, xblank_sample_rowid) "
             "VALUES (" + std::to_string(instr) + ", '" + name + "', " + std::to_string(run_date) +
             ", " + std::to_string(calibration) + ", " + std::to_string(flags) + ", " +
             std::to_string(xblank) + ")");
        return static_cast<int>(Query("SELECT MAX(id) FROM RUN"));
    }
    int InsertSample(int run, const std::string& name, int plate_sample_no, int flags,
                     const std::string& dilution = "1.0") {
        // Dilution is spliced in unquoted, so it must be valid SQL number text such as "0.5".
        Exec("INSERT INTO SAMPLE (run_rowid, name, plate_sample_no, flags, dilution) VALUES (" +
             std::to_string(run) + ", '" + name + "', " + std::to_string(plate_sample_no) + ", " +
             std::to_string(flags) + ", " + dilution + ")");
        return static_cast<int>(Query("SELECT MAX(id) FROM SAMPLE"));
    }
    void SetRunBlank(int run, int sample) {
        Exec("UPDATE RUN SET xblank_sample_rowid=" + std::to_string(sample) +
             " WHERE id=" + std::to_string(run));
    }
    // The curve value written for cycle `cycle` (0-based) of a target: not
    // monotonic, so that any reordering shows.
    static double CurveValue(int sample, int std_tgt, int cycle) {
        // For sample 3, target 8: cycle 2 gives 3000 + 400 + 34 + 0.25 = 3434.25, and cycle 3
        // gives 51 % 40 = 11, so 3411.25, which is lower.
        return sample * 1000.0 + std_tgt * 50.0 + ((cycle * 17) % 40) + 0.25;
    }
    // One TARGET row and 40 TARGET_DATA rows for each standard target.
    void InsertTargets(int sample, const std::vector<int>& std_tgts, int flags = 1) {
        // Each target gets one row with ct 20+tgt plus ".5" (28.5 for target 8) and proportion tgt
        // plus ".0", followed by its 40 curve rows, all in one transaction.
        std::string sql = "BEGIN;";
        for (int tgt : std_tgts) {
            sql += "INSERT INTO TARGET (sample_rowid, std_tgt_rowid, ct, threshold, proportion, flags) "
                   "VALUES (" + std::to_string(sample) + ", " + std::to_string(tgt) + ", " +
                   std::to_string(20 + tgt) + ".5, 0.125, " + std::to_string(tgt) + ".0, " +
                   std::to_string(flags) + ");";
            for (int cycle = 0; cycle < 40; ++cycle) {
                sql += "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) VALUES (" +
                       std::to_string(sample) + ", " + std::to_string(tgt) + ", " +
                       std::to_string(CurveValue(sample, tgt, cycle)) + ");";
            }
        }
        // sqlite3_exec stops at the first failing statement; the connection then closes with the
        // transaction still open, so none of the rows are kept.
        Exec(sql + "COMMIT;");
    }

    std::string folder;
    std::string db_path;
};

// The standard instrument Mx3005P / Cardo-3: single-well samples, mappings
// of the standard targets 8, 17, 18 and 1, in this order.
constexpr int QcStdInstrument = 4;
// Mx3000P / Cardo-3: the same mappings, no quality control.
constexpr int PlainStdInstrument = 10;
// Listed in the same order as the instrument mappings named above.
inline const std::vector<int> Cardo3Targets = {8, 17, 18, 1};
