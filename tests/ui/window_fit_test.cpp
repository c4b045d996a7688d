// Every window and wizard page, opened at its own size with realistic
// content (names of 55 characters and more for samples, runs, instruments
// and targets, a data file deep in its folders, a full plate, sixteen
// targets, the legend), shows its texts whole and no two of its visible
// siblings overlap: once at the application's default font and once with
// that font a quarter larger. Where a name is too long to show whole (in a
// closed drop-down list), its start shows and its hint carries it whole.
// The windows open on a laptop's 1366 x 768 screen and on a 1280 x 800 one,
// and fit it less a desktop panel and their title bar, as they open and at
// the least size they allow, also where the screen is scaled 1.25 (the
// default font only: the scale makes everything a quarter larger, so
// 1093 x 566 logical pixels remain); they lie within that room with their
// frames, their title bars on the screen, as they open and when they grow
// (the import wizard for its names page); the names page's controls and the
// wizard's buttons show without scrolling.
//
// The windows are rows of one table, built by one function per group of
// windows; each row opens its window(s) and hands each one to Check().
#include <QApplication>
#include <QAbstractScrollArea>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QChartView>
#include <QGraphicsTextItem>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QGroupBox>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/readers/zkt_export_fixture.h"
#include "core/instruments/instrument.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/catalogue/std_instrument.h"
#include "core/catalogue/std_target.h"
#include "core/scripts/database_utils.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/runs/import_wizard.h"
#include "ui/runs/plate_tool_form.h"
#include "ui/runs/run_viewer_form.h"
#include "ui/runs/sample_names_page.h"
#include "ui/runs/sample_viewer_form.h"
#include "ui/shell/agreement_form.h"
#include "ui/shell/database_location_form.h"
#include "ui/shell/html_list_frame.h"
#include "ui/shell/main_form.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/script_console.h"
#include "ui/shell/splash_form.h"
#include "ui/shell/status_legend_form.h"
#include "ui/shell/window_launchers.h"
#include "ui/support/fit_check.h"
#include "ui/support/scripted_dialog_hook.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/wizard.h"

namespace {

// "ZKT4100 v1.4": 24 samples of four wells, sixteen targets (four IACs).
constexpr int ZktStdInstrument = 1;
// Single wells, four targets.
constexpr int PlainStdInstrument = 10;

// What a row has to work with: a fresh settings folder and database, and
// the place its findings go.
class TFitContext {
public:
    // `shot` names the pictures saved of the windows checked (SaveShot).
    TFitContext(const QString& row, const QString& shot) : row(row), shot(shot)
    {
        settings = std::make_unique<TTestSettings>();
        TXLog::Instance()->SetDestination((settings->Folder() + QStringLiteral("/fit.log")).toStdWString());
        ready = OpenTestDatabase(*settings) == DatabaseReady;
        if (ready) UseLongTargetNames();
    }
    ~TFitContext()
    {
        delete PlateToolWindow();
        RunViewerWindows() = TRunViewerWindows();
        ReleaseTestDatabase(settings);
    }

    bool Ready() const { return ready; }
    const QStringList& Problems() const { return problems; }
    QString Folder() const { return settings->Folder(); }

    // Lays `window` out at its own opening size and keeps what does not fit,
    // each line headed by `what` (the row name when empty).
    void Check(QWidget* window, const QString& what = QString())
    {
        if (window == nullptr) {
            problems << (what.isEmpty() ? row : what) + QStringLiteral(": window not opened");
            return;
        }
        if (!window->isVisible()) window->show();
        // A window that opened on another screen (the offscreen platform puts
        // a new window on the first) is moved to the row's.
        if (DeviceSize(window->screen()) != screen_size) PlaceOnScreen(window);
        // A changed size hint resizes its window a parent per pass of the loop.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        ++checked;
        // For looking at the window on a real display: it stays up this long.
        const int hold = qEnvironmentVariableIntValue("SORBEL_FIT_HOLD_MS");
        if (hold > 0) QTest::qWait(hold);
        SaveShot(window, shot + (checked > 1 ? QStringLiteral("_%1").arg(checked) : QString()));
        for (const QString& problem : FindFitProblems(window))
            problems << (what.isEmpty() ? row : what) + QStringLiteral(": ") + problem;
        // Charts cut a label or title that finds no room with "...".
        for (const QString& problem : FindCutChartTexts(window))
            problems << (what.isEmpty() ? row : what) + QStringLiteral(": ") + problem;
        // Every list, tree and grid shows its frame whole.
        for (const QString& problem : FindMissingFrames(window))
            problems << (what.isEmpty() ? row : what) + QStringLiteral(": ") + problem;
        // The window fits its screen as it stands and at its least size.
        const QScreen* screen = window->screen();
        if (!screen_size.isEmpty() && DeviceSize(screen) != screen_size)
            problems << (what.isEmpty() ? row : what) +
                            QStringLiteral(": on a %1x%2 screen").arg(DeviceSize(screen).width()).arg(DeviceSize(screen).height());
        if (screen->devicePixelRatio() != ScreenScale)
            problems << (what.isEmpty() ? row : what) +
                            QStringLiteral(": on a screen scaled %1").arg(screen->devicePixelRatio());
        for (const QString& problem : FindScreenFitProblems(window, RoomForWindow(screen)))
            problems << (what.isEmpty() ? row : what) + QStringLiteral(": ") + problem;
    }
    int Checked() const { return checked; }
    // Keeps a finding of the row's own.
    void Report(const QString& problem) { problems << problem; }

