// The report builder: which samples and targets a report lists, in which
// order, the calls it makes to its writer, and the loading and release of
// stored runs' sample data around each run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/reports/report.h"
#include "core/reports/report_builder.h"
#include "core/reports/report_writer.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/support/stored_data_fixture.h"
#include "core/runs/target.h"
#include "core/base/xconfig.h"
#include "core/platform/text_encoding.h"

namespace {

// Mx3005P / Plenar-16: samples of four wells, 16 pathogen and gene targets
// (Staph. aureus, Staphylococcus sp., beta-lactamase, Mycoplasma sp. with
// M. bovis among them) and four IACs.
constexpr int Plenar16StdInstrument = 5;

// The kit's standard targets carry these names; Prepare sets Cts by them and the expected listings
// show them.
const std::wstring SA = L"Staph. aureus";
const std::wstring SSp = L"Staphylococcus sp.";
const std::wstring Beta = L"Beta-lactamase gene";
const std::wstring Ecoli = L"E. coli";
const std::wstring MycoSp = L"Mycoplasma sp.";
const std::wstring MBovis = L"M. bovis";

// Recorded calls are UTF-8 std::string, so they compare and print as plain text.
std::string Narrow(const std::wstring& text) { return WStringToUtf8(text); }

// One bit per number: Options({0, 2}) is 1 + 4 = 5, and Options({5}) is 32.
unsigned long Options(std::initializer_list<int> bits) {
    unsigned long flags = 0;
    for (int bit : bits) flags |= 1ul << bit;
    return flags;
}

// What a recording writer saw: the builder's calls as text, and at each run
// head whether the run's data were in memory and how many runs were loaded.
struct TRecording {
    // The samples as "run/sample: target, target" lines ("-" for none), in
    // the order written.
    std::vector<std::string> Listing() const {
        // A run name comes from BeginRun. A sample line starts at BeginSample and gets each
        // WriteTarget name, or " -" after WriteNoTargets.
        std::vector<std::string> lines;
        std::string run;
        bool none = false;
        for (const std::string& call : calls) {
            if (call.rfind("BeginRun ", 0) == 0) run = call.substr(9);
            if (call.rfind("BeginSample ", 0) == 0) {
                // The sample name lies between "BeginSample " and the last space, which comes
                // before the row count: "BeginSample 2 cow 1" gives "2 cow".
                lines.push_back(run + "/" + call.substr(12, call.rfind(' ') - 12) + ":");
                none = true;
            }
            if (call.rfind("WriteTarget ", 0) == 0) {
                std::string name = call.substr(12);
                // The " first" marker is cut off so only target names stay.
                if (name.size() > 6 && name.compare(name.size() - 6, 6, " first") == 0) name.resize(name.size() - 6);
                // The first target follows the colon after a blank and later ones follow ", ",
                // which gives "R/b: E. coli, Staph. aureus".
                lines.back() += (none ? " " : ", ") + name;
                none = false;
            }
            if (call.rfind("WriteNoTargets ", 0) == 0) lines.back() += " -";
        }
        return lines;
    }

    std::vector<std::string> calls;
    // Names of runs whose samples were not in memory when BeginRun came; the stored-runs tests
    // expect none.
    std::vector<std::string> unloaded_runs_written;
    // The highest loaded_runs seen at any BeginRun, compared with the /MaxLoadedRuns limit.
    int peak_loaded = 0;
};

class TRecordingWriter : public TReportWriter {
public:
    TRecordingWriter(const TReport& report, TRecording& recording) : TReportWriter(report, 0), r(recording) {}

    void BeginDocument(const std::wstring& title) override { r.calls.push_back("BeginDocument " + Narrow(title)); }
    void EndDocument() override { r.calls.push_back("EndDocument"); }
    void BeginRun(TRun& run) override {
        r.calls.push_back("BeginRun " + Narrow(run.name));
        if (!run.samples_loaded) r.unloaded_runs_written.push_back(Narrow(run.name));
        // The count is sampled only at run heads, so a higher count between them would not show
        // here.
        r.peak_loaded = std::max(r.peak_loaded, TXConfiguration::Instance()->loaded_runs);
    }
    void EndRun(TRun& run) override { r.calls.push_back("EndRun " + Narrow(run.name)); }
    void BeginSample(TSample& sample, int rows) override {
        r.calls.push_back("BeginSample " + Narrow(sample.name) + " " + std::to_string(rows));
    }
    void EndSample(TSample& sample) override { r.calls.push_back("EndSample " + Narrow(sample.name)); }
    void WriteTarget(TTarget& target, bool first) override {
        r.calls.push_back("WriteTarget " + Narrow(target.GetStdTarget().name) + (first ? " first" : ""));
    }
    void WriteNoTargets(TSample& sample) override { r.calls.push_back("WriteNoTargets " + Narrow(sample.name)); }

private:
    TRecording& r;
};

class ReportBuilderTest : public StoredDataTest {
protected:
    void SetUp() override {
        StoredDataTest::SetUp();
        LoadConfiguration();
        instrument = TestInstrument(Plenar16StdInstrument);
    }
    void TearDown() override {
        instrument.reset();
        StoredDataTest::TearDown();
    }

