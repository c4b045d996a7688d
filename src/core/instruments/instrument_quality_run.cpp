// Quality-control runs: storing, deleting and loading QC_RUN and QC_DATA
// rows, and the test of a run's values against a reference.
#include "core/instruments/instrument_quality_run.h"

#include <cmath>
#include <memory>
#include <string>

#include <soci/soci.h>

#include "core/db/db_row_reader.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/platform/text_encoding.h"

// The values start at zero and data_loaded starts false; TInstrumentQuality::LoadValues or
// LoadData fill them from QC_DATA.
TInstrumentQualityRun::TInstrumentQualityRun(int id, int instr_rowid, int qc_date,
                                             const std::wstring& qc_filename,
                                             const std::wstring& qc_warnings, int is_reference)
    : TXDBElemBase(id),
      instr_rowid(instr_rowid),
      qc_date(qc_date),
      qc_filename(qc_filename),
      qc_warnings(qc_warnings),
      is_reference(is_reference) {}

void TInstrumentQualityRun::Save() {
    if (id != InvalidRowId) return;  // stored runs are never updated
    TXDatabase* db = TXDatabase::Instance();
    std::string filename_utf8 = WStringToUtf8(qc_filename);
    std::string warnings_utf8 = WStringToUtf8(qc_warnings);
    PTTransactionWatcher watcher = std::make_shared<TTransactionWatcher>();
    watcher->Begin();
    soci::session& session = db->GetSession();
    session << "INSERT INTO QC_RUN (instr_rowid,  qc_date , qc_filename, qc_warnings, is_reference) "
               "VALUES (:inst_rowid, :qc_date, :qc_filename, :qc_warnings, :f_reference) ",
        soci::use(instr_rowid), soci::use(qc_date), soci::use(filename_utf8),
        soci::use(warnings_utf8), soci::use(is_reference);
    // The new row id is read right after the QC_RUN insert and before any QC_DATA insert, so it is
    // the run row that the four data rows point to through qc_rowid.
    int new_id = static_cast<int>(db->GetLastRowId());
    // There is one row per quadrant, with datapoint_id 0 to 3, which is the same index that
    // LoadValues and LoadData use to put each value back into values.
    for (unsigned datapoint = 0; datapoint < IqQuadrantCount; ++datapoint) {
        double value = values[datapoint];
        session << "INSERT INTO QC_DATA (qc_rowid, datapoint_id, value) "
                   "VALUES (:qc_rowid, :dp_id, :value) ",
            soci::use(new_id), soci::use(datapoint), soci::use(value);
    }
    watcher->Commit();
    // Only committed rows give the run its id.
    id = new_id;
}

void TInstrumentQualityRun::Delete() {
    PTTransactionWatcher watcher = std::make_shared<TTransactionWatcher>();
    watcher->Begin();
    soci::session& session = TXDatabase::Instance()->GetSession();
    int rowid = id;
    // Both tables are keyed by the run's id, QC_DATA through qc_rowid and QC_RUN through rowid, so
    // the same bound copy serves both statements.
    session << "DELETE FROM QC_DATA WHERE qc_rowid=:id", soci::use(rowid);
    session << "DELETE FROM QC_RUN WHERE rowid=:id", soci::use(rowid);
    watcher->Commit();
}

void TInstrumentQualityRun::LoadData() {
    if (data_loaded) return;
    TXDatabase* db = TXDatabase::Instance();
    // Reading into a copy means a read that throws part way leaves values as they were and
    // data_loaded false. A quadrant with no QC_DATA row keeps its earlier value.
    std::array<double, IqQuadrantCount> loaded = values;
    // An archive that another program changed gives nothing.
    db->ReadUnchanged([&] {
        TDbRowReader rows(db->GetSession(),
                          "SELECT value, datapoint_id FROM QC_DATA WHERE qc_rowid=? ORDER BY datapoint_id ",
                          "QC_DATA", -1);
        rows.SetRowLabel("row with qc_rowid " + std::to_string(id));
        rows.Bind(1, id);
        while (rows.Next()) {
            const int datapoint = rows.GetInt(1);
            // A row with datapoint_id 2 sets loaded[2]. A row with 4 or -1 is logged by
            // IsQuadrantDatapoint and dropped, so it never indexes past the four-element array.
            if (IsQuadrantDatapoint(id, datapoint)) loaded[datapoint] = rows.GetDouble(0);
        }
    });
    values = loaded;
    data_loaded = true;
}

bool TInstrumentQualityRun::IsWithinReference(const std::vector<double>& reference, double lower,
                                              double upper) const {
    // A reference of any other length, such as an empty vector, counts as outside and is never
    // indexed.
    if (reference.size() != IqQuadrantCount) return false;
    for (int i = 0; i < IqQuadrantCount; ++i) {
        // The test is written as a negated conjunction, so a NaN in the value or the reference
        // fails it. With reference 1000 and bounds 0.6 and 1.5, values from 600 to 1500 pass and
        // 1501 returns false at once.
        if (!(lower * reference[i] <= values[i] && values[i] <= upper * reference[i])) return false;
    }
    return true;
}

bool IsQuadrantDatapoint(int qc_rowid, int datapoint) {
    if (datapoint >= 0 && datapoint < IqQuadrantCount) return true;
    TXLog::Instance()->Stream() << L"Ignoring QC_DATA row of quality-control run " << qc_rowid
                                << L" with datapoint_id " << datapoint << L"\n";
    return false;
}

double IqPercentOfReference(double value, double reference) {
    if (reference == 0.0 || !std::isfinite(reference)) return 0.0;
    // For example, value 450 against reference 300 gives 150.0.
    return value * 100.0 / reference;
}
