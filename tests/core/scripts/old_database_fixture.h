#pragma once
// Database files as older versions of the program wrote them, made by plain
// SQL: the tables of each schema version (columns added over the versions,
// dates as the user's locale wrote them before integer dates, quality
// control only after 1.4) filled with a small, fixed set of instruments,
// calibrations, quality-control runs, runs, samples, targets and curves.
// Header only, so that the benchmarks can build the same files.
#include <time.h>

#include <cstdint>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// SQLite's API, also where SOCI's back end has declared it in its own
// namespace (its header includes sqlite3.h inside that namespace).
#if defined(SOCI_SQLITE3_H_INCLUDED)
namespace old_db {
using namespace sqlite_api;
}
#else
#include <sqlite3.h>
#endif

namespace old_db {

// The schema versions whose files the program still reads, oldest first.
inline const std::vector<std::string>& Versions()
{
    static const std::vector<std::string> versions = {"1.02", "1.03", "1.068", "1.069", "1.1",
                                                       "1.2",  "1.39", "1.4",   "1.6"};
    return versions;
}

// What a file of version `v` holds.
struct TOldSchema {
    explicit TOldSchema(double v)
        : target_threshold(v >= 1.03), sample_dilution(v >= 1.069), run_blank(v >= 1.2),
          text_dates(v < 1.4), quality_control(v > 1.4)
    {
    }
    bool target_threshold;  // TARGET.threshold and TARGET.proportion
    bool sample_dilution;   // SAMPLE.dilution
    bool run_blank;         // RUN.xblank_sample_rowid
    bool text_dates;        // dates as text
    bool quality_control;   // INSTRUMENT.qc_date_ref, QC_RUN, QC_DATA
};

// Local wall-clock time taken as UTC.
inline std::int64_t WallClock(int y, int m, int d, int hh, int mi, int ss)
{
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = hh;
    t.tm_min = mi;
    t.tm_sec = ss;
    return static_cast<std::int64_t>(timegm(&t));
}

// One date as a file before integer dates held it, and its value.
struct TOldDate {
    const char* text;
    std::int64_t value;
};

// The dates of the fixture, written the ways of the four locales that the
// program reads: en-US, de-DE, fi-FI, fr-FR.
inline TOldDate InstrumentDate(int instrument)
{
    if (instrument == 1)
        return {"3/15/2012 2:30:00 PM", WallClock(2012, 3, 15, 14, 30, 0)};
    return {"16.03.2012 08:05:09", WallClock(2012, 3, 16, 8, 5, 9)};
}
inline TOldDate RunDate(int run)
{
    switch (run) {
    case 2:
        return {"17.3.2012 9.15.00", WallClock(2012, 3, 17, 9, 15, 0)};
    case 5:
        return {"20/04/2013 10:00:00", WallClock(2013, 4, 20, 10, 0, 0)};
    default:
        return {"1/2/2014 1:02:03 AM", WallClock(2014, 1, 2, 1, 2, 3)};
    }
}
inline TOldDate RunCalibration(int run)
{
    return run == 7 ? TOldDate{"16.03.2012 08:05:09", WallClock(2012, 3, 16, 8, 5, 9)}
                    : TOldDate{"15/03/2012 14:30:00", WallClock(2012, 3, 15, 14, 30, 0)};
}

// The fixed content; ids with gaps, so that a renumbering shows.
inline const std::vector<int>& InstrumentIds()
{
    static const std::vector<int> ids = {1, 4};
    return ids;
}
inline const std::vector<int>& RunIds()
{
    static const std::vector<int> ids = {2, 5, 7};
    return ids;
}
inline int RunInstrument(int run) { return run == 7 ? 4 : 1; }
// Two samples per run: ids run * 10 + 1 and run * 10 + 3.
inline std::vector<int> RunSamples(int run) { return {run * 10 + 1, run * 10 + 3}; }
// Run 2 has its own extraction negative control, which run 5 shares.
inline int RunBlank(int run) { return run == 2 || run == 5 ? 21 : -1; }
inline const std::vector<int>& SampleTargets()
{
    static const std::vector<int> targets = {1, 2, 13};
    return targets;
}
// A curve value that is not monotonic in the cycle, so that reordering shows.
inline double CurveValue(int sample, int target, int cycle)
{
    return sample * 1000.0 + target * 50.0 + ((cycle * 17) % 40) + 0.25;
}

// A number as SQL text, whatever the process's locale.
inline std::string Num(double value)
{
    char buffer[64];
    sqlite3_snprintf(sizeof buffer, buffer, "%!.17g", value);
    return buffer;
}

inline void Exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("SQL error: " + message + " in: " + sql);
    }
}

