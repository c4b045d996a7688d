#include "ui/shell/main_form.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <string>

#include "core/base/progress.h"
#include "core/archives/archives.h"
#include "core/scripts/database_utils.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/platform/termination.h"
#include "ui/shell/agreement_form.h"
#include "ui/instruments/calibration_wizard.h"
#include "ui/shell/database_location_form.h"
#include "ui/shell/file_dialog.h"
#include "ui/runs/import_wizard.h"
#include "ui/instruments/instrument_browser_form.h"
#include "ui/shell/progress_dialog.h"
#include "ui/instruments/qc_wizard.h"
#include "ui/reports/report_browser_form.h"
#include "ui/reports/report_wizard.h"
#include "ui/shell/run_list_frame.h"
#include "ui/runs/run_viewer_form.h"
#include "ui/runs/sample_viewer_form.h"
#include "ui/shell/script_console.h"
#include "ui/shell/splash_form.h"
#include "ui/shell/status_legend_form.h"
#include "ui/widgets/cancellable_wait.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/dropped_input.h"
#include "ui/widgets/hint_pause.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/last_folder.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/window_room.h"

const QString TCorvoMainForm::UpdatesAddress = QStringLiteral("https://sorbelbench.example/updates");

namespace {

QPointer<TCorvoMainForm> main_window;

// The round button at the top left that opens the application menu.
class TRoundMenuButton : public QToolButton {
public:
    explicit TRoundMenuButton(QWidget* parent) : QToolButton(parent)
    {
        setFixedSize(60, 60);
        setCursor(Qt::PointingHandCursor);
        setPopupMode(QToolButton::InstantPopup);
        setAutoRaise(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = QRectF(rect()).adjusted(2, 2, -2, -2);
        QRadialGradient fill(circle.center() - QPointF(8, 10), circle.width() * 0.75);
        const bool hot = underMouse() || isDown();
        fill.setColorAt(0.0, hot ? QColor(255, 236, 170) : QColor(214, 232, 252));
        fill.setColorAt(0.6, hot ? QColor(250, 190, 80) : QColor(92, 146, 214));
        fill.setColorAt(1.0, hot ? QColor(214, 140, 30) : QColor(30, 78, 150));
        painter.setPen(QPen(QColor(20, 52, 104), 1.5));
        painter.setBrush(fill);
        painter.drawEllipse(circle);
        // Three bars: the menu.
        painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = circle.center();
        for (int i = -1; i <= 1; ++i)
            painter.drawLine(QPointF(c.x() - 11, c.y() + i * 8), QPointF(c.x() + 11, c.y() + i * 8));
    }
};

// Why the database is not open when its file `path` is gone: what
// happened, that nothing was made in its place, and how it comes back.
QString DatabaseGoneText(const std::wstring& path)
{
    return QStringLiteral("The database file \"%1\" no longer exists: it was renamed, moved or deleted while the "
                          "program had it closed. Nothing was made in its place.\nThe actions that need the "
                          "database open it again once it is back there; a start without it makes a new, empty "
                          "database.")
        .arg(ToQString(path));
}

// Closes the database, whatever state an operation that failed left it in.
void ReleaseDatabase()
{
    try {
        TXDatabase::Release();
    } catch (...) {
    }
}

const QString TopPanelStyle = QStringLiteral(
    "QFrame#pnlTop { border-bottom: 1px solid #8db2e3;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e3efff, stop:0.5 #c4ddff, stop:1 #add1ff); }"
    "QToolButton[glow=\"true\"] { border: 1px solid transparent; border-radius: 3px; padding: 1px 3px; }"
    "QToolButton[glow=\"true\"]:hover { border-color: #dbce99;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fffbe6, stop:0.5 #ffe38c, stop:1 #ffd65e); }"
    "QToolButton[glow=\"true\"]:pressed { border-color: #c2a25b; background: #ffbd69; }"
    "QToolButton[glow=\"true\"]:disabled { color: #8d8d8d; }");

}  // namespace

TCorvoMainForm* TCorvoMainForm::Instance() { return main_window.data(); }

TCorvoMainForm::TCorvoMainForm(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("CorvoMainForm"));
    main_window = this;
    images = new TImageLists(this);
    SetApplicationImageLists(images);
    // The run viewer opens the sample viewer, the viewers' Report buttons the
    // report wizard, and the instrument list's links the calibration windows.
    InstallSampleViewer();
    InstallReportWizardLaunchers();
    InstallCalibrationLinkWindows();

