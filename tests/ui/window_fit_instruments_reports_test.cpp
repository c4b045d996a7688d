// Instrument, calibration, quality-control and report windows fit their
// texts: every window and wizard page, opened through its launcher with
// realistic content (instrument, run, sample, target and template names of
// 55 characters and more, files deep in their folders, a calibration with
// warnings, a long quality-control history), at the application's default
// font and at a 25% larger one, shows no cut text and no overlapping
// siblings (FindFitProblems), and fits a laptop's 1366 x 768 screen and a
// 1280 x 800 one less a desktop panel and its title bar, as it opens and at
// its least size, and lies within that room with its frame, its title bar on
// the screen, as it opens and when it grows; also where those screens are
// scaled 1.25 (the default font only: 1093 x 566 logical pixels remain on
// the first).
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QChartView>
#include <QComboBox>
#include <QGraphicsTextItem>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/readers/mxpro_export_fixture.cpp"
#include "core/readers/zkt_export_fixture.cpp"
#include "core/base/xconfig.h"
#include "core/base/xlog.h"
#include "core/catalogue/std_instrument.h"
#include "core/db/xdatabase.h"
#include "core/instruments/instrument.h"
#include "core/instruments/instrument_quality.h"
#include "core/instruments/instrument_quality_run.h"
#include "core/reports/report.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/scripts/database_utils.h"
#include "ui/instruments/calibration_table_frame.h"
#include "ui/instruments/calibration_wizard.h"
#include "ui/instruments/instrument_browser_form.h"
#include "ui/instruments/instrument_editor_form.h"
#include "ui/instruments/qc_view_form.h"
#include "ui/instruments/qc_wizard.h"
#include "ui/reports/report_editor_form.h"
#include "ui/reports/report_properties_frame.h"
#include "ui/reports/report_wizard.h"
#include "ui/runs/run_viewer_form.h"
#include "ui/shell/html_list_frame.h"
#include "ui/shell/window_launchers.h"
#include "ui/support/calibration_export.h"
#include "ui/support/fit_check.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/wizard.h"

namespace {

// "ZKT4100 v1.4" of the standard data (calibration imports), the Mx3005P
// (quality control) and the Mx3000P (neither).
constexpr int ZktStdInstrument = 1;
constexpr int QcStdInstrument = 4;
constexpr int PlainStdInstrument = 10;
// 2024-03-01 12:00 UTC and one day.
constexpr int FirstDay = 1709294400;
constexpr int Day = 86400;

// A 40-cycle curve ending at 250 that crosses 7 % of it at cycle `ct`.
std::vector<double> QcCurve(int ct)
{
    const double end = 250.0;
    const double threshold = end * 0.07;
    std::vector<double> curve(40, 0.5);
    curve[ct - 2] = threshold - 1.0;
    for (int k = ct - 1; k < 40; ++k) curve[k] = threshold + (end - threshold) * (k - ct + 1) / (40 - ct + 1);
    curve[39] = end;
    return curve;
}

}  // namespace

class WindowFitInstrumentsReportsTest : public QObject {
    Q_OBJECT

private:
    QFont default_font;
    QString size_tag;
    QSize screen_size;  // in the screen's own pixels
    std::unique_ptr<TTestSettings> settings;
    PTInstrument bench;    // a calibration-capable cycler, calibrated
    PTInstrument monitor;  // quality control with a long history
    PTInstrument spare;    // quality control without runs
    PTInstrument plain;    // never calibrated
    std::vector<PTRun> runs;
    QStringList looked;
    QStringList problems;