inline std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

// A date column's value as the version wrote it.
inline std::string DateSql(const TOldDate& date, const TOldSchema& schema)
{
    return schema.text_dates ? Quote(date.text) : std::to_string(date.value);
}

// The tables of a file of version `v` (catalogue tables as today; they are
// not copied).
inline void CreateOldTables(sqlite3* db, double v)
{
    const TOldSchema s(v);
    const char* date_type = s.text_dates ? "TEXT" : "INTEGER";
    Exec(db, "CREATE TABLE SBENCH_VERSION (version TEXT)");
    Exec(db, "CREATE TABLE STD_TGT (id INTEGER PRIMARY KEY, name TEXT, desc TEXT, short_name TEXT, "
             "color TEXT, level_PPP REAL, level_PP REAL, level_P REAL, level_neg REAL, slope REAL, "
             "intercept REAL)");
    Exec(db, "CREATE TABLE STD_INSTR (id INTEGER PRIMARY KEY, model_id INTEGER, kit_id INTEGER, "
             "layout TEXT)");
    Exec(db, "CREATE TABLE TGT_MAPPING (id INTEGER PRIMARY KEY AUTOINCREMENT, std_instr_rowid "
             "INTEGER, std_tgt_rowid INTEGER, well INTEGER, channel TEXT, cal_threshold_lvl REAL)");
    Exec(db, "CREATE TABLE REPORT (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, type INTEGER, "
             "flags INTEGER)");
    Exec(db, std::string("CREATE TABLE INSTRUMENT (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                         "std_instr_rowid INTEGER, name TEXT, cal_date ") +
                 date_type + ", cal_comments TEXT" +
                 (s.quality_control ? ", qc_date_ref INTEGER DEFAULT -1" : "") + ")");
    Exec(db, "CREATE TABLE CALIBRATION (id INTEGER PRIMARY KEY AUTOINCREMENT, instr_rowid INTEGER, "
             "std_tgt_rowid INTEGER, threshold REAL)");
    Exec(db, std::string("CREATE TABLE RUN (id INTEGER PRIMARY KEY AUTOINCREMENT, instr_rowid "
                         "INTEGER, name TEXT, run_date ") +
                 date_type + ", calibration " + date_type + ", flags INTEGER" +
                 (s.run_blank ? ", xblank_sample_rowid INTEGER DEFAULT -1" : "") + ")");
    Exec(db, std::string("CREATE TABLE SAMPLE (id INTEGER PRIMARY KEY AUTOINCREMENT, run_rowid "
                         "INTEGER, name TEXT, plate_sample_no INTEGER, flags INTEGER") +
                 (s.sample_dilution ? ", dilution REAL DEFAULT 1.0" : "") + ")");
    Exec(db, std::string("CREATE TABLE TARGET (id INTEGER PRIMARY KEY AUTOINCREMENT, sample_rowid "
                         "INTEGER, std_tgt_rowid INTEGER, ct REAL") +
                 (s.target_threshold ? ", threshold REAL, proportion REAL" : "") + ", flags INTEGER)");
    Exec(db, "CREATE TABLE TARGET_DATA (sample_rowid INTEGER, std_tgt_rowid INTEGER, value REAL)");
    if (s.quality_control) {
        Exec(db, "CREATE TABLE QC_RUN (id INTEGER PRIMARY KEY AUTOINCREMENT, instr_rowid INTEGER, "
                 "is_reference INTEGER DEFAULT 0, qc_date INTEGER, qc_filename TEXT, qc_warnings "
                 "TEXT)");
        Exec(db, "CREATE TABLE QC_DATA (qc_rowid INTEGER, datapoint_id INTEGER, value REAL, "
                 "PRIMARY KEY (qc_rowid, datapoint_id))");
    }
}

// Rows of the fixed content, as version `v` wrote them.
inline void InsertOldRows(sqlite3* db, double v)
{
    const TOldSchema s(v);
    Exec(db, "INSERT INTO REPORT (name, type, flags) VALUES ('Old template', 0, 3)");
    for (int instrument : InstrumentIds()) {
        const std::string name = instrument == 1 ? "Mx3005P Labor M\xC3\xBCller" : "Zweites, 'Ger\xC3\xA4t'";
        Exec(db, std::string("INSERT INTO INSTRUMENT (id, std_instr_rowid, name, cal_date, "
                             "cal_comments") +
                     (s.quality_control ? ", qc_date_ref" : "") + ") VALUES (" +
                     std::to_string(instrument) + ", 3, " + Quote(name) + ", " +
                     DateSql(InstrumentDate(instrument), s) + ", " +
                     Quote("Kalibriert am " + std::to_string(instrument)) +
                     (s.quality_control ? ", " + std::to_string(1400000000 + instrument) : "") + ")");
        for (int target : SampleTargets())
            Exec(db, "INSERT INTO CALIBRATION (id, instr_rowid, std_tgt_rowid, threshold) VALUES (" +
                         std::to_string(instrument * 100 + target) + ", " + std::to_string(instrument) +
                         ", " + std::to_string(target) + ", " +
                         Num(instrument * 0.125 + target) + ")");
    }
    if (s.quality_control) {
        for (int qc = 1; qc <= 2; ++qc) {
            Exec(db, "INSERT INTO QC_RUN (id, instr_rowid, is_reference, qc_date, qc_filename, "
                     "qc_warnings) VALUES (" +
                         std::to_string(qc * 3) + ", 1, " + std::to_string(qc == 1 ? 1 : 0) + ", " +
                         std::to_string(1400000000 + qc * 86400) + ", " +
                         Quote("/lab/qc/run " + std::to_string(qc) + ".txt") + ", " +
                         Quote(qc == 2 ? "Sample A1 Ct out of range" : "") + ")");
            for (int point = 0; point < 4; ++point)
                Exec(db, "INSERT INTO QC_DATA (qc_rowid, datapoint_id, value) VALUES (" +
                             std::to_string(qc * 3) + ", " + std::to_string(point) + ", " +
                             Num(1000.5 + qc * 10 + point) + ")");
        }
    }
    for (int run : RunIds()) {
        Exec(db, std::string("INSERT INTO RUN (id, instr_rowid, name, run_date, calibration, flags") +
                     (s.run_blank ? ", xblank_sample_rowid" : "") + ") VALUES (" + std::to_string(run) +
                     ", " + std::to_string(RunInstrument(run)) + ", " +
                     Quote(run == 5 ? "Run, 'five' \xE2\x80\x93 K\xC3\xBChe" : "Run-00" + std::to_string(run)) +
                     ", " + DateSql(RunDate(run), s) + ", " + DateSql(RunCalibration(run), s) + ", " +
                     std::to_string(run * 3) +
                     (s.run_blank ? ", " + std::to_string(RunBlank(run)) : "") + ")");
        int plate_sample = 1;
        for (int sample : RunSamples(run)) {
            Exec(db, std::string("INSERT INTO SAMPLE (id, run_rowid, name, plate_sample_no, flags") +
                         (s.sample_dilution ? ", dilution" : "") + ") VALUES (" +
                         std::to_string(sample) + ", " + std::to_string(run) + ", " +
                         Quote("Probe " + std::to_string(sample)) + ", " +
                         std::to_string(plate_sample) + ", " + std::to_string(sample % 7) +
                         (s.sample_dilution ? (plate_sample == 1 ? ", 10.0" : ", 2.5") : "") + ")");
            ++plate_sample;
            for (int target : SampleTargets()) {
                Exec(db, std::string("INSERT INTO TARGET (id, sample_rowid, std_tgt_rowid, ct") +
                             (s.target_threshold ? ", threshold, proportion" : "") +
                             ", flags) VALUES (" + std::to_string(sample * 100 + target) + ", " +
                             std::to_string(sample) + ", " + std::to_string(target) + ", " +
                             std::to_string(20 + target) + ".5" +
                             (s.target_threshold ? ", 0.0625, " + std::to_string(target * 3) + ".25" : "") +
                             ", " + std::to_string(target % 4) + ")");
                std::string curve = "INSERT INTO TARGET_DATA (sample_rowid, std_tgt_rowid, value) VALUES ";
                for (int cycle = 0; cycle < 40; ++cycle)
                    curve += (cycle ? ", (" : "(") + std::to_string(sample) + ", " +
                             std::to_string(target) + ", " +
                             Num(CurveValue(sample, target, cycle)) + ")";
                Exec(db, curve);
            }
        }
    }
}

// The number a version text stands for; 1.6 (the newest tables) for a text
// that is no number.
inline double VersionNumber(const std::string& version)
{
    double v = 1.6;
    if (!version.empty() && version.find_first_not_of("0123456789.") == std::string::npos) {
        std::istringstream in(version);
        in.imbue(std::locale::classic());
        in >> v;
    }
    return v;
}

// A file of version `version` at `path`, with the fixed content. An empty
// `version` writes a NULL version.
inline void WriteOldDatabase(const std::string& path, const std::string& version)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot create " + path);
    }
    try {
        // The number the copy reads the version as; a text that is none gets
        // the newest tables.
        const double v = VersionNumber(version);
        Exec(db, "BEGIN");
        CreateOldTables(db, v);
        Exec(db, "INSERT INTO SBENCH_VERSION (version) VALUES (" +
                     (version.empty() ? std::string("NULL") : Quote(version)) + ")");
        InsertOldRows(db, v);
        Exec(db, "COMMIT");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

// Runs `sql` on the file at `path` on a connection of its own.
inline void ExecOnFile(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    try {
        Exec(db, sql);
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

// Every row of a query on the file at `path`, each value as SQLite's text of
// it ("NULL" for NULL, reals with 17 significant digits), columns joined by
// "|".
inline std::vector<std::string> Rows(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("SQL error: " + message + " in: " + sql);
    }
    std::vector<std::string> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            if (c)
                row += "|";
            switch (sqlite3_column_type(statement, c)) {
            case SQLITE_NULL:
                row += "NULL";
                break;
            case SQLITE_FLOAT: {
                char buffer[64];
                sqlite3_snprintf(sizeof buffer, buffer, "%!.17g", sqlite3_column_double(statement, c));
                row += buffer;
                break;
            }
            default:
                row += reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            }
        }
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// One integer of a query on the file at `path`; -999 when there is no row.
inline long long QueryInt(const std::string& path, const std::string& sql)
{
    const std::vector<std::string> rows = Rows(path, sql);
    return rows.empty() ? -999 : std::stoll(rows.front());
}


// The user's rows of a file: every table of user data, each row as text, in
// a fixed order.
inline std::vector<std::string> UserRows(const std::string& path)
{
    static const std::vector<std::pair<std::string, std::string>> tables = {
        {"INSTRUMENT", "SELECT * FROM INSTRUMENT ORDER BY id"},
        {"CALIBRATION", "SELECT * FROM CALIBRATION ORDER BY id"},
        {"QC_RUN", "SELECT * FROM QC_RUN ORDER BY id"},
        {"QC_DATA", "SELECT * FROM QC_DATA ORDER BY qc_rowid, datapoint_id"},
        {"RUN", "SELECT * FROM RUN ORDER BY id"},
        {"SAMPLE", "SELECT * FROM SAMPLE ORDER BY id"},
        {"TARGET", "SELECT * FROM TARGET ORDER BY id"},
        {"TARGET_DATA", "SELECT * FROM TARGET_DATA ORDER BY rowid"},
        {"REPORT", "SELECT * FROM REPORT ORDER BY id"}};
    std::vector<std::string> rows;
    for (const auto& [table, sql] : tables) {
        rows.push_back("-- " + table);
        for (const std::string& row : Rows(path, sql))
            rows.push_back(row);
    }
    return rows;
}

}  // namespace old_db
