// The report builder: which samples and targets a report shows, in which
// order, and the calls that drive the writer.
#include "core/reports/report_builder.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/progress.h"
#include "core/reports/report.h"
#include "core/reports/report_writer.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/catalogue/std_target.h"
#include "core/runs/target.h"

namespace {

// The white-space set for trimming sample names, tested character by character so that the result
// does not depend on a locale.
bool IsNameSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// Options are bit positions in the template's bitset, numbered as in TReportOption;
// std::bitset::test throws std::out_of_range for a position of 14 or more.
bool Option(const TReport& report, int option) {
    return report.flags.test(static_cast<std::size_t>(option));
}

// A sample of the input list that the report lists among its run's samples:
// never a control sample; a negative one only with "Negative samples".
bool IsListed(const TReport& report, const TSample& sample) {
    // Control samples are never listed here, whatever the options say; WriteReportRun appends the
    // run's controls on its own when option 5 is set.
    if (sample.flags & (sfPcrNegativeControl | sfExtractionControl)) return false;
    return Option(report, roNegativeSamples) || (sample.flags & sfPositive) != 0;
}

// Whether the sample's target of that name is at level + or above.
bool IsPositiveTarget(TSample& sample, const std::wstring& name) {
    // HasTarget is checked first, so GetTargetByName is only called for a name the sample has.
    if (!sample.HasTarget(name)) return false;
    const int level = sample.GetTargetByName(name)->GetLevel();
    return level >= rlLow && level <= rlVeryHigh;
}

// Each sample gets its own heap object, so sorting moves only the pointers and not the target
// vectors.
std::shared_ptr<TRepSample> MakeRepSample(const TReport& report, TSample& sample) {
    auto rep_sample = std::make_shared<TRepSample>();
    BuildReportSample(report, sample, *rep_sample);
    return rep_sample;
}

}  // namespace

// Trims both ends, then cuts at the first blank or tab. "  12 cow" keeps "12" and gives 12. "+7"
// gives 7, a lone "-" gives -1, and "1\n2" gives -1 because a newline inside does not cut. The
// name "-1" also yields -1 and is then ordered like an unnumbered name.
int ReportNameNumber(const std::wstring& name) {
    std::size_t first = 0;
    std::size_t last = name.size();
    while (first < last && IsNameSpace(name[first])) ++first;
    while (last > first && IsNameSpace(name[last - 1])) --last;
    const std::size_t cut = name.find_first_of(L" \t", first);
    if (cut != std::wstring::npos && cut < last) last = cut;

    std::size_t i = first;
    bool negative = false;
    if (i < last && (name[i] == L'+' || name[i] == L'-')) {
        negative = name[i] == L'-';
        ++i;
    }
    // Nothing is left after the trim or after the sign, so this is no number.
    if (i == last) return -1;
    std::int64_t value = 0;
    for (; i < last; ++i) {
        if (name[i] < L'0' || name[i] > L'9') return -1;
        value = value * 10 + (name[i] - L'0');
        // The bound is INT32_MAX + 1 so that "-2147483648" still parses. It also stops the 64-bit
        // accumulator before it can overflow on a long run of digits: "99999999999" fails at its
        // eleventh digit.
        if (value > static_cast<std::int64_t>(INT32_MAX) + 1) return -1;
    }
    if (negative) value = -value;
    // Only a positive 2147483648 can reach this test out of range; it is rejected here.
    if (value < INT32_MIN || value > INT32_MAX) return -1;
    return static_cast<int>(value);
}

// ----- comparators ----------------------------------------------------------

bool CompareReportSampleNames(const TSample* a, const TSample* b) { return a->name < b->name; }

// The higher run row id comes first. Samples of one run therefore end up next to each other, which
// GroupReportSamples needs to make one TRepRun for each run.
bool CompareReportSamplesByRun(const TSample* a, const TSample* b) {
    if (a->run->id != b->run->id) return a->run->id > b->run->id;
    return CompareReportSampleNames(a, b);
}