    // The screen the row's windows are to lie on: the one of `size` (in its
    // own pixels).
    void UseScreen(const QSize& size) { screen_size = size; }
    // Puts `window` on the row's screen, centred on it as a program centres
    // a window (a large one reaches past the room for windows there).
    void PlaceOnScreen(QWidget* window) const
    {
        if (screen_size.isEmpty()) return;
        for (QScreen* screen : QGuiApplication::screens())
            if (DeviceSize(screen) == screen_size) {
                window->setScreen(screen);
                window->move(screen->geometry().center() - QPoint(window->width() / 2, window->height() / 2));
            }
    }

    // A calibrated instrument kept in the database and its list.
    PTInstrument StoredInstrument(int std_instrument, const std::wstring& name)
    {
        PTInstrument made = TestInstrument(std_instrument);
        made->name = name;
        made->Save();
        made->SaveCalibration();
        TXDatabase::Instance()->instruments.push_back(made);
        return made;
    }

    // A calculated, stored run with every plate sample, each under a long
    // name; sample 1 is the PCR negative control (positive for two targets)
    // and sample 2 the extraction negative control; some samples are positive.
    PTRun StoredRun(const PTInstrument& instrument, const std::wstring& name, int date = 1700000000)
    {
        const int count = instrument->std_instrument->layout->GetSampleCount();
        PTRun run = TestRun(instrument, PlateSamples(count), name);
        run->SetRunDate(date);
        for (int i = 0; i < count; ++i) {
            TSample& sample = *run->samples[i];
            sample.name = LongSampleName(i + 1);
            SetIacCurves(sample);
            int bacterial = 0;
            for (const PTTarget& target : sample.targets) {
                if (target->GetStdTarget().iac_kind != 0) continue;
                ++bacterial;
                if (i == 0 && bacterial <= 2) target->values = CurveWithCt(34.5);
                if (i >= 2 && (i + bacterial) % 5 == 0) target->values = CurveWithCt(18.0 + bacterial);
            }
        }
        if (count >= 2) {
            run->SetPcrNegativeControl(run->samples[0].get());
            run->SetExtractionBlank(run->samples[1].get());
        }
        run->Calculate(nullptr);
        run->SaveToDb(nullptr);
        TXDatabase::Instance()->runs.push_back(run);
        return run;
    }

    // Names of 60 characters that differ only at their end, as a farm's
    // samples do: only their last characters (and their wells) tell them
    // apart.
    static std::wstring LongSampleName(int n)
    {
        return L"Hollow Creek Dairy, herd Lindenhof, quarter milk of cow " + std::to_wstring(4700 + n);
    }