    setWindowTitle(FormatApplicationCaption());
    // The design's size where the screen has room for it; the least size
    // is what the layout needs.
    resize(QSize(885, 671).boundedTo(WindowRoom(this)));
    // Hints hide three seconds after they show.
    SetHintHidePause(3000);

    // Actions.
    import = MakeAction("import", QStringLiteral("Import Run"), QStringLiteral("Import Data Run Wizard"), 6);
    calibrate = MakeAction("calibrate", QStringLiteral("Calibrate"), QStringLiteral("Starts calibration Wizard"), 3);
    instruments = MakeAction("instruments", QStringLiteral("Instruments"), QStringLiteral("Instrument editor"), 13);
    show_legend =
        MakeAction("show_legend", QStringLiteral("Legend"), QStringLiteral("Show the legend for status icons"), 14);
    report = MakeAction("report", QStringLiteral("Reports"), QStringLiteral("Starts Report Wizard"), 9);
    report_templates = MakeAction("report_templates", QStringLiteral("Report Templates"), QString(), 5);
    import_iqc_run = MakeAction("import_iqc_run", QStringLiteral("Import Quality Data"),
                                QStringLiteral("Imports Instrument Quality reading for instrument"), 0);
    check_updates = MakeAction("check_updates", QStringLiteral("Software Updates"), QString(), -1);
    help_about = MakeAction("help_about", QStringLiteral("About"), QString(), -1);
    create_archive = MakeAction("create_archive", QStringLiteral("Archive Database"),
                                QStringLiteral("Archives runs in the current database"), -1);
    open_archive =
        MakeAction("open_archive", QStringLiteral("Open Archive"), QStringLiteral("Opens the archive for browsing"), -1);
    db_settings =
        MakeAction("db_settings", QStringLiteral("Database settings"), QStringLiteral("Application configuration"), 11);
    exitAction = MakeAction("AdvPreviewMenu1Buttons0", QStringLiteral("Exit"), QStringLiteral("Exits application"), -1);
    // The Exit button's hint has a title line above its text.
    exitAction->setToolTip(QStringLiteral("<b>Exit application</b><br>Exits application"));

    connect(import, &QAction::triggered, this, Guarded(this, [this] { importExecute(); }));
    connect(calibrate, &QAction::triggered, this, Guarded(this, [this] { calibrateExecute(); }));
    connect(instruments, &QAction::triggered, this, Guarded(this, [this] { instrumentsExecute(); }));
    connect(show_legend, &QAction::triggered, this, Guarded(this, [this] { show_legendExecute(); }));
    connect(report, &QAction::triggered, this, Guarded(this, [this] { reportExecute(); }));
    connect(report_templates, &QAction::triggered, this, Guarded(this, [this] { report_templatesExecute(); }));
    connect(import_iqc_run, &QAction::triggered, this, Guarded(this, [this] { import_iqc_runExecute(); }));
    connect(check_updates, &QAction::triggered, this, Guarded(this, [this] { check_updatesExecute(); }));
    connect(help_about, &QAction::triggered, this, Guarded(this, [this] { help_aboutExecute(); }));
    connect(create_archive, &QAction::triggered, this, Guarded(this, [this] { create_archiveExecute(); }));
    connect(open_archive, &QAction::triggered, this, Guarded(this, [this] { open_archiveExecute(); }));
    connect(db_settings, &QAction::triggered, this, Guarded(this, [this] { db_settingsExecute(); }));
    connect(exitAction, &QAction::triggered, this, Guarded(this, [this] { AdvPreviewMenu1Buttons0Click(); }));

