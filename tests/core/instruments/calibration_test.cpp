// Calibration thresholds from generated calibration runs: the old routine
// (thresholds at reference Cts from a file), the new routine (thresholds from
// the mapping level and the curves' end, late Cts), and the checks of each
// calibration sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/instruments/calibration.h"
#include "core/instruments/ct_map.h"
#include "core/instruments/instrument.h"
#include "core/readers/import_fixture.h"

namespace {

// A curve that is 0.0 until it rises by 1.0 per cycle, reaching 4.0 at cycle
// `ct`: against a threshold t (0 < t < 4.5) it crosses at ct + t - 4, and the
// average of such curves rises as one with the mean Ct wherever none of
// them is still at 0.0.
std::vector<double> RampCurve(double ct)
{
    std::vector<double> values;
    for (int cycle = 1; cycle <= 40; ++cycle) values.push_back(std::max(0.0, cycle - ct + 4.0));
    return values;
}

// A curve that is 0.0 until cycle `cycle`, `value` there and `plateau` from
// the next cycle on: with the threshold `value` its Ct is exactly `cycle`.
std::vector<double> StepCurve(int cycle, double value, double plateau)
{
    std::vector<double> values(40, plateau);
    for (int i = 0; i < cycle - 1; ++i) values[i] = 0.0;
    values[cycle - 1] = value;
    return values;
}

class CalibrationTest : public ImportTest {
protected:
    // Imports a calibration run of three samples on `std_instrument`;
    // `curve` gives the curve of (plate sample 1..3, mapping index).
    PTRun CalibrationRun(const PTStdInstrument& std_instrument, const TZktCurveSource& curve)
    {
        instrument = Instrument(std_instrument);
        const std::wstring path = WriteFile("calibration.csv", ZktDataFile(ZktPlateCurves(*std_instrument, curve, 3)));
        PTRun run = TRun::CreateCalibrationRun(path, instrument, nullptr);
        ClearLog();
        return run;
    }

    bool Calculate(TRun& run, const TStdTargetValueMap& reference_cts, bool new_routine)
    {
        messages.str(std::wstring());
        return CalculateCalibration(instrument.get(), thresholds, &run, reference_cts, messages, new_routine);
    }

    const TStdTarget* StdTarget(const std::wstring& name) const
    {
        return Db()->GetStdTargetByName(name).get();
    }
    double Threshold(const std::wstring& name) const { return thresholds.at(StdTarget(name)); }
    static double Ct(const TRun& run, int sample, const std::wstring& name)
    {
        return run.samples.at(sample)->GetTargetByName(name)->ct;
    }

    // Mapping levels of 1/16, so that the new routine's thresholds are exact.
    static void SetLevels(const TStdInstrument& std_instrument)
    {
        for (const PTStdInstrumentTarget& mapping : std_instrument.targets) mapping->cal_threshold_lvl = 0.0625;
    }

    static std::wstring FailureText()
    {
        return L"Calibration has failed due to late Ct values with the amplification control. Please "
               L"repeat the calibration run or contact <a href=\"mailto:" +
               std::wstring(CalibrationSupportEmail) + L"\">" + CalibrationSupportEmail +
               L"</a> for technical support.\n";
    }

