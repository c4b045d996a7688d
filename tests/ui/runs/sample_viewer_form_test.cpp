// The sample viewer: grid texts from a calculated, stored run, the chart
// series with their Ct and threshold points, captions, navigation, the
// proportion texts, calibration mode, a control opened on its own, and
// false-positive marking (refused in archive mode).
#include <QAbstractItemView>
#include <QChart>
#include <QComboBox>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <soci/soci.h>

#include <memory>

#include "core/support/curve_fixture.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "core/catalogue/std_target.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/runs/sample_viewer_form.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/status_images.h"
#include "ui/widgets/ui_text.h"
#include "core/base/config_registry_reader.h"
#include "core/platform/value_format.h"

namespace {

// Mx3000P / kit 1 of the standard data: single-well samples.
constexpr int PlainStdInstrument = 10;

QString CtText(double ct) { return ToQString(FormatValueOrNA(ct, DefaultValueFormat)); }

}  // namespace

class SampleViewerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    PTInstrument instrument;
    PTRun run;
    std::wstring positive_name;  // the bacterial target that is positive in sample 1
    std::wstring other_name;     // a bacterial target that stays negative

    const TStdInstrument& StdInstrument() const { return *instrument->std_instrument; }

    // The grid row (1-based) that shows the named target.
    static int RowOf(TfrmSampleView& form, const std::wstring& name)
    {
        for (int r = 1; r <= form.grid->rowCount(); ++r)
            if (form.grid->item(r - 1, sgcName)->text() == ToQString(name)) return r;
        return 0;
    }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        const std::wstring path = (settings->Folder() + QStringLiteral("/sorbeldb.bin")).toStdWString();
        QCOMPARE(open_database(nullptr, path), DatabaseReady);
        instrument = TestInstrument(PlainStdInstrument);
        instrument->Save();
        instrument->SaveCalibration();
        TXDatabase::Instance()->instruments.push_back(instrument);

        for (const PTStdInstrumentTarget& mapping : StdInstrument().targets) {
            if (mapping->std_target->iac_kind != 0) continue;
            if (positive_name.empty())
                positive_name = mapping->std_target->name;
            else if (other_name.empty())
                other_name = mapping->std_target->name;
        }
        QVERIFY(!other_name.empty());

        // Four samples: 1 positive, 2 negative, 3 diluted 1:5, 4 the PCR
        // negative control.
        run = TestRun(instrument, PlateSamples(4), L"Viewer run");
        run->SetRunDate(1700000000);
        for (const PTSample& sample : run->samples) {
            sample->name = L"S" + std::to_wstring(sample->plate_sample_no);
            SetIacCurves(*sample);
        }
        SetCurve(*run->samples[0], positive_name, 25.0);
        run->samples[2]->dilution = 5.0;
        run->SetPcrNegativeControl(run->samples[3].get());
        run->Calculate(nullptr);
        run->SaveToDb(nullptr);
        TXDatabase::Instance()->runs.push_back(run);
    }

    void cleanup()
    {
        run.reset();
        instrument.reset();
        TXDatabase::Release();
        settings.reset();
        TXLog::Release();
    }

    // Rows, names, Ct texts, icons, check boxes and the series of a positive
    // sample: the curve passes through (Ct, threshold), the threshold line
    // runs (1, t), (Ct, t), (n, t) and stays out of the legend.
    void gridAndSeriesOfAPositiveSample()
    {
        TScriptedDialogHook hook;
        TSample* sample = run->samples[0].get();
        TfrmSampleView form(run.get(), sample, false, nullptr, true, nullptr);
        form.FormShow();
        SaveShot(&form, QStringLiteral("sample_viewer"));

        const int iac = const_cast<TStdInstrument&>(StdInstrument()).CountIacTargets();
        QCOMPARE(form.grid->rowCount(), int(sample->targets.size()) - iac);
        QCOMPARE(form.windowTitle(), QStringLiteral("Sample S1"));
        QCOMPARE(form.cbSamples->count(), 3);  // the control is not listed
        QCOMPARE(form.cbSamples->currentText(), QStringLiteral("Sample S1(A1-A1)").replace("A1-A1", ToQString(sample->GetWellsText())));
        QVERIFY(!form.btPrevSample->isEnabled());
        QVERIFY(form.btNextSample->isEnabled());
        QVERIFY(form.btReport->isVisibleTo(&form));

        const int row = RowOf(form, positive_name);
        QVERIFY(row > 0);
        TTarget* target = sample->GetTargetByName(positive_name);
        QVERIFY(target->ct > 24.0 && target->ct < 26.0);
        QCOMPARE(form.grid->item(row - 1, sgcCt)->text(), CtText(target->ct));
        QVERIFY(!form.grid->item(row - 1, sgcName)->icon().isNull());
        QCOMPARE(form.grid->item(row - 1, sgcShow)->checkState(), Qt::Checked);
        QCOMPARE(form.grid->item(RowOf(form, other_name) - 1, sgcCt)->text(), QStringLiteral("-"));

        TTargetSeries* series = form.SeriesForRow(row);
        QVERIFY(series != nullptr);
        QCOMPARE(series->target, target);
        QVERIFY(series->curve_series->isVisible());
        QCOMPARE(series->curve_series->name(), ToQString(positive_name));
        const QList<QPointF> curve = series->curve_series->points();
        QCOMPARE(curve.size(), int(target->values.size()) + 1);
        QVERIFY(curve.contains(QPointF(target->ct, TestThreshold)));
        for (int i = 1; i < curve.size(); ++i) QVERIFY(curve[i - 1].x() < curve[i].x());
        const QList<QPointF> line = series->threshold_series->points();
        QCOMPARE(line.size(), 3);
        QCOMPARE(line[0], QPointF(1, TestThreshold));
        QCOMPARE(line[1], QPointF(target->ct, TestThreshold));
        QCOMPARE(line[2], QPointF(double(target->values.size()), TestThreshold));
        QCOMPARE(series->threshold_series->name(), QStringLiteral("Threshold/") + ToQString(positive_name));

        // A negative target: no Ct point, a threshold line of two points.
        TTargetSeries* negative = form.SeriesForRow(RowOf(form, other_name));
        QCOMPARE(negative->curve_series->points().size(), int(negative->target->values.size()));
        QCOMPARE(negative->threshold_series->points().size(), 2);

        // IAC curves go to their chart, titled with the short name and Ct;
        // their threshold lines stay out of the legend.
        int iac_curves = 0;
        for (const TTargetSeries& s : form.TargetSeries()) {
            if (s.grid != nullptr) continue;
            ++iac_curves;
            QCOMPARE(s.chart, form.iacChart);
            QCOMPARE(s.curve_series->name(),
                     ToQString(s.std_target->short_name) + QStringLiteral(" Ct=") + CtText(s.target->ct));
            for (QLegendMarker* marker : form.iacChart->legend()->markers(s.threshold_series)) QVERIFY(!marker->isVisible());
        }
        QCOMPARE(iac_curves, iac);
        // Each series of the targets chart belongs to one target series.
        int bound = 0;
        for (const TTargetSeries& s : form.TargetSeries())
            if (s.grid != nullptr) bound += s.threshold_series != nullptr ? 2 : 1;
        QCOMPARE(form.targetsChart->series().size(), bound);

        // Unchecking a row hides its series; the hint names the target.
        form.grid->item(row - 1, sgcShow)->setCheckState(Qt::Unchecked);
        QVERIFY(!series->curve_series->isVisible());
        QVERIFY(!series->threshold_series->isVisible());
        QVERIFY(form.grid->item(row - 1, sgcName)->toolTip().startsWith(ToQString(positive_name) + ":"));

        // "Show positive targets" hides the negative rows; a negative sample
        // puts the filter back to "Show all targets" and disables it.
        QVERIFY(form.cbShowTargets->isEnabled());
        form.cbShowTargets->setCurrentIndex(1);
        emit form.cbShowTargets->activated(1);
        QVERIFY(form.grid->isRowHidden(RowOf(form, other_name) - 1));
        QVERIFY(!form.grid->isRowHidden(row - 1));
        form.btNextSample->click();
        QCOMPARE(form.CurrentSample(), run->samples[1].get());
        QCOMPARE(form.cbShowTargets->currentIndex(), 0);
        QVERIFY(!form.cbShowTargets->isEnabled());
        QVERIFY(!form.grid->isRowHidden(RowOf(form, other_name) - 1));
        QVERIFY(form.btPrevSample->isEnabled());
        QCOMPARE(hook.message_boxes.size(), size_t(0));
    }

    // A diluted sample: caption with one decimal, aqua list with the
    // dilution in its hint; the last sample disables "Next".
    void dilutedSampleCaption()
    {
        TfrmSampleView form(run.get(), run->samples[2].get(), false, nullptr, true, nullptr);
        form.FormShow();
        QCOMPARE(form.windowTitle(), QStringLiteral("Sample S3 (Diluted 1:5.0)"));
        QCOMPARE(form.cbSamples->palette().color(QPalette::Base), QColor(Qt::cyan));
        QVERIFY(form.cbSamples->toolTip().endsWith(QStringLiteral("\nDiluted 1:5.0")));
        QVERIFY(!form.btNextSample->isEnabled());
    }

    // The proportion column: ">90%" above 90 up to 99, ">99%" between 99 and
    // 100, "-" for 90 and 100; the number itself with show_proportion.
    void proportionTexts()
    {
        struct Case {
            double proportion;
            const char* text;
        } cases[] = {{95, ">90%"}, {99.5, ">99%"}, {100, "-"}, {90, "-"}, {0, "-"}};
        TSample* sample = run->samples[0].get();
        TTarget* target = sample->GetTargetByName(positive_name);
        TfrmSampleView form(run.get(), sample, false, nullptr, true, nullptr);
        form.FormShow();
        const int row = RowOf(form, positive_name);
        for (const Case& c : cases) {
            target->proportion = c.proportion;
            form.SelectSampleAt(0);
            QCOMPARE(form.grid->item(row - 1, sgcProportion)->text(), QString::fromLatin1(c.text));
        }
        settings->Reader().SetValue(L"show_proportion", L"");
        target->proportion = 95;
        form.SelectSampleAt(0);
        QCOMPARE(form.grid->item(row - 1, sgcProportion)->text(), QStringLiteral("95.0"));
    }

    // F on a positive target asks, and Yes takes its Ct away in memory and
    // in the file; the launcher reports the change. F on a negative target
    // asks nothing; No changes nothing.
    void falsePositive()
    {
        TScriptedDialogHook hook;
        TSample* sample = run->samples[0].get();
        TTarget* target = sample->GetTargetByName(positive_name);
        const double ct = target->ct;
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmSampleView*>(dialog);
            form->grid->selectRow(RowOf(*form, other_name) - 1);
            QTest::keyClick(form->grid, Qt::Key_F);
            if (!hook.task_dialogs.empty()) return int(mrCancel);
            form->grid->selectRow(RowOf(*form, positive_name) - 1);
            hook.task_answers.push_back(mrNo);
            QTest::keyClick(form->grid, Qt::Key_F);
            if (target->ct != ct) return int(mrCancel);
            hook.task_answers.push_back(mrYes);
            QTest::keyClick(form, Qt::Key_F);
            return int(mrCancel);
        });
        QVERIFY(ShowSampleViewerForControl(run.get(), sample, nullptr, true));
        QCOMPARE(hook.task_dialogs.size(), size_t(2));
        QCOMPARE(hook.task_dialogs[1].title, QStringLiteral("Mark target as false positive?"));
        QCOMPARE(hook.task_dialogs[1].instruction,
                 QStringLiteral("Mark target \"%1\" as false positive?").arg(ToQString(positive_name)));
        QVERIFY(hook.task_dialogs[1].content.startsWith(QStringLiteral("Current target status: ")));
        QVERIFY(hook.task_dialogs[1].content.contains(QStringLiteral("\nCurrent ct=") + CtText(ct) + "\n"));
        QVERIFY(hook.task_dialogs[1].content.endsWith(QStringLiteral("imported to the system again ")));
        QCOMPARE(target->ct, -1.0);
        double stored = 0;
        TXDatabase::Instance()->GetSession()
            << "SELECT ct FROM TARGET WHERE sample_rowid = :s AND std_tgt_rowid = :t", soci::use(sample->id),
            soci::use(target->std_instrument_target->std_target->id), soci::into(stored);
        QCOMPARE(stored, -1.0);
    }

    // In archive mode the F key asks nothing and the launcher reports no change.
    void archiveModeOffersNoMarking()
    {
        TScriptedDialogHook hook;
        TXDatabase::Instance()->archive_mode = true;
        TSample* sample = run->samples[0].get();
        hook.modal_scripts.push_back([&](QDialog* dialog) {
            auto* form = static_cast<TfrmSampleView*>(dialog);
            form->grid->selectRow(RowOf(*form, positive_name) - 1);
            hook.task_answers.push_back(mrYes);
            QTest::keyClick(form->grid, Qt::Key_F);
            return int(mrCancel);
        });
        QVERIFY(!ShowSampleViewerForControl(run.get(), sample, nullptr, true));
        QCOMPARE(hook.task_dialogs.size(), size_t(0));
        QVERIFY(sample->GetTargetByName(positive_name)->ct > 0);
    }

    // The PCR negative control on its own: no navigation, its list text, no
    // report button, the run's status picture, no marking.
    void controlOnItsOwn()
    {
        TSample* control = run->samples[3].get();
        TfrmSampleView form(nullptr, control, false, nullptr, false, nullptr);
        form.FormShow();
        QVERIFY(!form.pnlSampleNav->isEnabled());
        QCOMPARE(form.cbSamples->currentText(), QStringLiteral("PCR negative sample"));
        QVERIFY(!form.btReport->isVisibleTo(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("PCR negative, sample ") + ToQString(control->name));
        // The run's status decides the picture (none for a run with positive samples).
        QCOMPARE(form.imgSampleStatus->isHidden(), RunStatusImageIndex(*run) < 0);
        QVERIFY(!form.MarkingAllowed());
    }

    // Calibration mode: header, "%" and "Neg.ctrl CT" hidden, no status
    // icons, thresholds from the map; a target without entry has no line and
    // no IAC title is marked failed.
    void calibrationMode()
    {
        TSample* sample = run->samples[1].get();
        TStdTargetValueMap thresholds;
        const TStdTarget* first = nullptr;
        for (const PTStdInstrumentTarget& mapping : StdInstrument().targets) {
            if (first == nullptr && mapping->std_target->iac_kind == 0) {
                first = mapping->std_target.get();
                continue;
            }
            thresholds[mapping->std_target.get()] = 0.2;
        }
        TfrmSampleView form(run.get(), sample, true, &thresholds, false, nullptr);
        form.FormShow();
        QVERIFY(form.pnlHeader->isHidden());
        QVERIFY(form.grid->isColumnHidden(sgcProportion));
        QVERIFY(form.grid->isColumnHidden(sgcNegCtrlCt));
        for (const TTargetSeries& s : form.TargetSeries()) {
            if (s.std_target == first) {
                QCOMPARE(s.threshold, 0.0);
                QVERIFY(s.threshold_series == nullptr);
            } else {
                QCOMPARE(s.threshold, 0.2);
                QVERIFY(s.threshold_series != nullptr);
            }
            if (s.grid != nullptr)
                QVERIFY(form.grid->item(s.row - 1, sgcName)->icon().isNull());
            else
                QVERIFY(!s.curve_series->name().endsWith(QStringLiteral("-failed")));
        }
    }

    // Samples of one farm differ only at the end of their long names and in
    // their wells: the hint of the sample list carries the whole current
    // text above the window's own hint (also in calibration mode and after
    // stepping on), and the open list is as wide as its longest entry.
    void longSampleNamesToldApart()
    {
        TScriptedDialogHook hook;
        for (const PTSample& sample : run->samples)
            sample->name = L"Hollow Creek Dairy, herd Lindenhof, quarter milk of cow " +
                           std::to_wstring(4700 + sample->plate_sample_no);
        TStdTargetValueMap thresholds;
        for (const bool calibration : {false, true}) {
            TfrmSampleView form(run.get(), run->samples[0].get(), calibration, calibration ? &thresholds : nullptr,
                                !calibration, nullptr);
            form.FormShow();
            form.show();
            for (const int at : {0, 1}) {
                if (at == 1) form.btNextSample->click();
                TSample& sample = *run->samples[at == 0 ? 0 : 1];
                const QString whole = ToQString(FormatSampleLogName(sample));
                QCOMPARE(form.cbSamples->currentText(), whole);
                QCOMPARE(form.cbSamples->toolTip(), whole + QStringLiteral("\nSample ") + ToQString(sample.name) +
                                                        QLatin1Char('\n') +
                                                        ToQString(sample.GetStatusText(ssOwnStatus)));
            }
            // The diluted sample keeps its dilution line.
            form.btNextSample->click();
            QVERIFY(form.cbSamples->toolTip().startsWith(ToQString(FormatSampleLogName(*run->samples[2]))));
            QVERIFY(form.cbSamples->toolTip().endsWith(QStringLiteral("\nDiluted 1:5.0")));

            form.cbSamples->showPopup();
            QAbstractItemView* view = form.cbSamples->view();
            const QFontMetrics fm(view->font());
            for (int i = 0; i < form.cbSamples->count(); ++i)
                QVERIFY2(view->viewport()->width() >= fm.horizontalAdvance(form.cbSamples->itemText(i)),
                         qPrintable(form.cbSamples->itemText(i)));
            form.cbSamples->hidePopup();
        }
    }

    // The watchdog is off once a sample is loaded (it is armed only while the
    // curves are built).
    void watchdogIsOffAfterLoading()
    {
        TfrmSampleView form(run.get(), run->samples[0].get(), false, nullptr, true, nullptr);
        form.FormShow();
        QVERIFY(!form.watchdog->isActive());
    }
};

QTEST_MAIN(SampleViewerTest)
#include "sample_viewer_form_test.moc"
