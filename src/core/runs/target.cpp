// Target results: Ct search, value at a cycle, quantity, level, proportion,
// contamination marks, saving and loading; result classes and texts.
#include "core/runs/target.h"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include <soci/soci.h>

#include "core/instruments/instrument.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"

// ---------------------------------------------------------------------------
// Named targets of the catalogue.

const std::wstring StaphSpTargetName = L"Staphylococcus sp.";
// The sample code compares these names with catalogue target names, so each must match the
// catalogue text exactly.
const std::wstring StaphAureusTargetName = L"Staph. aureus";
const std::wstring MycoplasmaSpTargetName = L"Mycoplasma sp.";
const std::wstring BetaLactamaseTargetName = L"Beta-lactamase gene";
const std::wstring MBovisTargetName = L"M. bovis";
const std::wstring MAlkalescensTargetName = L"M. alkalescens";
const std::wstring MCalifornicumTargetName = L"M. californicum";
const std::wstring MBovigenitaliumTargetName = L"M. bovigenitalium";
const std::wstring MCanadenseTargetName = L"M. canadense";

namespace {

// Rise (in cycles at the curve's mean slope after the crossing) above which a
// crossing is not taken as an amplification.
constexpr double FalsePositiveRatio = 4.573;

// Sentinel Ct meaning no crossing. GetLevel, GetQuantity and MarkContamination all test for it by
// equality.
constexpr double NoCt = -1.0;
// GetThreshold fetches the calibration threshold only while the stored threshold equals this
// value.
constexpr double UnsetThreshold = -2.0;
constexpr double CutoffCt = 37.0;  // limit 1
// Any Ct below this is rlVeryHigh, before the quantity or Ct levels are looked at.
constexpr double EarlyCt = 12.0;   // limit 5
// A control whose Ct is within this many cycles of the target's Ct makes the contamination severe.
constexpr double ContaminationDistance = 3.0;

// Indexed by GetLevel, from negative to very high. High and very high share "+++".
const std::wstring LevelSymbols[6] = {L"-", L"+/-", L"+", L"++", L"+++", L"+++"};

// Indexed through TargetResultIndexTable. The last entry is the fallback for any index out of
// range.
const std::wstring TargetResultTexts[19] = {
    L"Bacterial DNA not detected",
    L"Bacterial DNA detected in quantity below the assay's cut off Ct value",
    L"Bacterial DNA detected in low quantity",
    L"Bacterial DNA detected in low quantity. Warning: PCR negative or extraction control is "
    L"positive for the target and is more than 3 cycles away from the target Ct.",
    L"Bacterial DNA detected in low quantity. Warning: PCR negative or extraction control is "
    L"positive for the target and is less than 3 cycles away from the target Ct.",
    L"Bacterial DNA detected in low quantity. Warning: Extraction negative control is positive "
    L"for the target and is more than 3 cycles away from the target Ct.",
    L"Bacterial DNA detected in low quantity. Warning: Extraction negative control is positive "
    L"for the target and is less than 3 cycles away from the target Ct.",
    L"Bacterial DNA detected in intermediate quantity",
    L"Bacterial DNA detected in intermediate quantity. Warning: PCR negative or extraction "
    L"control is positive for the target and is more than 3 cycles away from the target Ct.",
    L"Bacterial DNA detected in intermediate quantity. Warning: PCR negative or extraction "
    L"control is positive for the target and is less than 3 cycles away from the target Ct.",
    L"Bacterial DNA detected in intermediate quantity. Warning: Extraction negative control is "
    L"positive for the target and is more than 3 cycles away from the target Ct.",
    L"Bacterial DNA detected in intermediate quantity. Warning: Extraction negative control is "
    L"positive for the target and is less than 3 cycles away from the target Ct.",
    L"Bacterial DNA detected in high quantity",
    L"Bacterial DNA detected in high quantity. Warning: PCR negative or extraction control is "
    L"positive for the target and is more than 3 cycles away from the target Ct.",
    L"Bacterial DNA detected in high quantity. Warning: PCR negative or extraction control is "
    L"positive for the target and is less than 3 cycles away from the target Ct.",
    L"Bacterial DNA detected in high quantity. Warning: Extraction negative control is positive "
    L"for the target and is more than 3 cycles away from the target Ct.",
    L"Bacterial DNA detected in high quantity. Warning: Extraction negative control is positive "
    L"for the target and is less than 3 cycles away from the target Ct.",
    L"Bacterial DNA detected in high quantity. Warning: Ct is less than 12.0, check the "
    L"amplification curve",
    L"Internal error: Invalid status"};

constexpr int InvalidResultIndex = 18;

// One row per level, giving the text index for no contamination, a mild mark and a severe mark.
struct TResultIndexRow {
    int level;
    int clean;
    int mild;
    int severe;
};

// For example, level 2 with a mild mark gives text 3. Levels 0, 1 and 5 give the same text
// whatever the marks.
const TResultIndexRow TargetResultIndexTable[6] = {
    {0, 0, 0, 0},    {1, 1, 1, 1},    {2, 2, 3, 4},
    {3, 7, 8, 9},    {4, 12, 13, 14}, {5, 17, 17, 17}};

const std::wstring SentenceBreak = L". ";

const char* const NoSampleMessage = "Target does not belong to a sample";

}  // namespace

