#include "ui/shell/start_application.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/base/progress.h"
#include "core/scripts/database_utils.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/shell/main_form.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/splash_form.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/ui_text.h"
#include "core/base/config_registry_reader.h"
#include "core/platform/dates.h"
#include "core/platform/files.h"
#include "core/base/app_folder.h"
#include "core/platform/message_pump.h"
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
bool handed_over = false;

const QString ApplicationTitleFormat = QStringLiteral("%s Orlane Edition");
// How long a later copy waits for the running one.
constexpr int HandOverTimeoutMs = 2000;

void ShowFatal(const QString& text)
{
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

// Makes the data folder (on the first start) and tests that the program can
// write there; the test and any failure are logged.
bool DataFolderWritable()
{
    std::wstring folder;
    try {
        folder = GetDataFolderPath();
    } catch (const std::logic_error& error) {
        TXLog::Instance()->Stream() << FromUtf8(error.what()) << L"\n";
        return false;
    }
    if (!MakeFolders(folder)) {
        const int error = errno;
        TXLog::Instance()->Stream() << L"Cannot make the data folder " << folder << L": "
                                    << FromUtf8(std::strerror(error)) << L"\n";
    }
    return TestAppDirWritable(folder);
}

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
    const std::wstring command_line = JoinArguments(args);

    // 1. The configuration: the settings file and the command line.
    TXConfiguration::Init(reader, args);

    // Another copy with these settings runs: hand over before the log file is
    // opened (which would empty the running copy's log) and end.
    // Another copy on the same database file, whatever its settings file:
    // the same. Two copies would each keep their own lists of one file.
    single_instance = std::make_unique<TSingleInstance>(TSingleInstance::KeyFor(reader->GetFilePath()));
    // An empty database path names no file (start-up refuses it below).
    const std::wstring database_file = TXConfiguration::Instance()->GetDatabasePath();
    if (!database_file.empty())
        database_instance = std::make_unique<TSingleInstance>(TSingleInstance::KeyForDatabase(database_file));
    const QString message = QString::fromStdWString(command_line);
    if (single_instance->HandOver(message, HandOverTimeoutMs) ||
        (database_instance && database_instance->HandOver(message, HandOverTimeoutMs))) {
        single_instance.reset();
        database_instance.reset();
        handed_over = true;
        return false;
    }
    single_instance->Listen();
    if (database_instance) database_instance->Listen();

    // 2. and 3. The log file and the start-up lines.
    if (TXConfiguration::Instance()->HasValue(L"logfile"))
        TXLog::Instance()->SetDestination(TXConfiguration::Instance()->GetValue(L"logfile"));
    WriteStartupLines(command_line);

    // 4. The data folder, made on the first start, must be writable. (The
    // program folder is only read.)
    if (!DataFolderWritable()) {
        ShowFatal(ReadOnlyFolderText);
        return false;
    }

    // 5. The application's title.
    SetApplicationTitle();
    // Engine waits (the copy of an older database) keep the windows painted.
    SetProcessMessagesHook(&ProcessPaintAndTimerEvents);

    // 6. The splash, kept open for the time of start-up.
    splash = new TSplashForm(nullptr, false);
    splash->show();
    ProcessPaintAndTimerEvents();
    splash->IncrementCounter();

    // 7. The main window.
    main_form = new TCorvoMainForm();
    ProcessPaintAndTimerEvents();

    // 8. The database file: verified and opened, created or migrated.
    // An empty path is refused: it would name a file in the working folder.
    int opened = DatabaseInvalid;
    if (TXConfiguration::Instance()->GetDatabasePath().empty()) {
        TXLog::Instance()->Stream() << L"The database path is empty\n";
    } else {
        TSplashProgressPacer progress(CreateSplashProgressIndicator(splash));
        opened = open_database(&progress);
    }
    if (opened != DatabaseReady) {
        TXLog::Instance()->Stream() << L"FATAL ERROR: Cannot open database\n";
        ShowFatal(CannotOpenDatabaseText);
        QCoreApplication::exit(0);
        return false;
    }

    // 9. and 10. Its instruments, runs and report templates.
    ProcessPaintAndTimerEvents();
    {
        TSplashProgressPacer progress(CreateSplashProgressIndicator(splash));
        TXDatabase::Instance()->LoadDatabase(&progress);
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
        if (!reader) reader = std::make_shared<TRegistryReader>(L"");
        // The configuration becomes the reader's only holder, so that its
        // release at shut-down finds no other one.
        const bool started = StartApplication(args, std::move(reader));
        SetApplicationTitle();
        // A failed start-up has nothing to run: the event loop is skipped.
        if (started) QApplication::exec();
        ShutDownApplication();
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
    return 0;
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
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, [this] { AcceptConnection(); });
    if (server->listen(key)) return true;
    // A socket left behind by a copy that did not end cleanly.
    QLocalServer::removeServer(key);
    return server->listen(key);
}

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
