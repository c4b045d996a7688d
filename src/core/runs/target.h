#pragma once
// The result of one standard target in one sample: curve, threshold, Ct,
// contamination marks and proportion (TARGET, TARGET_DATA).
#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "core/catalogue/std_instrument.h"

class TSample;

// Flag bits of a target result (TARGET.flags); positions outside 0..4 are
// rejected with std::out_of_range.
typedef std::bitset<5> TTargetFlags;
enum : std::size_t {
    tfCalculated = 0,
    tfPcrNegMild = 1,
    tfPcrNegSevere = 2,
    tfExtrNegMild = 3,
    tfExtrNegSevere = 4
};

// Result level of a target.
enum TResultLevel : int {
    rlNegative = 0,     // "-"
    rlBelowCutoff = 1,  // "+/-"
    rlLow = 2,          // "+"
    rlMedium = 3,       // "++"
    rlHigh = 4,         // "+++"
    rlVeryHigh = 5      // "+++", Ct below 12.0
};

class TTarget {
public:
    TTarget(TSample* sample, const PTStdInstrumentTarget& std_instrument_target);

    double CalculateCT(double threshold);
    double ValueAtCycle(double ct) const;
    double GetQuantity() const;
    double CalculateProportion(long double total);
    int GetLevel() const;
    const std::wstring& GetLevelSymbol() const;
    double GetThreshold();
    void MarkContamination(double control_ct, std::size_t severe_bit, std::size_t mild_bit);
    void Calculate();
    void ResetFalsePositive();
    void Save();
    void LoadValues(const TSample& sample);
    double GetNegativeControlTarget() const;
    double GetExtractionControlTarget() const;

    int GetResultIndex() const;
    const std::wstring& GetResultText(int index) const;
    std::wstring GetHint(const std::wstring& separator) const;

    const TStdTarget& GetStdTarget() const { return *std_instrument_target->std_target; }

    TTargetFlags flags;
    double ct = -2.0;
    double proportion = 0.0;
    double threshold = -2.0;
    TSample* sample;  // owning sample, not owned
    PTStdInstrumentTarget std_instrument_target;
    std::vector<double> values;  // index 0 = cycle 1

private:
    // The owning sample; std::logic_error when the target has none.
    TSample& OwningSample() const;
};
typedef std::shared_ptr<TTarget> PTTarget;

double get_ct_level(const TTarget& target, int index);

// Result classes: index 0..18 into TargetResultTexts.
const std::wstring& TargetResultText(int index);

extern const std::wstring StaphSpTargetName;
extern const std::wstring StaphAureusTargetName;
extern const std::wstring MycoplasmaSpTargetName;
extern const std::wstring BetaLactamaseTargetName;
extern const std::wstring MBovisTargetName;
extern const std::wstring MAlkalescensTargetName;
extern const std::wstring MCalifornicumTargetName;
extern const std::wstring MBovigenitaliumTargetName;
extern const std::wstring MCanadenseTargetName;
