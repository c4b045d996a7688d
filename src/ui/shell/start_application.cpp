#include "ui/shell/start_application.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/base/progress.h"
#include "core/scripts/database_utils.h"
#include "core/base/xconfig.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/shell/main_form.h"
#include "ui/shell/progress_dialog.h"
#include "ui/widgets/dropped_input.h"
#include "ui/shell/splash_form.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/frame_style.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/ui_text.h"
#include "core/base/config_registry_reader.h"
#include "core/platform/dates.h"
#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/base/app_folder.h"
#include "core/platform/message_pump.h"
#include "core/platform/termination.h"
#include "core/platform/text_encoding.h"

const QString FatalCaption = QStringLiteral("Application");
const QString ReadOnlyFolderText = QStringLiteral(
    "Fatal error: The Application installation directory is read-only!\n"
    "Please reinstall application to another directory and try again");
const QString CannotOpenDatabaseText = QStringLiteral("Fatal error: Cannot open database.");
const QString ApplicationErrorCaption = QStringLiteral("Application error");

namespace {

// What start-up made and shut-down releases.
QPointer<TSplashForm> splash;
QPointer<TCorvoMainForm> main_form;
std::unique_ptr<TSingleInstance> single_instance;
// The same for the database file: one running copy per database as well.
std::unique_ptr<TSingleInstance> database_instance;
// The lock on the database file that decides which copy opens it; held from
// before the file is opened until after the database is released.
std::unique_ptr<TFileLock> database_lock;
// Start-up found the database file locked by another holder.
bool database_busy = false;
bool handed_over = false;
// A termination signal came; the event loop ends (or is not entered).
bool termination_requested = false;

const QString ApplicationTitleFormat = QStringLiteral("%s Orlane Edition");
// How long a later copy waits for the running one.
constexpr int HandOverTimeoutMs = 2000;
// How long a copy that finds the database file locked waits for the copy
// that holds it to listen (it does so as soon as it holds the lock).
constexpr int RunningCopyWaitMs = 10000;
// How long at most a copy that finds no database file waits for another
// copy that is making files in the same folder (a new database on a slow or
// busy machine); the wait ends as soon as that copy is done.
constexpr int FolderWaitMs = 60000;

// Whether a termination signal had come before the start-up failed: its
// waits ended early then, and the program ends as asked, not as failed.
bool start_cut_short = false;

// A termination signal came during start-up: the start ends where it is,
// with nothing made or loaded, and the program ends as asked (status 0).
// Logs why; false, for the start's result.
bool CutShort(const wchar_t* where)
{
    start_cut_short = true;
    TXLog::Instance()->Stream() << L"The start ends " << where << L": the program is asked to end\n";
    return false;
}

void ShowFatal(const QString& text)
{
    if (TerminationRequested()) start_cut_short = true;
    // The log is whole on disk while the box waits, however the program ends.
    TXLog::Instance()->Stream().flush();
    TMessageBoxRequest request;
    request.caption = FatalCaption;
    request.text = text;
    request.icon = TDialogIcon::Error;
    request.buttons = dbOk;
    DialogHook().MessageBox(request);
}

void SetApplicationTitle()
{
    // The title stands where the exception boxes take their caption from.
    QCoreApplication::setApplicationName(FormatApplicationCaption(ApplicationTitleFormat));
}

std::wstring JoinArguments(const std::vector<std::wstring>& args)
{
    std::wstring text;
    for (const std::wstring& arg : args) {
        if (!text.empty()) text += L' ';
        text += arg;
    }
    return text;
}

void WriteStartupLines(const std::wstring& command_line)
{
    TXConfiguration* config = TXConfiguration::Instance();
    // Values first: reading one may write a warning line of its own.
    const std::wstring database_path = config->GetDatabasePath();
    const bool load_startup_data = config->GetLoadStartupData();
    const std::int32_t max_loaded_runs = config->GetMaxLoadedRuns();
    logstream& log = TXLog::Instance()->Stream();
    log << L"Log started: " << UnixTimeToText(static_cast<std::int32_t>(NowAsUnixTime()), L"", false) << L"\n";
    log << L"Application starting with command line :" << command_line << L"\n";
    log << L"*** Main configuration parameters ****\n";
    log << L"Logfile:" << GetConfigString("Logfile", "NOT SET") << L"\n";
    log << L"Log_sql:" << GetConfigString("log_sql", "NOT SET") << L"\n";
    log << L"Database path:" << database_path << L"\n";
    log << L"Startup load runs:" << (load_startup_data ? 1 : 0) << L"\n";
    log << L"Max inmem runs:" << max_loaded_runs << L"\n";
    if (config->DatabaseBesideProgram())
        log << L"Using the database beside the program: the data folder " << GetDataFolderPath()
            << L" holds none\n";
}

// The folder part of `path` ("." for a bare name).
std::wstring FolderOf(const std::wstring& path)
{
    const std::size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos) return L".";
    return slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
}