bool CompareRepSamplesByName(const TRepSample& a, const TRepSample& b) {
    // When exactly one of the two is marked, a comes first exactly when b is the marked one.
    if (a.unnumbered_last != b.unnumbered_last) return b.unnumbered_last;
    // Unmarked unnumbered names carry -1, so they come before names numbered 0 and above.
    if (a.name_number != b.name_number) return a.name_number < b.name_number;
    return CompareReportSampleNames(a.sample, b.sample);
}

bool CompareRepSamplesByLevelSum(const TRepSample& a, const TRepSample& b) {
    if (a.level_sum != b.level_sum) return a.level_sum > b.level_sum;
    return CompareRepSamplesByName(a, b);
}

bool CompareRepSamplesByPositives(const TRepSample& a, const TRepSample& b) {
    if (a.positives != b.positives) return a.positives > b.positives;
    return CompareRepSamplesByLevelSum(a, b);
}

// There is no tie-break on equal plate numbers; the stable sort keeps the input order, which is by
// name from GroupReportSamples.
bool CompareRepSamplesByLocation(const TRepSample& a, const TRepSample& b) {
    return a.sample->plate_sample_no < b.sample->plate_sample_no;
}

bool CompareReportTargetsByName(const TTarget* a, const TTarget* b) {
    return a->GetStdTarget().name < b->GetStdTarget().name;
}

bool CompareReportTargetsByLevel(const TTarget* a, const TTarget* b) {
    const int level_a = a->GetLevel();
    const int level_b = b->GetLevel();
    if (level_a != level_b) return level_a > level_b;
    return CompareReportTargetsByName(a, b);
}

bool CompareReportTargetsByQuantity(const TTarget* a, const TTarget* b) {
    const double quantity_a = a->GetQuantity();
    const double quantity_b = b->GetQuantity();
    if (quantity_a != quantity_b) return quantity_a > quantity_b;
    return CompareReportTargetsByLevel(a, b);
}

// The name order compares leading numbers as signed numbers, and puts a name
// without one after every positively numbered name. Taken pair by pair, the
// two rules disagree once names numbered 0, unnumbered names and positively
// numbered names meet (0 before 5, 5 before "x", "x" (-1) before 0), which
// is no order that a sort may use. So the place of the unnumbered names is
// decided for each set of samples that the name order ranks against each
// other (the whole run, or under the positives sort the samples of equal
// positives and level sum): after all numbered names when the set holds a
// positively numbered one, otherwise at -1 among the numbers, which is where
// the pairwise rules put them whenever they agree.
void SortRepSamples(std::vector<PTRepSample>& samples, int sample_sort) {
    // The location order never looks at names, so unnumbered_last is left unset for it.
    if (sample_sort == roSortSamplesByLocation) {
        std::stable_sort(samples.begin(), samples.end(), [](const PTRepSample& a, const PTRepSample& b) {
            return CompareRepSamplesByLocation(*a, *b);
        });
        return;
    }
    const bool by_positives = sample_sort == roSortSamplesByPositives;
    // This gives the key of the set of samples that the name order ranks against each other. Under
    // the positives sort it is (positives, level_sum); otherwise it is one shared key for the
    // whole run.
    auto tie_set = [by_positives](const TRepSample& s) {
        return by_positives ? std::make_pair(s.positives, s.level_sum) : std::make_pair(0, 0);
    };
    // Records the sets that hold at least one name numbered above 0.
    std::map<std::pair<int, int>, bool> has_numbered;
    for (const PTRepSample& s : samples)
        if (s->name_number > 0) has_numbered[tie_set(*s)] = true;
    // Worked example with names "5", "x" and "0" in one set: "5" marks the set, so "x" is placed
    // last and the order is 0, 5, x. With only "x" and "0", nothing is marked and "x" (-1) comes
    // before "0".
    for (const PTRepSample& s : samples)
        s->unnumbered_last = s->name_number == -1 && has_numbered.count(tie_set(*s)) != 0;

    // The sorts are stable, so samples that tie on everything, such as equal names, keep their
    // input order.
    if (by_positives) {
        std::stable_sort(samples.begin(), samples.end(), [](const PTRepSample& a, const PTRepSample& b) {
            return CompareRepSamplesByPositives(*a, *b);
        });
    } else {
        std::stable_sort(samples.begin(), samples.end(), [](const PTRepSample& a, const PTRepSample& b) {
            return CompareRepSamplesByName(*a, *b);
        });
    }
}

