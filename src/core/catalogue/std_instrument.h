#pragma once
// Standard instruments (one instrument model running one kit) and their
// target mappings (STD_INSTR, TGT_MAPPING).
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db_elem.h"
#include "core/catalogue/plate_layout.h"
#include "core/catalogue/std_kit.h"
#include "core/catalogue/std_target.h"

// (channel, well within the sample): the key of the channel-target map.
typedef std::pair<std::wstring, int> TStringDatePair;

class TTarget;

// Standard target (by identity) to a value: reference Cts, calibration thresholds.
typedef std::map<const TStdTarget*, double> TStdTargetValueMap;

class TStdInstrumentTarget : public TXDBElemBase {
public:
    TStdInstrumentTarget(int id, int well, const std::wstring& channel, double cal_threshold_lvl,
                         const PTStdTarget& std_target);

    int well;               // counted from 1 within the sample
    std::wstring channel;   // dye or detector name, exactly as stored
    double cal_threshold_lvl;
    PTStdTarget std_target;
};
typedef std::shared_ptr<TStdInstrumentTarget> PTStdInstrumentTarget;

class TStdInstrument : public TXDBElemBase {
public:
    TStdInstrument(int id, const PTPlateLayout& layout, int active, const PTStdInstrumentModel& model,
                   const PTStdKit& kit);

    PTPlateLayout layout;
    int iac_count = -1;  // -1 until counted
    std::map<TStringDatePair, PTStdInstrumentTarget> channel_map;  // built on first use
    std::map<std::wstring, PTStdTarget> name_map;                  // built on first use
    int active;
    PTStdInstrumentModel model;
    PTStdKit kit;
    std::vector<PTStdInstrumentTarget> targets;  // mapping order

    // The first mapping (in list order) whose standard target has row id
    // `std_target_id`; std::out_of_range("Invalid target") when none does.
    PTStdInstrumentTarget& GetTargetByStdTargetId(int std_target_id);

    // The mapping read in `channel` (trimmed of white space at both ends,
    // otherwise matched exactly) in well `well` of the sample. The first call
    // builds the channel map and logs it. A miss throws std::invalid_argument
    // "Cannot find match for channel \"<channel>\" and well <well>".
    PTStdInstrumentTarget& GetTargetByChannel(const std::wstring& channel, int well);
    // Look-up of a standard target of the kit by its exact name.
    std::map<std::wstring, PTStdTarget>::iterator FindStdTarget(const std::wstring& name);
    bool HasStdTarget(const std::wstring& name);
    // std::invalid_argument "Cannot find target \"<name>" on a miss.
    PTStdTarget& GetStdTarget(const std::wstring& name);

    // Number of mappings whose standard target is an internal amplification
    // control; counted once.
    int CountIacTargets();
    // Targets that take part in a calibration: every mapping that is no
    // internal amplification control, plus the one control whose IAC kind
    // equals the control count.
    int CountCalibrationTargets();
    // Whether `reference_cts` holds exactly the calibration targets' number
    // of entries, each a target of IAC kind 0 or of the calibrated kind, with
    // a Ct strictly between 12.0 and 37.0.
    bool MatchesCtMap(const TStdTargetValueMap& reference_cts);
    // Quality control exists for the Mx3005P model only.
    bool IsQcEnabled() const;
    // No standard instrument subtracts a baseline from its raw curves.
    bool UsesBaselineSubtraction() const { return false; }
    // Subtracts the smallest value at indices `first`..`last` from every value
    // from `first` on, and sets the values before `first` to 0.0. A curve
    // that does not reach index `last` (or a range that is empty or starts
    // below 0) is refused with std::logic_error.
    static void SubtractBaseline(TTarget& target, int first, int last);
};
typedef std::shared_ptr<TStdInstrument> PTStdInstrument;

// Refills the database object's standard-instrument list from STD_INSTR and
// each one's mappings from TGT_MAPPING. A model_id or kit_id that names no
// entry of the id-ordered model or kit list fails with std::logic_error.
void LoadStdInstruments();
// Appends the TGT_MAPPING rows of `std_instrument` to its targets.
void LoadTargetMapping(TStdInstrument& std_instrument);
