// The user's instruments: loading, saving and deleting INSTRUMENT and
// CALIBRATION rows and the calibration threshold of one standard target.
#include "core/instruments/instrument.h"

#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <soci/soci.h>

#include "core/runs/run.h"
#include "core/db/db_row_reader.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/platform/dates.h"
#include "core/platform/text_encoding.h"

// ---------------------------------------------------------------------------
// Instruments.

TInstrument::TInstrument(const std::wstring& name, const PTStdInstrument& std_instrument)
    : TXDBElemBase(InvalidRowId), name(name), std_instrument(std_instrument) {
    quality.SetInstrument(this);
}

void LoadInstruments(TXProgressIndicator* /*progress*/) {
    TXDatabase* db = TXDatabase::Instance();
    // The list is replaced only once every instrument and calibration has
    // been read. Loading writes nothing: the stored reference date is taken
    // as it is, not through SetQcDateRef, which would save the row again.
    std::vector<PTInstrument> instruments;
    {
        TDbRowReader rows(
            db->GetSession(),
            "SELECT id, std_instr_rowid, name, cal_date, cal_comments, qc_date_ref FROM INSTRUMENT",
            "INSTRUMENT");
        while (rows.Next()) {
            const int std_instr_rowid = rows.GetInt(1);
            const PTStdInstrument std_instrument =
                rows.Check(1, [&] { return db->GetStdInstrumentByRowid(std_instr_rowid); });
            PTInstrument instrument = std::make_shared<TInstrument>(rows.GetWString(2), std_instrument);
            instrument->id = rows.GetInt(0, 0);
            instrument->cal_date = rows.GetInt(3);
            instrument->cal_comments = rows.GetWString(4);
            instrument->qc_date_ref = rows.GetInt(5);
            instruments.push_back(instrument);
        }
    }
    for (PTInstrument& instrument : instruments) instrument->LoadCalibration();
    db->instruments.swap(instruments);
}

namespace {

// The CALIBRATION rows of one instrument, read as a start reads them.
TStdTargetValueMap ReadCalibration(int instrument_id) {
    TXDatabase* db = TXDatabase::Instance();
    TDbRowReader rows(db->GetSession(),
                      "SELECT std_tgt_rowid, threshold, id FROM CALIBRATION WHERE instr_rowid=?",
                      "CALIBRATION", 2);
    rows.Bind(1, instrument_id);
    TStdTargetValueMap loaded;
    while (rows.Next()) {
        const int std_tgt_rowid = rows.GetInt(0);
        const PTStdTarget std_target =
            rows.Check(0, [&] { return db->GetStdTargetByRowid(std_tgt_rowid); });
        loaded[std_target.get()] = rows.GetDouble(1);
    }
    return loaded;
}

}  // namespace

void TInstrument::LoadCalibration() {
    TStdTargetValueMap loaded = ReadCalibration(id);
    calibration.swap(loaded);
}

void TInstrument::Save() {
    std::string name_utf8 = WStringToUtf8(name);
    std::string comments_utf8 = WStringToUtf8(cal_comments);
    TXDatabase* db = TXDatabase::Instance();
    PTTransactionWatcher watcher = std::make_shared<TTransactionWatcher>();
    try {
        watcher->Begin();
        soci::session& session = db->GetSession();
        if (id == InvalidRowId) {
            int std_instr_rowid = std_instrument->id;
            session << "INSERT INTO INSTRUMENT (std_instr_rowid, name, cal_date, cal_comments, "
                       "qc_date_ref) VALUES(:std_instr_rowid, :name, :cal_date, :cal_comments, "
                       ":qc_date_ref)",
                soci::use(std_instr_rowid), soci::use(name_utf8), soci::use(cal_date),
                soci::use(comments_utf8), soci::use(qc_date_ref);
            const int new_id = static_cast<int>(db->GetLastRowId());
            watcher->Commit();
            // Only a committed row gives the instrument its id.
            id = new_id;
            return;
        }
        session << "UPDATE INSTRUMENT SET name=:name, cal_date=:cal_date, cal_comments=:cal_comments, "
                   "qc_date_ref=:qc_date_ref WHERE id = " +
                       std::to_string(id),
            soci::use(name_utf8), soci::use(cal_date), soci::use(comments_utf8), soci::use(qc_date_ref);
        watcher->Commit();
    } catch (...) {
        // A file locked by another program, or moved away, is named so.
        RethrowWriteFailure();
    }
}

bool TInstrument::SetQcDateRef(int date) {
    const int old_date = qc_date_ref;
    const bool changed = date != old_date;
    qc_date_ref = date;
    if (changed) {
        try {
            Save();
        } catch (...) {
            // The instrument keeps the date that is stored.
            qc_date_ref = old_date;
            throw;
        }
        quality.evaluated = false;
    }
    return changed;
}

