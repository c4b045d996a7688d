#pragma once
// The main window: the run list of the open database, the application menu
// and the buttons that start the other windows, archiving the database and
// opening archives, the script console on Alt+F11 and the exit question. It
// owns the image lists that every window draws from.
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <string>

class QAction;
class QCloseEvent;
class QFrame;
class QMenu;
class QToolButton;
class TImageLists;
class TRun;
class TframeRunList;

class TCorvoMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TCorvoMainForm(QWidget* parent = nullptr);
    ~TCorvoMainForm() override;

    // The main window of the application; null while there is none.
    static TCorvoMainForm* Instance();

    // Refills the run list from the database.
    void RefreshRunList();

    // Whether the database is open for an action that needs it: when it is
    // not (an archive, or an archive that failed to open, left it closed),
    // it is opened again; when that fails too, the error box titled with
    // `action`'s caption says that the database is not open and why, and
    // the result is false.
    bool DatabaseAtHand(const QAction* action);
    // Why the database is not open, for a person; empty while it is.
    QString NotOpenReason() const;

    // Handlers.
    void FormShow();
    void FormClose(QCloseEvent* event);
    // A key seen before the focused control; true when it was used.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void Exit1Click();
    void AdvPreviewMenu1Buttons0Click();
    void importExecute();
    void calibrateExecute();
    void instrumentsExecute();
    void show_legendExecute();
    void reportExecute();
    void report_templatesExecute();
    void import_iqc_runExecute();
    void check_updatesExecute();
    void help_aboutExecute();
    void create_archiveExecute();
    void open_archiveExecute();
    void db_settingsExecute();

    // Brings the window to the front (a later copy of the program started).
    void BringToFront();

    // Actions (object names as the action names).
    QAction* import;
    QAction* calibrate;
    QAction* instruments;
    QAction* show_legend;
    QAction* report;
    QAction* report_templates;
    QAction* import_iqc_run;
    QAction* check_updates;
    QAction* help_about;
    QAction* create_archive;
    QAction* open_archive;
    QAction* db_settings;
    QAction* exitAction;  // the application menu's Exit button

    QFrame* pnlTop;
    QToolButton* btMenu;  // the round menu button
    QMenu* bigCircleMenu;
    QToolButton* btImport;
    QToolButton* btInstruments;
    QToolButton* btCalibrate;
    QToolButton* btReports;
    QToolButton* btImportQuality;
    QToolButton* btReportTemplates;
    QToolButton* btLegend;
    TframeRunList* runList;
    TImageLists* images;

    // Holds the remembered folder of Open Archive's file dialog.
    QObject* dlgOpenArchive;

    // Where Open Archive's dialog starts: the folder of the last archive
    // opened while it exists, else the folder of the configured database,
    // where archives are written.
    QString ArchiveStartFolder() const;

    // The plate tool window, made by the windows that use it; none until then.
    QPointer<QWidget> PlateTool;

    // The address that Software Updates opens.
    static const QString UpdatesAddress;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The database that is open: its file and whether as an archive.
    struct TOpenDatabase {
        std::wstring path;
        bool archive_mode = false;
    };
    TOpenDatabase OpenDatabaseNow() const;
    // After an operation that may have closed the database `before` (and
    // not opened another): opens it again when it is closed (waiting up to
    // `wait_ms` for another program, as LoadDatabaseAgain), and otherwise
    // notes why it is not open. Refreshes the actions and the run list.
    void KeepDatabaseOpen(const TOpenDatabase& before, long long wait_ms = -1);
    // Opens the closed database again (OpenDatabaseAgain, with the progress
    // dialog): another program that holds it is waited for as a step, up to
    // `wait_ms` (below 0: as long as an archive waits; 0: one try), the
    // window answering; false, with the reason noted and logged, when it
    // cannot be.
    bool LoadDatabaseAgain(long long wait_ms = -1);
    // The database that was open before it closed, and why it could not be
    // opened again (empty while it is open); `closed_gone` when its file was
    // not there (renamed, moved or deleted while it was closed).
    TOpenDatabase closed;
    std::wstring closed_reason;
    bool closed_gone = false;

    QAction* MakeAction(const char* name, const QString& caption, const QString& hint, int picture);
    QToolButton* MakeButton(const char* name, QAction* action, int width);
    // Enables and shows the actions as archive mode and the settings say.
    void SetActionStates();
    void ShowRunClicked(TRun* run);
    void ReportForRunClicked(TRun* run);
};
