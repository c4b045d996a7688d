// Copying the user's data out of a database file made by an older version of
// the program into the open (newly created) database.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "core/db/db_row_reader.h"
#include "core/db/null_defaults.h"
#include "core/base/progress.h"
#include "core/base/value_parse.h"
#include "core/db/xdatabase.h"
#include "core/platform/dates.h"
#include "core/platform/message_pump.h"
#include "core/platform/text_encoding.h"

namespace {

const char* const CopyFailedMessage = "Error copying data to new database";

// What the wait loop sees while the worker has not ended yet.
constexpr int WorkerStillActive = 259;

// Schema versions at which the old tables changed.
constexpr double TargetThresholdVersion = 1.03;  // TARGET.threshold and .proportion
constexpr double SampleDilutionVersion = 1.069;  // SAMPLE.dilution
constexpr double RunBlankVersion = 1.2;          // RUN.xblank_sample_rowid
constexpr double IntegerDatesVersion = 1.4;      // dates as integers; above: quality control

// A date column of an old row: text written the way the user's locale wrote
// dates before integer dates, an integer since.
std::int32_t ReadOldDate(const TDbRowReader& rows, int column, bool text_dates)
{
    if (text_dates)
        return ParseDateMultiLocale(rows.GetWString(column));
    return rows.GetInt(column);
}

void CopyTables(soci::session& sql, double v)
{
    if (v > IntegerDatesVersion) {
        sql << "INSERT INTO INSTRUMENT ( id, std_instr_rowid, name, cal_comments, qc_date_ref ) "
               "SELECT id, std_instr_rowid, name, cal_comments, qc_date_ref FROM OLD.INSTRUMENT";
        sql << "INSERT INTO QC_RUN ( id, instr_rowid, is_reference, qc_date, qc_filename, "
               "qc_warnings) SELECT id, instr_rowid, is_reference, qc_date, qc_filename, "
               "qc_warnings FROM OLD.QC_RUN";
        sql << "INSERT INTO QC_DATA ( qc_rowid, datapoint_id, value) SELECT qc_rowid, "
               "datapoint_id, value FROM OLD.QC_DATA";
    } else {
        sql << "INSERT INTO INSTRUMENT ( id, std_instr_rowid, name, cal_comments) SELECT id, "
               "std_instr_rowid, name, cal_comments FROM OLD.INSTRUMENT";
    }
    sql << "INSERT INTO CALIBRATION ( id, instr_rowid, std_tgt_rowid, threshold ) SELECT id, "
           "instr_rowid, std_tgt_rowid, threshold FROM OLD.CALIBRATION";
    if (v >= RunBlankVersion)
        sql << "INSERT INTO RUN ( id, instr_rowid, name, flags, xblank_sample_rowid ) SELECT id, "
               "instr_rowid, name, flags,xblank_sample_rowid FROM OLD.RUN";
    else
        sql << "INSERT INTO RUN ( id, instr_rowid, name, flags) SELECT id, instr_rowid, name,  "
               "flags FROM OLD.RUN";
    if (v >= SampleDilutionVersion)
        sql << " INSERT INTO SAMPLE (id, run_rowid, name, plate_sample_no, flags, dilution ) "
               "SELECT id, run_rowid, name, plate_sample_no, flags,dilution FROM OLD.SAMPLE ";
    else
        sql << " INSERT INTO SAMPLE (id, run_rowid, name, plate_sample_no, flags ) SELECT id, "
               "run_rowid, name, plate_sample_no, flags FROM OLD.SAMPLE ";
    if (v >= TargetThresholdVersion)
        sql << " INSERT INTO TARGET ( id, sample_rowid, std_tgt_rowid, ct, threshold, proportion, "
               "flags) SELECT id, sample_rowid, std_tgt_rowid, ct, threshold, proportion, flags "
               "FROM OLD.TARGET ";
    else
        sql << " INSERT INTO TARGET ( id, sample_rowid, std_tgt_rowid, ct, threshold, proportion, "
               "flags) SELECT id, sample_rowid, std_tgt_rowid, ct, 0, 0, flags FROM OLD.TARGET ";
    // The curve rows keep their order: readers take them back unsorted.
    sql << " INSERT INTO TARGET_DATA ( sample_rowid, std_tgt_rowid, value) SELECT sample_rowid, "
           "std_tgt_rowid, value FROM OLD.TARGET_DATA ORDER BY rowid";
}

// Old files may hold NULL where the program's loaders need a value: in the
// text columns they read (as '') and in the columns that have a default in
// the schema (as that default). Only NULLs change.
void ReplaceNulls(soci::session& sql)
{
    for (const TNullDefault& entry : NullDefaults) {
        const std::string column = entry.column;
        sql << "UPDATE " + std::string(entry.table) + " SET " + column + "=" + entry.value +
                   " WHERE " + column + " IS NULL";
    }
}

// The date columns, left out by the table copies, row by row.
void CopyDates(soci::session& sql, double v)
{
    const bool text_dates = v < IntegerDatesVersion;
    {
        TDbRowReader rows(sql, "SELECT  id, cal_date FROM OLD.INSTRUMENT", "INSTRUMENT");
        int id = 0;
        std::int32_t date = 0;
        soci::statement update =
            (sql.prepare << " UPDATE INSTRUMENT SET cal_date=:cal_date WHERE id=:id",
             soci::use(date), soci::use(id));
        while (rows.Next()) {
            id = rows.GetInt(0);
            date = ReadOldDate(rows, 1, text_dates);
            update.execute(true);
        }
    }
    {
        TDbRowReader rows(sql, "SELECT  id, run_date, calibration FROM OLD.RUN", "RUN");
        int id = 0;
        std::int32_t run_date = 0;
        std::int32_t calibration = 0;
        soci::statement update =
            (sql.prepare << " UPDATE RUN SET run_date=:run_date, calibration=:calibration WHERE "
                            "id=:id",
             soci::use(run_date), soci::use(calibration), soci::use(id));
        while (rows.Next()) {
            id = rows.GetInt(0);
            calibration = ReadOldDate(rows, 2, text_dates);
            run_date = ReadOldDate(rows, 1, text_dates);
            update.execute(true);
        }
    }
}

}  // namespace