// ---------------------------------------------------------------------------

TTarget::TTarget(TSample* sample, const PTStdInstrumentTarget& std_instrument_target)
    : sample(sample), std_instrument_target(std_instrument_target) {}

// Throws std::logic_error for a target that has no sample.
TSample& TTarget::OwningSample() const {
    if (sample == nullptr) throw std::logic_error(NoSampleMessage);
    return *sample;
}

// Returns the fractional, 1-based cycle where the curve crosses threshold t, or NoCt when the last
// value is below t. A crossing followed by too slow a rise empties the curve and also gives NoCt.
double TTarget::CalculateCT(double t) {
    const std::size_t n = values.size();
    if (n < 2) throw std::logic_error("Target has no values to calculate CT");
    std::vector<double>& v = values;
    if (v[n - 1] < t) return NoCt;

    // The last index before the final value whose value lies below t. When
    // no such value exists the walk stops at the first value.
    std::size_t i = n - 2;
    while (i > 0 && v[i] >= t) --i;

    double result;
    // The walk reached index 0, so the crossing is put at cycle 1.
    if (i == 0) {
        result = 1.0;
    } else {
        const double d = v[i + 1] - v[i];
        const double di = static_cast<double>(i);
        // Linear interpolation between values i and i+1, shifted to 1-based cycles. For example,
        // with v[9]=80, v[10]=120 and t=100, d is 40 and the result is (100 - (80 - 360)) / 40 + 1
        // = 10.5.
        result = (t - (v[i] - di * d)) / d + 1.0;
    }

    // Applies only to non-IAC targets crossing after cycle 1. The test v[n-1] != t keeps the
    // divisor below positive.
    if (result > 1.0 && GetStdTarget().iac_kind == 0 && v[n - 1] != t) {
        // For example, with t=100, n=40, a crossing at 30 and a last value of 300, r = 100 * 10 /
        // 200 = 5. That is above the ratio, so the target is marked false positive.
        const double r = t * (static_cast<double>(n) - result) / (v[n - 1] - t);
        if (r > FalsePositiveRatio) {
            TXLog::Instance()->Stream()
                << L"\t\tTarget " << GetStdTarget().name << L" MARKED FALSE POSITIVE\n";
            // With every value 0, later calls return NoCt for any positive threshold.
            for (double& value : v) value = 0.0;
            result = NoCt;
        }
    }
    return result;
}

// Maps a 1-based cycle back to a curve value by the same linear interpolation CalculateCT uses.
// For example, c = 10.5 gives values[9] + 0.5 * (values[10] - values[9]).
double TTarget::ValueAtCycle(double c) const {
    const std::size_t n = values.size();
    if (n < 3) throw std::logic_error("Target has not enough values to calculate threshold");
    // Written so that NaN fails the test as well.
    if (!(c >= 1.0 && c < static_cast<double>(n) - 1.0))
        throw std::invalid_argument("requested Ct is beyond available cycles!");
    // Since c < n - 1, k + 1 is at most n - 2 and stays inside values.
    const std::size_t k = static_cast<std::size_t>(std::trunc(c)) - 1;
    const double d = values[k + 1] - values[k];
    return values[k] + (c - 1.0 - static_cast<double>(k)) * d;
}

// Returns -1 when the standard target has no slope or intercept, 0 for NoCt, otherwise the
// standard-curve quantity times the sample dilution. For example, slope -3.3, intercept 40 and Ct
// 26.8 give 10^4 = 10000 times the dilution.
double TTarget::GetQuantity() const {
    const TStdTarget& std_target = GetStdTarget();
    if (std_target.slope == 0.0) return -1.0;
    if (std_target.intercept == 0.0) return -1.0;
    if (ct == NoCt) return 0.0;
    return std::pow(10.0, (ct - std_target.intercept) / std_target.slope) *
           OwningSample().dilution;
}

// Divides in long double against the summed total. For example, a quantity of 250 with a total of
// 1000 gives 25. A total of zero or less gives 0.
double TTarget::CalculateProportion(long double total) {
    if (total > 0) {
        proportion = static_cast<double>(static_cast<long double>(GetQuantity()) * 100 / total);
    } else {
        proportion = 0.0;
    }
    return proportion;
}