// ----- building ---------------------------------------------------------------

void BuildReportSample(const TReport& report, TSample& sample, TRepSample& rep_sample) {
    // Both comparisons are done once for each sample before the target loop; only a result of 1 is
    // acted on below, where it hides Staph sp or Mycoplasma sp.
    const int staph = sample.CompareStaphCts();
    int mycoplasma_species = 0;
    const int mycoplasma = sample.CompareMycoplasmaCts(mycoplasma_species);
    // The beta-lactamase target is kept as a pointer and recognised in the loop by identity.
    const TTarget* beta_lactamase = sample.HasTarget(BetaLactamaseTargetName)
                                        ? sample.GetTargetByName(BetaLactamaseTargetName)
                                        : nullptr;

    // Every field is reset, so a TRepSample that is filled again keeps no targets or counts from
    // before.
    rep_sample.sample = &sample;
    rep_sample.positives = 0;
    rep_sample.level_sum = 0;
    rep_sample.targets.clear();
    rep_sample.name_number = ReportNameNumber(sample.name);
    rep_sample.unnumbered_last = false;

    // For a PCR negative control that the report shows, its below-cutoff targets stay in even
    // without option 2.
    const bool pcr_control_shown =
        (sample.flags & sfPcrNegativeControl) != 0 && Option(report, roNegativeControls);
    for (const PTTarget& owned : sample.targets) {
        TTarget* target = owned.get();
        const TStdTarget& std_target = target->GetStdTarget();
        // Targets whose standard target has a nonzero iac_kind are never shown.
        if (std_target.iac_kind != 0) continue;
        const int index = target->GetResultIndex();
        // Result index 0 needs option 0 to be shown, and index 1 needs option 2 or a shown PCR
        // control.
        if (index == 0 && !Option(report, roNegativeTargets)) continue;
        if (index == 1 && !Option(report, roBelowCutoffTargets) && !pcr_control_shown) continue;
        // Beta-lactamase is shown only with option 6, or when Staph sp or Staph aureus in the same
        // sample is positive.
        if (target == beta_lactamase && !Option(report, roAlwaysBetaLactamase) &&
            !IsPositiveTarget(sample, StaphSpTargetName) && !IsPositiveTarget(sample, StaphAureusTargetName))
            continue;
        if (std_target.name == StaphSpTargetName && staph == 1 && !Option(report, roAlwaysStaphSp)) continue;
        if (std_target.name == MycoplasmaSpTargetName && mycoplasma == 1 &&
            !Option(report, roAlwaysMycoplasmaSp))
            continue;
        rep_sample.targets.push_back(target);
        const int level = target->GetLevel();
        // Only chosen targets count. With levels 2, 3 and negative, positives is 2 and level_sum
        // is 5.
        if (level != rlNegative) {
            ++rep_sample.positives;
            rep_sample.level_sum += level;
        }
    }
    // Targets are sorted by quantity or else by name. The level comparator only breaks ties in
    // quantity. The target-sort default of 13, with no bit set, falls to name.
    std::stable_sort(rep_sample.targets.begin(), rep_sample.targets.end(),
                     report.GetTargetSort() == roSortTargetsByQuantity ? CompareReportTargetsByQuantity
                                                                       : CompareReportTargetsByName);
}

// ----- writing ----------------------------------------------------------------

void WriteReportSample(const TReport& /*report*/, const TRepSample& rep_sample, TReportWriter& writer) {
    TSample& sample = *rep_sample.sample;
    // The row count passed to the writer is the number of chosen targets, so 0 means a sample
    // without targets.
    writer.BeginSample(sample, static_cast<int>(rep_sample.targets.size()));
    bool first = true;
    for (TTarget* target : rep_sample.targets) {
        // Only the first call gets true, so the writer can put the cells of the whole sample in
        // that row.
        writer.WriteTarget(*target, first);
        first = false;
    }
    if (rep_sample.targets.empty()) writer.WriteNoTargets(sample);
    writer.EndSample(sample);
}