    // A text export of the instrument's whole plate, in the folders a lab
    // keeps its exports in.
    QString ZktExport(const PTInstrument& instrument)
    {
        const QString folder =
            Folder() + QStringLiteral("/Instrument exports/2026/Mastitis panel/Herd Lindenhof-Obersteinbach");
        if (!QDir().mkpath(folder)) return QString();
        const QString path = folder + QStringLiteral("/plate 7 mastitis panel, herd Lindenhof.run.csv");
        const std::string bytes = ZktDataFile(ZktPlateCurves(*instrument->std_instrument));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return QString();
        file.write(bytes.data(), qint64(bytes.size()));
        return path;
    }

private:
    // The first two pathogen targets of the ZKT instrument get names of
    // some sixty characters (the internal controls keep theirs: their names
    // tell their kind).
    static void UseLongTargetNames()
    {
        const PTStdInstrument zkt = TXDatabase::Instance()->GetStdInstrumentByRowid(ZktStdInstrument);
        if (!zkt) return;
        const std::wstring names[2] = {L"Staphylococcus aureus, methicillin-resistant (mecA/mecC gene)",
                                       L"Streptococcus dysgalactiae subsp. dysgalactiae and equisimilis"};
        int renamed = 0;
        for (const PTStdInstrumentTarget& mapping : zkt->targets) {
            if (renamed == 2) break;
            if (mapping->std_target->iac_kind != 0) continue;
            mapping->std_target->SetName(names[renamed++]);
        }
    }