int CopyOldDatabase(soci::session* session)
{
    try {
        soci::session& sql = *session;
        TTransactionWatcher watcher;
        watcher.Begin();

        std::string version;
        soci::indicator indicator = soci::i_null;
        sql << "SELECT version FROM OLD.SBENCH_VERSION", soci::into(version, indicator);
        if (!sql.got_data() || indicator != soci::i_ok)
            throw std::logic_error("Cannot read database version");
        const double v = ParseDouble(version);

        CopyTables(sql, v);
        ReplaceNulls(sql);
        CopyDates(sql, v);

        watcher.Commit();
        return 0;
    } catch (...) {
        // The watcher, gone uncommitted, has rolled everything back.
        return -1;
    }
}

void TXDatabase::ImportOldDatabase(TXProgressIndicator* progress, const std::wstring& old_path)
{
    soci::session& sql = GetSession();
    if (progress) {
        progress->SetStep(L"Importing data", 1, 2);
        progress->StartBusy();
    }

    // The path goes to SQLite as UTF-8, bound as a value, and absolute so
    // that it never reads as a URI. ATTACH would create a missing file: the
    // old file must be there.
    std::string file;
    if (!PathToUtf8(old_path, file) || file.empty())
        throw std::logic_error("Cannot open old database file " + WStringToUtf8(old_path));
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (error || !std::filesystem::is_regular_file(absolute, error))
        throw std::logic_error("Cannot open old database file " + file);
    file = absolute.string();
    sql << "ATTACH DATABASE ? AS OLD", soci::use(file);

    int exit_code = -1;
    std::thread worker;
    std::future<int> result;
    try {
        std::packaged_task<int(soci::session*)> task(CopyOldDatabase);
        result = task.get_future();
        worker = std::thread(std::move(task), &sql);
    } catch (const std::exception&) {
        // No worker: nothing was copied.
        result = std::future<int>();
    }

    if (result.valid()) {
        // A poll every 100 ms; a worker that has ended still gets one tick.
        for (;;) {
            if (progress)
                progress->BusyTick();
            else
                ProcessApplicationMessages();
            if (result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
                break;
            result.wait_for(std::chrono::milliseconds(100));
        }
        worker.join();
        try {
            exit_code = result.get();
        } catch (...) {
            exit_code = -1;
        }
    }

    sql << "DETACH DATABASE OLD;";
    if (progress)
        progress->EndBusy();
    if (exit_code != 0)
        throw std::logic_error(CopyFailedMessage);
}
