#pragma once
// Start-up and shut-down of the program: the configuration from the settings
// file and the command line, one running copy per settings file and per
// database file (decided by a lock on the database file), the log and its
// start-up lines, the data folder (made and checked for writing), the
// splash, the main window, the database (opened, created or migrated) and its
// contents, the progress dialog; after the event loop the main window, then
// the database (and its lock), the configuration and the log are released.
#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class TRegistryReader;

// Texts of the two fatal message boxes and their caption.
extern const QString FatalCaption;           // "Application"
// The data folder is not writable; the box adds the folder and the reason on
// lines of their own ("\n\nFolder: <folder>\nReason: <reason>").
extern const QString ReadOnlyFolderText;
// The database cannot be opened, made or converted; the box adds the file
// and the reason on lines of their own ("\n\nFile: <file>\nReason: <reason>").
// Both boxes end, when the database file was chosen in the settings file
// (not on the command line), with where it is set and how to start once
// with another: "\n\nThe database file is set in the settings file (key
// Database):\n<settings file>\nTo start once with another database file, add
// this option to the command line:\n/Database:<file>\nDatabase settings can
// then store another place."
extern const QString CannotOpenDatabaseText; // "Fatal error: Cannot open database."
// The caption of the box that shows an exception escaping start-up.
extern const QString ApplicationErrorCaption;  // "Application error"

// The whole life of the program over the application object that exists:
// start-up, the event loop when start-up succeeded, shut-down. A failed
// start-up (a second copy included) skips the event loop. An exception that
// escapes is shown in a message box (caption "Application error") and the
// process-wide objects are not released. SIGTERM, SIGHUP and SIGINT end the
// event loop (or keep start-up from entering it) without the exit question,
// and shut-down follows as after Exit; the former handlers are back on
// return. Returns 0 after the event loop and when another copy took over; 1
// after a fatal start-up (the data folder cannot be written, the database
// cannot be opened) and after an exception.
int RunApplication(const std::vector<std::wstring>& args);
// The same with the given settings store (tests: a settings file and a
// program folder of their own; the data folder follows XDG_DATA_HOME).
int RunApplication(const std::vector<std::wstring>& args, std::shared_ptr<TRegistryReader> reader);

// Start-up with the program's arguments (argv[1..]) and the settings file of
// the user. True when the program is ready for its event loop (the main
// window is then shown when the loop starts); false when start-up failed or
// when another copy runs and took over.
bool StartApplication(const std::vector<std::wstring>& args);
bool StartApplication(const std::vector<std::wstring>& args, std::shared_ptr<TRegistryReader> reader);

// Whether the last start-up ended because another copy runs.
bool HandedOverToRunningCopy();

// Releases what start-up made, in this order: the main window (with the
// progress dialog), the splash when it is still open, the single-instance
// servers, then the database, the lock on its file, the configuration and
// the log.
void ShutDownApplication();

// The configuration's value of `key`, or `default_value` when it has none.
std::wstring GetConfigString(const char* key, const char* default_value);

// One running copy of the program per user and settings file, and per
// database file (start-up keeps one of these for each). The copy that holds
// the database file's lock listens on a local socket; a later copy connects,
// hands over its command line and ends. The first copy then brings its main
// window to the front.
class TSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit TSingleInstance(const QString& key, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // The socket name for a settings file.
    static QString KeyFor(const std::wstring& settings_file);
    // The socket name for a database file: the file itself (device and
    // inode) when it exists, so that every name and link of it gives one
    // key; else its canonical absolute path.
    static QString KeyForDatabase(const std::wstring& database_file);

    // True when a running copy took the connection and got `message`;
    // waits up to `timeout_ms` for the connection and again for its answer.
    bool HandOver(const QString& message, int timeout_ms = 2000);
    // Starts answering later copies; false when the socket cannot be made or
    // another running copy answers on it already (only a socket that nobody
    // answers on is taken over).
    bool Listen();
    bool IsListening() const;

    const QString& Key() const { return key; }
    // The command line handed over last; empty while none came.
    const QString& LastMessage() const { return last_message; }
    int HandOvers() const { return hand_overs; }

signals:
    void handedOver(const QString& message);

private:
    void AcceptConnection();

    QString key;
    QLocalServer* server = nullptr;
    QString last_message;
    int hand_overs = 0;
};

// The single-instance object of the running copy; null outside start-up's
// lifetime.
TSingleInstance* ApplicationInstance();
