#pragma once
// Stored quality-control runs for tests: an instrument of the model with
// quality control on a standard database file, QC_RUN and QC_DATA rows
// written by plain SQL, and the log captured in memory.
#include <array>
#include <exception>
#include <sstream>
#include <string>

#include "core/instruments/instrument.h"
#include "core/base/xlog.h"
#include "core/support/stored_data_fixture.h"

class QcDataTest : public StoredDataTest {
protected:
    void SetUp() override {
        StoredDataTest::SetUp();
        TXLog::Instance()->SetStream(new logstream(&log_buffer));
    }

    // One QC_RUN row with its four QC_DATA rows; returns the run's row id.
    int InsertQcRun(int instr, int date, const std::array<double, 4>& values,
                    const std::string& filename = "qc.txt") {
        Exec("INSERT INTO QC_RUN (instr_rowid, qc_date, qc_filename, qc_warnings) VALUES (" +
             std::to_string(instr) + ", " + std::to_string(date) + ", '" + filename + "', '')");
        const int qc = static_cast<int>(Query("SELECT MAX(id) FROM QC_RUN"));
        for (int d = 0; d < 4; ++d) {
            std::ostringstream value;
            value.imbue(std::locale::classic());
            value.precision(17);
            value << values[d];
            Exec("INSERT INTO QC_DATA (qc_rowid, datapoint_id, value) VALUES (" + std::to_string(qc) +
                 ", " + std::to_string(d) + ", " + value.str() + ")");
        }
        return qc;
    }

    // The message of the exception that `f` throws; "(no error)" without one.
    template <typename F>
    static std::string ErrorOf(F&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }

    static std::array<double, 4> Same(double value) { return {value, value, value, value}; }

    TInstrument& InstrumentById(int id) { return *TXDatabase::Instance()->GetInstrumentByRowid(id); }

    std::wstring Log() const { return log_buffer.str(); }
    void ClearLog() { log_buffer.str(std::wstring()); }

    std::wstringbuf log_buffer;
};