    // Without an id the run keeps InvalidRowId, like a run never stored.
    PTRun MakeRun(const std::wstring& name, int samples, int id = InvalidRowId) {
        PTRun run = TestRun(instrument, PlateSamples(samples), name);
        run->id = id;
        return run;
    }

    // Sample `number` of `run`, named, with the given Cts (every other
    // target none, every IAC inside its window) and the status flags that a
    // calculation sets from them.
    static TSample& Prepare(TRun& run, int number, const std::wstring& name,
                            const std::vector<std::pair<std::wstring, double>>& cts) {
        // at() throws for a number beyond the run's samples instead of reading past them.
        TSample& sample = *run.samples.at(number - 1);
        sample.name = name;
        SetCts(sample, cts);
        for (const PTTarget& target : sample.targets)
            if (target->GetStdTarget().iac_kind != 0) target->ct = 21.0;
        // The status is set after the Cts, so its flags follow them.
        sample.SetStatus();
        return sample;
    }

    // The report of `samples` through the recording writer, as CreateReport
    // makes it but for the writer.
    static TRecording Report(const TReport& report, std::vector<TSample*> samples) {
        TRecording recording;
        TRecordingWriter writer(report, recording);
        std::wstring title;
        const std::vector<PTRepRun> runs = GroupReportSamples(report, samples, title);
        WriteReport(report, runs, title, writer, nullptr);
        return recording;
    }

    static std::vector<TSample*> SamplesOf(const std::vector<PTRun>& runs) {
        std::vector<TSample*> samples;
        for (const PTRun& run : runs)
            for (const PTSample& sample : run->samples) samples.push_back(sample.get());
        return samples;
    }