bool SameFolder(const std::wstring& a, const std::wstring& b)
{
    if (a == b) return true;
    std::string narrow_a, narrow_b;
    struct stat info_a {}, info_b {};
    return PathToUtf8(a, narrow_a) && PathToUtf8(b, narrow_b) && ::stat(narrow_a.c_str(), &info_a) == 0 &&
           ::stat(narrow_b.c_str(), &info_b) == 0 && info_a.st_dev == info_b.st_dev &&
           info_a.st_ino == info_b.st_ino;
}

// Tests that the program can write the folder it writes: the folder of the
// file the database path `database_file` leads to (after links), where the
// database, its journal, a new or migrated database, archives and the lock
// live. The data folder is made first (on the first start) when the
// database path names a file in it; it is not made, nor tested, when the
// database lives elsewhere. The test and any failure are logged. On failure
// `folder` and `reason` say which folder and why. Nothing is tested (true)
// where provisioning refuses the database with a reason of its own: no path,
// links that lead to no file (or a way through a folder that may not be
// searched), a folder elsewhere that does not exist, a folder given as the
// file.
bool DatabaseFolderWritable(const std::wstring& database_file, std::wstring& folder, std::wstring& reason)
{
    if (database_file.empty()) return true;
    std::wstring data_folder;
    try {
        data_folder = GetDataFolderPath();
    } catch (const std::logic_error& error) {
        // Without a data folder only a database named elsewhere can be used.
        TXLog::Instance()->Stream() << FromUtf8(error.what()) << L"\n";
    }
    const bool in_data_folder = !data_folder.empty() && FolderOf(database_file) == data_folder;
    int make_error = 0;
    if (in_data_folder && !MakeFolders(data_folder)) {
        make_error = errno;
        TXLog::Instance()->Stream() << L"Cannot make the data folder " << data_folder << L": "
                                    << FromUtf8(std::strerror(make_error)) << L"\n";
    }
    std::wstring file;
    if (!ResolveDatabaseFile(database_file, file) && make_error == 0) return true;
    // A folder given as the file is refused as one: what it holds is not
    // the database's folder (nor need it be searchable).
    std::string narrow_file;
    struct stat file_info {};
    if (make_error == 0 && PathToUtf8(file, narrow_file) && ::stat(narrow_file.c_str(), &file_info) == 0 &&
        S_ISDIR(file_info.st_mode))
        return true;
    folder = make_error != 0 ? data_folder : FolderOf(file);
    const bool own = !data_folder.empty() && SameFolder(folder, data_folder);
    int error = 0;
    if (!own) {
        std::string narrow;
        struct stat info {};
        if (PathToUtf8(folder, narrow) && ::stat(narrow.c_str(), &info) != 0 && errno == ENOENT) return true;
        if (TestFolderWritable(folder, error)) return true;
    } else if (TestAppDirWritable(folder, error)) {
        return true;
    }
    // The folder that could not be made tells more than the test file in it.
    reason = FolderErrorText(make_error != 0 ? make_error : error);
    TXLog::Instance()->Stream() << L"FATAL ERROR: Cannot write in the folder\nFolder: " << folder
                                << L"\nReason: " << reason << L"\n";
    return false;
}

