// Calibration thresholds from a calibration run.
#include "core/instruments/calibration.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/readers/run_readers.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/base/xlog.h"
#include "core/platform/html_escape.h"

const wchar_t* const CalibrationSupportEmail = L"support@sorbelbench.example";

namespace {

// A sample's Ct may lie this many cycles from the reference.
constexpr double CheckTolerance = 1.5;
// Averaged Cts later than these fail the calibration (new routine).
constexpr double LateCtLimit = 30.0;
constexpr double LateIacCtLimit = 33.0;  // IAC kind 1: IAC, IAC1, IAC5
// A sample Ct equal to this marker is reported as a failed target, not as a deviation.
constexpr double NoCtMarker = -1.0;

// printf "%2.1f" in the classic locale.
std::wstring OneDecimal(double value) {
    std::wostringstream text;
    text.imbue(std::locale::classic());
    // setw(2) never pads here, because a fixed one-decimal number is at least three characters
    // ("0.0"). The classic locale keeps the decimal point whatever the process locale is.
    text << std::fixed << std::setprecision(1) << std::setw(2) << value;
    return text.str();
}

// One message line in both of its forms: as the messages stream takes it
// and as rich text. Fixed texts go into both as written (their markup is
// meant as markup); names go into the rich text escaped.
class TMessageLine {
public:
    TMessageLine& Fixed(const std::wstring& part) {
        text += part;
        html += part;
        return *this;
    }
    TMessageLine& Name(const std::wstring& name) {
        text += name;
        html += EscapeHtmlText(name);
        return *this;
    }
    // Appends the line, ended, to the stream and to the rich-text lines.
    void AppendTo(std::wostringstream& messages, std::vector<std::wstring>* html_lines) const {
        messages << text << L"\n";
        if (html_lines) html_lines->push_back(html);
    }

    // The two texts grow in step: text feeds the plain messages stream and html feeds the
    // rich-text lines.
    std::wstring text;
    std::wstring html;
};

}  // namespace

