// The report properties frame: captions and hints from the engine's tables,
// binding a new or stored template, Apply and change detection.
#include <QCheckBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QtTest>

#include <memory>
#include <vector>

#include "core/reports/report.h"
#include "ui/reports/report_properties_frame.h"
#include "ui/support/ui_test_support.h"

namespace {

std::bitset<ReportOptionCount> Bits(std::initializer_list<int> options)
{
    std::bitset<ReportOptionCount> bits;
    for (int option : options) bits.set(option);
    return bits;
}

PTReport Stored(int type, std::initializer_list<int> options)
{
    return std::make_shared<TReport>(5, L"Mastitis", type, Bits(options).to_ulong());
}

}  // namespace

class ReportPropertiesFrameTest : public QObject {
    Q_OBJECT

private slots:
    // Every bound control: its table caption and description, in binding
    // order; the group boxes and their captions.
    void captionsAndHints()
    {
        TtfrmReportProperties frame;
        PTReport report;
        frame.BindReportOptions(report, nullptr);
        struct TRow {
            const char* control;
            const char* caption;
            const char* hint;
        };
        const TRow rows[] = {
            {"AdvOfficeRadioButton1", "HTML file", "Web-page style report"},
            {"AdvOfficeRadioButton2", "Microsoft Excel file", "Spreadsheet"},
            {"AdvOfficeRadioButton3", "Text file", "Tab-separated text file"},
            {"AdvOfficeRadioButton4", "Comma-separated file", "Comma-separated text file"},
            {"AdvOfficeRadioButton5", "Name", "Sorts samples in A-Z order"},
            {"AdvOfficeRadioButton6", "Sample location", "Sorts samples in order of their plate location"},
            {"AdvOfficeRadioButton7", "# of positive targets", "Samples with more positive targets come first"},
            {"AdvOfficeRadioButton8", "Name", "Sorts targes in A-Z order "},
            {"AdvOfficeRadioButton9", "Quantity", "Targets with higher quantity come first"},
            {"AdvOfficeCheckBox1", "Negative targets",
             "For included samples, show negative bacterial targets to the report"},
            {"AdvOfficeCheckBox2", "Negative samples", "Include samples with no bacterial targets detected"},
            {"AdvOfficeCheckBox3", "+/- targets",
             "Include bacterial targets in quantities below assay's cut off Ct value"},
            {"AdvOfficeCheckBox4", "Ct values", "Include Ct values for bacterial targets"},
            {"AdvOfficeCheckBox5", "Quality controls", "Include target quality information"},
            {"AdvOfficeCheckBox6", "Negative control", "Include negative control sample"},
            {"AdvOfficeCheckBox7", "Always include beta-lactamase result for sample",
             "When enabled, beta-lactamase results will be shown also for samples with non-positive S.aureus and "
             "Staph.sp"},
            {"AdvOfficeCheckBox8", "Always include Staphylococcus sp. result for S. aureus",
             "When enabled, Staph. sp. result will be included to the report even if Ct value difference between S. "
             "aureus target and Staph. sp. target is less than 3.0 cycles"},
            {"AdvOfficeCheckBox9", "Always include Mycoplasma sp. result for Mycoplasma targets",
             "When enabled, Mycoplasma sp. result will be included to the report even if Mycoplasma targets are "
             "present in the sample"},
        };
        QCOMPARE(frame.Bindings().size(), std::size(rows));
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const auto& binding = frame.Bindings()[i];
            QAbstractButton* control = binding.check != nullptr ? static_cast<QAbstractButton*>(binding.check)
                                                                : binding.radio;
            QCOMPARE(control->objectName(), QString::fromLatin1(rows[i].control));
            QCOMPARE(control->text(), QString::fromUtf8(rows[i].caption));
            QCOMPARE(control->toolTip(), QString::fromUtf8(rows[i].hint));
            QCOMPARE(binding.report, report);
        }
        QCOMPARE(frame.rgSampleSort->title(), QStringLiteral("Sort samples by"));
        QCOMPARE(frame.AdvOfficeRadioButton[5]->parentWidget(), static_cast<QWidget*>(frame.rgSampleSort));
        QCOMPARE(frame.AdvOfficeCheckBox[8]->parentWidget(), static_cast<QWidget*>(frame.cgAdvancedOptions));
    }

    // An empty pointer: a new unsaved "Unnamed" HTML template with every bit,
    // shown with the last radio button of each sort group; applied unchanged
    // it keeps bits 10 and 12 only of the sort groups.
    void newTemplate()
    {
        TtfrmReportProperties frame;
        PTReport report;
        frame.BindReportOptions(report, nullptr);
        QVERIFY(report);
        QCOMPARE(frame.Report(), report);
        QCOMPARE(report->id, InvalidRowId);
        QCOMPARE(report->name, std::wstring(L"Unnamed"));
        QCOMPARE(report->type, int(rtHtml));
        QVERIFY(report->flags.all());
        for (QCheckBox* box : frame.AdvOfficeCheckBox) QVERIFY(box->isChecked());
        const bool radios[9] = {true, false, false, false, false, false, true, false, true};
        for (int i = 0; i < 9; ++i) QCOMPARE(frame.AdvOfficeRadioButton[i]->isChecked(), radios[i]);
        frame.ApplyToReport();
        QVERIFY(!report->flags.test(roSortSamplesByName));
        QVERIFY(!report->flags.test(roSortSamplesByLocation));
        QVERIFY(report->flags.test(roSortSamplesByPositives));
        QVERIFY(!report->flags.test(roSortTargetsByName));
        QVERIFY(report->flags.test(roSortTargetsByQuantity));
        QVERIFY(report->flags.test(roAlwaysMycoplasmaSp));

        frame.resize(553, 320);
        SaveShot(&frame, QStringLiteral("report_properties"));
    }

    // The first click on a new template makes it modified: its sort radio
    // buttons cannot show all of its set sort bits.
    void firstClickOnNewTemplateModifies()
    {
        TtfrmReportProperties frame;
        PTReport report;
        std::vector<bool> notified;
        frame.BindReportOptions(report, [&](bool modified) { notified.push_back(modified); });
        frame.AdvOfficeRadioButton[0]->click();  // already checked
        QVERIFY(frame.Modified());
        QCOMPARE(notified, std::vector<bool>({true}));
    }

    // Check box clicks toggle the modified flag and tell the observer; a
    // click on a checked radio button tells nobody; Text then HTML again on
    // an HTML template leaves the flag clear.
    void changeDetection()
    {
        TtfrmReportProperties frame;
        PTReport report = Stored(rtHtml, {roCtValues, roSortSamplesByLocation, roSortTargetsByName});
        std::vector<bool> notified;
        frame.BindReportOptions(report, [&](bool modified) { notified.push_back(modified); });
        QVERIFY(frame.AdvOfficeRadioButton[5]->isChecked());
        QVERIFY(frame.AdvOfficeRadioButton[7]->isChecked());
        QVERIFY(frame.AdvOfficeCheckBox[3]->isChecked());
        QVERIFY(!frame.AdvOfficeCheckBox[0]->isChecked());

        frame.AdvOfficeCheckBox[0]->click();
        QVERIFY(frame.Modified());
        frame.AdvOfficeCheckBox[0]->click();
        QVERIFY(!frame.Modified());
        QCOMPARE(notified, std::vector<bool>({true, false}));

        frame.AdvOfficeRadioButton[5]->click();  // already checked
        QCOMPARE(notified.size(), std::size_t(2));

        frame.AdvOfficeRadioButton[2]->click();
        QVERIFY(!frame.AdvOfficeRadioButton[0]->isChecked());
        QVERIFY(frame.Modified());
        frame.AdvOfficeRadioButton[0]->click();
        QVERIFY(!frame.Modified());
        QCOMPARE(notified, std::vector<bool>({true, false, true, false}));

        // Apply after no net change keeps the stored template as it was.
        const auto flags = report->flags;
        frame.ApplyToReport();
        QCOMPARE(report->flags, flags);
        QCOMPARE(report->type, int(rtHtml));

        // Applied changes reach the template, sort groups included.
        frame.AdvOfficeRadioButton[6]->click();
        frame.AdvOfficeRadioButton[3]->click();
        frame.AdvOfficeCheckBox[8]->click();
        frame.ApplyToReport();
        QCOMPARE(report->type, int(rtCsv));
        QCOMPARE(report->flags, Bits({roCtValues, roSortSamplesByPositives, roSortTargetsByName,
                                      roAlwaysMycoplasmaSp}));
    }

    // Type 4 with a parent shows the parent's type; Apply writes that type
    // into the template's own type.
    void parentType()
    {
        TtfrmReportProperties frame;
        PTReport parent = Stored(rtText, {roSortSamplesByName, roSortTargetsByName});
        PTReport copy = std::make_shared<TReport>(InvalidRowId, L"", rtParent, parent->flags.to_ulong());
        copy->parent = parent.get();
        frame.BindReportOptions(copy, nullptr);
        QVERIFY(frame.AdvOfficeRadioButton[2]->isChecked());
        frame.AdvOfficeCheckBox[1]->click();  // no observer: only the flag changes
        QVERIFY(frame.Modified());
        frame.ApplyToReport();
        QCOMPARE(copy->type, int(rtText));
        QCOMPARE(parent->type, int(rtText));
        QVERIFY(copy->flags.test(roNegativeSamples));
        QVERIFY(!parent->flags.test(roNegativeSamples));
    }

    // Binding again shows the new template, with no stale sort choice, and
    // Apply works on it.
    void rebind()
    {
        TtfrmReportProperties frame;
        PTReport first = Stored(rtCsv, {roSortSamplesByPositives, roSortTargetsByQuantity, roNegativeTargets});
        frame.BindReportOptions(first, nullptr);
        QVERIFY(frame.AdvOfficeRadioButton[6]->isChecked());
        PTReport second = Stored(rtExcel, {});
        int calls = 0;
        frame.BindReportOptions(second, [&](bool) { ++calls; });
        for (QRadioButton* radio : frame.AdvOfficeRadioButton)
            QCOMPARE(radio->isChecked(), radio == frame.AdvOfficeRadioButton[1]);
        for (QCheckBox* box : frame.AdvOfficeCheckBox) QVERIFY(!box->isChecked());
        frame.AdvOfficeCheckBox[4]->click();
        QCOMPARE(calls, 1);  // one connection per control, new observer
        frame.ApplyToReport();
        QCOMPARE(second->flags, Bits({roQualityControls}));
        QCOMPARE(first->flags, Bits({roSortSamplesByPositives, roSortTargetsByQuantity, roNegativeTargets}));
        // Exclusivity is back after binding: a user click unchecks the other.
        frame.AdvOfficeRadioButton[4]->click();
        frame.AdvOfficeRadioButton[5]->click();
        QVERIFY(!frame.AdvOfficeRadioButton[4]->isChecked());
    }
};

QTEST_MAIN(ReportPropertiesFrameTest)
#include "report_properties_frame_test.moc"