// The settings file whose Database value names the database of this start;
// empty when the command line or the default names it.
std::wstring database_settings_file;

// Where the database file of this start was chosen, when it was chosen in
// the settings: a fatal start then tells how to get out of it (the Database
// settings window is out of reach while the place refuses every start).
void NoteDatabaseSetting(const std::vector<std::wstring>& args, TRegistryReader& reader)
{
    database_settings_file.clear();
    TCmdArgs options(CmdLineSeparators, CmdLineKeyValueChar);
    options.ParseArgv(args);
    if (options.arguments.count(L"database") == 0 && reader.HasValue(DatabaseKey))
        database_settings_file = reader.GetFilePath();
}

// The lines a fatal box adds about the database setting, the log as well;
// empty where the place was not chosen in the settings.
QString DatabaseSettingLines()
{
    if (database_settings_file.empty()) return QString();
    // The path and the option on lines of their own, so that a narrow box
    // does not break them.
    const std::wstring lines = L"The database file is set in the settings file (key " + std::wstring(DatabaseKey) +
                               L"):\n" + database_settings_file +
                               L"\nTo start once with another database file, add this option to the command "
                               L"line:\n/Database:<file>\nDatabase settings can then store another place.";
    TXLog::Instance()->Stream() << lines << L"\n";
    return QStringLiteral("\n\n") + QString::fromStdWString(lines);
}

// The read-only box's text with the folder and the reason under it.
QString ReadOnlyFolderMessage(const std::wstring& folder, const std::wstring& reason)
{
    return ReadOnlyFolderText + QStringLiteral("\n\nFolder: ") +
           (folder.empty() ? QStringLiteral("(none)") : QString::fromStdWString(folder)) +
           QStringLiteral("\nReason: ") + QString::fromStdWString(reason) + DatabaseSettingLines();
}

// The database box's text with the file, where a link there leads (when it
// is one) and the reason under it; the lines go to the log as well.
QString CannotOpenDatabaseMessage(const std::wstring& file, const std::wstring& reason)
{
    std::wstring leads_to;
    ResolveDatabaseFile(file, leads_to);
    const std::wstring link_line = leads_to != file ? L"\nLeads to: " + leads_to : std::wstring();
    TXLog::Instance()->Stream() << L"File: " << (file.empty() ? std::wstring(L"(none)") : file) << link_line
                                << L"\nReason: " << reason << L"\n";
    return CannotOpenDatabaseText + QStringLiteral("\n\nFile: ") +
           (file.empty() ? QStringLiteral("(none)") : QString::fromStdWString(file)) +
           QString::fromStdWString(link_line) + QStringLiteral("\nReason: ") + QString::fromStdWString(reason) +
           DatabaseSettingLines();
}

// ----- one copy per database file -----------------------------------------------

// The folder of the database file, as provisioning locks it: the folder of
// the file a link leads to.
std::string DatabaseFolder(const std::wstring& database_file)
{
    std::wstring file;
    ResolveDatabaseFile(database_file, file);
    std::string narrow;
    if (!PathToUtf8(file, narrow)) return std::string();
    const std::size_t slash = narrow.rfind('/');
    if (slash == std::string::npos) return std::string(".");
    return slash == 0 ? std::string("/") : narrow.substr(0, slash);
}

// Listens for later copies as the copy that holds the database file: on the
// settings file's key and on the key of the file `database_file` names now
// (a new key when a migrated file took the name).
void ListenAsOwner(const std::wstring& database_file)
{
    if (single_instance && !single_instance->IsListening()) single_instance->Listen();
    if (database_file.empty()) return;
    const QString key = TSingleInstance::KeyForDatabase(database_file);
    if (database_instance && database_instance->Key() == key && database_instance->IsListening()) return;
    database_instance = std::make_unique<TSingleInstance>(key);
    database_instance->Listen();
}