bool CalculateCalibration(TInstrument* instrument, TStdTargetValueMap& thresholds, TRun* run,
                          const TStdTargetValueMap& reference_cts, std::wostringstream& messages,
                          bool new_routine, std::vector<std::wstring>* html_lines) {
    const std::size_t sample_count = run->samples.size();
    bool late = false;
    // The map is cleared before the empty-run check, so a throw there leaves it empty.
    thresholds.clear();
    if (sample_count == 0) throw std::logic_error("Calibration run has no samples");
    TStdInstrument& std_instrument = *instrument->std_instrument;
    // Every averaged curve has exactly this many points, whatever the lengths of the sample
    // curves.
    const std::size_t cycles = static_cast<std::size_t>(MaxCycleCount());
    auto& log = TXLog::Instance()->Stream();

    for (const PTStdInstrumentTarget& mapping : std_instrument.targets) {
        const TStdTarget& std_target = *mapping->std_target;
        auto reference = reference_cts.find(&std_target);
        // Targets without a reference Ct get no threshold at all.
        if (reference == reference_cts.end()) continue;

        TTarget averaged(nullptr, mapping);
        averaged.values.assign(cycles, 0.0);
        std::vector<std::pair<TSample*, TTarget*>> sample_targets;
        for (const PTSample& sample : run->samples) {
            TTarget* target = sample->GetTarget(&std_target);
            // Longer sample curves are cut at the cycle count. Shorter ones add nothing past their
            // end, yet the divisor stays the full sample count. For example, with three samples
            // where one curve stops two cycles early, those last two cycles are the sum of two
            // values divided by 3.
            const std::size_t count = std::min(cycles, target->values.size());
            for (std::size_t i = 0; i < count; ++i) averaged.values[i] += target->values[i];
            sample_targets.emplace_back(sample.get(), target);
        }
        for (double& value : averaged.values) value /= static_cast<double>(sample_count);

        double ref = reference->second;
        double threshold;
        if (!new_routine) {
            // The old routine reads the averaged curve's value at the file's reference Ct.
            threshold = averaged.ValueAtCycle(ref);
        } else {
            // For example, a level of 0.1 and a last averaged value of 2000 give a threshold of
            // 200. The cycle where the averaged curve reaches it then replaces the file's
            // reference for the checks below.
            threshold = mapping->cal_threshold_lvl * averaged.values.back();
            ref = averaged.CalculateCT(threshold);
            // An averaged Ct of 31 is late for an ordinary target but not for an IAC kind 1
            // target.
            const double limit = std_target.iac_kind == 1 ? LateIacCtLimit : LateCtLimit;
            if (ref > limit) {
                log << L"Warning: Target " << std_target.name << L", LATE Ct =" << ref << L"\n";
                late = true;
            }
        }
        log << L"Target " << std_target.name << L",Ct from file=" << ref
            << L",calculated threshold=" << threshold << L"\n";

        for (const auto& [sample, target] : sample_targets) {
            // Each sample's Ct is stored in its target even when it fails the check.
            const double ct = target->CalculateCT(threshold);
            target->ct = ct;
            // For example, a reference of 25.0 and a Ct of 26.8 give 1.8, which is above 1.5, so a
            // large-deviation line is written.
            const double deviation = std::fabs(ref - ct);
            log << L"Checking Ct:" << (deviation > CheckTolerance ? L"FAILED " : L"OK") << L" target "
                << std_target.name << L" of " << sample->name << L",calculated Ct=" << OneDecimal(ct)
                << L",CT from file=" << ref << L"\n";
            // The marker is tested first, so a failed target is never also reported as a
            // deviation.
            if (ct == NoCtMarker) {
                TMessageLine()
                    .Fixed(L"The ").Name(sample->name).Fixed(L", target ").Name(std_target.name)
                    .Fixed(L" has failed.")
                    .AppendTo(messages, html_lines);
            } else if (deviation > CheckTolerance) {
                TMessageLine()
                    .Fixed(L"The ").Name(sample->name).Fixed(L", target ").Name(std_target.name)
                    .Fixed(L" has large deviation (" + OneDecimal(deviation) +
                           L") from&nbsp;averaged&nbsp;Ct&nbsp;(" + OneDecimal(ref) + L").")
                    .AppendTo(messages, html_lines);
            }
        }

        if (std_target.iac_kind > 0) {
            // Every internal amplification control of the kit shares the
            // threshold of the one that was calibrated.
            for (const PTStdInstrumentTarget& other : std_instrument.targets) {
                // If several calibrated controls occurred, the last one processed in this loop
                // would set the shared value.
                if (other->std_target->iac_kind > 0) thresholds[other->std_target.get()] = threshold;
            }
        } else {
            thresholds[&std_target] = threshold;
        }
    }

    if (late) {
        // The findings so far are taken out and written back after the failure line, so the
        // failure line leads the stream.
        const std::wstring findings = messages.str();
        messages.str(std::wstring());
        const std::wstring address = CalibrationSupportEmail;
        TMessageLine failure;
        failure.Fixed(L"Calibration has failed due to late Ct values with the amplification control. "
                      L"Please repeat the calibration run or contact <a href=\"mailto:" +
                      address + L"\">" + address + L"</a> for technical support.");
        // A null pointer here keeps the rich-text list from receiving the failure line twice; it
        // is inserted at the front below instead.
        failure.AppendTo(messages, nullptr);
        messages << findings;
        if (html_lines) html_lines->insert(html_lines->begin(), failure.html);
    }
    // Thresholds are still filled in when the calibration is late; only the result reports the
    // failure.
    return !late;
}

std::vector<std::pair<const TStdTarget*, double>> ThresholdsInTargetOrder(const TStdTargetValueMap& thresholds) {
    std::vector<std::pair<const TStdTarget*, double>> ordered(thresholds.begin(), thresholds.end());
    // A stable sort is used, so pairs tied on id, short name and name keep the map's order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        const TStdTarget& x = *a.first;
        const TStdTarget& y = *b.first;
        if (x.id != y.id) return x.id < y.id;
        if (x.short_name != y.short_name) return x.short_name < y.short_name;
        return x.name < y.name;
    });
    return ordered;
}
