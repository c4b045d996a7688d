#pragma once
// The user's instruments with their stored calibrations and quality-control
// history (INSTRUMENT, CALIBRATION).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/db/db_elem.h"
#include "core/instruments/instrument_quality.h"
#include "core/catalogue/std_instrument.h"

class TXProgressIndicator;
class TInstrument;
class TRun;
typedef std::shared_ptr<TRun> PTRun;

// The notes shown for an instrument whose calibration has no comments.
extern const wchar_t* const NotCalibratedText;

class TInstrument : public TXDBElemBase {
public:
    TInstrument(const std::wstring& name, const PTStdInstrument& std_instrument);
    // Its quality history points back to it.
    TInstrument(const TInstrument&) = delete;
    TInstrument& operator=(const TInstrument&) = delete;

    void LoadCalibration();
    void Save();
    // Deletes the instrument's rows (its calibration and quality-control
    // runs too) in one transaction; its quality-control list in memory is
    // emptied once they are gone.
    void Delete();
    // Stores `date` as the reference date when it differs (true then); a
    // failed write keeps the stored date.
    bool SetQcDateRef(int date);
    // Stores a new calibration: the thresholds, the comments and the date
    // (-1: now). Refused with std::logic_error for an instrument that is not
    // stored ("Cannot save calibration: instrument not in database!") and for
    // empty thresholds ("Cannot save empty calibration!"); the instrument
    // keeps its calibration then, and also when the database write fails.
    void SetCalibration(const TStdTargetValueMap& thresholds, const std::wstring& comments, int date);
    // Replaces the instrument's CALIBRATION rows by its calibration and saves
    // its row, in one transaction; the same refusals as SetCalibration. Once
    // committed, the instrument holds its calibration as a start loads it:
    // the thresholds as stored (six significant digits), the comments as
    // their UTF-8 gives them back.
    void SaveCalibration();
    // Counts the runs of the database object's run list that belong to this
    // instrument, appending them to `runs` (emptied first) when given.
    int CollectRuns(std::vector<PTRun>* runs = nullptr);

    std::wstring name;
    int cal_date = -1;  // Unix seconds, -1 when never calibrated
    std::wstring cal_comments;
    TStdTargetValueMap calibration;
    TInstrumentQuality quality;
    int qc_date_ref = -1;
    PTStdInstrument std_instrument;
};
typedef std::shared_ptr<TInstrument> PTInstrument;

// Refills the database object's instrument list from INSTRUMENT, then loads
// each instrument's calibration. `progress` is not used.
void LoadInstruments(TXProgressIndicator* progress);
// std::out_of_range "Error: Cannot find calibration target \"<name>\"!" when the
// calibration holds no threshold for `std_target`.
double GetCalibrationThreshold(const TInstrument& instrument, const TStdTarget& std_target);