// The lock on the database file without waiting; when there is no file yet
// and another copy is making files in its folder (a first start), once more
// after that copy is done.
TFileLock::TOutcome TakeDatabaseLock(const std::wstring& database_file)
{
    TFileLock::TOutcome outcome = database_lock->Lock(database_file);
    if (outcome == TFileLock::TOutcome::Missing) {
        WaitForFolderLock(DatabaseFolder(database_file), FolderWaitMs);
        outcome = database_lock->Lock(database_file);
    }
    return outcome;
}

enum class TRunningCopy { HandedOver, Gone, Silent };

// The database file is locked by another holder: hands `message` over to
// the copy that holds it, waiting a little for it to listen. Gone when the
// lock came free meanwhile (it is this copy's then, or there is no file to
// lock); Silent when nobody answered in time.
TRunningCopy HandOverToRunningCopy(const std::wstring& database_file, const QString& message)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The key follows the file, which may have been replaced meanwhile.
        TSingleInstance running(TSingleInstance::KeyForDatabase(database_file));
        if (running.HandOver(message, HandOverTimeoutMs)) return TRunningCopy::HandedOver;
        if (database_lock->Lock(database_file) != TFileLock::TOutcome::Busy) return TRunningCopy::Gone;
        if (clock.elapsed() >= RunningCopyWaitMs || TerminationRequested()) return TRunningCopy::Silent;
        ProcessApplicationMessages();
        QThread::msleep(50);
    }
}

// What provisioning asks before it reads the database file and after a new
// file took its name: the lock on the file; a copy that holds it listens.
bool GuardDatabaseFile(const std::wstring& path)
{
    switch (database_lock->Lock(path)) {
    case TFileLock::TOutcome::Locked:
        ListenAsOwner(path);
        return true;
    case TFileLock::TOutcome::Busy:
        database_busy = true;
        return false;
    case TFileLock::TOutcome::Missing:
        return true;
    case TFileLock::TOutcome::Unlockable:
        TXLog::Instance()->Stream() << L"Cannot lock the database file " << path << L": "
                                    << FromUtf8(std::strerror(database_lock->Error()))
                                    << L"; another copy of the program could open it as well\n";
        return true;
    }
    return true;
}

// ----- termination signals ------------------------------------------------------

// The pipe the signal handler writes to; the event loop reads it.
int signal_pipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int signal_number)
{
    // Only what is safe in a handler: one write, errno kept.
    const int saved_errno = errno;
    // The engine's waits see the request at once, the event loop through
    // the pipe.
    RequestTermination();
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    if (signal_pipe[1] >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
    }
    errno = saved_errno;
}

const wchar_t* SignalName(int signal_number)
{
    switch (signal_number) {
    case SIGTERM: return L"SIGTERM";
    case SIGHUP: return L"SIGHUP";
    case SIGINT: return L"SIGINT";
    default: return L"?";
    }
}