    // Looks at `window` as it stands: its problems are kept under `what`.
    void Look(QWidget* window, const QString& what)
    {
        // A window that opened on another screen (the offscreen platform puts
        // a new window on the first) is moved to the row's, centred on it as a
        // program centres a window.
        if (DeviceSize(window->screen()) != screen_size)
            for (QScreen* screen : QGuiApplication::screens())
                if (DeviceSize(screen) == screen_size) {
                    window->setScreen(screen);
                    window->move(screen->geometry().center() - QPoint(window->width() / 2, window->height() / 2));
                }
        // A changed text resizes its window a parent per pass of the loop.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        looked << what;
        for (const QString& problem : FindFitProblems(window)) problems << what + QStringLiteral(": ") + problem;
        // Charts cut a label or title that finds no room with "...".
        for (const QString& problem : FindCutChartTexts(window)) problems << what + QStringLiteral(": ") + problem;
        // Every list, tree and grid shows its frame whole.
        for (const QString& problem : FindMissingFrames(window)) problems << what + QStringLiteral(": ") + problem;
        // The window fits its screen as it stands and at its least size.
        const QScreen* screen = window->screen();
        if (DeviceSize(screen) != screen_size)
            problems << what + QStringLiteral(": on a %1x%2 screen").arg(DeviceSize(screen).width()).arg(DeviceSize(screen).height());
        if (screen->devicePixelRatio() != ScreenScale)
            problems << what + QStringLiteral(": on a screen scaled %1").arg(screen->devicePixelRatio());
        for (const QString& problem : FindScreenFitProblems(window, RoomForWindow(screen)))
            problems << what + QStringLiteral(": ") + problem;
        // SORBEL_FIT_HOLD names a page to keep on screen for a while (to
        // look at it on a real display).
        if (qEnvironmentVariable("SORBEL_FIT_HOLD") == what) QTest::qWait(15000);
        SaveShot(window, QStringLiteral("fit_%1_%2").arg(QString(what).replace(QLatin1Char(' '), QLatin1Char('_')),
                                                         size_tag));
    }

    PTInstrument AddInstrument(const std::wstring& name, int std_instrument)
    {
        auto created =
            std::make_shared<TInstrument>(name, TXDatabase::Instance()->GetStdInstrumentByRowid(std_instrument));
        created->Save();
        created->quality.Load();
        TXDatabase::Instance()->instruments.push_back(created);
        return created;
    }

    void Calibrate(TInstrument& instrument)
    {
        for (const PTStdInstrumentTarget& mapping : instrument.std_instrument->targets)
            instrument.calibration[mapping->std_target.get()] = 0.125;
        instrument.cal_date = FirstDay;
        instrument.cal_comments = L"Calibrated from calibration plate of the service visit, lot 2024-117";
        instrument.SaveCalibration();
    }

    // A file in the folders a lab keeps its instrument exports in.
    QString WriteFile(const QString& name, const std::string& bytes)
    {
        const QString folder =
            settings->Folder() + QStringLiteral("/Instrument exports/2024/Calibration and quality control");
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name;
        std::ofstream(path.toStdString(), std::ios::binary) << bytes;
        return path;
    }

    // Sample names of 60 characters that differ only at their end.
    static std::wstring LongSampleName(int number)
    {
        return L"Wound swab, left forearm, surgical ward 3, patient 2024-" + std::to_wstring(1000 + number);
    }

    // An in-memory run of a full plate of long sample names.
    PTRun AddRun(const std::wstring& name, int date)
    {
        auto run = std::make_shared<TRun>(InvalidRowId, name, date, -1, 0u, bench);
        for (int number = 1; number <= 24; ++number) {
            const std::wstring sample_name = LongSampleName(number);
            auto sample = std::make_shared<TSample>(InvalidRowId, sample_name, number, 0u, 1.0, run.get());
            run->samples.push_back(sample);
        }
        run->samples_loaded = true;
        TXDatabase::Instance()->runs.push_back(run);
        runs.push_back(run);
        return run;
    }

    void AddTemplate(const std::wstring& name, int type)
    {
        std::bitset<ReportOptionCount> all;
        all.set();
        auto report = std::make_shared<TReport>(InvalidRowId, name, type, all.to_ulong());
        report->SaveToDb();
        TXDatabase::Instance()->reports.push_back(report);
    }

    // ---- the windows ---------------------------------------------------------------