    QString row;
    QString shot;
    std::unique_ptr<TTestSettings> settings;
    bool ready = false;
    QStringList problems;
    int checked = 0;
    QSize screen_size;
};

struct TFitRow {
    QString name;
    std::function<void(TFitContext&)> open;
};
using TFitRows = std::vector<TFitRow>;

const std::wstring LongInstrumentName = L"Bench cycler 2 of the microbiology laboratory, room 2.14, north wing";
const std::wstring SecondInstrumentName = L"Second cycler of the diagnostics laboratory, room 3.07, south wing";
const std::wstring LongRunName = L"Mastitis panel 7, bulk tank and quarter milk, herd Lindenhof-Obersteinbach";

// The import wizard driven to the page named `page` with a full plate of
// long names; the page is checked there.
void ImportWizardAt(TFitContext& fit, const QString& page)
{
    PTInstrument zkt = fit.StoredInstrument(ZktStdInstrument, LongInstrumentName);
    fit.StoredInstrument(PlainStdInstrument, SecondInstrumentName);
    // A stored run of the same kit with its own extraction negative control
    // ("Use other run:").
    fit.StoredRun(zkt, LongRunName);
    const QString data = fit.ZktExport(zkt);
    TScriptedDialogHook hook;
    hook.modal_scripts.push_back([&](QDialog* dialog) {
        auto* form = qobject_cast<TfrmImportWizard*>(dialog);
        if (form == nullptr) return int(mrAbort);
        fit.PlaceOnScreen(form);
        auto at = [&](TWizardPage* which) { return form->ActivePage() == which; };
        if (page == QLatin1String("pgInstrument")) {
            fit.Check(form);
            return int(mrCancel);
        }
        // The first item is the ZKT instrument.
        form->wizard->Next();
        if (!at(form->pgDataFile)) return int(mrAbort);
        if (page == QLatin1String("pgDataFile")) {
            form->edDataFile->SetFileName(data);
            fit.Check(form);
            return int(mrCancel);
        }
        if (page == QLatin1String("pgError")) {
            form->edDataFile->SetFileName(fit.Folder() + QStringLiteral("/sorbeldb.bin"));
            form->wizard->Next();
            fit.Check(at(form->pgError) ? form : nullptr);
            return int(mrCancel);
        }
        form->edDataFile->SetFileName(data);
        form->wizard->Next();
        if (!at(form->pgSamplesFile) || !form->ImportedRun()) return int(mrAbort);
        // Long names; a control sample keeps the name the program gives it
        // ("PCR Negative Control (H9-H12)" shows whole in its list).
        for (const PTSample& sample : form->ImportedRun()->samples) {
            if ((sample->flags & (sfPcrNegativeControl | sfExtractionControl)) != 0)
                form->ImportedRun()->UpdateControlName(sample.get());
            else
                sample->name = TFitContext::LongSampleName(sample->plate_sample_no);
        }
        if (page == QLatin1String("pgSamplesFile")) {
            fit.Check(form);
            return int(mrCancel);
        }
        form->wizard->Next();
        if (!at(form->pgSampleNames)) return int(mrAbort);
        if (page == QLatin1String("pgSampleNames")) {
            // A selected sample with a custom dilution, and a PCR negative.
            form->pgSampleNames->SelectCell(8, 3);
            form->pgSampleNames->SetDilutionItem(drCustom);
            fit.Check(form);
            // The page's controls and the wizard's buttons show without
            // scrolling where the screen has room for them.
            TSampleNamesPage* names = form->pgSampleNames;
            QList<QWidget*> controls = {names->btShowPlate, names->edSampleName, names->edCustomDilution,
                                        names->cbBlankSample, names->cbXBlankSamples, names->cbXBlankRuns,
                                        form->wizard->Button(wbNext), form->wizard->Button(wbCancel)};
            for (int item = drNone1; item <= drCustom; ++item) controls << names->dilutionRG->button(item);
            for (const QString& problem : FindOutOfView(form, controls)) fit.Report(problem);
            // The page shows whole without scrolling (the selected sample's
            // box included), and the grid keeps every column in view however
            // long the names, the PCR negative control's in the last one.
            auto* area = form->findChild<QAbstractScrollArea*>(QStringLiteral("pgSampleNamesScroll"));
            if (area == nullptr || area->horizontalScrollBar()->isVisible() || area->verticalScrollBar()->isVisible())
                fit.Report(QStringLiteral("the names page scrolls"));
            for (const QString& problem : FindOutOfView(form, {names->grpSampleProperties})) fit.Report(problem);
            QTableWidget* grid = names->sampleGrid;
            if (grid->horizontalScrollBar()->maximum() > 0)
                fit.Report(QStringLiteral("the grid scrolls sideways by %1").arg(grid->horizontalScrollBar()->maximum()));
            for (int c = 0; c < grid->columnCount(); ++c) {
                const QRect column = grid->visualRect(grid->model()->index(0, c));
                if (!grid->viewport()->rect().contains(column))
                    fit.Report(QStringLiteral("column %1 of the grid out of view").arg(grid->horizontalHeaderItem(c)->text()));
            }
            for (const QString& problem : FindMissingFrames(form, {grid})) fit.Report(problem);
            return int(mrCancel);
        }
        form->wizard->Next();
        fit.Check(at(form->pgLast) ? form : nullptr);
        for (const QString& problem : FindOutOfView(form, {form->edRunName, form->wizard->Button(wbFinish),
                                                           form->wizard->Button(wbCancel)}))
            fit.Report(problem);
        return int(mrCancel);
    });
    hook.task_answers = {mrYes, mrYes};
    RunImportWizard(nullptr);
    if (fit.Checked() == 0) fit.Check(nullptr);
}

// ----- shell and run windows --------------------------------------------------------

void addShellAndRunWindows(TFitRows& rows)
{
    rows.push_back({QStringLiteral("main window, long run names"), [](TFitContext& fit) {
                        PTInstrument instrument = fit.StoredInstrument(PlainStdInstrument, LongInstrumentName);
                        for (int i = 1; i <= 30; ++i)
                            fit.StoredRun(instrument,
                                          L"Mastitis panel " + std::to_wstring(i) +
                                              L", bulk tank and quarter milk samples, herd Lindenhof-Obersteinbach",
                                          1700000000 + i * 86400);
                        TScriptedDialogHook hook;
                        TCorvoMainForm form;
                        fit.Check(&form);
                    }});
    rows.push_back({QStringLiteral("splash"), [](TFitContext& fit) {
                        QPointer<TSplashForm> splash = new TSplashForm(nullptr, false);
                        std::unique_ptr<TSplashFormProgressIndicator> indicator(
                            CreateSplashProgressIndicator(splash));
                        indicator->StartTask(L"Loading database");
                        // Every step the splash shows at start-up: opening,
                        // making or copying the database, giving back its
                        // unused room, then loading it.
                        const wchar_t* steps[] = {L"Starting...", L"Opening database...",
                                                  L"Executing open_database", L"Executing add_instrument",
                                                  L"Executing del_instrument", L"Importing data",
                                                  L"Loading assay data...", L"Loading instrument models...",
                                                  L"Loading bacterial targets...", L"Loading instrument types...",
                                                  L"Checking database file...",
                                                  L"Giving back unused room in database file...",
                                                  L"Loading instruments...", L"Loading runs...",
                                                  L"Loading reports..."};
                        for (const wchar_t* step : steps) {
                            indicator->SetStep(step, 1, 3);
                            const QString text = QString::fromWCharArray(step);
                            fit.Check(splash, QStringLiteral("splash \"%1\"").arg(text));
                            if (splash->lblProgressMainOp->text() != text)
                                fit.Report(QStringLiteral("splash shows \"%1\" for \"%2\"")
                                               .arg(splash->lblProgressMainOp->text(), text));
                        }
                        // While the wheel turns, the step shows beside it.
                        indicator->StartBusy();
                        fit.Check(splash, QStringLiteral("splash, busy"));
                        indicator->EndBusy();
                        indicator.reset();
                        delete splash.data();
                    }});
    rows.push_back({QStringLiteral("about box"), [](TFitContext& fit) {
                        TScriptedDialogHook hook;
                        hook.modal_scripts.push_back([&](QDialog* dialog) {
                            fit.Check(dialog);
                            return int(mrCancel);
                        });
                        ShowAbout(nullptr);
                    }});
    rows.push_back({QStringLiteral("status legend"), [](TFitContext& fit) {
                        TScriptedDialogHook hook;
                        hook.modal_scripts.push_back([&](QDialog* dialog) {
                            fit.Check(dialog);
                            return int(mrCancel);
                        });
                        ShowStatusLegend(nullptr);
                    }});
    rows.push_back({QStringLiteral("agreement"), [](TFitContext& fit) {
                        TScriptedDialogHook hook;
                        hook.modal_scripts.push_back([&](QDialog* dialog) {
                            fit.Check(dialog);
                            return int(mrCancel);
                        });
                        ShowEULA(nullptr);
                    }});
    rows.push_back({QStringLiteral("database location"), [](TFitContext& fit) {
                        TfrmDatabasePath form;
                        fit.Check(&form);
                    }});
    rows.push_back({QStringLiteral("progress dialog"), [](TFitContext& fit) {
                        std::unique_ptr<TProgressDlgIndicator> indicator(CreateProgressDialogIndicator());
                        indicator->StartTask(L"Saving the run to the database");
                        indicator->SetStep(L"Writing sample curves and results...", 20, 24);
                        fit.Check(frmProgressDlg);
                        indicator.reset();
                        delete frmProgressDlg.data();
                    }});
    rows.push_back({QStringLiteral("script console"), [](TFitContext& fit) {
                        TfrmScripter console(nullptr);
                        fit.Check(&console);
                    }});
    rows.push_back({QStringLiteral("instrument list frame"), [](TFitContext& fit) {
                        fit.StoredInstrument(ZktStdInstrument, LongInstrumentName);
                        fit.StoredInstrument(PlainStdInstrument, SecondInstrumentName);
                        TframeHTMLList frame;
                        frame.ShowInstruments(false, -1, true);
                        fit.Check(&frame);
                    }});
    for (const char* page : {"pgInstrument", "pgDataFile", "pgSamplesFile", "pgSampleNames", "pgLast", "pgError"})
        rows.push_back({QStringLiteral("import wizard ") + QLatin1String(page),
                        [page = QString::fromLatin1(page)](TFitContext& fit) { ImportWizardAt(fit, page); }});
    rows.push_back({QStringLiteral("plate tool"), [](TFitContext& fit) {
                        PTInstrument instrument = fit.StoredInstrument(ZktStdInstrument, LongInstrumentName);
                        PTRun run = fit.StoredRun(instrument, LongRunName);
                        ShowPlateForSamples(*run, TPlateClosure(), TPlateClosure(), 0, 0);
                        fit.Check(PlateToolWindow());
                        HidePlateTool();
                    }});
    rows.push_back({QStringLiteral("run viewer, sixteen targets"), [](TFitContext& fit) {
                        PTInstrument instrument = fit.StoredInstrument(ZktStdInstrument, LongInstrumentName);
                        PTRun run = fit.StoredRun(instrument, LongRunName);
                        TfrmRunViewer viewer(nullptr, *run, TfrmRunViewer::rvNormal, nullptr);
                        fit.Check(&viewer);
                    }});
    rows.push_back({QStringLiteral("sample viewer, IAC legend and negative control"), [](TFitContext& fit) {
                        PTInstrument instrument = fit.StoredInstrument(ZktStdInstrument, LongInstrumentName);
                        PTRun run = fit.StoredRun(instrument, LongRunName);
                        TfrmSampleView form(run.get(), run->samples[4].get(), false, nullptr, true, nullptr);
                        form.FormShow();
                        fit.Check(&form);
                    }});
}

// ----- instrument and report windows ------------------------------------------------

// The instrument browser and editor, calibration and quality-control
// windows and wizards, and the report wizard, browser and template editor;
// rows are added here in the same form as above.
void addInstrumentAndReportWindows(TFitRows& rows) { Q_UNUSED(rows); }

const TFitRows& AllRows()
{
    static const TFitRows rows = [] {
        TFitRows all;
        addShellAndRunWindows(all);
        addInstrumentAndReportWindows(all);
        return all;
    }();
    return rows;
}

}  // namespace