    dlgOpenArchive = new QObject(this);
    dlgOpenArchive->setObjectName(QStringLiteral("dlgOpenArchive"));

    // The application menu.
    bigCircleMenu = new QMenu(this);
    bigCircleMenu->setObjectName(QStringLiteral("bigCircleMenu"));
    bigCircleMenu->setToolTipsVisible(true);
    check_updates->setToolTip(QStringLiteral("Takes you to the web site with the latest release of the software"));
    bigCircleMenu->addAction(check_updates);
    bigCircleMenu->addSeparator();
    bigCircleMenu->addAction(create_archive);
    bigCircleMenu->addAction(open_archive);
    // The database location dialog sits with the other database commands.
    bigCircleMenu->addAction(db_settings);
    bigCircleMenu->addSeparator();
    bigCircleMenu->addAction(help_about);
    bigCircleMenu->addSeparator();
    bigCircleMenu->addAction(exitAction);

    // The top panel: the menu button and the glow buttons.
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("pnlBackground"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    pnlTop = new QFrame(central);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    pnlTop->setFixedHeight(77);
    pnlTop->setStyleSheet(TopPanelStyle);
    auto* top = new QHBoxLayout(pnlTop);
    top->setContentsMargins(8, 4, 8, 4);
    top->setSpacing(4);

    btMenu = new TRoundMenuButton(pnlTop);
    btMenu->setObjectName(QStringLiteral("btMenu"));
    btMenu->setToolTip(QStringLiteral("<b>Menu Options</b><br>Click for Menu Options"));
    btMenu->setMenu(bigCircleMenu);
    top->addWidget(btMenu);
    top->addSpacing(12);

    btImport = MakeButton("btImport", import, 100);
    btInstruments = MakeButton("btInstruments", instruments, 100);
    btCalibrate = MakeButton("btCalibrate", calibrate, 100);
    btReports = MakeButton("btReports", report, 100);
    btImportQuality = MakeButton("btImportQuality", import_iqc_run, 100);
    btReportTemplates = MakeButton("btReportTemplates", report_templates, 107);
    btLegend = MakeButton("btLegend", show_legend, 100);
    for (QToolButton* button : {btImport, btInstruments, btCalibrate, btReports, btImportQuality})
        top->addWidget(button);
    top->addStretch(1);
    top->addWidget(btReportTemplates);
    top->addWidget(btLegend);
    layout->addWidget(pnlTop);

    // The run list.
    runList = new TframeRunList(central);
    layout->addWidget(runList, 1);
    connect(runList, &TframeRunList::showRun, this, Guarded(this, [this](TRun* run) { ShowRunClicked(run); }));
    connect(runList, &TframeRunList::reportForRun, this,
            Guarded(this, [this](TRun* run) { ReportForRunClicked(run); }));
    setCentralWidget(central);

    // Keys are seen here before the focused control sees them.
    qApp->installEventFilter(this);
}

TCorvoMainForm::~TCorvoMainForm()
{
    qApp->removeEventFilter(this);
    delete PlateTool.data();
    SetApplicationImageLists(nullptr);
}

QAction* TCorvoMainForm::MakeAction(const char* name, const QString& caption, const QString& hint, int picture)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty()) {
        action->setToolTip(hint);
        action->setStatusTip(hint);
    }
    if (picture >= 0) action->setIcon(images->buttonImages24->Icon(picture));
    return action;
}