    PTInstrument instrument;
    TStdTargetValueMap thresholds;
    std::wostringstream messages;
};

// One-well kit (Str. agalactiae, IAC, M. bovis, Staph. aureus, in this
// mapping order), read from a text export.
TEST_F(CalibrationTest, OldRoutineTakesTheAveragedCurveAtTheReferenceCt)
{
    PTStdInstrument std_instrument = FullPlateStdInstrument();
    PTRun run = CalibrationRun(std_instrument, [](int sample, std::size_t mapping) {
        static const double spread[4][3] = {
            {19.0, 21.5, 24.0},  // Str. agalactiae: 2.5 cycles either side of the mean
            {20.0, 21.5, 23.0},  // IAC: exactly 1.5
            {20.0, 21.5, 23.0},  // M. bovis
            {21.5, 21.5, -1.0},  // Staph. aureus: the third sample never rises
        };
        const double ct = spread[mapping][sample - 1];
        return ct < 0 ? std::vector<double>(40, 0.0) : RampCurve(ct);
    });
    TStdTargetValueMap reference_cts;
    LoadCtMap(std_instrument.get(), reference_cts,
              WriteFile("cts.csv", "Well,Channel,Ct\r\n1,S.aga,21\r\n1,IAC,21.5\r\n1,M.bov,22\r\n1,S.aur,21.5\r\n"));
    ClearLog();

    EXPECT_TRUE(Calculate(*run, reference_cts, false));

    ASSERT_EQ(thresholds.size(), 4u);
    EXPECT_EQ(Threshold(L"Str. agalactiae"), 3.5);  // 0.5 cycles before the mean Ct
    EXPECT_EQ(Threshold(L"IAC"), 4.0);
    EXPECT_EQ(Threshold(L"M. bovis"), 4.5);
    EXPECT_DOUBLE_EQ(Threshold(L"Staph. aureus"), 8.0 / 3.0);  // two of three curves
    EXPECT_EQ(Ct(*run, 0, L"Str. agalactiae"), 18.5);
    EXPECT_EQ(Ct(*run, 1, L"Str. agalactiae"), 21.0);
    EXPECT_EQ(Ct(*run, 2, L"Str. agalactiae"), 23.5);
    EXPECT_EQ(Ct(*run, 0, L"IAC"), 20.0);
    EXPECT_EQ(Ct(*run, 2, L"M. bovis"), 23.5);
    EXPECT_EQ(Ct(*run, 2, L"Staph. aureus"), -1.0);

    // A deviation of exactly 1.5 passes; a sample without Ct fails and is
    // never reported as deviating as well.
    EXPECT_EQ(messages.str(),
              L"The First calibration sample, target Str. agalactiae has large deviation (2.5) "
              L"from&nbsp;averaged&nbsp;Ct&nbsp;(21.0).\n"
              L"The Third calibration sample, target Str. agalactiae has large deviation (2.5) "
              L"from&nbsp;averaged&nbsp;Ct&nbsp;(21.0).\n"
              L"The Third calibration sample, target Staph. aureus has failed.\n");

    const std::wstring log = Log();
    for (const wchar_t* line : {
             L"Target Str. agalactiae,Ct from file=21,calculated threshold=3.5\n"
             L"Checking Ct:FAILED  target Str. agalactiae of First calibration sample,calculated Ct=18.5,CT from file=21\n"
             L"Checking Ct:OK target Str. agalactiae of Second calibration sample,calculated Ct=21.0,CT from file=21\n",
             L"Checking Ct:OK target IAC of Third calibration sample,calculated Ct=23.0,CT from file=21.5\n",
             L"Checking Ct:FAILED  target Staph. aureus of Third calibration sample,calculated Ct=-1.0,CT from file=21.5\n",
         })
        EXPECT_NE(log.find(line), std::wstring::npos) << WStringToUtf8(line) << "\nin\n" << WStringToUtf8(log);
    EXPECT_EQ(log.find(L"LATE"), std::wstring::npos);
}

TEST_F(CalibrationTest, OldRoutineStopsAtAReferenceCtOutsideTheCurve)
{
    PTStdInstrument std_instrument = FullPlateStdInstrument();
    PTRun run = CalibrationRun(std_instrument, [](int, std::size_t) { return RampCurve(21.5); });
    for (double reference : {39.0, 39.5, 0.99, 0.0}) {
        SCOPED_TRACE(reference);
        TStdTargetValueMap reference_cts;
        LoadCtMap(std_instrument.get(), reference_cts, L"");
        for (auto& entry : reference_cts) entry.second = reference;
        try {
            Calculate(*run, reference_cts, false);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "requested Ct is beyond available cycles!");
        }
    }
    // The edges that still lie on the curve.
    TStdTargetValueMap reference_cts;
    LoadCtMap(std_instrument.get(), reference_cts, L"");
    for (double reference : {1.0, 38.99}) {
        for (auto& entry : reference_cts) entry.second = reference;
        EXPECT_NO_THROW(Calculate(*run, reference_cts, false)) << reference;
    }
}