    void InstrumentBrowser()
    {
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            Look(form, QStringLiteral("instrument browser"));
            return int(mrOk);
        });
        ShowInstrumentBrowser(nullptr);
    }

    // Every line edit of `window` that shows a text shows it from its start
    // and carries the whole text in its hint.
    void CheckLineEditsShowStart(QWidget* window, const QString& what)
    {
        for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
            // The text fields inside date pickers and combo boxes are theirs.
            if (!edit->isVisibleTo(window) || edit->text().isEmpty() ||
                qobject_cast<QAbstractSpinBox*>(edit->parentWidget()) || qobject_cast<QComboBox*>(edit->parentWidget()))
                continue;
            if (edit->cursorPosition() != 0)
                problems << QStringLiteral("%1: %2 shows \"%3\" from position %4, not its start")
                                .arg(what, edit->objectName(), edit->text())
                                .arg(edit->cursorPosition());
            // The hint as a tooltip shows it: rich text only where Qt takes
            // it for rich text.
            QString shown = edit->toolTip();
            if (Qt::mightBeRichText(shown)) {
                QTextDocument tip;
                tip.setHtml(shown);
                shown = tip.toPlainText();
            }
            if (shown != edit->text())
                problems << QStringLiteral("%1: %2's hint \"%3\" is not its text \"%4\"")
                                .arg(what, edit->objectName(), shown, edit->text());
        }
    }

    void InstrumentEditor()
    {
        // A stored instrument with quality control (the date picker shows)
        // and a long name.
        const PTInstrument named = AddInstrument(
            L"Quality-monitored cycler of the night shift, room 2.14, bench 4 by the window", QcStdInstrument);
        QVERIFY(named->name.size() >= 55);
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            auto* editor = qobject_cast<TfrmInstrumentEditor*>(form);
            Look(form, QStringLiteral("instrument editor"));
            CheckLineEditsShowStart(form, QStringLiteral("instrument editor"));
            editor->lblAnchorAnchorClick(QStringLiteral("show_details"));
            Look(form, QStringLiteral("instrument editor with model information"));
            CheckLineEditsShowStart(form, QStringLiteral("instrument editor with model information"));
            return int(mrCancel);
        });
        ShowInstrumentEditor(nullptr, named);
        // A new instrument: the kit first.
        hook.modal_scripts.push_back([&](QDialog* form) {
            Look(form, QStringLiteral("kit selection"));
            return int(mrOk);
        });
        hook.modal_scripts.push_back([&](QDialog* form) {
            auto* editor = qobject_cast<TfrmInstrumentEditor*>(form);
            editor->lblAnchorAnchorClick(QStringLiteral("show_details"));
            Look(form, QStringLiteral("new instrument editor"));
            CheckLineEditsShowStart(form, QStringLiteral("new instrument editor"));
            return int(mrCancel);
        });
        ShowInstrumentEditor(nullptr, nullptr);
    }

    void CalibrationWizard()
    {
        const TStdInstrument& zkt = *bench->std_instrument;
        // Sample 1 crosses early: the last page lists deviations.
        const auto early_first = [](int s, std::size_t) { return s == 1 ? 21 : 25; };
        const QString good =
            WriteFile(QStringLiteral("calibration plate.csv"), CalibrationExportBytes(zkt, early_first));
        const QString late = WriteFile(QStringLiteral("late plate.csv"),
                                       CalibrationExportBytes(zkt, [](int, std::size_t) { return 34; }));
        TScriptedDialogHook hook;
        hook.task_answers = {mrYes, mrYes};
        hook.modal_scripts.push_back([&](QDialog* form) {
            auto* wizard = qobject_cast<TfrmCalibrationWizard*>(form);
            Look(form, QStringLiteral("calibration instrument page"));
            wizard->wizard->Next();
            Look(form, QStringLiteral("calibration data file page"));
            wizard->edDataFile->SetFileName(good);
            wizard->wizard->Next();
            // Calibration samples named as long as a lab names them, apart
            // only at their end.
            if (wizard->CalibrationRun())
                for (const PTSample& sample : wizard->CalibrationRun()->samples)
                    sample->name = L"Calibration plate of the service visit, lot 2024-117, standard " +
                                   std::to_wstring(sample->plate_sample_no);
            Look(form, QStringLiteral("calibration last page"));
            wizard->lblShowRunAnchorClick(QStringLiteral("Show"));
            wizard->lblShowRunAnchorClick(QStringLiteral("Thresholds"));
            wizard->btPrev->click();
            wizard->edDataFile->SetFileName(late);
            wizard->wizard->Next();
            Look(form, QStringLiteral("calibration error page"));
            wizard->wizard->Cancel();
            return int(mrCancel);
        });
        hook.modal_scripts.push_back([&](QDialog* form) {
            auto* viewer = qobject_cast<TfrmRunViewer*>(form);
            Look(form, QStringLiteral("calibration run view"));
            viewer->gridDblClickCell(1);
            return int(mrOk);
        });
        hook.modal_scripts.push_back([&](QDialog* form) {
            Look(form, QStringLiteral("calibration sample view"));
            return int(mrOk);
        });
        hook.modal_scripts.push_back([&](QDialog* form) {
            Look(form, QStringLiteral("calibration table"));
            return int(mrOk);
        });
        RunCalibrationWizard(nullptr, -1);
    }

    void StoredCalibrationTable()
    {
        // A calibrated instrument with a long name: the heading is shown
        // whole, on more lines where the window has no room for one.
        const PTInstrument named = AddInstrument(
            L"Bench cycler of the microbiology laboratory, room 2.14, by the north window", ZktStdInstrument);
        QVERIFY(named->name.size() >= 55);
        Calibrate(*named);
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            auto* table = qobject_cast<TfrmInstrumentTable*>(form);
            Look(form, QStringLiteral("stored calibration table"));
            const QString heading = QStringLiteral("Calibration thresholds for: ZKT4100 v1.4 (%1)")
                                        .arg(QString::fromStdWString(named->name));
            if (table->lblFormTitle->text() != heading)
                problems << QStringLiteral("stored calibration table: heading \"%1\"").arg(table->lblFormTitle->text());
            return int(mrOk);
        });
        ShowInstrumentThresholdsForListItem(nullptr, *named);
    }

    void QcWizard()
    {
        const QString good = WriteFile(QStringLiteral("qc plate.txt"),
                                       MxExportFile(MxQcPlateBlocks([](int w) { return QcCurve(w == 3 ? 35 : 30); })));
        const QString bad = WriteFile(QStringLiteral("not a plate.txt"), "nothing here\r\n");
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            auto* wizard = qobject_cast<TfrmIQWizard*>(form);
            Look(form, QStringLiteral("QC instrument page"));
            wizard->wizard->Next();
            Look(form, QStringLiteral("QC data file page"));
            wizard->edDataFile->SetFileName(good);
            wizard->wizard->Next();
            Look(form, QStringLiteral("QC last page"));
            wizard->btPrev->click();
            wizard->edDataFile->SetFileName(bad);
            wizard->wizard->Next();
            Look(form, QStringLiteral("QC error page"));
            return int(mrCancel);
        });
        StartInstrumentQualityWizard(nullptr, -1);
    }

    void QcView()
    {
        // Quality-control instruments with long names: one with a history
        // whose files lie deep in a lab's folders (some runs with import
        // warnings), one without runs.
        const PTInstrument named = AddInstrument(
            L"Quality-monitored cycler of the night shift, room 2.14, bench 4 by the window", QcStdInstrument);
        const int named_index = static_cast<int>(TXDatabase::Instance()->instruments.size()) - 1;
        for (int i = 0; i < 12; ++i) {
            const double value = i % 4 == 3 ? 175.0 : 100.0 + i % 3;
            auto run = std::make_shared<TInstrumentQualityRun>(
                -1, named->id, FirstDay + Day * i,
                L"/home/lab.technician/Documents/Quality control/2024/Mx3005P night shift/plate " +
                    std::to_wstring(i + 1) + L" of the service week.txt",
                i % 4 == 3 ? L"Replicate A6 did not amplify\nReplicate D12 crossed late" : L"", i == 0 ? 1 : 0);
            QVERIFY(run->qc_filename.size() >= 55);
            run->values = {value, value - 2.0, value + 1.0, value};
            run->data_loaded = true;
            named->quality.AddRun(run, i == 0);
        }
        AddInstrument(L"Spare quality-monitored cycler in the store room, serviced in May", QcStdInstrument);
        const int empty_index = static_cast<int>(TXDatabase::Instance()->instruments.size()) - 1;

        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            auto* view = qobject_cast<TfrmIQView*>(form);
            Look(form, QStringLiteral("QC view"));
            // A cut file or warnings cell shows the start of its text.
            if (view->grid->textElideMode() != Qt::ElideRight || view->grid->wordWrap())
                problems << QStringLiteral("QC view: cut cells do not show their start");
            view->btSetReferenceClick();
            return int(mrOk);
        });
        hook.modal_scripts.push_back([&](QDialog* form) {
            Look(form, QStringLiteral("QC reference date"));
            return int(mrCancel);
        });
        ShowInstrumentQualityView(nullptr, named_index);
        hook.modal_scripts.push_back([&](QDialog* form) {
            Look(form, QStringLiteral("QC view without runs"));
            return int(mrOk);
        });
        ShowInstrumentQualityView(nullptr, empty_index);
    }

    void ReportBrowser()
    {
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            Look(form, QStringLiteral("report browser"));
            return int(mrOk);
        });
        ShowReportBrowser(nullptr);
    }

    void ReportEditor()
    {
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            Look(form, QStringLiteral("report template editor"));
            return int(mrCancel);
        });
        PTReport report = TXDatabase::Instance()->reports.front();
        ShowReportTemplateEditor(nullptr, report);
    }

    void ReportProperties()
    {
        QDialog window;
        window.setObjectName(QStringLiteral("propertiesWindow"));
        auto* frame = new TtfrmReportProperties(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(frame);
        PTReport report = TXDatabase::Instance()->reports.front();
        frame->BindReportOptions(report, nullptr);
        window.show();
        Look(&window, QStringLiteral("report properties"));
    }

    void ReportWizard()
    {
        TScriptedDialogHook hook;
        hook.modal_scripts.push_back([&](QDialog* form) {
            auto* wizard = qobject_cast<TfrmReportWizard*>(form);
            // Both runs open: their long sample names show.
            for (int i = 0; i < wizard->srcSamples->topLevelItemCount(); ++i)
                wizard->srcSamples->topLevelItem(i)->setExpanded(true);
            Look(form, QStringLiteral("report samples page"));
            // The page shows whole without scrolling, its trees with their
            // bottoms, and the white trees on the white page show their
            // frames, at any scale of the screen: also in the height the
            // room leaves the window beside a title bar of 40 pixels.
            const QRect room = RoomForWindow(form->screen());
            const int titled = room.height() - qRound(40 / form->devicePixelRatioF());
            if (form->height() > titled) {
                form->resize(form->width(), titled);
                for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            }
            auto* area = form->findChild<QAbstractScrollArea*>(QStringLiteral("pgSamplesScroll"));
            if (area == nullptr || area->horizontalScrollBar()->isVisible() || area->verticalScrollBar()->isVisible())
                problems << QStringLiteral("report samples page: the page scrolls");
            for (const QString& problem : FindOutOfView(form, {wizard->srcSamples, wizard->dstSamples,
                                                               wizard->btAddSelected, wizard->btRemSelected}))
                problems << QStringLiteral("report samples page: ") + problem;
            for (const QString& problem : FindMissingFrames(form, {wizard->srcSamples, wizard->dstSamples}))
                problems << QStringLiteral("report samples page: ") + problem;
            QTreeWidgetItem* run = wizard->srcSamples->topLevelItem(0);
            wizard->srcSamples->setCurrentItem(run);
            run->setSelected(true);
            wizard->btAddSelected->click();
            for (int i = 0; i < wizard->dstSamples->topLevelItemCount(); ++i)
                wizard->dstSamples->topLevelItem(i)->setExpanded(true);
            Look(form, QStringLiteral("report samples page with a run selected"));
            wizard->wizard->Next();
            Look(form, QStringLiteral("report template page"));
            for (const QString& problem : FindMissingFrames(form, {wizard->listFrame->listbox}))
                problems << QStringLiteral("report template page: ") + problem;
            wizard->wizard->Next();
            Look(form, QStringLiteral("report parameters page"));
            return int(mrCancel);
        });
        StartReportWizard(nullptr);
    }

private slots:
    void initTestCase() { default_font = QApplication::font(); }

    void init()
    {
        settings = std::make_unique<TTestSettings>();
        QCOMPARE(OpenTestDatabase(*settings), DatabaseReady);
        TXConfiguration::Instance()->SetStoredValue(L"EnableQC", L"1");
        TXDatabase::Instance()->Execute("DELETE FROM REPORT");
        TXDatabase::Instance()->reports.clear();
        const TStdInstrument& zkt = *TXDatabase::Instance()->GetStdInstrumentByRowid(ZktStdInstrument);
        UseSixteenthLevels(zkt);
        // The first two pathogen targets get names of some sixty characters
        // (the internal controls keep theirs: their names tell their kind).
        const std::wstring target_names[2] = {L"Staphylococcus aureus, methicillin-resistant (mecA/mecC gene)",
                                              L"Streptococcus dysgalactiae subsp. dysgalactiae and equisimilis"};
        int renamed = 0;
        for (const PTStdInstrumentTarget& mapping : zkt.targets)
            if (renamed < 2 && mapping->std_target->iac_kind == 0) mapping->std_target->SetName(target_names[renamed++]);

        bench = AddInstrument(L"Bench cycler of the microbiology laboratory, room 2.14, north wing",
                              ZktStdInstrument);
        Calibrate(*bench);
        monitor = AddInstrument(L"Quality-monitored cycler of the night shift, diagnostics room 3.07", QcStdInstrument);
        Calibrate(*monitor);
        spare = AddInstrument(L"Spare cycler in the store room of the south wing, serviced in March", QcStdInstrument);
        plain = AddInstrument(L"Teaching lab cycler without calibration, practical course room 1.02", PlainStdInstrument);
        // Seventy quality-control runs a day apart since the reference
        // date (more dates than the date axis has room for side by side);
        // every fifth drifts and carries import warnings.
        for (int i = 0; i < 70; ++i) {
            const double value = i % 5 == 4 ? 175.0 : 100.0 + i % 3;
            auto run = std::make_shared<TInstrumentQualityRun>(
                -1, monitor->id, FirstDay + Day * i,
                L"/home/lab.technician/Documents/Instrument exports/2024/Quality control/"
                L"quality control plate " + std::to_wstring(i) + L".txt",
                i % 5 == 4 ? L"Replicate A6 did not amplify\nReplicate D12 crossed late" : L"", i == 0 ? 1 : 0);
            run->values = {value, value - 2.0, value + 1.0, value};
            run->data_loaded = true;
            monitor->quality.AddRun(run, i == 0);
        }

        AddTemplate(L"Full report with every option for the infection control team", rtHtml);
        AddTemplate(L"Short spreadsheet", rtExcel);
        AddRun(L"Routine run of wound swabs, Monday morning, surgical wards 3 and 4", FirstDay);
        AddRun(L"Routine run of wound swabs, Tuesday morning, surgical wards 3 and 4", FirstDay + Day);
    }

    void cleanup()
    {
        QApplication::setFont(default_font);
        runs.clear();
        bench.reset();
        monitor.reset();
        spare.reset();
        plain.reset();
        ReleaseTestDatabase(settings);
        looked.clear();
        problems.clear();
    }

    void windowsFit_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QSize>("screen");
        const struct {
            const char* window;
            QStringList pages;
        } rows[] = {
            {"instrument browser", {"instrument browser"}},
            {"instrument editor",
             {"instrument editor", "instrument editor with model information", "kit selection",
              "new instrument editor"}},
            {"calibration wizard",
             {"calibration instrument page", "calibration data file page", "calibration last page",
              "calibration run view", "calibration sample view", "calibration table", "calibration error page"}},
            {"calibration table", {"stored calibration table"}},
            {"QC wizard", {"QC instrument page", "QC data file page", "QC last page", "QC error page"}},
            {"QC view", {"QC view", "QC reference date", "QC view without runs"}},
            {"report browser", {"report browser"}},
            {"report template editor", {"report template editor"}},
            {"report properties", {"report properties"}},
            {"report wizard",
             {"report samples page", "report samples page with a run selected", "report template page",
              "report parameters page"}},
        };
        // A scaled screen draws everything larger already: the default font.
        const QList<double> scales = ScreenScale == 1.0 ? QList<double>{1.0, 1.25} : QList<double>{1.0};
        const QString screen =
            ScreenScale == 1.0 ? QString() : QStringLiteral(", screen scaled %1").arg(ScreenScale);
        // ctest runs the table in parts (InTestPart).
        int index = 0;
        for (const QSize& size : {QSize(1366, 768), QSize(1280, 800)})
            for (const auto& row : rows)
                for (const double scale : scales)
                    if (InTestPart(index++))
                        QTest::newRow(qPrintable(QStringLiteral("%1 at %2% on %3x%4")
                                                 .arg(QLatin1String(row.window))
                                                 .arg(scale * 100)
                                                 .arg(size.width())
                                                 .arg(size.height()) +
                                             screen))
                            << QString::fromLatin1(row.window) << scale << row.pages << size;
    }

    void windowsFit()
    {
        QFETCH(QString, window);
        QFETCH(double, scale);
        QFETCH(QStringList, pages);
        QFETCH(QSize, screen);
        screen_size = screen;
        QFont font = default_font;
        font.setPointSizeF(default_font.pointSizeF() * scale);
        QApplication::setFont(font);
        size_tag = (scale > 1.0 ? QStringLiteral("large") : QStringLiteral("default")) +
                   (ScreenScale == 1.0 ? QString() : QStringLiteral("_scaled")) +
                   QStringLiteral("_%1x%2").arg(screen.width()).arg(screen.height());

        const std::map<QString, void (WindowFitInstrumentsReportsTest::*)()> open = {
            {QStringLiteral("instrument browser"), &WindowFitInstrumentsReportsTest::InstrumentBrowser},
            {QStringLiteral("instrument editor"), &WindowFitInstrumentsReportsTest::InstrumentEditor},
            {QStringLiteral("calibration wizard"), &WindowFitInstrumentsReportsTest::CalibrationWizard},
            {QStringLiteral("calibration table"), &WindowFitInstrumentsReportsTest::StoredCalibrationTable},
            {QStringLiteral("QC wizard"), &WindowFitInstrumentsReportsTest::QcWizard},
            {QStringLiteral("QC view"), &WindowFitInstrumentsReportsTest::QcView},
            {QStringLiteral("report browser"), &WindowFitInstrumentsReportsTest::ReportBrowser},
            {QStringLiteral("report template editor"), &WindowFitInstrumentsReportsTest::ReportEditor},
            {QStringLiteral("report properties"), &WindowFitInstrumentsReportsTest::ReportProperties},
            {QStringLiteral("report wizard"), &WindowFitInstrumentsReportsTest::ReportWizard},
        };
        (this->*open.at(window))();
        // Every page was reached and looked at.
        QCOMPARE(looked, pages);
        if (!problems.isEmpty()) QFAIL(qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

// A laptop's screen and a smaller one beside it; built a second time with
// them scaled 1.25 (as a desktop whose font DPI is 120 scales them).
SORBEL_SCREENS_TEST_MAIN(WindowFitInstrumentsReportsTest, QSize(1366, 768), QSize(1280, 800))
#include "window_fit_instruments_reports_test.moc"