QToolButton* TCorvoMainForm::MakeButton(const char* name, QAction* action, int width)
{
    auto* button = new QToolButton(pnlTop);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty("glow", true);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIconSize(QSize(24, 24));
    QFont font = button->font();
    font.setPointSizeF(qMin(font.pointSizeF(), 8.5));
    button->setFont(font);
    // The design's width, or what the caption needs where the font is wider.
    button->setFixedHeight(38);
    button->setMinimumWidth(width);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setAutoRaise(true);
    // The button follows its action's visibility too.
    button->setVisible(action->isVisible());
    connect(action, &QAction::changed, button, [button, action] { button->setVisible(action->isVisible()); });
    return button;
}

void TCorvoMainForm::RefreshRunList()
{
    runList->SetNotOpenReason(NotOpenReason());
    runList->RefreshRunList();
}

// ----- the database kept open -----------------------------------------------------

TCorvoMainForm::TOpenDatabase TCorvoMainForm::OpenDatabaseNow() const
{
    const TXDatabase* database = TXDatabase::Instance();
    if (!database->session) return TOpenDatabase();
    return TOpenDatabase{database->path, database->archive_mode};
}

QString TCorvoMainForm::NotOpenReason() const
{
    if (TXDatabase::Instance()->session) return QString();
    if (closed.path.empty()) return QStringLiteral("No database file is open.");
    if (closed_gone) return DatabaseGoneText(closed.path);
    return QStringLiteral("The database file \"%1\" could not be opened again: %2\n"
                          "The actions that need the database open it again as soon as it can be read.")
        .arg(ToQString(closed.path), ToQString(closed_reason.empty() ? std::wstring(L"the log says why")
                                                                      : closed_reason));
}

bool TCorvoMainForm::LoadDatabaseAgain(long long wait_ms)
{
    if (TXDatabase::Instance()->session) return true;
    if (closed.path.empty()) return false;
    TXLog::Instance()->Stream() << L"Opening the database file " << closed.path << L" again\n";
    try {
        // Another program that holds the file is waited for as a step, the
        // window answering.
        std::shared_ptr<TXProgressIndicator> progress(CreateProgressDialogIndicator());
        std::wstring unread;
        closed_gone = false;
        if (OpenDatabaseAgain(closed.path, closed.archive_mode, progress.get(), unread, wait_ms)) {
            closed_reason.clear();
            return true;
        }
        closed_reason = unread;
    } catch (const TDatabaseGone& gone) {
        // Nothing was made at its path: the next start makes a new database
        // there, as for a first start.
        closed_reason = gone.Reason();
        closed_gone = true;
    } catch (const std::exception& error) {
        closed_reason = DatabaseFailureReason(error);
    } catch (...) {
        closed_reason.clear();
    }
    // Nothing half loaded stays: the window shows a closed database, not
    // some of its runs.
    ReleaseDatabase();
    TXLog::Instance()->Stream() << L"The database file " << closed.path << L" cannot be opened again: "
                                << (closed_reason.empty() ? std::wstring(L"unknown error") : closed_reason) << L"\n";
    return false;
}

void TCorvoMainForm::KeepDatabaseOpen(const TOpenDatabase& before, long long wait_ms)
{
    if (!TXDatabase::Instance()->session) {
        // A database closed before the operation keeps its own path.
        if (!before.path.empty()) closed = before;
        LoadDatabaseAgain(wait_ms);
    }
    SetActionStates();
    RefreshRunList();
}

bool TCorvoMainForm::DatabaseAtHand(const QAction* action)
{
    if (TXDatabase::Instance()->session) return true;
    const bool opened = LoadDatabaseAgain();
    SetActionStates();
    RefreshRunList();
    if (!opened)
        ShowErrorMessage(this, action->text(), QStringLiteral("The database is not open"), NotOpenReason());
    return opened;
}

// ----- showing, keys, closing --------------------------------------------------------

void TCorvoMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) GuardSlot(this, [this] { FormShow(); });
}

void TCorvoMainForm::FormShow()
{
    setWindowTitle(FormatApplicationCaption());
    SetActionStates();
    RefreshRunList();
}