    // The names of the kit's pathogen and gene targets in name order, but
    // those given.
    std::vector<std::wstring> KitTargetsExcept(const std::set<std::wstring>& left_out) const {
        std::vector<std::wstring> names;
        for (const PTStdInstrumentTarget& mapping : instrument->std_instrument->targets) {
            const TStdTarget& target = *mapping->std_target;
            if (target.iac_kind == 0 && left_out.count(target.name) == 0) names.push_back(target.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    PTInstrument instrument;
};

}  // namespace

// A leading integer counts only when the end or whitespace follows it and it fits an int. "1 2"
// gives 1, while "12a", "1.5", "+-3" and 2147483648 give -1. A name whose number is -1 therefore
// reads the same as one without a number.
TEST(ReportNameNumberTest, LeadingNumberOfTheTrimmedNameOrMinusOne) {
    const struct {
        const wchar_t* name;
        int number;
    } cases[] = {
        {L"12 cow", 12}, {L" 7", 7}, {L"007", 7}, {L"-3 x", -3}, {L"+5\tx", 5},
        {L"\t 3 \r\n", 3}, {L"1 2", 1}, {L"2147483647", 2147483647}, {L"-2147483648", -2147483647 - 1},
        {L"12a", -1}, {L"A1", -1}, {L"", -1}, {L"   ", -1}, {L"-", -1}, {L"+-3", -1},
        {L"2147483648", -1}, {L"-2147483649", -1}, {L"99999999999999999999999", -1}, {L"1.5", -1},
        {L"\x0663", -1},  // a digit of another script is no digit here
    };
    for (const auto& c : cases) EXPECT_EQ(ReportNameNumber(c.name), c.number) << Narrow(c.name);
}

// ----- sample order ---------------------------------------------------------------

namespace {

// Report samples of the given names (plate sample number = position + 1);
// the samples live as long as the holder.
struct TSampleSet {
    explicit TSampleSet(const std::vector<std::wstring>& names) {
        for (const std::wstring& name : names) {
            samples.push_back(std::make_shared<TSample>(InvalidRowId, name,
                                                        static_cast<int>(samples.size()) + 1, 0u, 1.0, nullptr));
            auto rep = std::make_shared<TRepSample>();
            rep->sample = samples.back().get();
            rep->name_number = ReportNameNumber(name);
            rep_samples.push_back(rep);
        }
    }
    std::vector<std::wstring> Names() const {
        std::vector<std::wstring> names;
        for (const PTRepSample& rep : rep_samples) names.push_back(rep->sample->name);
        return names;
    }
    std::vector<PTSample> samples;
    std::vector<PTRepSample> rep_samples;
};

// The pairwise rule that the name order is made from: equal numbers by
// name; a name without a leading number after a positively numbered one;
// otherwise by the number.
bool PairwiseNameRule(const TRepSample& a, const TRepSample& b) {
    // This rule is not always an order. "x" (-1) comes before "0 a" (0) by number and "0 a" comes
    // before "5 b", yet "5 b" comes before "x": a cycle.
    if (a.name_number == b.name_number) return a.sample->name < b.sample->name;
    if (a.name_number == -1 && b.name_number > 0) return false;
    if (b.name_number == -1 && a.name_number > 0) return true;
    return a.name_number < b.name_number;
}

// More positives first, then a higher level sum, then the name rule with its cycles.
bool PairwisePositivesRule(const TRepSample& a, const TRepSample& b) {
    if (a.positives != b.positives) return a.positives > b.positives;
    if (a.level_sum != b.level_sum) return a.level_sum > b.level_sum;
    return PairwiseNameRule(a, b);
}

// Whether `less` is a strict weak order on `items`: irreflexive,
// transitive, and incomparability transitive.
template <typename Less>
bool IsStrictWeakOrder(const std::vector<PTRepSample>& items, Less less) {
    for (const auto& a : items) {
        if (less(*a, *a)) return false;
        for (const auto& b : items) {
            for (const auto& c : items) {
                if (less(*a, *b) && less(*b, *c) && !less(*a, *c)) return false;
                const bool ab = !less(*a, *b) && !less(*b, *a);
                const bool bc = !less(*b, *c) && !less(*c, *b);
                const bool ac = !less(*a, *c) && !less(*c, *a);
                if (ab && bc && !ac) return false;
            }
        }
    }
    return true;
}

}  // namespace

TEST(ReportSampleOrderTest, SortsOfARunsSamples) {
    // Sort numbers 8 to 11 are passed directly: 8 by name number, 9 by plate location, 10 by
    // positives, and 11, with no sort bit, by name. "-1 y" reads as -1 like an unnumbered name and
    // falls among those by name. Under 10, b leads with two positives, d follows with sum 5, then
    // "2 e" comes before a and c by the name rule.
    const struct {
        const char* what;
        int sort;
        std::vector<std::wstring> names;
        std::vector<std::pair<int, int>> positives_and_sums;  // empty: all 0
        std::vector<std::wstring> expected;
    } cases[] = {
        {"numbers in numeric order, unnumbered names after them", 8,
         {L"10 a", L"2 b", L"x", L"1"}, {}, {L"1", L"2 b", L"10 a", L"x"}},
        {"equal numbers by name, code unit order", 8,
         {L"2 b", L"x", L"2 a", L"B", L"a", L"02"}, {}, {L"02", L"2 a", L"2 b", L"B", L"a", L"x"}},
        {"no positively numbered name: the unnumbered keep their place at -1", 8,
         {L"0 a", L"x", L"-3 b"}, {}, {L"-3 b", L"x", L"0 a"}},
        {"0, unnumbered and positive together: unnumbered after every numbered name", 8,
         {L"x", L"5 b", L"0 a", L"-1 y", L"-3 c"}, {}, {L"-3 c", L"0 a", L"5 b", L"-1 y", L"x"}},
        {"the default (no sort bit) sorts by name", 11, {L"b", L"a", L"3"}, {}, {L"3", L"a", L"b"}},
        {"plate location", 9, {L"c", L"a", L"b"}, {}, {L"c", L"a", L"b"}},
        {"positives first, then level sum, then name", 10,
         {L"a", L"b", L"c", L"d", L"2 e"}, {{1, 3}, {2, 2}, {1, 3}, {1, 5}, {1, 3}},
         {L"b", L"d", L"2 e", L"a", L"c"}},
        // Only "5 b" has a positive number, and it ranks apart from "x" and
        // "0 a": among themselves those two keep the pairwise order.
        {"name ties under the positives sort are placed among equals only", 10,
         {L"0 a", L"x", L"5 b"}, {{1, 2}, {1, 2}, {2, 4}}, {L"5 b", L"x", L"0 a"}},
        {"a +/- target counts: one chosen +/- before none", 10, {L"none", L"weak"}, {{0, 0}, {1, 1}},
         {L"weak", L"none"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSampleSet set(c.names);
        for (std::size_t i = 0; i < c.positives_and_sums.size(); ++i) {
            set.rep_samples[i]->positives = c.positives_and_sums[i].first;
            set.rep_samples[i]->level_sum = c.positives_and_sums[i].second;
        }
        SortRepSamples(set.rep_samples, c.sort);
        EXPECT_EQ(set.Names(), c.expected);
    }
}

// Over many small sets of names and counts: the order used is always a
// strict weak order and keeps every sample; wherever the pairwise rules form
// an order on the set, the result is the stable sort by those rules.
TEST(ReportSampleOrderTest, NameOrderIsAnOrderAndAgreesWithThePairwiseRulesWhereTheyAreOne) {
    // "5 a" appears twice so equal names occur; "-0" and "007" add other forms of a leading
    // number.
    const std::vector<std::wstring> pool = {L"0 a", L"0 b", L"5 a", L"12 x", L"-3 y", L"-1 z", L"x",
                                            L"y",   L"007", L"5 a", L"-0",   L"2",    L"B"};
    // A fixed seed makes the 3000 rounds the same on every run.
    std::mt19937 random(12);
    int consistent = 0;
    int inconsistent = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::wstring> names;
        const int size = 2 + static_cast<int>(random() % 6);
        for (int i = 0; i < size; ++i) names.push_back(pool[random() % pool.size()]);
        // Even rounds use the name sort, odd ones the positives sort.
        const int sort = round % 2 == 0 ? 8 : 10;
        TSampleSet set(names);
        for (const PTRepSample& rep : set.rep_samples) {
            rep->positives = static_cast<int>(random() % 2);
            // The sum is twice the positives, so sums tie whenever positives do and the name rule
            // decides often.
            rep->level_sum = rep->positives * 2;
        }
        const std::vector<PTRepSample> input = set.rep_samples;
        SortRepSamples(set.rep_samples, sort);

        // The order actually used must be a strict weak order on every set, even where the
        // pairwise rule is not.
        auto used = sort == 8 ? CompareRepSamplesByName : CompareRepSamplesByPositives;
        ASSERT_TRUE(IsStrictWeakOrder(set.rep_samples, used)) << "round " << round;
        ASSERT_TRUE(std::is_permutation(input.begin(), input.end(), set.rep_samples.begin()));
        ASSERT_TRUE(std::is_sorted(set.rep_samples.begin(), set.rep_samples.end(),
                                   [&](const PTRepSample& a, const PTRepSample& b) { return used(*a, *b); }));

        auto rule = sort == 8 ? PairwiseNameRule : PairwisePositivesRule;
        // Sets on which the pairwise rule forms a cycle, such as "x", "0 a" and "5 a", are only
        // counted.
        if (!IsStrictWeakOrder(input, rule)) {
            ++inconsistent;
            continue;
        }
        ++consistent;
        std::vector<PTRepSample> expected = input;
        // A stable sort keeps equal elements in input order, so the result must match element for
        // element.
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const PTRepSample& a, const PTRepSample& b) { return rule(*a, *b); });
        ASSERT_EQ(set.rep_samples, expected) << "round " << round;
    }
    // Both kinds of round must occur often, or the loop would test little.
    EXPECT_GT(consistent, 1000);
    EXPECT_GT(inconsistent, 100);
}

// ----- targets of a sample ------------------------------------------------------

TEST_F(ReportBuilderTest, TargetsChosenForASample) {
    const unsigned pcr = sfPcrNegativeControl;
    const unsigned extraction = sfExtractionControl;
    const std::vector<std::wstring> everything = KitTargetsExcept({});
    const std::vector<std::wstring> all_but_beta = KitTargetsExcept({Beta});
    // Under the quantity sort, S. aureus, the only target with a Ct, leads and the others keep
    // name order.
    std::vector<std::wstring> by_quantity = {SA};
    for (const std::wstring& name : everything)
        if (name != SA) by_quantity.push_back(name);

    // The level sums fit one level per listed target by Ct: 4 at 20, 3 at 25 to 30, 2 at 32, and 1
    // at 37 or 38. For example, 20, 25 and 30 give 4 + 3 + 3 = 10. Staphylococcus sp. is dropped
    // when its Ct is within 3 cycles of S. aureus, the bound included: 25 against 28 drops it,
    // while 25 against 29 keeps it.
    const struct {
        const char* what;
        unsigned long options;
        std::vector<std::pair<std::wstring, double>> cts;
        unsigned sample_flags;
        std::vector<std::wstring> targets;
        int positives;
        int level_sum;
    } cases[] = {
        {"positive only", 0, {{SA, 25.0}, {Ecoli, 37.0}}, 0, {SA}, 1, 3},
        {"+/- with option 2, counted", Options({2}), {{SA, 25.0}, {Ecoli, 37.0}}, 0, {Ecoli, SA}, 2, 4},
        {"+/- of the PCR control with option 5", Options({5}), {{SA, 25.0}, {Ecoli, 37.0}}, pcr, {Ecoli, SA}, 2, 4},
        {"+/- of the PCR control without option 5", 0, {{SA, 25.0}, {Ecoli, 37.0}}, pcr, {SA}, 1, 3},
        {"the extraction control is an ordinary sample", Options({5}), {{SA, 25.0}, {Ecoli, 37.0}},
         extraction, {SA}, 1, 3},
        {"negatives with option 0, never an IAC, beta-lactamase with S. aureus", Options({0, 2}),
         {{SA, 25.0}}, 0, everything, 1, 3},
        {"negative beta-lactamase without Staph: left out", Options({0}), {{Ecoli, 25.0}}, 0, all_but_beta, 1, 3},
        {"negative beta-lactamase with option 6", Options({0, 6}), {{Ecoli, 25.0}}, 0, everything, 1, 3},
        {"positive beta-lactamase without Staph: left out", 0, {{Beta, 25.0}, {Ecoli, 25.0}}, 0, {Ecoli}, 1, 3},
        {"positive beta-lactamase with Staph. sp.", 0, {{Beta, 25.0}, {SSp, 25.0}}, 0, {Beta, SSp}, 2, 6},
        {"positive beta-lactamase with option 6", Options({6}), {{Beta, 25.0}, {Ecoli, 25.0}}, 0,
         {Beta, Ecoli}, 2, 6},
        {"S. aureus at +/- does not bring beta-lactamase", Options({2}), {{Beta, 25.0}, {SA, 38.0}}, 0, {SA}, 1, 1},
        {"Staph. sp. within 3 cycles of S. aureus: left out", 0, {{SSp, 25.0}, {SA, 27.0}}, 0, {SA}, 1, 3},
        {"the 3-cycle bound is inside", 0, {{SSp, 25.0}, {SA, 28.0}}, 0, {SA}, 1, 3},
        {"Staph. sp. within 3 cycles with option 7", Options({7}), {{SSp, 25.0}, {SA, 27.0}}, 0, {SA, SSp}, 2, 6},
        {"Staph. sp. more than 3 cycles away", 0, {{SSp, 25.0}, {SA, 29.0}}, 0, {SA, SSp}, 2, 6},
        {"Mycoplasma sp. near M. bovis: left out", 0, {{MycoSp, 25.0}, {MBovis, 27.0}}, 0, {MBovis}, 1, 3},
        {"Mycoplasma sp. near M. bovis with option 13", Options({13}), {{MycoSp, 25.0}, {MBovis, 27.0}}, 0,
         {MBovis, MycoSp}, 2, 6},
        {"Mycoplasma sp. away from M. bovis", 0, {{MycoSp, 25.0}, {MBovis, 32.0}}, 0, {MBovis, MycoSp}, 2, 5},
        {"target sort by name (option 11)", Options({11}), {{SA, 20.0}, {Ecoli, 30.0}, {SSp, 25.0}}, 0,
         {Ecoli, SA, SSp}, 3, 10},
        {"target sort by quantity", Options({12}), {{SA, 20.0}, {Ecoli, 30.0}, {SSp, 25.0}}, 0,
         {SA, SSp, Ecoli}, 3, 10},
        {"equal quantities (no Ct) by level, then name", Options({0, 12}), {{SA, 20.0}}, 0, by_quantity, 1, 4},
    };
    // One sample is reused: Prepare resets its name, Cts and status for each case.
    PTRun run = MakeRun(L"R", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSample& sample = Prepare(*run, 1, L"S", c.cts);
        // Only the case's control flag stays set, whatever SetStatus left of the two.
        sample.flags = (sample.flags & ~(pcr | extraction)) | c.sample_flags;
        const TReport report(InvalidRowId, L"T", 0, c.options);
        TRepSample rep;
        // BuildReportSample fills rep with the targets to list and their counts, and points it at
        // the sample.
        BuildReportSample(report, sample, rep);
        std::vector<std::wstring> names;
        for (const TTarget* target : rep.targets) names.push_back(target->GetStdTarget().name);
        EXPECT_EQ(names, c.targets);
        EXPECT_EQ(rep.positives, c.positives);
        EXPECT_EQ(rep.level_sum, c.level_sum);
        EXPECT_EQ(rep.sample, &sample);
    }
}

// ----- the calls of a report ----------------------------------------------------

TEST_F(ReportBuilderTest, EmptySampleListWritesAnEmptyDocument) {
    // All 14 option bits are set and there are no samples: the document is opened and closed with
    // an empty title.
    const TReport report(InvalidRowId, L"T", 0, 0x3FFF);
    TRecording writer = Report(report, {});
    EXPECT_EQ(writer.calls, (std::vector<std::string>{"BeginDocument ", "EndDocument"}));
}

TEST_F(ReportBuilderTest, CallSequenceOfARunWithItsControls) {
    // Samples 4 and 5 become the run's PCR control and extraction blank below; sample 6 is marked
    // as an IAC failure.
    PTRun run = MakeRun(L"R", 6);
    Prepare(*run, 1, L"b", {{SA, 25.0}, {Ecoli, 23.0}});
    Prepare(*run, 2, L"a", {{SSp, 25.0}, {Ecoli, 37.0}});
    Prepare(*run, 3, L"neg", {});
    TSample& pcr = Prepare(*run, 4, L"pcr", {{Ecoli, 37.0}});
    TSample& extraction = Prepare(*run, 5, L"xb", {{SA, 30.0}, {Ecoli, 37.0}});
    Prepare(*run, 6, L"iac", {});
    run->samples[5]->flags |= sfIacFailure;
    run->SetPcrNegativeControl(&pcr);
    run->SetExtractionBlank(&extraction);
    const std::vector<TSample*> all = SamplesOf({run});

    // Without option 5 neither control is listed. With it, the controls follow the other samples,
    // PCR control first, and only the PCR control's +/- E. coli shows, so the blank lists Staph.
    // aureus alone. By location, b and a keep plate order, then neg and iac follow.
    const struct {
        const char* what;
        unsigned long options;
        std::vector<std::string> listing;
    } cases[] = {
        {"positive samples only, never a control", 0, {"R/a: Staphylococcus sp.", "R/b: E. coli, Staph. aureus"}},
        {"negative samples too, never a control", Options({1}),
         {"R/a: Staphylococcus sp.", "R/b: E. coli, Staph. aureus", "R/iac: -", "R/neg: -"}},
        {"controls last, PCR control first; its +/- shown, not the others'", Options({5}),
         {"R/a: Staphylococcus sp.", "R/b: E. coli, Staph. aureus", "R/pcr: E. coli", "R/xb: Staph. aureus"}},
        {"samples by positives", Options({10, 5}),
         {"R/b: E. coli, Staph. aureus", "R/a: Staphylococcus sp.", "R/pcr: E. coli", "R/xb: Staph. aureus"}},
        {"samples by location", Options({9, 1}),
         {"R/b: E. coli, Staph. aureus", "R/a: Staphylococcus sp.", "R/neg: -", "R/iac: -"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TReport report(InvalidRowId, L"T", 0, c.options);
        EXPECT_EQ(Report(report, all).Listing(), c.listing);
    }

    // The row count of BeginSample equals the targets written after it. A sample without any
    // targets has a count of 0 and gets WriteNoTargets instead.
    const TReport report(InvalidRowId, L"T", 0, Options({1, 12}));
    EXPECT_EQ(Report(report, all).calls,
              (std::vector<std::string>{"BeginDocument Report for run(s):R", "BeginRun R",
                                        "BeginSample a 1", "WriteTarget Staphylococcus sp. first", "EndSample a",
                                        "BeginSample b 2", "WriteTarget E. coli first", "WriteTarget Staph. aureus",
                                        "EndSample b",
                                        "BeginSample iac 0", "WriteNoTargets iac", "EndSample iac",
                                        "BeginSample neg 0", "WriteNoTargets neg", "EndSample neg",
                                        "EndRun R", "EndDocument"}));
}

TEST_F(ReportBuilderTest, ControlsOfANegativeRunAndSharedControls) {
    PTRun own = MakeRun(L"Own", 3, 2);
    Prepare(*own, 1, L"n1", {});
    TSample& both = Prepare(*own, 2, L"ctl", {});
    own->SetPcrNegativeControl(&both);
    own->SetExtractionBlank(&both);
    PTRun borrowing = MakeRun(L"Borrowing", 2, 1);
    Prepare(*borrowing, 1, L"n2", {});
    TSample& pcr = Prepare(*borrowing, 2, L"pcr2", {});
    borrowing->SetPcrNegativeControl(&pcr);
    borrowing->SetExtractionBlank(&both);  // the other run's sample

    const std::vector<TSample*> samples = SamplesOf({own, borrowing});
    // With no positive sample and no option set, each run is still opened and closed, with nothing
    // inside.
    EXPECT_EQ(Report(TReport(InvalidRowId, L"T", 0, 0), samples).calls,
              (std::vector<std::string>{"BeginDocument Report for run(s):Own, Borrowing", "BeginRun Own", "EndRun Own",
                                        "BeginRun Borrowing", "EndRun Borrowing", "EndDocument"}));
    // "ctl" is listed once in its own run, though it is both controls there. It is listed again in
    // the run that borrows it as extraction blank, after that run's PCR control.
    EXPECT_EQ(Report(TReport(InvalidRowId, L"T", 0, Options({5})), samples).Listing(),
              (std::vector<std::string>{"Own/ctl: -", "Borrowing/pcr2: -", "Borrowing/ctl: -"}));
}

TEST_F(ReportBuilderTest, RunsByRowIdDescendingAndTheCallersListSorted) {
    PTRun five = MakeRun(L"Five", 2, 5);
    Prepare(*five, 1, L"b", {{SA, 25.0}});
    Prepare(*five, 2, L"a", {{SA, 25.0}});
    PTRun nine = MakeRun(L"Nine", 1, 9);
    Prepare(*nine, 1, L"c", {{SA, 25.0}});
    std::vector<TSample*> samples = SamplesOf({five, nine});
    std::wstring title;
    const TReport report(InvalidRowId, L"T", 0, 0);
    // GroupReportSamples reorders the caller's list into report order, and the title names the
    // runs in that order.
    const std::vector<PTRepRun> runs = GroupReportSamples(report, samples, title);
    EXPECT_EQ(title, L"Report for run(s):Nine, Five");
    ASSERT_EQ(runs.size(), 2u);
    // Row id 9 comes before row id 5; within Five, "a" (sample 2) comes before "b".
    EXPECT_EQ(runs[0]->run, nine.get());
    EXPECT_EQ(runs[1]->run, five.get());
    EXPECT_EQ(samples, (std::vector<TSample*>{nine->samples[0].get(), five->samples[1].get(), five->samples[0].get()}));
    EXPECT_EQ(Report(report, samples).Listing(),
              (std::vector<std::string>{"Nine/c: Staph. aureus", "Five/a: Staph. aureus", "Five/b: Staph. aureus"}));
}

TEST_F(ReportBuilderTest, UnstoredRunsOfEqualIdInterleaveByName) {
    PTRun a = MakeRun(L"A", 2);
    Prepare(*a, 1, L"1", {{SA, 25.0}});
    Prepare(*a, 2, L"3", {{SA, 25.0}});
    PTRun b = MakeRun(L"B", 1);
    Prepare(*b, 1, L"2", {{SA, 25.0}});
    // Both runs have InvalidRowId, so they tie and the samples order by name across runs: "1",
    // "2", "3" come from A, B, A. The title names a run each time the run changes.
    const TRecording writer = Report(TReport(InvalidRowId, L"T", 0, 0), SamplesOf({a, b}));
    EXPECT_EQ(writer.calls.front(), "BeginDocument Report for run(s):A, B, A");
    EXPECT_EQ(writer.Listing(),
              (std::vector<std::string>{"A/1: Staph. aureus", "B/2: Staph. aureus", "A/3: Staph. aureus"}));
}

// ----- stored runs ----------------------------------------------------------------

class ReportStoredRunsTest : public ReportBuilderTest {
protected:
    // `count` stored runs of three samples on a stored Plenar-16 instrument,
    // then the database reloaded with the settings of `command_line`: no
    // run's data in memory.
    void StoreRuns(int count, const std::wstring& command_line) {
        const int instr = InsertInstrument(Plenar16StdInstrument, "Bench", 1600000000);
        // Every target mapping of the standard instrument gets a threshold of 0.1 on the stored
        // instrument.
        Exec("INSERT INTO CALIBRATION (instr_rowid, std_tgt_rowid, threshold) SELECT " + std::to_string(instr) +
             ", std_tgt_rowid, 0.1 FROM TGT_MAPPING WHERE std_instr_rowid=" +
             std::to_string(Plenar16StdInstrument));
        instrument.reset();
        TXDatabase::Release();
        LoadAll();
        {
            const PTInstrument stored_instrument = TXDatabase::Instance()->GetInstrumentByRowid(instr);
            for (int r = 0; r < count; ++r) {
                PTRun run = TestRun(stored_instrument, PlateSamples(3), L"Run " + std::to_wstring(r));
                // The S. aureus Ct grows by 0.1 per run, so the runs' data differ.
                Prepare(*run, 1, L"2 cow", {{SA, 25.0 + r * 0.1}, {Ecoli, 30.0}});
                Prepare(*run, 2, L"10 cow", {{SSp, 25.0}});
                Prepare(*run, 3, L"neg", {});
                // "neg" is each run's PCR control, so option 5 lists it after the others.
                run->SetPcrNegativeControl(run->samples[2].get());
                run->SaveToDb(nullptr);
            }
        }
        TXDatabase::Release();
        InitConfiguration(command_line);
        LoadAll();
    }
};

TEST_F(ReportStoredRunsTest, StoredRunsAreLoadedRunByRunAndReleasedUnderTheLimit) {
    StoreRuns(7, L"/MaxLoadedRuns:3");
    TXDatabase* db = TXDatabase::Instance();
    // One run is in memory before the report and stays there.
    db->runs[1]->LoadSampleData();
    ASSERT_EQ(TXConfiguration::Instance()->loaded_runs, 1);

    // Option 5 lists the controls, so each of the seven runs gives three lines.
    const TReport report(InvalidRowId, L"T", 0, Options({5, 3}));
    const TRecording writer = Report(report, SamplesOf(db->runs));
    EXPECT_TRUE(writer.unloaded_runs_written.empty());
    EXPECT_LE(writer.peak_loaded, 3);
    EXPECT_EQ(writer.Listing().size(), 7u * 3u);
    // Run 6 has the highest row id and comes first; its control "neg" follows its two other
    // samples.
    EXPECT_EQ(writer.Listing()[0], "Run 6/2 cow: E. coli, Staph. aureus");
    EXPECT_EQ(writer.Listing()[2], "Run 6/neg: -");
    // Below the limit nothing is released: the first run written stays,
    // with the one loaded before.
    EXPECT_EQ(TXConfiguration::Instance()->loaded_runs, 2);
    EXPECT_TRUE(db->runs[6]->samples_loaded);
    EXPECT_TRUE(db->runs[1]->samples_loaded);
    // Runs 0 and 2 to 5 were loaded for the report and released again.
    for (int r : {0, 2, 3, 4, 5}) EXPECT_FALSE(db->runs[r]->samples_loaded) << r;

    // The same report from the runs kept in memory, without a limit.
    TXDatabase::Release();
    // With /LoadStartupData:1 every run is loaded at start, so the same report meets no unloaded
    // run.
    InitConfiguration(L"/LoadStartupData:1");
    LoadAll();
    ASSERT_EQ(TXConfiguration::Instance()->loaded_runs, 7);
    // The calls must be the very same, and no run is released.
    EXPECT_EQ(Report(report, SamplesOf(TXDatabase::Instance()->runs)).calls, writer.calls);
    EXPECT_EQ(TXConfiguration::Instance()->loaded_runs, 7);
}

TEST_F(ReportStoredRunsTest, WithoutALimitLoadedRunsStayLoaded) {
    StoreRuns(3, L"");
    const TRecording writer =
        Report(TReport(InvalidRowId, L"T", 0, 0), SamplesOf(TXDatabase::Instance()->runs));
    EXPECT_EQ(writer.Listing().size(), 6u);
    EXPECT_EQ(TXConfiguration::Instance()->loaded_runs, 3);
    for (const PTRun& run : TXDatabase::Instance()->runs) EXPECT_TRUE(run->samples_loaded);
}

TEST_F(ReportStoredRunsTest, ALoadFailurePassesThrough) {
    StoreRuns(2, L"/MaxLoadedRuns:1");
    // Row id 1 is "Run 0", the first stored; a NULL Ct in its targets makes its load fail.
    Exec("UPDATE TARGET SET ct=NULL WHERE sample_rowid IN (SELECT id FROM SAMPLE WHERE run_rowid=1)");
    const TReport report(InvalidRowId, L"T", 0, 0);
    TRecording recording;
    TRecordingWriter writer(report, recording);
    std::vector<TSample*> samples = SamplesOf(TXDatabase::Instance()->runs);
    std::wstring title;
    const std::vector<PTRepRun> runs = GroupReportSamples(report, samples, title);
    EXPECT_ANY_THROW(WriteReport(report, runs, title, writer, nullptr));
    // "Run 1" (row id 2) was written and released before "Run 0" failed
    // to load.
    EXPECT_EQ(recording.Listing().size(), 2u);
    EXPECT_EQ(recording.calls.back(), "EndRun Run 1");
    EXPECT_FALSE(TXDatabase::Instance()->runs[0]->samples_loaded);
    EXPECT_FALSE(TXDatabase::Instance()->runs[1]->samples_loaded);
    // Under the limit of 1, "Run 1" was released after it was written, and the failed load leaves
    // nothing loaded.
    EXPECT_EQ(TXConfiguration::Instance()->loaded_runs, 0);
}

TEST_F(ReportStoredRunsTest, CreateReportWritesTheFileAndReportsProgress) {
    StoreRuns(2, L"/MaxLoadedRuns:1");
    const std::string path = folder + "/report.csv";
    std::vector<TSample*> samples = SamplesOf(TXDatabase::Instance()->runs);
    TRecordingProgress progress;
    CreateReport(TReport(InvalidRowId, L"T", rtCsv, 0), FromUtf8(path.c_str()), samples, &progress);
    // "Preparing report" is step 1 of 2 and comes right after the task starts.
    ASSERT_GE(progress.events.size(), 3u);
    EXPECT_EQ(progress.events[0], "StartTask Creating report");
    EXPECT_EQ(progress.events[1], "SetStep Preparing report 1/2");
    EXPECT_EQ(progress.events.back(), "EndTask Creating report");
    // There is one loading task per stored run, since both runs start unloaded.
    EXPECT_EQ(std::count(progress.events.begin(), progress.events.end(), "StartTask Loading sample data"), 2);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(TXConfiguration::Instance()->loaded_runs, 0);
}

TEST_F(ReportStoredRunsTest, AnInvalidTypeFailsBeforeAnythingIsLoadedOrCreated) {
    StoreRuns(1, L"");
    const std::string path = folder + "/report.out";
    std::vector<TSample*> samples = SamplesOf(TXDatabase::Instance()->runs);
    for (int type : {-1, 4, 5}) {
        try {
            CreateReport(TReport(InvalidRowId, L"T", type, 0), FromUtf8(path.c_str()), samples, nullptr);
            ADD_FAILURE() << "no error for type " << type;
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Invalid report type");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(TXDatabase::Instance()->runs[0]->samples_loaded);
}
