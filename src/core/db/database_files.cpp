#include "core/db/database_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "core/archives/archive_disk_read.h"
#include "core/archives/archive_progress.h"
#include "core/archives/archive_removal.h"
#include "core/base/xlog.h"
#include "core/base/resource_files.h"
#include "core/db/db_session.h"
#include "core/db/read_watch.h"
#include "core/platform/termination.h"
#include "core/platform/text_encoding.h"

namespace database_files {

namespace fs = std::filesystem;

namespace {

// How long a start waits for another copy of the program that is making or
// archiving a database in the same folder.
constexpr auto FolderWaitLimit = std::chrono::seconds(5);

}  // namespace

std::wostream& LogAt(int line)
{
    return TXLog::Instance()->Stream() << L"vcl\\database_utils(" << line << L"):";
}

fs::path FilePath(const std::wstring& path)
{
    std::string utf8;
    if (!PathToUtf8(path, utf8) || utf8.empty())
        throw std::invalid_argument("Invalid file name " + WStringToUtf8(path));
    return fs::path(utf8);
}

std::wstring WidePath(const fs::path& path)
{
    return FromUtf8(path.string().c_str());
}

std::wstring ErrorText(const std::error_code& error)
{
    return FromUtf8(error.message().c_str());
}

bool NameTaken(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return status.type() != fs::file_type::not_found;
}

namespace {

// Reads up to `size` bytes of the open file `fd` from `at`; false (errno
// set) when a read fails.
bool ReadAt(int fd, std::uint64_t at, std::size_t size, std::string& bytes)
{
    bytes.assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read = ::pread(fd, bytes.data() + got, size - got, static_cast<off_t>(at + got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return false;
        if (read == 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    bytes.resize(got);
    return true;
}

}  // namespace

bool LookAt(int fd, TFileLook& look)
{
    look = TFileLook();
    if (::fstat(fd, &look.info) != 0)
        return false;
    if (S_ISREG(look.info.st_mode)) {
        const std::uint64_t size = static_cast<std::uint64_t>(look.info.st_size);
        const std::size_t ends = static_cast<std::size_t>(std::min<std::uint64_t>(size, LookBytes));
        if (!ReadAt(fd, 0, ends, look.head) || !ReadAt(fd, size - ends, ends, look.tail))
            return false;
        look.bytes = true;
    }
    look.seen = true;
    return true;
}

bool LookAt(const fs::path& path, TFileLook& look, bool bytes)
{
    look = TFileLook();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    if (!bytes || !S_ISREG(info.st_mode)) {
        look.info = info;
        look.seen = true;
        return true;
    }
    // Never through a link put there meanwhile, never waiting on a pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool seen = LookAt(fd, look);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return seen;
}

namespace {

bool SameNumber(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `a` and `b`, of different numbers, hold what one file under two
// names of a file system that numbers names holds. (Not the time of the
// last change: such a file system may tell one name's from its cache.)
bool SameKept(const TFileLook& a, const TFileLook& b)
{
    return a.bytes && b.bytes && a.info.st_dev == b.info.st_dev && a.info.st_mode == b.info.st_mode &&
           a.info.st_uid == b.info.st_uid && a.info.st_size == b.info.st_size && a.head == b.head &&
           a.tail == b.tail;
}

}  // namespace

bool SameFile(const TFileLook& judged, const fs::path& path)
{
    TFileLook now;
    if (!judged.seen || !LookAt(path, now, false))
        return false;
    if (SameNumber(judged.info, now.info))
        return true;
    return judged.bytes && LookAt(path, now) && SameKept(judged, now);
}

bool SameFile(const fs::path& a, const fs::path& b)
{
    TFileLook first;
    return LookAt(a, first, false) &&
           (SameFile(first, b) || (S_ISREG(first.info.st_mode) && LookAt(a, first) && SameFile(first, b)));
}

namespace {

std::error_code LastErrno()
{
    return std::error_code(errno, std::generic_category());
}

// Whether link(2)'s `error` says that the file system makes no links (EPERM
// is its answer for "not supported", not a permission of the folder).
bool LinksRefused(int error)
{
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

// A rename that cannot replace, where the file system refuses to be told
// not to: the file takes its new name as a second link, which the kernel
// refuses on a taken name whatever is put there meanwhile, and then loses
// its old one, only while both names still lead to that file (SameFile: a
// file system may give the link a number of its own). `refused` where the
// file system makes no links.
void LinkThenUnlink(const fs::path& from, const fs::path& to, std::error_code& error, bool& refused)
{
    refused = false;
    if (::link(from.c_str(), to.c_str()) != 0) {
        refused = LinksRefused(errno);
        error = LastErrno();
        return;
    }
    if (!NameTaken(to)) {
        // The new name went again at once (another program): the file keeps
        // its old name.
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return;
    }
    if (!NameTaken(from)) {
        // Its old name is gone already (another program removed it): the
        // file has its new name alone.
        return;
    }
    if (!SameFile(from, to)) {
        // Another file took the old name after the link: it stays; the file
        // that was there has its new name alone.
        LogAt(142) << L"The name " << WidePath(from) << L" was taken by another file while its file took the name "
                  << WidePath(to) << L"; that other file is left alone\n";
        return;
    }
    if (::unlink(from.c_str()) == 0)
        return;
    // The file keeps both names otherwise: the new one goes again, while it
    // still leads to that file.
    error = LastErrno();
    if (SameFile(from, to))
        ::unlink(to.c_str());
}

// Says once for each folder that its file system can neither refuse a
// rename onto a taken name nor make links.
void SayNamesAreTakenByLooking(const fs::path& to)
{
    static std::mutex guard;
    static std::vector<fs::path> said;
    std::error_code error;
    const fs::path folder = fs::absolute(to.parent_path().empty() ? fs::path(".") : to.parent_path(), error);
    const std::lock_guard<std::mutex> lock(guard);
    if (std::find(said.begin(), said.end(), folder) != said.end())
        return;
    said.push_back(folder);
    LogAt(143) << L"The file system of the folder " << WidePath(folder) << L" can neither refuse to replace a "
               << L"file as it renames one nor make links: files take their names there by a rename just after "
               << L"the name is seen free, and a file that another program puts on the name within that instant "
               << L"is replaced\n";
}

// A rename where the file system can neither refuse to replace nor make
// links: the name is looked at just before the rename, and the file under
// it afterwards, which must be the file renamed (else another program took
// the name: EEXIST).
void LookThenRename(const fs::path& from, const fs::path& to, std::error_code& error)
{
    SayNamesAreTakenByLooking(to);
    TFileLook moved;
    if (!LookAt(from, moved)) {
        error = LastErrno();
        return;
    }
    if (NameTaken(to)) {
        error = std::make_error_code(std::errc::file_exists);
        return;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error = LastErrno();
        return;
    }
    if (!SameFile(moved, to)) {
        LogAt(144) << L"The file renamed to " << WidePath(to) << L" is not the file under that name any more "
                   << L"(another program put a file there); that file is left alone\n";
        error = std::make_error_code(std::errc::file_exists);
    }
}

}  // namespace

void RenameWithoutReplacing(const fs::path& from, const fs::path& to, std::error_code& error)
{
    error.clear();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        error = LastErrno();
        return;
    }
    bool refused = false;
    LinkThenUnlink(from, to, error, refused);
    if (refused) {
        error.clear();
        LookThenRename(from, to, error);
    }
}

TFolderLock::TFolderLock(const fs::path& folder, bool wait)
{
    const std::string name = folder.empty() ? std::string(".") : folder.string();
    fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // No folder (the work in it fails by itself), or one that cannot
        // be opened to lock it: as without locks, below.
        may_clean = true;
        return;
    }
    const auto give_up = std::chrono::steady_clock::now() + (wait ? FolderWaitLimit : std::chrono::seconds(0));
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            may_clean = true;
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            // A file system without such locks: no other copy can be
            // seen; the program's single-instance guard is all there is.
            may_clean = true;
            return;
        }
        if (std::chrono::steady_clock::now() >= give_up || TerminationRequested())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    LogAt(140) << L"Another copy of the program is working in the folder "
               << WidePath(folder) << L"; its unfinished files are left alone\n";
}

TFolderLock::~TFolderLock()
{
    if (fd >= 0)
        ::close(fd);
}

bool RemoveUnfinished(const std::vector<fs::path>& names, bool may_clean)
{
    for (const fs::path& name : names) {
        struct stat info {};
        if (::lstat(name.c_str(), &info) != 0)
            continue;
        if (!may_clean || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            LogAt(160) << L"Cannot remove the unfinished file " << WidePath(name) << L": "
                       << (may_clean ? L"it is no regular file of this user"
                                     : L"another copy of the program may be using it")
                       << L"\n";
            return false;
        }
        LogAt(203) << L"Removing the unfinished file " << WidePath(name) << L"\n";
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
            LogAt(206) << L"Cannot remove the unfinished file " << WidePath(name) << L": "
                       << ErrorText(std::error_code(errno, std::generic_category())) << L"\n";
            return false;
        }
    }
    return true;
}

void RemoveArchiveLeftovers(const fs::path& folder, bool may_clean, archive::TSettlingProgress* progress,
                            const fs::path& database)
{
    static const std::regex partial(
        R"(sorbeldb-archive-\d{4}-\d{2}-\d{2}-\d{6}\.bin\.part(-journal|-wal|-shm)?)");
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator entry(folder.empty() ? fs::path(".") : folder, error), end;
         !error && entry != end; entry.increment(error)) {
        if (std::regex_match(entry->path().filename().string(), partial))
            leftovers.push_back(entry->path());
    }
    if (may_clean)
        for (const std::string& probe : archive::RemoveProbeLeftovers(folder.string()))
            LogAt(163) << L"Removed the empty file " << WidePath(folder / probe)
                       << L" that an archive's probe of direct reads left when it was ended\n";
    struct stat kept {};
    const bool database_known = !database.empty() && ::stat(database.c_str(), &kept) == 0;
    for (const fs::path& leftover : leftovers) {
        struct stat info {};
        if (::lstat(leftover.c_str(), &info) != 0)
            continue;
        if (database_known && info.st_dev == kept.st_dev && info.st_ino == kept.st_ino) {
            LogAt(161) << L"The file " << WidePath(leftover) << L" is the database file itself; it is left alone\n";
            continue;
        }
        if (!may_clean || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            RemoveUnfinished({leftover}, may_clean);
            continue;
        }
        LogAt(203) << L"Removing the unfinished file " << WidePath(leftover) << L"\n";
        std::error_code error;
        if (!archive::RemoveUnfinishedInParts(leftover, progress, error) && error.value() != ENOENT)
            LogAt(206) << L"Cannot remove the unfinished file " << WidePath(leftover) << L": " << ErrorText(error)
                       << L"\n";
    }
}

namespace {

// Whether the open journal `fd` is one that SQLite never rolls back: empty,
// or with a first byte of 0 (SQLite's own test of a hot journal).
bool HeaderZeroed(int fd)
{
    unsigned char first = 0;
    ssize_t got;
    do {
        got = ::pread(fd, &first, 1, 0);
    } while (got < 0 && errno == EINTR);
    return got == 0 || (got == 1 && first == 0);
}

// SQLite's write lock (RESERVED) on a database file in the rollback
// journal's mode, taken without waiting through a connection of its own and
// held while the object lives: while it is held no other connection writes
// to the database or its journal. The file is read only through SQLite,
// whose files keep this process's other connections' locks on it.
class TDatabaseWriteLock {
public:
    explicit TDatabaseWriteLock(const fs::path& database)
    {
        if (::sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            why_ = L"the database cannot be opened (" + Message() + L")";
            return;
        }
        // A journal beside a file that is no database in that mode (one in
        // the write-ahead log, or another program's file) is none of the
        // start's business: the file is not touched.
        ::sqlite3_file* file = nullptr;
        unsigned char header[20] = {};
        if (::sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
            file->pMethods == nullptr || file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK ||
            std::memcmp(header, "SQLite format 3", 16) != 0 || header[18] != 1 || header[19] != 1)
            return;
        ::sqlite3_busy_timeout(db_, 0);
        const int rc = ::sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        held_ = rc == SQLITE_OK;
        if (!held_)
            why_ = (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED
                       ? L"another program holds the database"
                       : L"the database cannot be locked (" + Message() + L")";
    }
    ~TDatabaseWriteLock()
    {
        if (held_)
            ::sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        ::sqlite3_close(db_);
    }
    TDatabaseWriteLock(const TDatabaseWriteLock&) = delete;
    TDatabaseWriteLock& operator=(const TDatabaseWriteLock&) = delete;

    bool Held() const { return held_; }
    // Why the lock is not held; empty where the file is not such a
    // database.
    const std::wstring& Why() const { return why_; }

private:
    std::wstring Message() const { return FromUtf8(db_ != nullptr ? ::sqlite3_errmsg(db_) : "out of memory"); }

    ::sqlite3* db_ = nullptr;
    bool held_ = false;
    std::wstring why_;
};

}  // namespace

void RemoveDeadJournal(const fs::path& database)
{
    const fs::path journal(database.string() + "-journal");
    struct stat named {};
    struct stat file {};
    // Only a journal beside a database file is looked at.
    if (::lstat(journal.c_str(), &named) != 0 || ::stat(database.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
        return;
    const auto keep = [&](const std::wstring& why) {
        LogAt(212) << L"The journal " << WidePath(journal) << L" beside the database stays: " << why << L"\n";
    };
    if (!S_ISREG(named.st_mode) || named.st_uid != ::geteuid() || named.st_nlink != 1) {
        keep(L"it is no regular file of this user with one name");
        return;
    }
    // Opened without following a link or waiting on a pipe; a look without
    // the lock first, so that a hot journal is left to SQLite at once.
    int fd = ::open(journal.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
        !HeaderZeroed(fd)) {
        ::close(fd);
        return;
    }
    {
        const TDatabaseWriteLock lock(database);
        if (!lock.Held()) {
            if (!lock.Why().empty())
                keep(lock.Why());
        } else if (!HeaderZeroed(fd)) {
            // Another connection made it a journal to roll back before the
            // lock was had: SQLite's.
        } else {
            // An idle connection that keeps its journal open between writes
            // (journal_mode=PERSIST) would go on writing to a file without a
            // name: only a journal that nobody has open goes.
            const archive::TWriteLease lease(fd);
            struct stat now_named {};
            if (!lease.Unbroken()) {
                keep(L"another program has it open");
            } else if (::lstat(journal.c_str(), &now_named) != 0 || now_named.st_dev != opened.st_dev ||
                       now_named.st_ino != opened.st_ino) {
                // Another file took the name meanwhile: it is not the file
                // looked at.
            } else if (::unlink(journal.c_str()) != 0) {
                keep(L"it cannot be removed (" + ErrorText(std::error_code(errno, std::generic_category())) + L")");
            } else {
                LogAt(214) << L"Removing the journal " << WidePath(journal) << L" that an ended program left "
                           << L"beside the database: its header is zeroed, so it holds nothing to roll back\n";
            }
        }
    }
    ::close(fd);
}

namespace {

// What the first 100 bytes of a database file say of its length.
struct TPagesHeader {
    bool database = false;          // an SQLite database, in either journal's mode
    bool rollback = false;          // in the rollback journal's mode
    std::uint64_t page_size = 0;
    std::uint64_t pages = 0;        // 0 where the header's count is not valid
    std::uint32_t changes = 0;      // the change counter, moved by every commit
};

std::uint32_t BigEndian32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

// The header of SQLite's file `file` and its length; false when either
// cannot be read.
bool ReadPagesHeader(::sqlite3_file* file, TPagesHeader& header, std::uint64_t& length)
{
    unsigned char bytes[100] = {};
    ::sqlite3_int64 size = 0;
    if (file == nullptr || file->pMethods == nullptr || file->pMethods->xFileSize(file, &size) != SQLITE_OK ||
        size < static_cast<::sqlite3_int64>(sizeof bytes) ||
        file->pMethods->xRead(file, bytes, sizeof bytes, 0) != SQLITE_OK)
        return false;
    length = static_cast<std::uint64_t>(size);
    header = TPagesHeader();
    // The versions that read and write it: both 1 (the rollback journal)
    // or both 2 (the write-ahead log).
    header.database = std::memcmp(bytes, "SQLite format 3", 16) == 0 && bytes[18] == bytes[19] &&
                      (bytes[18] == 1 || bytes[18] == 2);
    header.rollback = header.database && bytes[18] == 1;
    // The page size: a power of two from 512 to 65536 (stored as 1).
    const unsigned stored = static_cast<unsigned>(bytes[16]) << 8 | bytes[17];
    header.page_size = stored == 1 ? 65536 : stored;
    if (header.page_size < 512 || (header.page_size & (header.page_size - 1)) != 0)
        header.database = false;
    header.changes = BigEndian32(bytes + 24);
    // The count is valid where the version it was written by (offset 92)
    // is the change counter (offset 24); SQLite uses the file's length
    // otherwise.
    if (BigEndian32(bytes + 92) == header.changes)
        header.pages = BigEndian32(bytes + 28);
    return true;
}

// Whether `header` counts pages that end before `length`.
bool LongerThanPages(const TPagesHeader& header, std::uint64_t length)
{
    return header.database && header.pages != 0 && length > header.pages * header.page_size;
}

// The same count of pages of the same size, written by the same commit.
bool SameCount(const TPagesHeader& a, const TPagesHeader& b)
{
    return a.database && b.database && a.pages != 0 && a.pages == b.pages && a.page_size == b.page_size &&
           a.changes == b.changes;
}

// Whether anything (a file, a link) has the name of the database's
// journal or write-ahead log; `beside` is then that name.
bool JournalBeside(const fs::path& database, fs::path& beside)
{
    for (const char* const ending : {"-journal", "-wal"}) {
        beside = fs::path(database.string() + ending);
        if (NameTaken(beside))
            return true;
    }
    return false;
}

// Reads the first `bytes` of the file `database` once, in order, so that the
// check that follows finds its pages in the memory's cache instead of
// reading a cold disk a page at a time; `moved` is told the bytes read after
// each part. What cannot be read is left to the check. The file is closed
// again before the check takes SQLite's lock on it (in this process, closing
// a file lets the process's locks on it go).
void ReadAhead(const fs::path& database, std::uint64_t bytes, const std::function<void(std::uint64_t)>& moved)
{
    const int fd = ::open(database.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    constexpr std::size_t Part = 1 << 20;
    std::vector<char> buffer(Part);
    std::uint64_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::pread(fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(Part, bytes - done)),
                                    static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::uint64_t>(got);
        moved(done);
    }
    ::close(fd);
}

// Whether the pages of the database file `database` up to the count in its
// header are whole and none of them leads past that count: SQLite's quick
// check, which takes the header's count as the file's pages, follows every
// tree from the schema, and the list of free pages, and names a page past
// the count that any of them leads to (as it names a page within it that
// none leads to). A count lower than the pages the rows fill (a changed
// header, a copy taken in the middle of a write) is found so; the room
// after the pages of a shortening that was cut off holds nothing they lead
// to. The pages that `expected` counts are read ahead of the check, which
// reads through a session of its own, for reading only; both reads move the
// bar. `checked` is the header and `length` the file's length as they were
// while the check read the file. False with `why` when a fault is
// found or the check cannot run, with `busy` when another program kept it
// from reading the file, and `damaged` when the check read every page it
// asked for and found a fault.
bool PagesEndAtTheirCount(const fs::path& database, const TPagesHeader& expected, archive::TArchiveProgress& report,
                          TPagesHeader& checked, std::uint64_t& length, std::wstring& why, bool& busy, bool& damaged)
{
    busy = false;
    damaged = false;
    try {
        // The pages are read ahead of the check, then read again by it (a
        // tree's pages once more for the rows of its table): the bar follows
        // an estimate of those reads.
        const std::uint64_t ahead = expected.pages * expected.page_size;
        const std::uint64_t reads = ahead + ahead + ahead / 20 * 13;
        ReadAhead(database, ahead, [&](std::uint64_t done) { report.Estimated(done, reads); });
        std::unique_ptr<soci::session> check(CreateWatchedSession(WidePath(database), true));
        auto* const connection = reinterpret_cast<::sqlite3*>(GetNativeHandle(*check));
        ::sqlite3_file* file = nullptr;
        if (::sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) {
            why = L"its header cannot be read";
            return false;
        }
        const TFileReadWatch watch(archive::ReportInterval(ahead), [&](std::uint64_t read, std::uint64_t) {
            report.Estimated(ahead + read, reads);
        });
        // The header is read again under the lock the check read the file
        // under.
        std::string verdict;
        *check << "BEGIN";
        *check << "PRAGMA main.quick_check(1)", soci::into(verdict);
        const bool read = ReadPagesHeader(file, checked, length);
        *check << "COMMIT";
        if (!read) {
            why = L"its header cannot be read";
            return false;
        }
        if (verdict != "ok") {
            // A read that failed is no fault of the pages.
            damaged = watch.FailedReadError() == 0;
            // On one line of the log.
            std::replace(verdict.begin(), verdict.end(), '\n', ' ');
            why = L"the check of its pages up to that count finds: " + FromUtf8(verdict.c_str());
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        const int code = SqliteResultCode(error) & 0xFF;
        busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
        why = busy ? std::wstring(L"another program holds the database")
                   : L"its pages cannot be checked: " + FromUtf8(error.what());
        return false;
    }
}

// The parts a file is shortened by: between a mebibyte and a hundredth of
// the room, grown while a part takes the file system little time and made
// smaller while it takes long, so that the bar moves several times a second
// on a slow disk and a fast one is not held up by many small parts.
constexpr std::uint64_t SmallestPart = std::uint64_t(1) << 20;
constexpr std::uint64_t FirstPart = std::uint64_t(16) << 20;
constexpr auto QuickPart = std::chrono::milliseconds(50);
constexpr auto SlowPart = std::chrono::milliseconds(200);

// Shortens SQLite's file `file` from `length` to `end` a part at a time, the
// step of `report` moving after each; `now` is the length it has. SQLite's
// result of the part that failed, else SQLITE_OK.
int ShortenInParts(::sqlite3_file* file, std::uint64_t length, std::uint64_t end, archive::TArchiveProgress& report,
                   std::uint64_t& now)
{
    const std::uint64_t room = length - end;
    const std::uint64_t largest = std::max(SmallestPart, room / 100);
    std::uint64_t part = std::min(FirstPart, largest);
    now = length;
    while (now > end) {
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t shorter = now - std::min(part, now - end);
        const int rc = file->pMethods->xTruncate(file, static_cast<::sqlite3_int64>(shorter));
        if (rc != SQLITE_OK)
            return rc;
        now = shorter;
        report.Share(length - now, room);
        const auto took = std::chrono::steady_clock::now() - start;
        if (took < QuickPart)
            part = std::min(part * 2, largest);
        else if (took > SlowPart)
            part = std::max(part / 2, SmallestPart);
    }
    return SQLITE_OK;
}

}  // namespace

TRoomPastLastPage GiveBackRoomPastLastPage(soci::session& session, const fs::path& database,
                                           TXProgressIndicator* progress)
{
    try {
        auto* const connection = reinterpret_cast<::sqlite3*>(GetNativeHandle(session));
        if (::sqlite3_get_autocommit(connection) == 0)
            return TRoomPastLastPage::Kept;
        ::sqlite3_file* file = nullptr;
        if (::sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK)
            return TRoomPastLastPage::Kept;
        // A first look without a lock: nearly always there is nothing past
        // the last page, and nothing is locked.
        TPagesHeader header;
        std::uint64_t length = 0;
        if (!ReadPagesHeader(file, header, length) || !LongerThanPages(header, length))
            return TRoomPastLastPage::Kept;
        const std::wstring name = WidePath(database);
        const auto later = [&](const std::wstring& why) {
            LogAt(215) << L"The database file " << name << L" is longer than its pages; the room past them is "
                       << L"given back at a later start: " << why << L"\n";
        };
        archive::TArchiveProgress report(progress, L"Giving back unused room");
        report.Plan(2);
        // The pages up to the count are checked first, in either journal's
        // mode and whatever lies beside the file: until they are found to
        // lead to none past them, nothing may be written to the file (its
        // next page would go past the count).
        report.Next(L"Checking database file...");
        TPagesHeader checked;
        std::uint64_t checked_length = 0;
        std::wstring why;
        bool busy = false;
        bool damaged = false;
        if (!PagesEndAtTheirCount(database, header, report, checked, checked_length, why, busy, damaged)) {
            if (busy)
                later(why);
            else
                LogAt(218) << L"The database file " << name << L" is " << length << L" bytes long, longer than the "
                           << header.pages << L" pages of " << header.page_size << L" bytes that its header "
                           << L"counts; the room past them is not given back, and the file is left as it is: "
                           << why << L"\n";
            return damaged ? TRoomPastLastPage::Damaged : TRoomPastLastPage::Unchecked;
        }
        // Only room that nothing leads to goes, and only from a file in the
        // rollback journal's mode that this connection may write (one in
        // the write-ahead log's mode gives it back at a start after its
        // return to the rollback journal).
        if (!LongerThanPages(checked, checked_length) || !checked.rollback ||
            ::sqlite3_db_readonly(connection, "main") != 0)
            return TRoomPastLastPage::Kept;
        fs::path beside;
        if (JournalBeside(database, beside)) {
            LogAt(215) << L"The database file " << name << L" is longer than its pages; the room past them is "
                       << L"not given back while the file " << WidePath(beside) << L" lies beside it\n";
            return TRoomPastLastPage::Kept;
        }
        report.Next(L"Giving back unused room in database file...");
        // SQLite's exclusive lock, taken without waiting: no other program
        // reads or writes the file while it is shortened. A journal that a
        // write cut off is rolled back as the lock is taken.
        SetBusyWait(GetNativeHandle(session), 0);
        const int begun = ::sqlite3_exec(connection, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        SetBusyWait(GetNativeHandle(session), SessionBusyTimeoutMs);
        if (begun != SQLITE_OK) {
            later((begun & 0xFF) == SQLITE_BUSY || (begun & 0xFF) == SQLITE_LOCKED
                      ? std::wstring(L"another program holds the database")
                      : FromUtf8(::sqlite3_errmsg(connection)));
            if (::sqlite3_get_autocommit(connection) == 0)
                ::sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
            return TRoomPastLastPage::Kept;
        }
        // Looked at again under the lock, by the count SQLite itself reads:
        // the file as it was checked, or nothing goes.
        std::wstring kept;
        long long counted = -1;
        {
            ::sqlite3_stmt* statement = nullptr;
            if (::sqlite3_prepare_v2(connection, "PRAGMA main.page_count", -1, &statement, nullptr) == SQLITE_OK &&
                ::sqlite3_step(statement) == SQLITE_ROW)
                counted = ::sqlite3_column_int64(statement, 0);
            ::sqlite3_finalize(statement);
        }
        std::uint64_t room = 0;
        std::uint64_t now = 0;
        bool changed = false;
        if (!ReadPagesHeader(file, header, length) || !SameCount(header, checked) ||
            counted != static_cast<long long>(header.pages)) {
            // Written, or rolled back to another length, since the check.
            changed = true;
        } else if (!LongerThanPages(header, length)) {
        } else if (JournalBeside(database, beside)) {
            kept = L"the file " + WidePath(beside) + L" lies beside it";
        } else {
            const std::uint64_t end = header.pages * header.page_size;
            int rc = ShortenInParts(file, length, end, report, now);
            if (rc == SQLITE_OK)
                rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
            if (rc == SQLITE_OK)
                room = length - end;
            else
                kept = L"it cannot be shortened (" + FromUtf8(::sqlite3_errstr(rc)) + L")" +
                       (now < length ? L"; " + std::to_wstring(length - now) + L" bytes of it went" : std::wstring());
        }
        if (::sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK &&
            ::sqlite3_get_autocommit(connection) == 0)
            ::sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
        if (room != 0) {
            report.StepDone();
            LogAt(216) << L"The database file " << name << L" was " << length << L" bytes long, " << room
                       << L" of them past its last page (" << header.pages << L" pages of " << header.page_size
                       << L" bytes, checked whole and leading to none past them), as a shortening that was cut off "
                       << L"leaves it: that room is given back\n";
        } else if (changed) {
            later(L"it changed while it was checked");
        } else if (!kept.empty()) {
            LogAt(215) << L"The database file " << name << L" is longer than its pages; the room past them is "
                       << L"not given back: " << kept << L"\n";
        }
        return room != 0 ? TRoomPastLastPage::GivenBack : TRoomPastLastPage::Kept;
    } catch (const std::exception& error) {
        LogAt(217) << L"Cannot give back the room past the last page of the database file " << WidePath(database)
                   << L": " << FromUtf8(error.what()) << L"\n";
    }
    return TRoomPastLastPage::Kept;
}

std::wstring NewerVersionReason(const std::string& version)
{
    return L"was written by a newer version of the program (database version " +
           FromUtf8(version.c_str()) + L", this program's version " +
           FromUtf8(GetExpectedDatabaseVersion().c_str()) + L")";
}

}  // namespace database_files