void TCorvoMainForm::SetActionStates()
{
    const bool archive = TXDatabase::Instance()->archive_mode;
    import_iqc_run->setVisible(TXConfiguration::Instance()->GetEnableQC());
    import->setEnabled(!archive);
    create_archive->setEnabled(!archive);
    calibrate->setEnabled(!archive);
    report_templates->setEnabled(!archive);
    import_iqc_run->setEnabled(import_iqc_run->isVisible() && !archive);
}

bool TCorvoMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // A key made while an operation runs is dropped with the rest of the
    // input: the console would open in the middle of it.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && !DroppingInputNow() &&
        static_cast<QWidget*>(watched)->window() == this) {
        auto* key = static_cast<QKeyEvent*>(event);
        bool used = false;
        GuardSlot(this, [&] { used = FormKeyDown(key->key(), key->modifiers()); });
        if (used) return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TCorvoMainForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (key != Qt::Key_F11 || (modifiers & (Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier)) !=
                                  Qt::AltModifier)
        return false;
    const TOpenDatabase before = OpenDatabaseNow();
    ShowScriptConsole(this);
    // A script may have closed the database (a database it could not open).
    KeepDatabaseOpen(before);
    return true;
}

void TCorvoMainForm::closeEvent(QCloseEvent* event)
{
    event->ignore();
    GuardSlot(this, [&] { FormClose(event); });
}

void TCorvoMainForm::FormClose(QCloseEvent* event)
{
    if (!AskQuestionYesNo(this, QStringLiteral("Exit"), FormatApplicationCaption(QStringLiteral("Exit %s ?")),
                          QStringLiteral("Select No to continue. Yes to exit."))) {
        event->ignore();
        return;
    }
    if (PlateTool) {
        if (PlateTool->isVisible()) PlateTool->hide();
        delete PlateTool.data();
    }
    QCoreApplication::exit(0);
    event->accept();
}

void TCorvoMainForm::Exit1Click() { close(); }

void TCorvoMainForm::AdvPreviewMenu1Buttons0Click() { Exit1Click(); }

void TCorvoMainForm::BringToFront()
{
    if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    if (!isVisible()) show();
    raise();
    activateWindow();
}

// ----- actions ---------------------------------------------------------------------------

void TCorvoMainForm::importExecute()
{
    if (!DatabaseAtHand(import)) return;
    // 0 only after a failure that the wizard showed itself.
    if (RunImportWizard(this) != 0) RefreshRunList();
}

// The windows of the stored data refuse to start without a database: they
// would take the closed one for an empty one.
void TCorvoMainForm::calibrateExecute()
{
    if (DatabaseAtHand(calibrate)) RunCalibrationWizard(this, -1);
}
void TCorvoMainForm::instrumentsExecute()
{
    if (DatabaseAtHand(instruments)) ShowInstrumentBrowser(this);
}
void TCorvoMainForm::show_legendExecute() { ShowStatusLegend(this); }
void TCorvoMainForm::reportExecute()
{
    if (DatabaseAtHand(report)) StartReportWizard(this);
}
void TCorvoMainForm::report_templatesExecute()
{
    if (DatabaseAtHand(report_templates)) ShowReportBrowser(this);
}
void TCorvoMainForm::import_iqc_runExecute()
{
    if (DatabaseAtHand(import_iqc_run)) StartInstrumentQualityWizard(this, -1);
}
void TCorvoMainForm::db_settingsExecute() { EditDatabasePath(this); }

void TCorvoMainForm::ShowRunClicked(TRun* run)
{
    if (run == nullptr) return;
    ShowRun(*run, this);
    // Marking a false positive in the viewer changes the run's status.
    RefreshRunList();
}

void TCorvoMainForm::ReportForRunClicked(TRun* run)
{
    if (run != nullptr) StartReportWizardForRun(this, run);
}