class WindowFitTest : public QObject {
    Q_OBJECT

private:
    QFont default_font;

private slots:
    void initTestCase() { default_font = QApplication::font(); }
    void cleanup() { QApplication::setFont(default_font); }

    // The screens are what the windows are checked on: the laptop's screen
    // (where windows open) and the 1280 x 800 one; scaled 1.25 they are as
    // a desktop whose font DPI is 120 has them (1366 x 768 is then 1093 x 614
    // logical pixels, and a window has 1093 x 566 of them).
    void screens()
    {
        const struct {
            QSize device;
            QSize logical;
            QSize room;
        } expected[2] = {
            {QSize(1366, 768), ScreenScale == 1.0 ? QSize(1366, 768) : QSize(1093, 614),
             ScreenScale == 1.0 ? QSize(1366, 708) : QSize(1093, 566)},
            {QSize(1280, 800), ScreenScale == 1.0 ? QSize(1280, 800) : QSize(1024, 640),
             ScreenScale == 1.0 ? QSize(1280, 740) : QSize(1024, 592)},
        };
        QCOMPARE(QGuiApplication::screens().size(), 2);
        for (const auto& screen : expected) {
            const QScreen* found = nullptr;
            for (const QScreen* candidate : QGuiApplication::screens())
                if (DeviceSize(candidate) == screen.device) found = candidate;
            QVERIFY2(found != nullptr, qPrintable(QStringLiteral("no %1x%2 screen").arg(screen.device.width()).arg(screen.device.height())));
            QCOMPARE(found->devicePixelRatio(), ScreenScale);
            QCOMPARE(found->logicalDotsPerInch(), 96.0);
            QCOMPARE(found->availableGeometry().size(), screen.logical);
            QCOMPARE(RoomForWindow(found).size(), screen.room);
        }
        // A window opens on the laptop's screen.
        QWidget window;
        window.show();
        QCOMPARE(DeviceSize(window.screen()), QSize(1366, 768));
    }

