#pragma once
// The report builder: chooses the samples and targets that a report shows,
// orders them as its template asks, and drives one report writer through
// document, runs, samples and targets.
#include <memory>
#include <string>
#include <vector>

class TReport;
class TReportWriter;
class TRun;
class TSample;
class TTarget;
class TXProgressIndicator;

// One run of a report: the run's listed samples, in the order of the sorted
// input. Nothing here is owned.
struct TRepRun {
    TRun* run = nullptr;
    // The builder loaded the run's sample data for this report and offers
    // them for release once the run is written.
    bool loaded_here = false;
    std::vector<TSample*> samples;
};
typedef std::shared_ptr<TRepRun> PTRepRun;

// One sample of a report with the targets chosen for it. Nothing here is
// owned.
struct TRepSample {
    TSample* sample = nullptr;
    int positives = 0;   // chosen targets whose level is not 0 (+/- counts)
    int level_sum = 0;   // sum of the levels of the chosen targets
    std::vector<TTarget*> targets;  // sorted by the template's target sort
    int name_number = -1;  // the name's leading number, or -1
    // Set by SortRepSamples for a sample without a leading number that is
    // ordered by name against samples with a leading number above 0: it then
    // comes after all of them.
    bool unnumbered_last = false;
};
typedef std::shared_ptr<TRepSample> PTRepSample;

// Writes the report of `samples` (of runs of the database's run list) to
// `path` with the writer of the template's output type. `samples` is sorted
// in place by run (row id descending) and name. Each run's sample data are
// loaded, when they are not in memory, just before the run is written and
// offered for release (TRun::UnloadSampleData) right after, so that no more
// runs than the loaded-runs limit stay in memory. Failures pass through.
void CreateReport(const TReport& report, const std::wstring& path, std::vector<TSample*>& samples,
                  TXProgressIndicator* progress);
// The two halves of CreateReport. GroupReportSamples sorts `samples` and
// groups them into the report's runs (one for each stretch of samples of one
// run), with the listed samples of each, and makes the title "Report for
// run(s):" followed by the runs' names joined by ", " (empty for no runs).
std::vector<PTRepRun> GroupReportSamples(const TReport& report, std::vector<TSample*>& samples,
                                         std::wstring& title);
// WriteReport drives the writer through the document and each run, loading
// a run's sample data (when not in memory) right before it and offering them
// for release right after it.
void WriteReport(const TReport& report, const std::vector<PTRepRun>& runs, const std::wstring& title,
                 TReportWriter& writer, TXProgressIndicator* progress);
// Writes one run: its listed samples, sorted by the template's sample sort,
// then (with option 5) its PCR negative control and extraction negative
// control. The run's sample data must be in memory.
void WriteReportRun(const TReport& report, TRepRun& rep_run, TReportWriter& writer);
// Fills `rep_sample` with the sample, the targets the template shows for it
// (sorted) and their counts.
void BuildReportSample(const TReport& report, TSample& sample, TRepSample& rep_sample);
// BeginSample with the number of chosen targets, WriteTarget for each (first
// only for the first) or WriteNoTargets, EndSample. Reads nothing of the
// template.
void WriteReportSample(const TReport& report, const TRepSample& rep_sample, TReportWriter& writer);

// The leading number of a sample name: the name trimmed of white space, up to
// its first blank or tab, read whole as a decimal int with an optional sign;
// -1 when it is not one ("12 cow" 12, "007" 7, "12a" -1).
int ReportNameNumber(const std::wstring& name);
// Sorts a run's report samples by `sample_sort` (TReport::GetSampleSort):
// 9 by plate location, 10 by positives, any other by name; stable. Sets each
// sample's unnumbered_last first.
void SortRepSamples(std::vector<PTRepSample>& samples, int sample_sort);

// Comparators: whether a comes before b. Names compare code unit by code
// unit, case-sensitive.
bool CompareReportSampleNames(const TSample* a, const TSample* b);
// Run row id descending, then name.
bool CompareReportSamplesByRun(const TSample* a, const TSample* b);
// Samples whose name has a leading number in numeric order, then by name;
// a sample marked unnumbered_last after every numbered one.
bool CompareRepSamplesByName(const TRepSample& a, const TRepSample& b);
// level_sum descending, then by name.
bool CompareRepSamplesByLevelSum(const TRepSample& a, const TRepSample& b);
// positives descending, then by level_sum.
bool CompareRepSamplesByPositives(const TRepSample& a, const TRepSample& b);
// Plate sample number ascending.
bool CompareRepSamplesByLocation(const TRepSample& a, const TRepSample& b);
// Standard target name ascending.
bool CompareReportTargetsByName(const TTarget* a, const TTarget* b);
// Level descending, then by name.
bool CompareReportTargetsByLevel(const TTarget* a, const TTarget* b);
// Quantity descending, then by level.
bool CompareReportTargetsByQuantity(const TTarget* a, const TTarget* b);