const wchar_t* const NotCalibratedText = L"Not calibrated";

namespace {

void CheckCalibrationCanBeSaved(const TInstrument& instrument, const TStdTargetValueMap& thresholds) {
    if (instrument.id == InvalidRowId)
        throw std::logic_error("Cannot save calibration: instrument not in database!");
    if (thresholds.empty()) throw std::logic_error("Cannot save empty calibration!");
}

}  // namespace

void TInstrument::SetCalibration(const TStdTargetValueMap& thresholds, const std::wstring& comments,
                                 int date) {
    // Nothing changes in memory unless the calibration can be stored, and a
    // failed write brings the previous calibration back.
    CheckCalibrationCanBeSaved(*this, thresholds);
    TStdTargetValueMap old_calibration = calibration;
    std::wstring old_comments = cal_comments;
    const int old_date = cal_date;
    if (&thresholds != &calibration) calibration = thresholds;
    cal_comments = comments;
    cal_date = date == -1 ? static_cast<int>(NowAsUnixTime()) : date;
    try {
        SaveCalibration();
    } catch (...) {
        calibration.swap(old_calibration);
        cal_comments.swap(old_comments);
        cal_date = old_date;
        throw;
    }
}

void TInstrument::SaveCalibration() {
    CheckCalibrationCanBeSaved(*this, calibration);
    TXDatabase* db = TXDatabase::Instance();
    PTTransactionWatcher watcher = std::make_shared<TTransactionWatcher>();
    watcher->Begin();
    soci::session& session = db->GetSession();
    const std::string rowid = std::to_string(id);
    session << "DELETE FROM CALIBRATION WHERE instr_rowid=" + rowid;
    for (const auto& [std_target, threshold] : calibration) {
        // The threshold keeps six significant digits, with a decimal point
        // whatever the process locale.
        std::ostringstream sql;
        sql.imbue(std::locale::classic());
        sql << "INSERT INTO CALIBRATION (instr_rowid,std_tgt_rowid,threshold) VALUES (" << rowid
            << ", " << std_target->id << ", " << threshold << ")";
        session << sql.str();
    }
    Save();
    // The instrument holds its calibration as it was stored (thresholds of
    // six digits, comments as UTF-8 gave them), so that every run calculated
    // from now on gets the thresholds every later start loads.
    TStdTargetValueMap stored = ReadCalibration(id);
    std::wstring stored_comments = cal_comments;
    int stored_date = cal_date;
    {
        TDbRowReader rows(session, "SELECT id, cal_date, cal_comments FROM INSTRUMENT WHERE id=?", "INSTRUMENT");
        rows.Bind(1, id);
        if (rows.Next()) {
            stored_date = rows.GetInt(1);
            stored_comments = rows.GetWString(2);
        }
    }
    watcher->Commit();
    calibration.swap(stored);
    cal_comments.swap(stored_comments);
    cal_date = stored_date;
}

void TInstrument::Delete() {
    TXDatabase* db = TXDatabase::Instance();
    PTTransactionWatcher watcher = std::make_shared<TTransactionWatcher>();
    const bool with_quality = std_instrument->model->model == imMx3005P;
    try {
        watcher->Begin();
        soci::session& session = db->GetSession();
        const std::string rowid = std::to_string(id);
        if (with_quality) {
            // The quality-control measurements of the instrument go with it,
            // whether or not its history was ever read into memory.
            session << "DELETE FROM QC_DATA WHERE qc_rowid IN (SELECT id FROM QC_RUN WHERE instr_rowid=" +
                           rowid + ")";
            session << "DELETE FROM QC_RUN WHERE instr_rowid=" + rowid;
        }
        session << "DELETE FROM CALIBRATION WHERE instr_rowid=" + rowid;
        session << "DELETE FROM INSTRUMENT WHERE id=" + rowid;
        watcher->Commit();
    } catch (...) {
        RethrowWriteFailure();
    }
    // The history in memory follows the file only once the rows are gone: a
    // deletion that was refused keeps every run in the list.
    if (with_quality) {
        quality.runs.clear();
        quality.evaluated = false;
    }
}

int TInstrument::CollectRuns(std::vector<PTRun>* runs) {
    if (runs != nullptr) runs->clear();
    int count = 0;
    for (const PTRun& run : TXDatabase::Instance()->runs) {
        if (run->instrument.get() != this) continue;
        ++count;
        if (runs != nullptr) runs->push_back(run);
    }
    return count;
}

double GetCalibrationThreshold(const TInstrument& instrument, const TStdTarget& std_target) {
    auto found = instrument.calibration.find(&std_target);
    if (found == instrument.calibration.end()) {
        throw std::out_of_range("Error: Cannot find calibration target \"" +
                                WStringToUtf8(std_target.name) + "\"!");
    }
    return found->second;
}