void WriteReportRun(const TReport& report, TRepRun& rep_run, TReportWriter& writer) {
    TRun& run = *rep_run.run;
    std::vector<PTRepSample> samples;
    // The two extra places hold the controls that may be appended.
    samples.reserve(rep_run.samples.size() + 2);
    for (TSample* sample : rep_run.samples) samples.push_back(MakeRepSample(report, *sample));
    // Only the listed samples are sorted. The controls are appended after the sort, so they always
    // come last, the PCR control before the extraction blank.
    SortRepSamples(samples, report.GetSampleSort());
    if (Option(report, roNegativeControls)) {
        TSample* pcr_control = run.GetPcrNegativeControl();
        if (pcr_control != nullptr) samples.push_back(MakeRepSample(report, *pcr_control));
        TSample* extraction_control = run.extraction_blank;
        // When the extraction blank is the same sample as the PCR control, it is written once.
        if (extraction_control != nullptr && extraction_control != pcr_control)
            samples.push_back(MakeRepSample(report, *extraction_control));
    }
    writer.BeginRun(run);
    for (const PTRepSample& rep_sample : samples) WriteReportSample(report, *rep_sample, writer);
    writer.EndRun(run);
}

std::vector<PTRepRun> GroupReportSamples(const TReport& report, std::vector<TSample*>& samples,
                                         std::wstring& title) {
    title.clear();
    std::vector<PTRepRun> runs;
    // This reorders the caller's vector in place, and it must run before the grouping loop, which
    // starts a new run only when the run changes.
    std::stable_sort(samples.begin(), samples.end(), CompareReportSamplesByRun);
    for (TSample* sample : samples) {
        if (runs.empty() || runs.back()->run != sample->run) {
            auto rep_run = std::make_shared<TRepRun>();
            rep_run->run = sample->run;
            runs.push_back(rep_run);
            // Runs "A" and "B" give "Report for run(s):A, B", with no blank after the colon.
            title += title.empty() ? L"Report for run(s):" : L", ";
            title += sample->run->name;
        }
        // A run keeps its TRepRun and its place in the title even when none of its samples is
        // listed. It is then written with its controls only, or empty.
        if (IsListed(report, *sample)) runs.back()->samples.push_back(sample);
    }
    return runs;
}

void WriteReport(const TReport& report, const std::vector<PTRepRun>& runs, const std::wstring& title,
                 TReportWriter& writer, TXProgressIndicator* progress) {
    writer.BeginDocument(title);
    for (const PTRepRun& rep_run : runs) {
        // Loaded here rather than all before the document: a report over
        // many stored runs then holds no more of them in memory at once than
        // the loaded-runs limit lets stay.
        TRun& run = *rep_run->run;
        // Only data that this loop loaded is released again; runs already in memory stay as they
        // were.
        if (!run.samples_loaded) {
            run.LoadSampleData(progress);
            rep_run->loaded_here = true;
        }
        // On a failing run the data loaded here are still released before the exception passes on,
        // and later runs are not written.
        try {
            WriteReportRun(report, *rep_run, writer);
        } catch (...) {
            if (rep_run->loaded_here) run.UnloadSampleData();
            throw;
        }
        if (rep_run->loaded_here) run.UnloadSampleData();
    }
    writer.EndDocument();
}

void CreateReport(const TReport& report, const std::wstring& path, std::vector<TSample*>& samples,
                  TXProgressIndicator* progress) {
    // Progress calls are skipped without an indicator. EndTask is not reached when a step throws.
    if (progress != nullptr) progress->StartTask(L"Creating report");
    if (progress != nullptr) progress->SetStep(L"Preparing report", 1, 2);
    std::wstring title;
    const std::vector<PTRepRun> runs = GroupReportSamples(report, samples, title);
    // The writer is made from the template once the runs are grouped, so grouping never touches
    // the output.
    std::unique_ptr<TReportWriter> writer = CreateReportWriter(report, path);
    WriteReport(report, runs, title, *writer, progress);
    if (progress != nullptr) progress->EndTask(L"Creating report");
}
