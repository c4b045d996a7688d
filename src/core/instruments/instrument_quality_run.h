#pragma once
// One quality-control measurement of an instrument: the mean end-point
// fluorescence of each plate quadrant (QC_RUN with its four QC_DATA rows).
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/db/db_elem.h"

// Number of values of a quality-control run, one per plate quadrant.
constexpr int IqQuadrantCount = 4;

class TInstrumentQualityRun : public TXDBElemBase {
public:
    TInstrumentQualityRun(int id, int instr_rowid, int qc_date, const std::wstring& qc_filename,
                          const std::wstring& qc_warnings, int is_reference);

    // Inserts the QC_RUN row and its four QC_DATA rows in one transaction;
    // a stored run is left as it is. The run takes its row id only once the
    // rows are committed, so a failed save leaves it new (id -1).
    void Save();
    // Deletes the run's QC_DATA rows, then its QC_RUN row, in one
    // transaction; the object keeps its id and values.
    void Delete();
    // Reads the four values from QC_DATA, once. Rows whose datapoint_id is
    // not a quadrant (0..3) are logged and skipped; a bad value fails naming
    // the table, column and run, and leaves the run unloaded.
    void LoadData();
    // True when the reference holds four values and lower x reference[i] <=
    // values[i] <= upper x reference[i] for every quadrant.
    bool IsWithinReference(const std::vector<double>& reference, double lower, double upper) const;

    int instr_rowid;
    int qc_date;  // Unix seconds, -1 when unknown
    std::wstring qc_filename;
    std::wstring qc_warnings;
    int is_reference;
    bool data_loaded = false;
    std::array<double, IqQuadrantCount> values{};
};
typedef std::shared_ptr<TInstrumentQualityRun> PTInstrumentQualityRun;

// True for a QC_DATA datapoint_id that names a quadrant; false, with a log
// line naming the run, for any other, whose row is then to be skipped.
bool IsQuadrantDatapoint(int qc_rowid, int datapoint);

// A quadrant value as a percentage of its reference value; 0.0 when the
// reference is zero (or not a finite number), so that no ratio is ever
// infinite or undefined.
double IqPercentOfReference(double value, double reference);
