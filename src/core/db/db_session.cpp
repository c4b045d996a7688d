#include "core/db/db_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

// The back end wraps SQLite's own header in the namespace sqlite_api.
#include <soci/sqlite3/soci-sqlite3.h>

#include "core/base/xlog.h"
#include "core/db/read_watch.h"
#include "core/platform/message_pump.h"
#include "core/platform/termination.h"
#include "core/platform/text_encoding.h"

int SessionBusyTimeoutMs = 5000;

const char* const DatabaseInUseText = "The database is in use by another program. Please try again.";

namespace {

std::atomic<void (*)(sqlite_api::sqlite3*)> window_thread_busy_wait_hook{nullptr};

// Each connection's limit, by its handle (a closed connection's entry is
// overwritten when its handle is used again: every session sets its own).
std::mutex busy_limits_lock;
std::unordered_map<const void*, int> busy_limits;

thread_local TBusyWaitWatch* busy_wait_watch = nullptr;

// SQLite's own busy timeout, sleep by sleep (its delays, then 100 ms each),
// the connection in `data` and its limit in busy_limits; it gives up when the program is asked
// to end, and soon on the windows' thread.
int WaitWhileBusy(void* data, int count)
{
    static constexpr int Delays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr int Counted = static_cast<int>(sizeof Delays / sizeof Delays[0]);
    if (TerminationRequested())
        return 0;
    auto* const connection = static_cast<sqlite_api::sqlite3*>(data);
    long long limit = 0;
    {
        std::lock_guard<std::mutex> hold(busy_limits_lock);
        const auto found = busy_limits.find(connection);
        if (found != busy_limits.end())
            limit = found->second;
    }
    if (count == 0 && OnWindowsThreadOutsidePumpedWork()) {
        if (void (*hook)(sqlite_api::sqlite3*) = window_thread_busy_wait_hook.load())
            hook(connection);
        else
            TXLog::Instance()->Stream() << L"A statement on the windows' thread met another program's lock\n";
    }
    if (OnPumpingThread()) {
        limit = std::min<long long>(limit, WindowThreadBusyWaitMs);
    } else if (busy_wait_watch != nullptr) {
        const long long now = BusyWaitClockMs();
        if (count == 0)
            busy_wait_watch->began.store(now);
        busy_wait_watch->slept.store(now);
    }
    long long waited = 0;
    for (int i = 0; i < count; ++i)
        waited += i < Counted ? Delays[i] : Delays[Counted - 1];
    if (waited >= limit)
        return 0;
    const long long delay = std::min<long long>(count < Counted ? Delays[count] : Delays[Counted - 1], limit - waited);
    return SleepUnlessTerminated(static_cast<int>(delay)) ? 1 : 0;
}

namespace fs = std::filesystem;

// SOCI's SQLite back end reads "key=value" pairs out of a connection text
// that holds a "=", so such a path is passed as a quoted "db" value. A path
// without "=" is passed as it stands.
std::string BuildConnectString(const std::string& file, bool read_only)
{
    if (!read_only && file.find('=') == std::string::npos)
        return file;
    std::string text = "db=\"" + file + "\"";
    if (read_only)
        text += " readonly=1";
    return text;
}

bool IsSameFile(const std::string& requested, const std::string& opened)
{
    if (opened.empty())
        return false;
    std::error_code ec1, ec2;
    fs::path a = fs::weakly_canonical(fs::path(requested), ec1);
    fs::path b = fs::weakly_canonical(fs::path(opened), ec2);
    if (!ec1 && !ec2 && a == b)
        return true;
    std::error_code ec3;
    bool same = fs::equivalent(fs::path(requested), fs::path(opened), ec3);
    return !ec3 && same;
}

// A "file:" URI naming `file` (an absolute path) with the query `query`:
// every byte but the unreserved ones and "/" is written as %HH, so that no
// "?", "#", "%" or quote in the path changes what the URI says.
std::string FileUri(const std::string& file, const char* query)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : file) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0x0F];
        }
    }
    return uri + "?" + query;
}