// New routine on the one-well kit: every sample crosses at the same cycle,
// so the averaged Ct is that cycle; IAC is late only above 33.0, the other
// targets above 30.0.
TEST_F(CalibrationTest, NewRoutineLateLimits)
{
    struct Case {
        const char* name;
        int cycles[4];  // Str. agalactiae, IAC, M. bovis, Staph. aureus
        std::vector<std::wstring> late;
    };
    const Case cases[] = {
        {"all at 30.0", {30, 30, 30, 30}, {}},
        {"a target at 31", {31, 25, 25, 25}, {L"Str. agalactiae"}},
        {"IAC at 33", {25, 33, 25, 25}, {}},
        {"IAC at 34, a target at 32", {25, 34, 25, 32}, {L"IAC", L"Staph. aureus"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PTStdInstrument std_instrument = FullPlateStdInstrument();
        SetLevels(*std_instrument);
        PTRun run = CalibrationRun(std_instrument, [&](int, std::size_t mapping) {
            return StepCurve(c.cycles[mapping], 1.0, 16.0);
        });
        TStdTargetValueMap reference_cts;
        LoadCtMap(std_instrument.get(), reference_cts, L"");

        EXPECT_EQ(Calculate(*run, reference_cts, true), c.late.empty());
        EXPECT_EQ(messages.str(), c.late.empty() ? L"" : FailureText());
        ASSERT_EQ(thresholds.size(), 4u);  // late targets get theirs as well
        for (const auto& [target, threshold] : thresholds) EXPECT_EQ(threshold, 1.0);
        for (std::size_t m = 0; m < 4; ++m) {
            const std::wstring& name = std_instrument->targets[m]->std_target->name;
            const std::wstring cycle = std::to_wstring(c.cycles[m]);
            EXPECT_NE(Log().find(L"Target " + name + L",Ct from file=" + cycle + L",calculated threshold=1\n"),
                      std::wstring::npos)
                << WStringToUtf8(Log());
            const bool late = std::find(c.late.begin(), c.late.end(), name) != c.late.end();
            EXPECT_EQ(Log().find(L"Warning: Target " + name + L", LATE Ct =" + cycle + L"\n") != std::wstring::npos,
                      late)
                << WStringToUtf8(name);
            for (int sample = 0; sample < 3; ++sample) EXPECT_EQ(Ct(*run, sample, name), c.cycles[m]);
        }
    }
}

TEST_F(CalibrationTest, NewRoutineFailureTextLeadsTheFindings)
{
    PTStdInstrument std_instrument = FullPlateStdInstrument();
    SetLevels(*std_instrument);
    PTRun run = CalibrationRun(std_instrument, [](int sample, std::size_t mapping) {
        if (mapping == 0) return StepCurve(31, 1.0, 16.0);                  // late
        if (mapping == 3 && sample == 2) return std::vector<double>(40, 0.0);  // no Ct
        return StepCurve(25, 1.0, 16.0);
    });
    TStdTargetValueMap reference_cts;
    LoadCtMap(std_instrument.get(), reference_cts, L"");
    messages.str(std::wstring());
    messages << L"Earlier line\n";
    EXPECT_FALSE(CalculateCalibration(instrument.get(), thresholds, run.get(), reference_cts, messages, true));
    EXPECT_EQ(messages.str(), FailureText() + L"Earlier line\n" +
                                  L"The Second calibration sample, target Staph. aureus has failed.\n");
}

// Four-well kit: IAC4 is the calibrated control, and its threshold is given
// to IAC1 to IAC3, which are not calculated themselves. The thresholds are
// then stored with the instrument and read back.
TEST_F(CalibrationTest, NewRoutineSharesTheControlThresholdAndIsStored)
{
    PTStdInstrument std_instrument = ZktStdInstrument();
    SetLevels(*std_instrument);
    // Mapping m crosses at cycle 25 with the threshold m + 1.
    PTRun run = CalibrationRun(std_instrument, [](int, std::size_t mapping) {
        return StepCurve(25, mapping + 1.0, 16.0 * (mapping + 1.0));
    });
    TStdTargetValueMap reference_cts;
    LoadCtMap(std_instrument.get(), reference_cts, L"");
    ASSERT_EQ(reference_cts.size(), 13u);

    EXPECT_TRUE(Calculate(*run, reference_cts, true));
    EXPECT_EQ(messages.str(), L"");
    ASSERT_EQ(thresholds.size(), 16u);
    for (std::size_t m = 0; m < 12; ++m)
        EXPECT_EQ(thresholds.at(std_instrument->targets[m]->std_target.get()), m + 1.0) << m;
    for (const wchar_t* name : {L"IAC1", L"IAC2", L"IAC3", L"IAC4"}) EXPECT_EQ(Threshold(name), 16.0);
    EXPECT_EQ(Ct(*run, 0, L"IAC4"), 25.0);
    EXPECT_EQ(Ct(*run, 0, L"IAC1"), -2.0);  // never calculated
    EXPECT_NE(Log().find(L"Target IAC4,Ct from file=25,calculated threshold=16\n"), std::wstring::npos);
    EXPECT_EQ(Log().find(L"IAC1"), std::wstring::npos) << WStringToUtf8(Log());

    instrument->Save();
    instrument->SetCalibration(thresholds, L"Batch 7", 1700000000);
    LoadInstruments(nullptr);
    ASSERT_EQ(Db()->instruments.size(), 1u);
    EXPECT_EQ(Db()->instruments[0]->calibration, thresholds);
    EXPECT_EQ(Db()->instruments[0]->cal_comments, L"Batch 7");
}

// The messages as rich text: the same lines in the same order as the stream,
// with the fixed texts' markup (non-breaking spaces, the mail link) kept and
// the sample and target names escaped; the stream keeps the names as they are.
TEST_F(CalibrationTest, RichTextLinesEscapeTheNames)
{
    PTStdInstrument std_instrument = FullPlateStdInstrument();
    SetLevels(*std_instrument);
    PTRun run = CalibrationRun(std_instrument, [](int sample, std::size_t mapping) {
        if (mapping == 0) return StepCurve(31, 1.0, 16.0);                     // late
        if (mapping == 2 && sample == 1) return StepCurve(21, 1.0, 16.0);      // the others deviate
        if (mapping == 3 && sample == 1) return std::vector<double>(40, 0.0);  // no Ct
        return StepCurve(25, 1.0, 16.0);
    });
    const std::wstring sample_1 = L"First <b>calibration</b> &amp; sample";
    const std::wstring sample_2 = L"Second \"A&B\" <i>";
    run->samples[0]->name = sample_1;
    run->samples[1]->name = sample_2;
    const std::wstring bovis = L"M. <b>bovis</b> &amp;";
    std_instrument->targets[2]->std_target->name = bovis;
    TStdTargetValueMap reference_cts;
    LoadCtMap(std_instrument.get(), reference_cts, L"");

    std::vector<std::wstring> lines;
    EXPECT_FALSE(CalculateCalibration(instrument.get(), thresholds, run.get(), reference_cts, messages, true, &lines));
    // The averaged M. bovis curve crosses early, at sample 1's step, so that
    // samples 2 and 3 deviate; sample 1 has no Staph. aureus Ct. The stream
    // keeps the design's texts byte for byte.
    const std::wstring text = messages.str();
    std::vector<std::wstring> text_lines;
    for (std::size_t start = 0, end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
        text_lines.push_back(text.substr(start, end - start));
    ASSERT_EQ(lines.size(), text_lines.size()) << WStringToUtf8(text);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(text_lines[0] + L"\n", FailureText());
    EXPECT_EQ(lines[0] + L"\n", FailureText());
    EXPECT_NE(lines[0].find(L"<a href=\"mailto:" + std::wstring(CalibrationSupportEmail) + L"\">"), std::wstring::npos);

    const std::wstring deviation_text = L"The " + sample_2 + L", target " + bovis + L" has large deviation (";
    const std::wstring deviation_html = L"The Second &quot;A&amp;B&quot; &lt;i&gt;, target M. &lt;b&gt;bovis&lt;/b&gt; "
                                        L"&amp;amp; has large deviation (";
    const std::wstring failed_text = L"The " + sample_1 + L", target Staph. aureus has failed.";
    const std::wstring failed_html = L"The First &lt;b&gt;calibration&lt;/b&gt; &amp;amp; sample, target Staph. "
                                     L"aureus has failed.";
    bool deviation_seen = false, failed_seen = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(WStringToUtf8(text_lines[i]));
        if (text_lines[i].rfind(deviation_text, 0) == 0) {
            deviation_seen = true;
            EXPECT_EQ(lines[i].rfind(deviation_html, 0), 0u) << WStringToUtf8(lines[i]);
            // The fixed text after the names is the same in both forms.
            EXPECT_EQ(lines[i].substr(deviation_html.size()), text_lines[i].substr(deviation_text.size()));
            EXPECT_NE(text_lines[i].find(L") from&nbsp;averaged&nbsp;Ct&nbsp;("), std::wstring::npos);
        } else if (text_lines[i] == failed_text) {
            failed_seen = true;
            EXPECT_EQ(lines[i], failed_html);
        }
        EXPECT_EQ(lines[i].find(L"<b>"), std::wstring::npos);
    }
    EXPECT_TRUE(deviation_seen) << WStringToUtf8(text);
    EXPECT_TRUE(failed_seen) << WStringToUtf8(text);
}

TEST_F(CalibrationTest, EmptyReferenceMapCalculatesNothing)
{
    PTStdInstrument std_instrument = FullPlateStdInstrument();
    PTRun run = CalibrationRun(std_instrument, [](int, std::size_t) { return RampCurve(21.5); });
    thresholds[StdTarget(L"IAC")] = 1.0;
    for (bool new_routine : {false, true}) {
        EXPECT_TRUE(Calculate(*run, TStdTargetValueMap(), new_routine));
        EXPECT_TRUE(thresholds.empty());
        EXPECT_EQ(messages.str(), L"");
    }
    EXPECT_EQ(Log(), L"");
}

// Thresholds are listed by their targets' row ids (unsaved targets by short
// name, then name), never in the order of the targets' addresses: here the
// targets lie in memory in the reverse of the order expected.
TEST(ThresholdsInTargetOrder, ListsByTargetWhereverTheTargetsLie)
{
    struct TCase {
        int id;
        const wchar_t* short_name;
        const wchar_t* name;
    };
    // In the order expected.
    const std::vector<TCase> cases = {
        {InvalidRowId, L"IAC", L"IAC"},  {InvalidRowId, L"Mycoplasma", L"Mycoplasma bovis"},
        {InvalidRowId, L"Mycoplasma", L"Mycoplasma spp."}, {1, L"Staph. aureus", L"Staph. aureus"},
        {2, L"Entero", L"Enterococcus"}, {3, L"C. bovis", L"C. bovis"},
        {10, L"A", L"A"}, {11, L"", L""},
    };
    std::vector<std::unique_ptr<TStdTarget>> targets;
    for (std::size_t i = 0; i < cases.size(); ++i) targets.push_back(std::make_unique<TStdTarget>());
    std::vector<TStdTarget*> by_address;
    for (const auto& target : targets) by_address.push_back(target.get());
    std::sort(by_address.begin(), by_address.end(), std::greater<>());
    TStdTargetValueMap thresholds;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TStdTarget& target = *by_address[i];
        target.id = cases[i].id;
        target.short_name = cases[i].short_name;
        target.SetName(cases[i].name);
        thresholds[&target] = 100.0 + static_cast<double>(i);
    }
    ASSERT_EQ(thresholds.begin()->first, by_address.back());

    const auto ordered = ThresholdsInTargetOrder(thresholds);
    ASSERT_EQ(ordered.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ordered[i].first, by_address[i]) << i;
        EXPECT_EQ(ordered[i].second, 100.0 + static_cast<double>(i)) << i;
    }
    EXPECT_TRUE(ThresholdsInTargetOrder(TStdTargetValueMap()).empty());
}

}  // namespace