// Index 0 is the kit's negative level, 1 the fixed 37-cycle cutoff, 2 to 4 the kit's level_P,
// level_PP and level_PPP, and 5 the fixed 12-cycle early limit.
double get_ct_level(const TTarget& target, int index) {
    const TStdTarget& std_target = target.GetStdTarget();
    switch (index) {
        case 0: return std_target.level_neg;
        case 1: return CutoffCt;
        case 2: return std_target.level_P;
        case 3: return std_target.level_PP;
        case 4: return std_target.level_PPP;
        case 5: return EarlyCt;
        default: throw std::invalid_argument("Invalid ct level in get_ct_level");
    }
}

// With a standard curve the level comes from the quantity, a higher quantity giving a higher
// level. Without one it comes from the Ct, a lower Ct giving a higher level, and only the PP and
// PPP limits split low, medium and high. For example, with no curve, Ct 30, level_PP 32 and
// level_PPP 25 give rlMedium.
int TTarget::GetLevel() const {
    if (ct == NoCt) return rlNegative;
    if (ct < get_ct_level(*this, 5)) return rlVeryHigh;

    const TStdTarget& std_target = GetStdTarget();
    if (std_target.slope != 0.0 && std_target.intercept != 0.0) {
        const double q = GetQuantity();
        if (q >= get_ct_level(*this, 4)) return rlHigh;
        if (q >= get_ct_level(*this, 3)) return rlMedium;
        if (q >= get_ct_level(*this, 2)) return rlLow;
        const double neg = get_ct_level(*this, 0);
        // The negative floor applies only when the kit's negative level is above 0.
        if (neg > 0 && q < neg) return rlNegative;
        return rlBelowCutoff;
    }

    const double neg = get_ct_level(*this, 0);
    if (neg > 0 && ct > neg) return rlNegative;
    if (ct > get_ct_level(*this, 1)) return rlBelowCutoff;
    if (ct >= get_ct_level(*this, 3)) return rlLow;
    if (ct >= get_ct_level(*this, 4)) return rlMedium;
    return rlHigh;
}

// Depends on GetLevel returning a value from 0 to 5.
const std::wstring& TTarget::GetLevelSymbol() const { return LevelSymbols[GetLevel()]; }

// The calibration threshold is fetched once and kept in threshold. It needs the sample to belong
// to a run with an instrument.
double TTarget::GetThreshold() {
    if (threshold != UnsetThreshold) return threshold;
    TSample& owner = OwningSample();
    if (owner.run == nullptr || !owner.run->instrument)
        throw std::logic_error("Target's sample has no run with an instrument");
    const double value = GetCalibrationThreshold(*owner.run->instrument, GetStdTarget());
    threshold = value;
    return threshold;
}

// Both bits are cleared first so a recalculation leaves no old mark behind. For example, with a
// target Ct of 25, a control Ct of 29 is mild, while 27 (within 3 cycles) and 20 (earlier than the
// target) are severe.
void TTarget::MarkContamination(double control_ct, std::size_t severe_bit, std::size_t mild_bit) {
    flags.reset(severe_bit);
    flags.reset(mild_bit);
    if (control_ct == NoCt || ct == NoCt) {
        TXLog::Instance()->Stream() << L"\t\tTarget is not contaminated\n";
        return;
    }
    const bool severe = std::fabs(ct - control_ct) < ContaminationDistance || control_ct < ct;
    if (severe)
        flags.set(severe_bit);
    else
        flags.set(mild_bit);
    TXLog::Instance()->Stream() << L"\t\tTarget is " << (severe ? L"severely" : L" ")
                                << L" contaminated\n";
}

// Runs once per target because of tfCalculated. The Ct comes from the threshold, and is then
// compared with the same target in the PCR negative control, which is calculated first, and in the
// extraction blank.
void TTarget::Calculate() {
    if (flags.test(tfCalculated)) return;
    TSample& owner = OwningSample();
    TSample* pcr_negative = owner.run->GetPcrNegativeControl();
    if (pcr_negative == nullptr) throw std::logic_error("Run does not have negative sample");

    ct = CalculateCT(GetThreshold());
    TXLog::Instance()->Stream() << L"\t\tTarget " << GetStdTarget().name << L" CT=" << ct
                                << L" (threshold=" << threshold << L"), sample "
                                << owner.GetWellsText() << L"\n";

    // The control sample is not compared with itself.
    if (pcr_negative != &owner) {
        TTarget* control = pcr_negative->GetTarget(&GetStdTarget());
        control->Calculate();
        MarkContamination(control->ct, tfPcrNegSevere, tfPcrNegMild);
    }

    TSample* extraction_blank = owner.run->extraction_blank;
    if (extraction_blank != nullptr && extraction_blank != &owner) {
        TTarget* control = extraction_blank->GetTarget(&GetStdTarget());
        // The extraction blank's Ct is read as it stands, without calling Calculate on that
        // target.
        MarkContamination(control->ct, tfExtrNegSevere, tfExtrNegMild);
    }

    flags.set(tfCalculated);
}