// `query`, when given, makes the file name a "file:" URI with that query.
soci::session* OpenSession(const std::wstring& path, bool read_only, const std::string& query = std::string())
{
    std::string utf8 = WStringToUtf8(path);
    if (path.find(L'\0') != std::wstring::npos)
        throw std::logic_error("Cannot open database file \"" + utf8 +
                               "\": the path holds a null character");
    // An absolute path: a bare file name resolves against the current
    // directory, and the text never reads as a "file:" URI.
    std::string file = fs::absolute(fs::path(utf8)).string();
    std::unique_ptr<soci::session> session(
        new soci::session(*soci::factory_sqlite3(),
                          BuildConnectString(query.empty() ? file : FileUri(file, query.c_str()), read_only)));
    std::string opened = GetSessionFileName(*session);
    if (!IsSameFile(file, opened)) {
        session.reset();
        throw std::logic_error("Cannot open database file \"" + utf8 +
                               "\": the connection opened \"" + opened + "\" instead");
    }
    // A lock that another program (a backup, a second reader) holds for a
    // moment is waited for instead of failing the statement at once.
    SetBusyWait(GetNativeHandle(*session), SessionBusyTimeoutMs);
    return session.release();
}

}  // namespace

void SetBusyWait(sqlite_api::sqlite3* connection, int ms)
{
    if (ms <= 0) {
        sqlite_api::sqlite3_busy_handler(connection, nullptr, nullptr);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(busy_limits_lock);
        busy_limits[connection] = ms;
    }
    sqlite_api::sqlite3_busy_handler(connection, &WaitWhileBusy, connection);
}

TBusyWaitWatch* WatchBusyWaits(TBusyWaitWatch* watch)
{
    TBusyWaitWatch* const before = busy_wait_watch;
    busy_wait_watch = watch;
    return before;
}

long long BusyWaitClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetWindowThreadBusyWaitHook(void (*hook)(sqlite_api::sqlite3*))
{
    window_thread_busy_wait_hook.store(hook);
}

soci::session* CreateSession(const std::wstring& path)
{
    return OpenSession(path, false);
}

soci::session* CreateExistingSession(const std::wstring& path)
{
    return OpenSession(path, false, "mode=rw");
}

bool IsWriteAheadLogFileAlone(const std::wstring& path)
{
    const std::string file = WStringToUtf8(path);
    if (file.empty() || path.find(L'\0') != std::wstring::npos)
        return false;
    unsigned char header[20] = {};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    static const char Magic[] = "SQLite format 3";
    if (!read || std::memcmp(header, Magic, sizeof Magic) != 0 || header[18] != 2 || header[19] != 2)
        return false;
    // Any name beside it counts, a link that leads nowhere included.
    struct stat beside {};
    return ::lstat((file + "-wal").c_str(), &beside) != 0 && errno == ENOENT &&
           ::lstat((file + "-shm").c_str(), &beside) != 0 && errno == ENOENT;
}

namespace {

// The query of a "file:" URI that opens `path` for reading only.
std::string ReadOnlyQuery(const std::wstring& path)
{
    return IsWriteAheadLogFileAlone(path) ? "mode=ro&immutable=1" : "mode=ro";
}

}  // namespace

soci::session* CreateReadOnlySession(const std::wstring& path)
{
    return IsWriteAheadLogFileAlone(path) ? OpenSession(path, false, "mode=ro&immutable=1") : OpenSession(path, true);
}

soci::session* CreateArchiveSession(const std::wstring& path)
{
    std::unique_ptr<soci::session> session(OpenSession(path, false, ReadOnlyQuery(path)));
    if (!IsReadOnlySession(*session))
        throw std::logic_error("Cannot open database file \"" + WStringToUtf8(path) +
                               "\" for reading only");
    return session.release();
}

soci::session* CreateWatchedSession(const std::wstring& path, bool read_only)
{
    const std::string vfs = std::string("vfs=") + WatchingVfsName();
    return OpenSession(path, read_only, (read_only ? ReadOnlyQuery(path) : std::string("mode=rw")) + "&" + vfs);
}