void TCorvoMainForm::check_updatesExecute() { OpenDocument(UpdatesAddress); }

void TCorvoMainForm::help_aboutExecute() { ShowAbout(this); }

void TCorvoMainForm::create_archiveExecute()
{
    if (!DatabaseAtHand(create_archive)) return;
    if (!AskQuestionYesNo(this, QStringLiteral("Create database archive "), QStringLiteral("Archive current database?"),
                          QStringLiteral("Archiving moves all runs of the current database to an archive that can be "
                                         "later accessed via \"Open Archive\" command")))
        return;
    TXLog::Instance()->Stream() << L"Archiving\n";
    const TOpenDatabase before = OpenDatabaseNow();
    bool done = false;
    bool thrown = false;
    std::wstring archive_path;
    TArchiveOutcome outcome;
    try {
        std::shared_ptr<TXProgressIndicator> progress(CreateProgressDialogIndicator());
        done = CreateArchive(archive_path, progress.get(), outcome);
        // A refused or failed archive is not done: the log says which.
        TXLog::Instance()->Stream() << (done ? L"Archiving done\n" : L"Archiving Failed\n");
    } catch (const std::exception& error) {
        TXLog::Instance()->Stream() << L"Archiving Failed\n";
        done = false;
        thrown = true;
        if (outcome.reason.empty()) outcome.reason = DatabaseFailureReason(error);
    } catch (...) {
        TXLog::Instance()->Stream() << L"Archiving Failed\n";
        done = false;
        thrown = true;
    }
    // A reload that threw may have loaded part of the database: it is
    // loaded again whole.
    if (thrown) ReleaseDatabase();
    // A termination signal came: the program ends now, the database closed
    // and what the archive left settled by the next start; nothing is
    // loaded again and no box is shown.
    if (TerminationRequested()) {
        ReleaseDatabase();
        return;
    }
    // An archive whose runs have left the database is made, however the
    // reload of the emptied database went.
    const bool made = done || outcome.runs_in_archive;
    if (!outcome.unread.empty()) {
        // Another program held the database past the archive's wait (the
        // emptied one, or the one refused): it is not waited for again now,
        // but by the actions that need it, once that program has let it go.
        if (!before.path.empty()) closed = before;
        closed_reason = outcome.unread;
        closed_gone = outcome.database_gone;
        SetActionStates();
        RefreshRunList();
    } else {
        // The list shows the database as the archive left it before the box
        // tells how it went: not runs that are no longer loaded.
        KeepDatabaseOpen(before);
    }
    // Why the database is not open after the archive, for either box.
    const auto unread_text = [&] {
        if (closed_gone && !TXDatabase::Instance()->session) return QStringLiteral("\n") + NotOpenReason();
        return QStringLiteral("\nThe database could not be read again yet: %1. It is read again once %2: "
                              "the actions that need the database open it again.")
            .arg(ToQString(outcome.unread.empty() ? outcome.reason : outcome.unread),
                 outcome.unread.empty() ? QStringLiteral("it can be") : QStringLiteral("that program lets it go"));
    };
    if (made) {
        QString content = QStringLiteral("Archive is created in the file \"%1\"").arg(ToQString(archive_path));
        if (!outcome.note.empty()) content += QStringLiteral("\n") + ToQString(outcome.note);
        if (!TXDatabase::Instance()->session) content += unread_text();
        ShowInfoMessage(this, QStringLiteral("Database Archive"),
                        QStringLiteral("The database archive has been successfully created"), content);
    } else {
        // The design's text, why, and where the runs are when they have
        // left the database or may have.
        QString content = QStringLiteral("Please contact application support");
        // A reason that is the gone file is told once, by the text on it.
        if (!outcome.reason.empty() && !(outcome.database_gone && outcome.reason == outcome.unread))
            content += QStringLiteral("\nReason: ") + ToQString(outcome.reason);
        if (outcome.runs_in_archive)
            content += QStringLiteral("\nThe runs are kept in the archive \"%1\"").arg(ToQString(archive_path));
        else if (outcome.archive_kept)
            content += QStringLiteral("\nThe archive \"%1\" is kept: the database could not be read again to tell "
                                      "whether it still holds the runs, which are in one of the two files")
                           .arg(ToQString(archive_path));
        if (!outcome.unread.empty() || (closed_gone && !TXDatabase::Instance()->session)) content += unread_text();
        ShowErrorMessage(this, QStringLiteral("Database Archive"), QStringLiteral("Error creating database archive"),
                         content);
    }
    // A failed archive may leave the database closed (another program held
    // it as it was opened again): it is tried once more, without a wait,
    // once the box was read; until it can be read the list says it is not
    // open.
    if (!TXDatabase::Instance()->session && (!done || outcome.unread.empty())) KeepDatabaseOpen(before, 0);
}