// Applies only to a calculated target that has a Ct. It clears the contamination marks, Ct and
// proportion and writes them at once. tfCalculated stays set, so Calculate will not restore the
// Ct.
void TTarget::ResetFalsePositive() {
    if (!flags.test(tfCalculated) || ct == NoCt) return;
    flags.reset(tfPcrNegMild);
    flags.reset(tfPcrNegSevere);
    flags.reset(tfExtrNegMild);
    flags.reset(tfExtrNegSevere);
    ct = NoCt;
    proportion = 0.0;
    Save();
}

// Targets of a sample without a row are not written. The row is found by the sample id and
// standard target id.
void TTarget::Save() {
    const TSample& owner = OwningSample();
    if (owner.id == InvalidRowId) return;
    double ct_value = ct;
    int flags_value = static_cast<int>(flags.to_ulong());
    double proportion_value = proportion;
    int sample_rowid = owner.id;
    int std_tgt_rowid = GetStdTarget().id;
    TXDatabase::Instance()->GetSession()
        << "UPDATE TARGET SET ct=:ct, flags=:flags, proportion=:proportion WHERE "
           "sample_rowid=:sample_rowid AND std_tgt_rowid=:std_tgt_rowid",
        soci::use(ct_value), soci::use(flags_value), soci::use(proportion_value),
        soci::use(sample_rowid), soci::use(std_tgt_rowid);
}

void TTarget::LoadValues(const TSample& owner) {
    // The vector is sized to 40 so soci fetches up to 40 values and shrinks it to the number of
    // rows read. When no row exists, execute returns false and the curve is emptied.
    values.resize(40, 0.0);
    std::ostringstream sql;
    sql.imbue(std::locale::classic());
    sql << "SELECT value FROM MEM.TARGET_DATA_CACHE WHERE sample_rowid=" << owner.id
        << " AND std_tgt_rowid=" << GetStdTarget().id;
    soci::session& session = TXDatabase::Instance()->GetSession();
    soci::statement statement = (session.prepare << sql.str(), soci::into(values));
    if (!statement.execute(true)) values.clear();
}

// Returns the Ct of the same standard target in the run's PCR negative control, and throws when
// the run has none.
double TTarget::GetNegativeControlTarget() const {
    TSample* control = OwningSample().run->GetPcrNegativeControl();
    if (control == nullptr) throw std::logic_error("Run does not have negative control");
    return control->GetTarget(&GetStdTarget())->ct;
}

// Returns the Ct of the same standard target in the extraction blank, and throws when the run has
// none.
double TTarget::GetExtractionControlTarget() const {
    TSample* control = OwningSample().run->extraction_blank;
    if (control == nullptr)
        throw std::logic_error("Run does not have extraction negative control");
    return control->GetTarget(&GetStdTarget())->ct;
}

// ---------------------------------------------------------------------------
// Result classes.

const std::wstring& TargetResultText(int index) {
    // Any index out of range maps to the internal error text.
    if (index < 0 || index > InvalidResultIndex) index = InvalidResultIndex;
    return TargetResultTexts[index];
}

// Finds the row for the current level. A severe mark from either control beats a mild one. A level
// with no row gives the invalid index.
int TTarget::GetResultIndex() const {
    const int level = GetLevel();
    for (const TResultIndexRow& row : TargetResultIndexTable) {
        if (row.level != level) continue;
        if (flags.test(tfPcrNegSevere) || flags.test(tfExtrNegSevere)) return row.severe;
        if (flags.test(tfPcrNegMild) || flags.test(tfExtrNegMild)) return row.mild;
        return row.clean;
    }
    return InvalidResultIndex;
}

const std::wstring& TTarget::GetResultText(int index) const {
    // Passing InvalidResultIndex means the text is taken from this target's own result.
    if (index == InvalidResultIndex) index = GetResultIndex();
    return TargetResultText(index);
}

// Only the first ". " is replaced, which splits a result from its warning. For example, L"\n" puts
// the warning on its own line. Texts without a break come back unchanged.
std::wstring TTarget::GetHint(const std::wstring& separator) const {
    std::wstring hint = GetResultText(InvalidResultIndex);
    const std::size_t pos = hint.find(SentenceBreak);
    if (pos != std::wstring::npos) hint.replace(pos, SentenceBreak.size(), separator);
    return hint;
}