namespace {

int RefuseAttachAndDetach(void* /*data*/, int action, const char* /*a*/, const char* /*b*/,
                          const char* /*database*/, const char* /*trigger*/)
{
    return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

}  // namespace

void LockAttachedDatabases(soci::session& session)
{
    sqlite_api::sqlite3_set_authorizer(GetNativeHandle(session), &RefuseAttachAndDetach, nullptr);
}

int SqliteResultCode(const std::exception& error)
{
    const auto* sqlite_error = dynamic_cast<const soci::sqlite3_soci_error*>(&error);
    return sqlite_error == nullptr ? 0 : sqlite_error->result();
}

bool IsWriteRefused(const std::exception& error)
{
    const int code = SqliteResultCode(error) & 0xFF;
    return code == SQLITE_READONLY || code == SQLITE_AUTH;
}

sqlite_api::sqlite3* GetNativeHandle(soci::session& session)
{
    // SOCI's back-end types carry no exported type information; the back
    // end's name tells its type.
    if (session.get_backend() == nullptr || session.get_backend_name() != "sqlite3")
        throw std::logic_error("Database session is not an SQLite session");
    auto* backend = static_cast<soci::sqlite3_session_backend*>(session.get_backend());
    if (backend->conn_ == nullptr)
        throw std::logic_error("Database session is not an SQLite session");
    return backend->conn_;
}

bool IsReadOnlySession(soci::session& session)
{
    return sqlite_api::sqlite3_db_readonly(GetNativeHandle(session), "main") == 1;
}

bool SessionHasTable(soci::session& session, const std::string& name)
{
    sqlite_api::sqlite3* connection = GetNativeHandle(session);
    sqlite_api::sqlite3_stmt* statement = nullptr;
    const char* sql = "SELECT 1 FROM main.sqlite_master WHERE type='table' AND name=?";
    if (sqlite_api::sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) != SQLITE_OK)
        throw soci::soci_error(std::string(sqlite_api::sqlite3_errmsg(connection)) +
                               " while preparing \"" + sql + "\".");
    // No destructor (SQLITE_STATIC): the name outlives the statement.
    sqlite_api::sqlite3_bind_text(statement, 1, name.c_str(), static_cast<int>(name.size()), nullptr);
    const int rc = sqlite_api::sqlite3_step(statement);
    std::string error = rc == SQLITE_ROW || rc == SQLITE_DONE
                            ? std::string()
                            : std::string(sqlite_api::sqlite3_errmsg(connection));
    sqlite_api::sqlite3_finalize(statement);
    if (!error.empty())
        throw soci::soci_error(error + " while running \"" + sql + "\".");
    return rc == SQLITE_ROW;
}

bool SessionInTransaction(soci::session& session)
{
    return sqlite_api::sqlite3_get_autocommit(GetNativeHandle(session)) == 0;
}

bool HasOtherFileAttached(soci::session& session)
{
    sqlite_api::sqlite3* connection = GetNativeHandle(session);
    sqlite_api::sqlite3_stmt* statement = nullptr;
    const char* sql = "PRAGMA database_list";
    if (sqlite_api::sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) != SQLITE_OK)
        throw soci::sqlite3_soci_error(std::string(sqlite_api::sqlite3_errmsg(connection)) +
                                           " while preparing \"" + sql + "\".",
                                       sqlite_api::sqlite3_errcode(connection));
    bool attached = false;
    int rc;
    while ((rc = sqlite_api::sqlite3_step(statement)) == SQLITE_ROW) {
        const char* name = reinterpret_cast<const char*>(sqlite_api::sqlite3_column_text(statement, 1));
        const char* file = reinterpret_cast<const char*>(sqlite_api::sqlite3_column_text(statement, 2));
        if (name != nullptr && std::string(name) != "main" && file != nullptr && file[0] != '\0')
            attached = true;
    }
    const std::string error = rc == SQLITE_DONE ? std::string() : sqlite_api::sqlite3_errmsg(connection);
    sqlite_api::sqlite3_finalize(statement);
    if (!error.empty())
        throw soci::sqlite3_soci_error(error + " while running \"" + sql + "\".", rc);
    return attached;
}

void ExecuteOnConnection(soci::session& session, const char* sql, const std::string& what)
{
    sqlite_api::sqlite3* connection = GetNativeHandle(session);
    const int rc = sqlite_api::sqlite3_exec(connection, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw soci::sqlite3_soci_error(what + " " + sqlite_api::sqlite3_errmsg(connection), rc);
}

bool IsDatabaseInUseError(const std::exception& error)
{
    const auto* sqlite_error = dynamic_cast<const soci::sqlite3_soci_error*>(&error);
    if (sqlite_error == nullptr)
        return false;
    const int code = sqlite_error->result() & 0xFF;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

std::int64_t GetLastInsertRowId(soci::session& session)
{
    return sqlite_api::sqlite3_last_insert_rowid(GetNativeHandle(session));
}

std::string GetSessionFileName(soci::session& session)
{
    const char* name = sqlite_api::sqlite3_db_filename(GetNativeHandle(session), "main");
    return name != nullptr ? std::string(name) : std::string();
}