QString TCorvoMainForm::ArchiveStartFolder() const
{
    // Archives are written beside the database: beside the file a linked
    // database leads to.
    std::wstring database_file;
    ResolveDatabaseFile(TXConfiguration::Instance()->GetDatabasePath(), database_file);
    const QFileInfo database(ToQString(database_file));
    return LastFolderOr(dlgOpenArchive, UsableFolder(database.absolutePath(), DocumentsFolder()));
}

void TCorvoMainForm::open_archiveExecute()
{
    const QString file_name =
        RunLoadSaveFileDialog(this, QStringLiteral("Sentiva Database files(*.bin)|*.bin"), true,
                              QStringLiteral("Sentiva Database Archive"),
                              QStringLiteral("Please select an archive to open"), QString(), ArchiveStartFolder());
    if (file_name.isEmpty()) return;
    const TOpenDatabase before = OpenDatabaseNow();
    bool done = false;
    std::wstring error_text;
    {
        // The settings' syncs and the archive's checks wait for the disk
        // (and for other programs' locks) on a thread of their own while the
        // windows keep painting; input meanwhile reaches no control.
        TCancellableSync wait(this, nullptr);
        wait.SetCancelling(false);
        SaveLastFolder(file_name, dlgOpenArchive);
        try {
            std::shared_ptr<TXProgressIndicator> progress(CreateProgressDialogIndicator());
            done = OpenArchive(ToWString(file_name), error_text, progress.get());
            TXLog::Instance()->Stream() << L"Loading done\n";
        } catch (const std::exception& error) {
            // The reason, at least, goes under the box's text.
            TXLog::Instance()->Stream() << L"Loading Failed\n";
            done = false;
            if (error_text.empty()) error_text = ToWString(QString::fromUtf8(error.what()));
        } catch (...) {
            TXLog::Instance()->Stream() << L"Loading Failed\n";
            done = false;
        }
        // Input made while the archive was loaded never acts.
        wait.Pump();
    }
    // A load that failed when the database was already replaced leaves
    // part of the archive loaded, or nothing.
    if (!done && TXDatabase::Instance()->session && TXDatabase::Instance()->path != before.path) ReleaseDatabase();
    // The actions and the list show the database now open (the archive, or
    // the one open before, opened again when the archive could not be
    // loaded) before the box tells how it went.
    KeepDatabaseOpen(before);
    if (done) {
        ShowInfoMessage(this, QStringLiteral("Database Archive"), QStringLiteral("The database archive has been loaded"),
                        QStringLiteral("In archive mode, some database functions are inaccessible. To leave archive "
                                       "mode, please restart an application"));
    } else {
        ShowErrorMessage(this, QStringLiteral("Load Database Archive"),
                         QStringLiteral("Error loading database archive. Please restart an application"),
                         ToQString(error_text));
    }
    // A database that could not be opened again is tried once more,
    // without a wait, once the box was read.
    if (!TXDatabase::Instance()->session) KeepDatabaseOpen(before, 0);
}