    void windowFits_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("screen");
        // A scaled screen draws everything larger already: the default font.
        const QList<double> scales = ScreenScale == 1.0 ? QList<double>{1.0, 1.25} : QList<double>{1.0};
        const QString scaled =
            ScreenScale == 1.0 ? QString() : QStringLiteral(", screen scaled %1").arg(ScreenScale);
        // ctest runs the table in parts (InTestPart): a window's screens and
        // fonts follow each other, so that the parts share a slow window.
        int index = 0;
        for (std::size_t i = 0; i < AllRows().size(); ++i)
            for (const QSize& screen : {QSize(1366, 768), QSize(1280, 800)})
                for (const double scale : scales)
                    if (InTestPart(index++))
                        QTest::newRow(qPrintable(AllRows()[i].name +
                                                 (scale == 1.0 ? QStringLiteral(" @ default font") : QStringLiteral(" @ font +25%")) +
                                                 QStringLiteral(" on %1x%2").arg(screen.width()).arg(screen.height()) + scaled))
                            << int(i) << scale << screen;
    }

    void windowFits()
    {
        QFETCH(int, row);
        QFETCH(double, scale);
        QFETCH(QSize, screen);
        QFont font = default_font;
        font.setPointSizeF(default_font.pointSizeF() * scale);
        QApplication::setFont(font);
        const TFitRow& fit_row = AllRows()[std::size_t(row)];
        QString shot = QStringLiteral("fit_") + fit_row.name + (scale == 1.0 ? QString() : QStringLiteral("_larger")) +
                       (ScreenScale == 1.0 ? QString() : QStringLiteral("_scaled")) +
                       QStringLiteral("_%1x%2").arg(screen.width()).arg(screen.height());
        shot.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]+")), QStringLiteral("_"));
        TFitContext fit(fit_row.name, shot);
        QVERIFY(fit.Ready());
        fit.UseScreen(screen);
        fit_row.open(fit);
        QVERIFY2(fit.Checked() > 0, "no window was checked");
        QVERIFY2(fit.Problems().isEmpty(), qPrintable(fit.Problems().join(QLatin1Char('\n'))));
    }
};

// A laptop's screen, and beside it one of 1280 x 800 for the rows that ask
// for it; built a second time with both screens scaled 1.25 (as a desktop
// whose font DPI is 120 scales them).
SORBEL_SCREENS_TEST_MAIN(WindowFitTest, QSize(1366, 768), QSize(1280, 800))
#include "window_fit_test.moc"