// SIGTERM, SIGHUP and SIGINT end the program as its Exit does, without the
// question: the handler writes the signal's number to a pipe, and the event
// loop, seeing it, ends every running loop; shut-down then releases the
// windows, the database and the log. A signal that the program was started
// with ignored stays ignored. The former handlers come back when this object
// goes.
class TTerminationSignals {
public:
    TTerminationSignals()
    {
        if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            signal_pipe[0] = signal_pipe[1] = -1;
            return;
        }
        notifier = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [] { Arrived(); });
        for (std::size_t i = 0; i < std::size(Signals); ++i) {
            struct sigaction action {};
            action.sa_handler = &OnTerminationSignal;
            ::sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            struct sigaction previous {};
            if (::sigaction(Signals[i], nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
            if (::sigaction(Signals[i], &action, &saved[i]) == 0) installed[i] = true;
        }
    }
    ~TTerminationSignals()
    {
        for (std::size_t i = 0; i < std::size(Signals); ++i) {
            if (installed[i]) ::sigaction(Signals[i], &saved[i], nullptr);
        }
        notifier.reset();
        for (int& fd : signal_pipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

private:
    static constexpr int Signals[] = {SIGTERM, SIGHUP, SIGINT};

    static void Arrived()
    {
        unsigned char bytes[16];
        int last = 0;
        for (;;) {
            const ssize_t count = ::read(signal_pipe[0], bytes, sizeof bytes);
            if (count <= 0) break;
            last = bytes[count - 1];
        }
        if (last == 0) return;
        termination_requested = true;
        TXLog::Instance()->Stream() << L"Ending on signal " << SignalName(last) << L"\n";
        // Ends the main loop and any dialog's loop; an engine operation under
        // way finishes first, as its caller returns to the loop.
        QCoreApplication::exit(0);
    }

    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction saved[3] {};
    bool installed[3] {};
};


// Hands the engine's progress on to the splash with at most one repaint in
// PaceMs (20 a second) for the steps of nested tasks and for positions: loading runs
// reports a position after each run and two steps inside each, and the
// splash processes the window's events on every such call. Tasks, the steps
// of the outer task and busy ticks (already 100 ms apart) always pass.
class TSplashProgressPacer : public TXProgressIndicator {
public:
    explicit TSplashProgressPacer(TXProgressIndicator* target) : target(target) {}

    void StartTask(const std::wstring& name) override
    {
        ++depth;
        target->StartTask(name);
    }
    void EndTask(const std::wstring& name) override
    {
        if (depth > 0) --depth;
        target->EndTask(name);
    }
    void SetPosition(int percent) override
    {
        if (Due()) target->SetPosition(percent);
    }
    void SetStep(const std::wstring& text, int step, int count) override
    {
        if (depth <= 1) {
            clock.restart();
            target->SetStep(text, step, count);
        } else if (Due()) {
            target->SetStep(text, step, count);
        }
    }
    void StartBusy() override { target->StartBusy(); }
    void EndBusy() override { target->EndBusy(); }
    void BusyTick() override { target->BusyTick(); }

private:
    static constexpr qint64 PaceMs = 50;

    bool Due()
    {
        if (clock.isValid() && clock.elapsed() < PaceMs) return false;
        clock.restart();
        return true;
    }

    std::unique_ptr<TXProgressIndicator> target;
    QElapsedTimer clock;
    int depth = 0;
};

}  // namespace

std::wstring GetConfigString(const char* key, const char* default_value)
{
    const std::string narrow_key(key);
    const std::string narrow_default(default_value);
    return TXConfiguration::Instance()->GetValueOrDefault(std::wstring(narrow_key.begin(), narrow_key.end()),
                                                          std::wstring(narrow_default.begin(), narrow_default.end()));
}

bool HandedOverToRunningCopy() { return handed_over; }

TSingleInstance* ApplicationInstance() { return single_instance.get(); }

// ----- start-up -----------------------------------------------------------------

bool StartApplication(const std::vector<std::wstring>& args)
{
    return StartApplication(args, std::make_shared<TRegistryReader>(L""));
}

bool StartApplication(const std::vector<std::wstring>& args, std::shared_ptr<TRegistryReader> reader)
{
    handed_over = false;
    database_busy = false;
    const std::wstring command_line = JoinArguments(args);

    // 1. The configuration: the settings file and the command line.
    TXConfiguration::Init(reader, args);
    NoteDatabaseSetting(args, *reader);

    // Another copy with these settings runs: hand over before the log file is
    // opened (which would empty the running copy's log) and end.
    single_instance = std::make_unique<TSingleInstance>(TSingleInstance::KeyFor(reader->GetFilePath()));
    const QString message = QString::fromStdWString(command_line);
    if (single_instance->HandOver(message, HandOverTimeoutMs)) {
        single_instance.reset();
        handed_over = true;
        return false;
    }
    // One copy per database file, whatever its settings file and whatever
    // name it gives the file: the copy that holds the lock on the file opens
    // it; a later copy hands over to it before it opens its log. (An empty
    // database path names no file; start-up refuses it below.)
    const std::wstring database_file = TXConfiguration::Instance()->GetDatabasePath();
    database_lock = std::make_unique<TFileLock>();
    if (!database_file.empty()) {
        if (TakeDatabaseLock(database_file) == TFileLock::TOutcome::Busy) {
            switch (HandOverToRunningCopy(database_file, message)) {
            case TRunningCopy::HandedOver:
                single_instance.reset();
                database_lock.reset();
                handed_over = true;
                return false;
            case TRunningCopy::Gone:
                break;
            case TRunningCopy::Silent:
                database_busy = true;
                break;
            }
        }
        if (database_lock->Held()) ListenAsOwner(database_file);
    }

    // 2. and 3. The log file and the start-up lines.
    if (TXConfiguration::Instance()->HasValue(L"logfile"))
        TXLog::Instance()->SetDestination(TXConfiguration::Instance()->GetValue(L"logfile"));
    WriteStartupLines(command_line);
    // The waits for another copy end on a signal: the start goes no further.
    if (TerminationRequested()) return CutShort(L"before the database is opened");

    // 4. The folder the program writes must be writable: the database's (the
    // data folder, made on the first start, unless the database lives
    // elsewhere). The program folder is only read.
    {
        std::wstring folder, reason;
        if (!DatabaseFolderWritable(database_file, folder, reason)) {
            ShowFatal(ReadOnlyFolderMessage(folder, reason));
            return false;
        }
    }

    // 5. The application's title, and its style: the platform's, with the
    // frames of lists and grids whole on a screen of any scale.
    SetApplicationTitle();
    UseWholeFrameStyle();
    // Engine waits (the copy of an older database) keep the windows painted.
    SetProcessMessagesHook(&ProcessPaintAndTimerEvents);
    // Input made while the start-up shows its progress is dropped as it
    // goes, and what is still queued when the start-up ends too.
    TDropInputAtEnd drop_at_end;

    // 6. The splash, kept open for the time of start-up.
    splash = new TSplashForm(nullptr, false);
    splash->show();
    ProcessPaintAndTimerEvents();
    splash->IncrementCounter();

    // 7. The main window.
    main_form = new TCorvoMainForm();
    ProcessPaintAndTimerEvents();

    // 8. The database file: verified and opened, created or migrated, by the
    // copy that holds its lock. An empty path is refused: it would name a
    // file in the working folder.
    int opened = DatabaseInvalid;
    std::wstring reason;
    if (database_file.empty()) {
        TXLog::Instance()->Stream() << L"The database path is empty\n";
        reason = L"no database file is set";
    } else {
        // What runs before the configuration's steps (the folder's lock,
        // what an ended copy left, the file's verification) is told as the
        // step it is.
        if (splash) {
            splash->SetStepText(QStringLiteral("Opening database..."));
            ProcessPaintAndTimerEvents();
        }
        // A second try when the copy that held the file ended meanwhile.
        for (int attempt = 0; attempt < 2 && !database_busy; ++attempt) {
            {
                TSplashProgressPacer progress(CreateSplashProgressIndicator(splash));
                opened = open_database(&progress, database_file, &GuardDatabaseFile, &reason);
            }
            if (opened == DatabaseReady || TerminationRequested()) break;
            // Provisioning gave up waiting for another copy that was making
            // the file in its folder: that copy holds the file by now.
            if (!database_busy && TakeDatabaseLock(database_file) == TFileLock::TOutcome::Busy)
                database_busy = true;
            if (!database_busy) break;
            // Another copy took the file first (both started at once).
            TXLog::Instance()->Stream() << L"The database file " << database_file
                                        << L" is open in another copy of the program\n";
            const TRunningCopy running = HandOverToRunningCopy(database_file, message);
            if (running == TRunningCopy::HandedOver) {
                TXLog::Instance()->Stream() << L"Handed over to the running copy\n";
                handed_over = true;
                return false;
            }
            if (running == TRunningCopy::Gone) database_busy = false;
        }
        if (database_busy) {
            TXLog::Instance()->Stream() << L"The database file " << database_file
                                        << L" is locked by another program that does not answer\n";
            reason = L"in use by another program that does not answer";
        }
    }
    if (opened != DatabaseReady && TerminationRequested()) return CutShort(L"before the database is opened");
    if (opened != DatabaseReady) {
        TXLog::Instance()->Stream() << L"FATAL ERROR: Cannot open database\n";
        ShowFatal(CannotOpenDatabaseMessage(database_file, reason));
        QCoreApplication::exit(0);
        return false;
    }
    // Later copies find this one (also where the file could not be locked).
    ListenAsOwner(database_file);

    // 9. and 10. Its instruments, runs and report templates.
    ProcessPaintAndTimerEvents();
    try {
        TSplashProgressPacer progress(CreateSplashProgressIndicator(splash));
        TXDatabase::Instance()->LoadDatabase(&progress);
    } catch (const TTerminationRequested&) {
        return CutShort(L"while the database is loaded");
    } catch (const std::exception& error) {
        // A file that SQLite cannot read to its end (damaged where the
        // verification did not look) ends the start as one that cannot be
        // opened; other exceptions are shown as such.
        if (SqliteResultCode(error) == 0) throw;
        TXLog::Instance()->Stream() << L"Cannot load the database " << database_file << L": "
                                    << FromUtf8(error.what()) << L"\n"
                                    << L"FATAL ERROR: Cannot open database\n";
        ShowFatal(CannotOpenDatabaseMessage(database_file, DatabaseFailureReason(error)));
        QCoreApplication::exit(0);
        return false;
    }

    // 11. Start-up's share of the splash counter; the splash closes now when
    // its timer has fired already.
    if (splash) splash->DecrementCounter();

    // 12. The progress dialog that the windows' indicators use.
    CreateProgressDialog(main_form);

    // 13. The main window shows (and fills its run list) when the event loop
    // starts.
    QPointer<TCorvoMainForm> form = main_form;
    QTimer::singleShot(0, main_form, [form] {
        if (form) form->showMaximized();
    });
    return true;
}

// ----- shut-down ----------------------------------------------------------------

void ShutDownApplication()
{
    delete main_form.data();
    delete splash.data();
    single_instance.reset();
    database_instance.reset();
    SetProcessMessagesHook(nullptr);
    TXDatabase::Release();
    // Only now: closing the lock's descriptor while SQLite had the file open
    // would drop SQLite's own locks on it.
    database_lock.reset();
    TXConfiguration::Release();
    TXLog::Release();
}

// ----- the program's life -------------------------------------------------------

int RunApplication(const std::vector<std::wstring>& args)
{
    return RunApplication(args, nullptr);
}

int RunApplication(const std::vector<std::wstring>& args, std::shared_ptr<TRegistryReader> reader)
{
    try {
        termination_requested = false;
        start_cut_short = false;
        ClearTerminationRequest();
        TTerminationSignals termination_signals;
        if (!reader) reader = std::make_shared<TRegistryReader>(L"");
        // The configuration becomes the reader's only holder, so that its
        // release at shut-down finds no other one.
        const bool started = StartApplication(args, std::move(reader));
        SetApplicationTitle();
        // A failed start-up has nothing to run: the event loop is skipped; so
        // it is when a termination signal came during start-up.
        if (started && !termination_requested) QApplication::exec();
        ShutDownApplication();
        // A later life in this process (tests) starts without the request.
        ClearTerminationRequest();
        // Scripts and launchers see a failed start (unless a termination
        // signal cut it short: it ended as asked); a copy that handed over
        // to the running one did what it was started for.
        return started || handed_over || start_cut_short ? 0 : 1;
    } catch (const std::exception& error) {
        TMessageBoxRequest request;
        request.caption = ApplicationErrorCaption;
        request.text = QString::fromUtf8(error.what());
        request.icon = TDialogIcon::Error;
        request.buttons = dbOk;
        try {
            DialogHook().MessageBox(request);
        } catch (...) {
        }
    } catch (...) {
        try {
            ShowSlotException(nullptr, QStringLiteral("Unknown"));
        } catch (...) {
        }
    }
    return 1;
}

// ----- one running copy ------------------------------------------------------------

TSingleInstance::TSingleInstance(const QString& key, QObject* parent) : QObject(parent), key(key) {}

TSingleInstance::~TSingleInstance()
{
    if (server != nullptr) server->close();
}

namespace {

// One file however its path is written ("a//b", "a/./b", a linked folder or
// a linked file); the file itself need not exist yet.
QString CanonicalFilePath(const std::wstring& file_name)
{
    const QFileInfo file(QString::fromStdWString(file_name));
    const QString canonical = file.canonicalFilePath();
    if (!canonical.isEmpty()) return canonical;
    const QString folder = file.absoluteDir().canonicalPath();
    return folder.isEmpty() ? QDir::cleanPath(file.absoluteFilePath()) : folder + QLatin1Char('/') + file.fileName();
}

QString InstanceKey(const QString& kind, const std::wstring& file_name)
{
    const QByteArray hash =
        QCryptographicHash::hash(CanonicalFilePath(file_name).toUtf8(), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("TavlenLabSorbelbench-%1%2-%3").arg(kind).arg(::getuid()).arg(QString::fromLatin1(hash.left(12)));
}

}  // namespace

QString TSingleInstance::KeyFor(const std::wstring& settings_file)
{
    return InstanceKey(QString(), settings_file);
}

QString TSingleInstance::KeyForDatabase(const std::wstring& database_file)
{
    // The file itself, whatever its name: every name and link of one file
    // gives one key.
    std::string narrow;
    struct stat info {};
    if (PathToUtf8(database_file, narrow) && !narrow.empty() && ::stat(narrow.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode)) {
        const QByteArray identity = QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ':' +
                                    QByteArray::number(static_cast<qulonglong>(info.st_ino));
        const QByteArray hash = QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex();
        return QStringLiteral("TavlenLabSorbelbench-db-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash.left(12)));
    }
    return InstanceKey(QStringLiteral("db-"), database_file);
}

bool TSingleInstance::HandOver(const QString& message, int timeout_ms)
{
    QLocalSocket socket;
    socket.connectToServer(key);
    if (!socket.waitForConnected(timeout_ms)) return false;
    // A copy runs. It reads the line once its event loop runs (it may still
    // be starting); this copy ends in any case.
    socket.write(message.toUtf8() + '\n');
    socket.waitForBytesWritten(timeout_ms);
    socket.waitForReadyRead(timeout_ms);
    socket.disconnectFromServer();
    return true;
}

bool TSingleInstance::Listen()
{
    if (server == nullptr) {
        server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server, &QLocalServer::newConnection, this, [this] { AcceptConnection(); });
    }
    if (server->isListening() || server->listen(key)) return true;
    // A copy that runs keeps its socket; only one that nobody answers on any
    // more (left by a copy that did not end cleanly) is taken over.
    QLocalSocket probe;
    probe.connectToServer(key);
    if (probe.waitForConnected(HandOverTimeoutMs)) {
        probe.abort();
        return false;
    }
    QLocalServer::removeServer(key);
    return server->listen(key);
}

bool TSingleInstance::IsListening() const { return server != nullptr && server->isListening(); }

void TSingleInstance::AcceptConnection()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto read = [this, socket] {
            if (!socket->canReadLine()) return;
            last_message = QString::fromUtf8(socket->readLine()).chopped(1);
            ++hand_overs;
            socket->write("1");
            socket->flush();
            emit handedOver(last_message);
            if (TCorvoMainForm* form = TCorvoMainForm::Instance()) form->BringToFront();
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        read();
    }
}
