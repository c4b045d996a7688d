#include "core/archives/archive_markers.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <locale>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <soci/soci.h>
#include <sqlite3.h>
#include <xxhash.h>

#include "core/archives/archive_copy.h"
#include "core/archives/archive_progress.h"
#include "core/archives/archive_reasons.h"
#include "core/archives/archive_removal.h"
#include "core/archives/archives.h"
#include "core/base/app_folder.h"
#include "core/base/xlog.h"
#include "core/db/database_files.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/platform/files.h"
#include "core/platform/termination.h"
#include "core/platform/text_encoding.h"
#include "core/scripts/database_utils.h"

using namespace database_files;

namespace archive {


// Beside an archive, from before it takes its name until the database's
// emptying has committed: ".<archive's name>.sorbelbench-moving", naming
// the database (its device and file number), its change counter as copied,
// its runs, the archive's stamp, the archive's file as it was written
// (its length, its page size and one digest of the hashes of its pages; a
// page size of 0 where what was written is not known), and that file itself
// (its device and file number, which it keeps as it takes its name; an
// earlier version's marker does not name it). A kill in between leaves a
// whole archive whose runs the database still holds; the next
// archive in that folder, or wherever the marker beside the database leads
// it (see below), finds the marker and removes that second copy while the
// database is still as it was copied and holds every RUN row of it, and the
// file is, every byte of it, as it was written (SettleEarlierArchives).
const char* const MarkerHead = "Sorbelbench archive being moved";

struct TArchiveMarker {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint32_t counter = 0;
    long long runs = -1;
    long long date = 0;
    // The file as it was written; an earlier version's marker says nothing
    // of it.
    bool has_file = false;
    std::uint64_t length = 0;
    std::uint64_t page_size = 0;
    std::uint64_t digest = 0;
    // The archive's own file; an earlier version's marker does not name it.
    bool has_identity = false;
    std::uint64_t archive_device = 0;
    std::uint64_t archive_file = 0;
    // What a file made later under the same device and file number cannot
    // share: the file's birth time, and its generation, where its file
    // system tells them (an earlier version's marker names neither).
    bool has_birth = false;
    long long born_seconds = 0;
    std::uint32_t born_nanoseconds = 0;
    bool has_generation = false;
    std::uint32_t generation = 0;
};

const std::string MarkerEnd = ".sorbelbench-moving";

fs::path MarkerOf(const fs::path& archive)
{
    return archive.parent_path() / ("." + archive.filename().string() + MarkerEnd);
}

std::string MarkerText(const TArchiveMarker& marker)
{
    std::string text = std::string(MarkerHead) + "\ndatabase " + std::to_string(marker.device) + " " +
                       std::to_string(marker.file) + "\ncounter " + std::to_string(marker.counter) + "\nruns " +
                       std::to_string(marker.runs) + "\ndate " + std::to_string(marker.date) + "\n";
    if (marker.has_file)
        text += "file " + std::to_string(marker.length) + " " + std::to_string(marker.page_size) + " " +
                std::to_string(marker.digest) + "\n";
    if (marker.has_identity) {
        text += "archive " + std::to_string(marker.archive_device) + " " + std::to_string(marker.archive_file) + "\n";
        if (marker.has_birth)
            text += "born " + std::to_string(marker.born_seconds) + " " + std::to_string(marker.born_nanoseconds) +
                    "\n";
        if (marker.has_generation)
            text += "generation " + std::to_string(marker.generation) + "\n";
    }
    return text + "end\n";
}

// The device and file number of a file; both 0 when not known.
struct TFileId {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
};

TFileId IdOf(const struct stat& info)
{
    return TFileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The file open as `fd`; nothing known when it cannot be told.
TFileId IdOf(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? IdOf(info) : TFileId();
}

// The marker the file `path` holds; nothing when it holds no whole marker.
// `read` is the file that was read.
std::optional<TArchiveMarker> ReadMarker(const fs::path& path, std::string& text, TFileId& read)
{
    text.clear();
    read = TFileId();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    read = IdOf(fd);
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    struct stat info {};
    const bool whole = ::fstat(fd, &info) == 0 && info.st_size == got;
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    text.assign(buffer, static_cast<std::size_t>(got));
    // A marker is the whole file: one with more after it is not ours.
    if (!whole)
        return std::nullopt;
    std::istringstream lines(text);
    lines.imbue(std::locale::classic());
    std::string head;
    std::getline(lines, head);
    TArchiveMarker marker;
    std::string key[5];
    lines >> key[0] >> marker.device >> marker.file >> key[1] >> marker.counter >> key[2] >> marker.runs >> key[3] >>
        marker.date >> key[4];
    if (lines && key[4] == "file") {
        marker.has_file = true;
        lines >> marker.length >> marker.page_size >> marker.digest >> key[4];
    }
    if (lines && key[4] == "archive") {
        marker.has_identity = true;
        lines >> marker.archive_device >> marker.archive_file >> key[4];
        if (lines && key[4] == "born") {
            marker.has_birth = true;
            lines >> marker.born_seconds >> marker.born_nanoseconds >> key[4];
        }
        if (lines && key[4] == "generation") {
            marker.has_generation = true;
            lines >> marker.generation >> key[4];
        }
    }
    if (!lines || head != MarkerHead || key[0] != "database" || key[1] != "counter" || key[2] != "runs" ||
        key[3] != "date" || key[4] != "end" || MarkerText(marker) != text)
        return std::nullopt;
    return marker;
}

// One digest of the hashes of a file's pages, in their order.
class TPageDigest {
public:
    TPageDigest() : state_(::XXH3_createState())
    {
        if (state_ == nullptr)
            throw std::bad_alloc();
        ::XXH3_64bits_reset(state_);
    }
    ~TPageDigest() { ::XXH3_freeState(state_); }
    TPageDigest(const TPageDigest&) = delete;
    TPageDigest& operator=(const TPageDigest&) = delete;

    void Add(std::uint64_t hash)
    {
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(hash >> (8 * i));
        ::XXH3_64bits_update(state_, bytes, sizeof bytes);
    }
    std::uint64_t Value() const { return ::XXH3_64bits_digest(state_); }

private:
    XXH3_state_t* state_;
};

// The device and file number of `path` (followed through links).
bool FileIdentity(const fs::path& path, std::uint64_t& device, std::uint64_t& file)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    device = static_cast<std::uint64_t>(info.st_dev);
    file = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

namespace {

// The identity of the open file `fd` as a marker keeps it: its device and
// file number, with its birth time and generation where its file system
// tells them. False when it cannot be told.
bool IdentityOf(int fd, TArchiveMarker& marker)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    marker.has_identity = true;
    marker.archive_device = static_cast<std::uint64_t>(info.st_dev);
    marker.archive_file = static_cast<std::uint64_t>(info.st_ino);
    struct statx born {};
    marker.has_birth = ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &born) == 0 &&
                       (born.stx_mask & STATX_BTIME) != 0;
    if (marker.has_birth) {
        marker.born_seconds = static_cast<long long>(born.stx_btime.tv_sec);
        marker.born_nanoseconds = born.stx_btime.tv_nsec;
    }
    // File systems write an int through the long the request names.
    long generation = 0;
    marker.has_generation = ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0;
    marker.generation = marker.has_generation ? static_cast<std::uint32_t>(generation) : 0;
    return true;
}

// How far the open file `fd` is the archive's file that `marker` names.
enum class TIdentity {
    Other,  // another file
    Same,   // the same file: its birth time or generation is the one named
    // The same device and file number, which a file made after the
    // archive's was removed may take: the marker (an earlier version's, or
    // one of a file system that tells neither birth time nor generation)
    // names nothing more.
    Number,
};

TIdentity IdentityAgainst(int fd, const TArchiveMarker& marker)
{
    TArchiveMarker file;
    if (!marker.has_identity || !IdentityOf(fd, file) || file.archive_device != marker.archive_device ||
        file.archive_file != marker.archive_file)
        return TIdentity::Other;
    if (marker.has_birth && (!file.has_birth || file.born_seconds != marker.born_seconds ||
                             file.born_nanoseconds != marker.born_nanoseconds))
        return TIdentity::Other;
    if (marker.has_generation && (!file.has_generation || file.generation != marker.generation))
        return TIdentity::Other;
    return marker.has_birth || marker.has_generation ? TIdentity::Same : TIdentity::Number;
}

// ----- the marker beside the database ---------------------------------------------

// Beside the database file (in the folder of the file its links lead to),
// for as long as the marker beside the archive, so that the next archive,
// wherever it is made, and the next start find an archive cut off in any
// folder: ".<database's name>.sorbelbench-archive-<16 hex digits>", naming
// the archive's full path (its folder's real path, its own name). It is
// written before the marker beside the archive and removed after it.
const char* const DatabaseMarkerHead = "Sorbelbench archive of this database";
const std::string DatabaseMarkerInfix = ".sorbelbench-archive-";

// The file that the database path `database` leads to (links followed).
fs::path DatabaseFileOf(const fs::path& database)
{
    std::wstring file;
    ResolveDatabaseFile(WidePath(database), file);
    try {
        return FilePath(file);
    } catch (const std::exception&) {
        return database;
    }
}

fs::path FolderOrHere(const fs::path& folder)
{
    return folder.empty() ? fs::path(".") : folder;
}

// The archive's path as the marker beside the database names it: its
// folder's real path and its own name; empty when the folder cannot be told.
fs::path ArchiveFullPath(const fs::path& archive)
{
    std::error_code error;
    const fs::path folder = fs::canonical(FolderOrHere(archive.parent_path()), error);
    return error ? fs::path() : folder / archive.filename();
}

fs::path DatabaseMarkerOf(const fs::path& database_file, const fs::path& archive)
{
    const std::string path = archive.string();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(XXH64(path.data(), path.size(), 0)));
    return database_file.parent_path() / ("." + database_file.filename().string() + DatabaseMarkerInfix + hex);
}

std::string DatabaseMarkerText(const fs::path& archive)
{
    const std::string path = archive.string();
    return std::string(DatabaseMarkerHead) + "\narchive " + std::to_string(path.size()) + "\n" + path + "\nend\n";
}

// The archive that the marker file `path` names: a full, plain path (no
// "." or ".." in it); nothing when the file holds no whole marker. `text`
// is what it holds; `read` the file that was read.
std::optional<fs::path> ReadDatabaseMarker(const fs::path& path, std::string& text, TFileId& read)
{
    text.clear();
    read = TFileId();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    read = IdOf(fd);
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || text.size() > 2 * sizeof buffer)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    const std::string head = std::string(DatabaseMarkerHead) + "\narchive ";
    if (text.compare(0, head.size(), head) != 0)
        return std::nullopt;
    std::size_t length = 0;
    std::size_t at = head.size();
    for (; at < text.size() && at < head.size() + 6 && text[at] >= '0' && text[at] <= '9'; ++at)
        length = length * 10 + static_cast<std::size_t>(text[at] - '0');
    if (at == head.size() || at >= text.size() || text[at] != '\n' || text.size() - at - 1 < length)
        return std::nullopt;
    const fs::path archive(text.substr(at + 1, length));
    if (DatabaseMarkerText(archive) != text || !archive.is_absolute() || archive != archive.lexically_normal() ||
        !archive.has_filename() || archive.filename() == "." || archive.filename() == "..")
        return std::nullopt;
    return archive;
}

// Writes `text` as the new file `path` (never over a file of that name or
// through a link), synced with its folder entry; `made` once it exists,
// as the file `file`. `unsynced` says which sync failed, where one did:
// the file's or its folder's.
std::error_code WriteMarkerFile(const fs::path& path, const std::string& text, bool& made, TFileId& file,
                                const wchar_t*& unsynced)
{
    std::error_code error;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return LastError();
    made = true;
    file = IdOf(fd);
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0)
        error = LastError();
    else if (written != static_cast<ssize_t>(text.size()))
        error = std::make_error_code(std::errc::no_space_on_device);
    else if (::fsync(fd) != 0) {
        error = LastError();
        unsynced = L"file";
    }
    if (::close(fd) != 0 && !error)
        error = LastError();
    if (!error && !SyncFolder(path.parent_path().string())) {
        error = LastError();
        unsynced = L"folder";
    }
    return error;
}

// A name of the program's own beside the marker `path`, new for each
// removal: ".<marker's name>-removing-<16 hex digits>".
const std::string RemovingInfix = "-removing-";

fs::path NewRemovingName(const fs::path& path)
{
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        random = (static_cast<std::uint64_t>(std::random_device()()) << 32) ^ std::random_device()();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random));
    return path.parent_path() / (path.filename().string() + RemovingInfix + hex);
}

// Whether the file `path` (not followed) is a regular file of this user
// that holds `text`, and nothing else.
bool HoldsExactly(const fs::path& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    std::string held;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                         static_cast<std::uint64_t>(info.st_size) == text.size();
    if (regular) {
        held.resize(text.size() + 1);
        std::size_t got = 0;
        for (;;) {
            const ssize_t read = ::read(fd, held.data() + got, held.size() - got);
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0)
                break;
            got += static_cast<std::size_t>(read);
            if (got == held.size())
                break;
        }
        held.resize(got);
    }
    ::close(fd);
    return regular && held == text;
}

// Whether the file `path` was read as `read` and is a regular file of this
// user with nothing in it: a marker cut off as it was made.
bool EmptyFile(const fs::path& path, const TFileId& read)
{
    return read.file != 0 && HoldsExactly(path, std::string());
}

// Removes the marker file `path` only while it is the file `judged` (the
// one written or read, which held `text`): it is first moved under a new
// name of the program's own, which no other program knows, and removed there
// once that name is seen to lead to that file (its device and file number),
// or, on a file system that gives each name a number of its own, to a file
// that holds that text whole. Another file that a program put under `path`
// meanwhile goes back there and stays (logged).
void RemoveMarkerFile(const fs::path& path, const TFileId& judged, const std::string& text)
{
    if (judged.device == 0 && judged.file == 0)
        return;
    const fs::path own = NewRemovingName(path);
    std::error_code error;
    RenameWithoutReplacing(path, own, error);
    if (error) {
        if (error.value() != ENOENT)
            LogAt(173) << L"Cannot remove the marker " << WidePath(path) << L": " << ErrorText(error) << L"\n";
        return;
    }
    struct stat moved {};
    const bool same_number =
        ::lstat(own.c_str(), &moved) == 0 && IdOf(moved).device == judged.device && IdOf(moved).file == judged.file;
    if (same_number || HoldsExactly(own, text)) {
        if (::unlink(own.c_str()) != 0)
            LogAt(173) << L"Cannot remove the marker " << WidePath(own) << L": " << ErrorText(LastError())
                       << L"\n";
        return;
    }
    std::error_code back;
    RenameWithoutReplacing(own, path, back);
    LogAt(174) << L"The file " << WidePath(back ? own : path) << L" is not the marker that was written or read "
               << L"(another program put it there); it is left alone\n";
}

// Whether `name` is one of the names a marker's removal moves it to: a
// marker's name, "-removing-" and 16 hex digits.
bool IsRemovingName(const std::string& name)
{
    const std::size_t at = name.rfind(RemovingInfix);
    if (at == std::string::npos || name.size() != at + RemovingInfix.size() + 16 || name.empty() || name[0] != '.')
        return false;
    const std::string marker = name.substr(0, at);
    const bool beside_archive = marker.size() > MarkerEnd.size() + 1 &&
                                marker.compare(marker.size() - MarkerEnd.size(), MarkerEnd.size(), MarkerEnd) == 0;
    const bool beside_database = marker.find(".sorbelbench-archive-") != std::string::npos;
    return (beside_archive || beside_database) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at + RemovingInfix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ----- the RUN rows compared ---------------------------------------------------

// A statement on a connection, finalized when the object goes.
class TRunRows {
public:
    TRunRows(soci::session& session, const char* sql) : db_(reinterpret_cast<::sqlite3*>(GetNativeHandle(session)))
    {
        if (::sqlite3_prepare_v2(db_, sql, -1, &statement_, nullptr) != SQLITE_OK)
            Fail();
    }
    ~TRunRows() { ::sqlite3_finalize(statement_); }
    TRunRows(const TRunRows&) = delete;
    TRunRows& operator=(const TRunRows&) = delete;

    // The next row; false after the last.
    bool Next()
    {
        const int result = ::sqlite3_step(statement_);
        if (result == SQLITE_ROW)
            return true;
        if (result != SQLITE_DONE)
            Fail();
        return false;
    }
    ::sqlite3_stmt* operator*() const { return statement_; }

private:
    [[noreturn]] void Fail() const { throw std::runtime_error(::sqlite3_errmsg(db_)); }

    ::sqlite3* db_;
    ::sqlite3_stmt* statement_ = nullptr;
};

// Whether column `c` holds the same value, of the same type, in both rows.
bool SameValue(::sqlite3_stmt* ours, ::sqlite3_stmt* theirs, int c)
{
    const int type = ::sqlite3_column_type(ours, c);
    if (type != ::sqlite3_column_type(theirs, c))
        return false;
    switch (type) {
    case SQLITE_NULL:
        return true;
    case SQLITE_INTEGER:
        return ::sqlite3_column_int64(ours, c) == ::sqlite3_column_int64(theirs, c);
    case SQLITE_FLOAT: {
        const double a = ::sqlite3_column_double(ours, c);
        const double b = ::sqlite3_column_double(theirs, c);
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    default: {
        const void* a = ::sqlite3_column_blob(ours, c);
        const int a_size = ::sqlite3_column_bytes(ours, c);
        const void* b = ::sqlite3_column_blob(theirs, c);
        const int b_size = ::sqlite3_column_bytes(theirs, c);
        return a_size == b_size && (a_size == 0 || std::memcmp(a, b, static_cast<std::size_t>(a_size)) == 0);
    }
    }
}

// Whether every RUN row of the archive `archive` is the database's
// (`session`), and no other: every column, its value and its type, row by
// row in the order of their ids. `rows` is the number compared; otherwise
// `difference` says what differs. Throws when either cannot be read.
bool SameRunRows(soci::session& session, const fs::path& archive, long long& rows, std::wstring& difference)
{
    std::unique_ptr<soci::session> copy(CreateReadOnlySession(WidePath(archive)));
    static const char* const Sql = "SELECT id, * FROM RUN ORDER BY id";
    TRunRows ours(session, Sql);
    TRunRows theirs(*copy, Sql);
    const int columns = ::sqlite3_column_count(*ours);
    bool same_columns = columns == ::sqlite3_column_count(*theirs);
    for (int c = 0; same_columns && c < columns; ++c)
        same_columns = std::string(::sqlite3_column_name(*ours, c)) == ::sqlite3_column_name(*theirs, c);
    if (!same_columns) {
        difference = L"its RUN table's columns are not the database's";
        return false;
    }
    rows = 0;
    for (;;) {
        const bool in_ours = ours.Next();
        const bool in_theirs = theirs.Next();
        if (!in_ours && !in_theirs)
            return true;
        const long long our_id = in_ours ? ::sqlite3_column_int64(*ours, 0) : 0;
        const long long their_id = in_theirs ? ::sqlite3_column_int64(*theirs, 0) : 0;
        if (!in_theirs || (in_ours && our_id < their_id)) {
            difference = L"it holds no RUN row of id " + std::to_wstring(our_id) + L", which the database holds";
            return false;
        }
        if (!in_ours || their_id < our_id) {
            difference = L"its RUN row of id " + std::to_wstring(their_id) + L" is not in the database";
            return false;
        }
        for (int c = 1; c < columns; ++c)
            if (!SameValue(*ours, *theirs, c)) {
                difference = L"its RUN row of id " + std::to_wstring(our_id) + L" is not the database's (" +
                             FromUtf8(::sqlite3_column_name(*ours, c)) + L")";
                return false;
            }
        ++rows;
    }
}

}  // namespace

// Writes the markers of this archive, each synced with its folder entry,
// before the archive takes its name: first the one beside the database,
// then the one beside the archive, which it leads to.
bool MarkArchive(const TArchiveFiles& files, long long runs, long long date, TArchiveState& state, std::wstring& why)
{
    TArchiveMarker marker;
    marker.runs = runs;
    marker.date = date;
    // What the archive's file holds as it was written (the copy and the
    // stamp): what a settling compares a leftover with.
    marker.has_file = true;
    if (state.written.Whole() && state.written.PageSize() != 0) {
        marker.length = state.written.Length();
        marker.page_size = state.written.PageSize();
        TPageDigest digest;
        for (std::uint64_t page = 0; page < state.written.Pages(); ++page)
            digest.Add(state.written.Expected(page));
        marker.digest = digest.Value();
    }
    // The copy that takes the archive's name: the file a settling sets
    // aside, and the only one it gives that name back.
    // (No connection of this process has it open now: closing this
    // descriptor drops no lock.)
    const int copy = ::open(files.partial.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (copy >= 0) {
        struct stat info {};
        if (::fstat(copy, &info) == 0 && S_ISREG(info.st_mode))
            IdentityOf(copy, marker);
        ::close(copy);
    }
    std::error_code error;
    const wchar_t* unsynced = nullptr;
    fs::path path = MarkerOf(files.archive);
    const fs::path archive = ArchiveFullPath(files.archive);
    if (!state.copied_counter || !FileIdentity(files.database, marker.device, marker.file) || archive.empty()) {
        error = std::make_error_code(std::errc::io_error);
    } else {
        marker.counter = *state.copied_counter;
        const fs::path beside_database = DatabaseMarkerOf(DatabaseFileOf(files.database), archive);
        bool made = false;
        TFileId written;
        const std::string database_text = DatabaseMarkerText(archive);
        error = WriteMarkerFile(beside_database, database_text, made, written, unsynced);
        if (made) {
            state.database_marker = beside_database;
            state.database_marker_device = written.device;
            state.database_marker_file = written.file;
            state.database_marker_text = database_text;
        }
        if (error) {
            path = beside_database;
        } else {
            const std::string text = MarkerText(marker);
            error = WriteMarkerFile(path, text, state.marked, written, unsynced);
            state.marker_device = written.device;
            state.marker_file = written.file;
            state.marker_text = text;
        }
    }
    if (!error)
        return true;
    LogAt(286) << L"Cannot write the marker of archive file " << files.archive_path << L": "
               << FromUtf8(error.message().c_str()) << L"\n";
    // A failed sync names what the disk did not keep.
    if (unsynced != nullptr && std::wstring(unsynced) == L"file")
        why = UnwrittenText(L"the archive's marker file " + WidePath(path), error.value());
    else if (unsynced != nullptr)
        why = UnwrittenText(L"the folder entry of the archive's marker file " + WidePath(path), error.value());
    else
        why = error.value() == EEXIST || error.value() == ELOOP
                  ? L"a file of the name " + WidePath(path) + L" exists already"
                  : NewFileErrorText(error.value());
    return false;
}

// Removes this archive's markers, once they say nothing any more: the one
// beside the database after the one it leads to.
void Unmark(const TArchiveFiles& files, TArchiveState& state)
{
    if (state.marked) {
        RemoveMarkerFile(MarkerOf(files.archive), TFileId{state.marker_device, state.marker_file},
                         state.marker_text);
        state.marked = false;
    }
    if (!state.database_marker.empty()) {
        RemoveMarkerFile(state.database_marker, TFileId{state.database_marker_device, state.database_marker_file},
                         state.database_marker_text);
        state.database_marker.clear();
    }
}

// The database's change counter as it is now; `session` is open on it.
std::optional<std::uint32_t> CurrentCounter(soci::session& session)
{
    try {
        soci::transaction transaction(session);
        long long tables = 0;
        session << "SELECT COUNT(*) FROM sqlite_master", soci::into(tables);
        return ChangeCounter(session);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether `archive` is a file of this user, not a link, stamped with
// `date` and holding `runs` runs: the archive a marker speaks of.
bool IsMarkedArchive(const fs::path& archive, long long runs, long long date)
{
    struct stat info {};
    if (::lstat(archive.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    try {
        std::unique_ptr<soci::session> session(CreateReadOnlySession(WidePath(archive)));
        long long stamps = -1;
        long long dated = -1;
        *session << "SELECT COUNT(*) FROM SBENCH_ARCHIVE", soci::into(stamps);
        *session << "SELECT COUNT(*) FROM SBENCH_ARCHIVE WHERE date = :date", soci::use(date), soci::into(dated);
        return stamps == 1 && dated == 1 && CountRuns(*session) == runs;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// The database whose earlier archives are settled: its file's identity and,
// read once when first needed, its change counter and runs.
struct TSettledDatabase {
    TSettledDatabase(soci::session& session, TSettlingProgress& progress) : session(session), progress(progress) {}
    soci::session& session;
    TSettlingProgress& progress;
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool read = false;
    std::optional<std::uint32_t> counter;
    long long runs = -1;
};

// Whether `info` is the database file's (the same device and file number,
// whatever the name that leads there).
bool IsTheDatabase(const struct stat& info, const TSettledDatabase& database)
{
    return static_cast<std::uint64_t>(info.st_dev) == database.device &&
           static_cast<std::uint64_t>(info.st_ino) == database.file;
}

// While a leftover is judged it lies under a name of the program's own
// beside its name, ".<archive's name>.sorbelbench-settling-<16 hex
// digits>", new for each settling, so that the file removed is the file
// judged: another that takes the archive's name meanwhile stays, and no
// other program knows the name to put a file of its own under it between
// the check of what it leads to and the removal. (An earlier version used
// the name without the digits.)
const std::string SettlingEnd = ".sorbelbench-settling";

std::string SettlingStemOf(const fs::path& archive)
{
    return "." + archive.filename().string() + SettlingEnd;
}

fs::path NewSettlingName(const fs::path& archive)
{
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        random = (static_cast<std::uint64_t>(std::random_device()()) << 32) ^ std::random_device()();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random));
    return archive.parent_path() / (SettlingStemOf(archive) + "-" + hex);
}

// Whether `name` is one of the settling names of the archive `archive`.
bool IsSettlingName(const std::string& name, const fs::path& archive)
{
    const std::string stem = SettlingStemOf(archive);
    if (name == stem)
        return true;
    if (name.size() != stem.size() + 17 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '-')
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()) + 1, name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What a settling makes of a leftover.
enum class TVerdict {
    Remove,  // the archive's second copy: it goes
    Keep,    // not such a copy: it stays, its markers go
    Later,   // not known now: it stays with its markers
};

// Whether the file open as `fd` is, byte for byte, what the marker says was
// written to the archive's file: its length, and the hash of each of its
// pages in one digest. The file is read once, in order, the bar moving as it
// is read. Otherwise `difference` says why (with Later when it cannot be
// read).
TVerdict AsWritten(int fd, const TArchiveMarker& marker, TSettlingProgress& progress, std::wstring& difference)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        difference = L"it cannot be read: " + ErrorText(LastError());
        return TVerdict::Later;
    }
    if (!marker.has_file || marker.page_size == 0) {
        difference = L"its marker does not say what was written to it";
        return TVerdict::Keep;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    if (size != marker.length) {
        difference = L"it is " + std::to_wstring(size) + L" bytes long, not the " + std::to_wstring(marker.length) +
                     L" it was written with";
        return TVerdict::Keep;
    }
    progress.Step(L"Checking the copy an earlier archive left...");
    const std::uint64_t page = marker.page_size;
    const std::uint64_t block = (ReportInterval(size) + page - 1) / page * page;
    std::vector<unsigned char> buffer(block);
    TPageDigest digest;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t done = 0;
    while (done < size) {
        // The program's end leaves it for a later start, unjudged.
        if (TerminationRequested()) {
            difference = L"the program is asked to end before it was read whole";
            return TVerdict::Later;
        }
        const std::uint64_t want = std::min(block, size - done);
        std::uint64_t got = 0;
        while (got < want) {
            const ssize_t read = ::pread(fd, buffer.data() + got, want - got, static_cast<off_t>(done + got));
            if (read < 0 && errno == EINTR)
                continue;
            if (read < 0) {
                difference = L"it cannot be read: " + ErrorText(LastError());
                return TVerdict::Later;
            }
            if (read == 0) {
                difference = L"it became shorter while it was read";
                return TVerdict::Keep;
            }
            got += static_cast<std::uint64_t>(read);
        }
        for (std::uint64_t at = 0; at < want; at += page)
            digest.Add(TPageHashes::Hash(buffer.data() + at, std::min(page, want - at)));
        // What was read is needed no more: the cache keeps the user's files.
        ::posix_fadvise(fd, static_cast<off_t>(done), static_cast<off_t>(want), POSIX_FADV_DONTNEED);
        done += want;
        progress.Share(done, size);
    }
    progress.StepDone();
    if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != size) {
        difference = L"it changed while it was read";
        return TVerdict::Keep;
    }
    if (digest.Value() != marker.digest) {
        difference = L"its content is not what was written to it";
        return TVerdict::Keep;
    }
    return TVerdict::Remove;
}

// Whether another process holds a lock on the file open as `fd`: a record
// lock (SQLite's, while another program reads or writes it as a database)
// or a lock on the whole file. Such a file is in use: it is not judged or
// removed now.
bool HeldByAnotherProcess(int fd)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    ::flock(fd, LOCK_UN);
    return false;
}

// Judges the leftover that lies under the settling name `taken` (open as
// `fd`), as the marker `marker` speaks of it: a second copy of the database's
// runs, which goes, only when no journal or log of SQLite lies beside it (or
// beside its own name `archive`), it is a stamped archive of the marker's
// runs, every RUN row of it is the database's, the file is every byte as it
// was written, and it is the very file written (the marker names its birth
// time or generation, and they are the file's). `why` says what was found.
TVerdict Judge(int fd, const fs::path& taken, const fs::path& archive, const TArchiveMarker& marker,
               TSettledDatabase& database, std::wstring& why)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        why = L"it is no regular file of this user";
        return TVerdict::Keep;
    }
    if (IsTheDatabase(info, database)) {
        why = L"it is the database file itself";
        return TVerdict::Keep;
    }
    // Another program that changed it through SQLite may have left its
    // change in a write-ahead log, which the file itself does not show, or
    // be in the middle of one.
    for (const fs::path& name : {archive, taken})
        for (const char* const ending : {"-journal", "-wal", "-shm"}) {
            const fs::path beside(name.string() + ending);
            if (NameTaken(beside)) {
                why = L"the file " + WidePath(beside) + L" lies beside it: another program has changed it or is "
                                                         L"changing it";
                return TVerdict::Keep;
            }
        }
    if (!IsMarkedArchive(taken, marker.runs, marker.date)) {
        why = L"it is not the archive its marker names";
        return TVerdict::Keep;
    }
    long long rows = 0;
    try {
        if (!SameRunRows(database.session, taken, rows, why))
            return TVerdict::Keep;
    } catch (const std::exception& error) {
        why = L"its RUN rows cannot be compared with the database's: " + FromUtf8(error.what());
        return TVerdict::Later;
    }
    // A copy of the archive that another made (a user's, restored from a
    // backup) may be every byte the same: only the file this program wrote
    // goes.
    if (marker.has_identity && IdentityAgainst(fd, marker) == TIdentity::Other) {
        why = L"it is not the file the archive was written to (another file has taken its name)";
        return TVerdict::Keep;
    }
    const TVerdict verdict = AsWritten(fd, marker, database.progress, why);
    if (verdict != TVerdict::Remove)
        return verdict;
    // Where the marker names the archive's file by no more than its device
    // and number (a file system that tells neither birth time nor
    // generation), or not at all (an earlier version's), a copy that another
    // made after the archive was removed, which took the same number, is
    // every byte the file as written all the same: it cannot be told from
    // the archive's second copy, and stays.
    if (IdentityAgainst(fd, marker) != TIdentity::Same) {
        why = std::wstring(L"it cannot be told from a copy of the archive that another made and put under its "
                           L"name: ") +
              (marker.has_identity ? L"its file system tells neither the birth time nor the generation of a file, "
                                     L"and a file made later may take the archive's file number"
                                   : L"its marker, written by an earlier version, does not name the archive's file");
        return TVerdict::Keep;
    }
    why = L"its " + std::to_wstring(rows) + L" RUN rows are those of the database, unchanged since it was "
                                            L"copied, and the file is as it was written";
    return verdict;
}

// Moves the file judged (`judged`, as it was looked at through its open
// file) from the settling name `from` to a new settling name of its own, and
// looks at it there: the name it then takes is taken by that file (SameFile)
// and no other. A file that another program put under `from` meanwhile goes
// back there and stays as it is (logged). The new name; empty when the file judged is not there (`error`
// says why).
fs::path MoveToOwnName(const fs::path& from, const fs::path& archive, const TFileLook& judged,
                       std::error_code& error)
{
    if (SettlingNameGivenBack != nullptr)
        SettlingNameGivenBack(from.c_str());
    const fs::path own = NewSettlingName(archive);
    RenameWithoutReplacing(from, own, error);
    if (error)
        return fs::path();
    if (SameFile(judged, own))
        return own;
    std::error_code back;
    RenameWithoutReplacing(own, from, back);
    LogAt(196) << L"The file " << WidePath(back ? own : from) << L" is not the archive file "
               << WidePath(archive) << L" that was judged (another program put it there); it is left alone\n";
    error = std::make_error_code(std::errc::file_exists);
    return fs::path();
}

// Gives the leftover under the settling name `taken` (the file `judged`)
// its name `archive` back, never over a file that took that name meanwhile:
// then it keeps a name of its own beside it ("<stem>-kept<.ext>",
// "<stem>-kept-2<.ext>", ...). Only the file judged takes a name
// (MoveToOwnName). Logged but for a plain return.
void GiveNameBack(const fs::path& taken, const fs::path& archive, const TFileLook& judged)
{
    std::error_code error;
    const fs::path own = MoveToOwnName(taken, archive, judged, error);
    if (own.empty()) {
        if (error.value() != EEXIST)
            LogAt(189) << L"The archive file " << WidePath(archive) << L" of an archive that was cut off is kept as "
                       << WidePath(taken) << L": it cannot take its name back: " << ErrorText(error) << L"\n";
        return;
    }
    RenameWithoutReplacing(own, archive, error);
    if (!error)
        return;
    for (int n = 1; error.value() == EEXIST && n <= 100; ++n) {
        const fs::path kept = archive.parent_path() / (archive.stem().string() + "-kept" +
                                                       (n > 1 ? "-" + std::to_string(n) : std::string()) +
                                                       archive.extension().string());
        RenameWithoutReplacing(own, kept, error);
        if (!error) {
            LogAt(188) << L"Another file took the name " << WidePath(archive) << L" meanwhile; the archive file "
                       << L"of an archive that was cut off is kept as " << WidePath(kept) << L"\n";
            return;
        }
    }
    LogAt(189) << L"The archive file " << WidePath(archive) << L" of an archive that was cut off is kept as "
               << WidePath(own) << L": it cannot take its name back: " << ErrorText(error) << L"\n";
}

// The files in `folder` whose names `wanted` takes.
std::vector<fs::path> NamesIn(const fs::path& folder, const std::function<bool(const std::string&)>& wanted)
{
    std::error_code error;
    std::vector<fs::path> names;
    for (fs::directory_iterator entry(FolderOrHere(folder), error), end; !error && entry != end;
         entry.increment(error)) {
        if (wanted(entry->path().filename().string()))
            names.push_back(entry->path());
    }
    return names;
}

// Whether the file open as `fd` is the archive's file that a settling set
// aside: the file the marker names (its device and file number with its
// birth time or generation), or, where the marker names no more than its
// number (or, an earlier version's, not even that), a file that is every
// byte as the archive was written.
bool IsSetAside(int fd, const TArchiveMarker& marker, TSettlingProgress& progress)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // Where the marker names the file by its number alone, which a file
    // made later may have taken, the file must be as written as well.
    if (marker.has_identity) {
        const TIdentity identity = IdentityAgainst(fd, marker);
        if (identity != TIdentity::Number)
            return identity == TIdentity::Same;
    }
    std::wstring difference;
    return AsWritten(fd, marker, progress, difference) == TVerdict::Remove;
}

// Gives the archive's file that a settling which was cut off set aside its
// name `archive` back: only that file, under one of the archive's settling
// names; any other file of such a name stays as it is. Never over a file
// that took the name meanwhile. False when that file lies there and cannot
// take its name back (the archive is settled later); `found` when it was
// there.
bool TakeBackSetAside(const fs::path& archive, const TArchiveMarker& marker, TSettlingProgress& progress,
                      bool& found)
{
    found = false;
    for (const fs::path& aside : NamesIn(archive.parent_path(), [&](const std::string& name) {
             return IsSettlingName(name, archive);
         })) {
        // Only a regular file of this user is opened (never a device, a
        // pipe or a link).
        struct stat info {};
        const bool ours = ::lstat(aside.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
        const int fd = ours && !found ? ::open(aside.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
        if (fd < 0 || !IsSetAside(fd, marker, progress)) {
            LogAt(195) << L"The file " << WidePath(aside) << L" is not the archive file " << WidePath(archive)
                       << L" that a settling set aside; it is left alone\n";
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        found = true;
        // What takes the name is the file checked; another that a program
        // put under the settling name meanwhile goes back where it lay.
        std::error_code error;
        TFileLook held;
        fs::path own;
        if (!LookAt(fd, held))
            error = LastError();
        else
            own = MoveToOwnName(aside, archive, held, error);
        if (!own.empty())
            RenameWithoutReplacing(own, archive, error);
        ::close(fd);
        if (error) {
            LogAt(190) << L"The archive file " << WidePath(archive) << L" of an archive that was cut off "
                       << L"cannot take its name back from " << WidePath(aside) << L": " << ErrorText(error)
                       << L"\n";
            return false;
        }
    }
    return true;
}

// Settles the archive that the marker `path` beside it names: see
// SettleEarlierArchives. True when that archive is left to a later settling
// (the database could not be read, the archive could not be removed), so
// that the marker beside the database that leads to it stays as well.
bool SettleMarker(const fs::path& path, TSettledDatabase& database)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    const std::string name = path.filename().string();
    const fs::path archive = path.parent_path() / name.substr(1, name.size() - 1 - MarkerEnd.size());
    std::string text;
    TFileId read;
    const std::optional<TArchiveMarker> marker = ReadMarker(path, text, read);
    if (!marker) {
        // Cut off as it was made, before anything was written to it: its
        // archive never took its name. Anything else in it is not ours.
        if (!NameTaken(archive) && EmptyFile(path, read)) {
            LogAt(171) << L"Removing the unfinished marker " << WidePath(path) << L"\n";
            RemoveMarkerFile(path, read, text);
        }
        return false;
    }
    if (marker->device != database.device || marker->file != database.file)
        return false;
    if (!NameTaken(archive)) {
        // A settling that was cut off while the archive lay under a settling
        // name: the archive takes its name back and is judged again.
        bool found = false;
        if (!TakeBackSetAside(archive, *marker, database.progress, found))
            return true;
        if (!found) {
            RemoveMarkerFile(path, read, text);
            return false;
        }
    }
    if (!database.read) {
        database.read = true;
        database.counter = CurrentCounter(database.session);
        try {
            database.runs = CountRuns(database.session);
        } catch (const std::exception&) {
        }
    }
    if (!database.counter)
        return true;
    // Never the database itself, whatever name leads to it and whatever
    // the marker says.
    if (::lstat(archive.c_str(), &info) == 0 && IsTheDatabase(info, database)) {
        LogAt(191) << L"The file " << WidePath(archive) << L", which a marker names as an archive that was cut "
                   << L"off, is the database file itself; it is left alone\n";
        RemoveMarkerFile(path, read, text);
        return false;
    }
    if (*database.counter != marker->counter) {
        // Its emptying committed, or another program changed the
        // database since: the archive may hold the only copy.
        if (database.runs == 0)
            LogAt(180) << L"The archive file " << WidePath(archive) << L" keeps the runs of the database\n";
        else
            LogAt(181) << L"The archive file " << WidePath(archive) << L" of an archive that was cut off is "
                       << L"kept: the database has changed since it was copied, and may still hold its runs\n";
        RemoveMarkerFile(path, read, text);
        return false;
    }
    if (database.runs != marker->runs || ::lstat(archive.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        LogAt(183) << L"The file " << WidePath(archive) << L" is not the archive its marker names; "
                   << L"it is left alone\n";
        RemoveMarkerFile(path, read, text);
        return false;
    }
    // The file judged is the file removed: it is taken under a settling
    // name first.
    const fs::path taken = NewSettlingName(archive);
    std::error_code error;
    RenameWithoutReplacing(archive, taken, error);
    if (error) {
        LogAt(192) << L"The archive file " << WidePath(archive) << L" of an archive that was cut off is kept for "
                   << L"now: it cannot be set aside as " << WidePath(taken) << L": " << ErrorText(error) << L"\n";
        return true;
    }
    // The file set aside, for a judgement that cannot open it (its number
    // alone: it may be the database, which is never opened here).
    TFileLook aside;
    LookAt(taken, aside, false);
    // Opened for writing where it can be, to give its room back in parts;
    // never through a link, never waiting on a pipe, and never the database
    // (closing a descriptor of its file would end SQLite's locks on it).
    std::wstring why;
    TVerdict verdict = TVerdict::Later;
    TFileLook judged;
    int fd = -1;
    if (::lstat(taken.c_str(), &info) == 0 && IsTheDatabase(info, database)) {
        verdict = TVerdict::Keep;
        why = L"it is the database file itself";
    } else {
        fd = ::open(taken.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            fd = ::open(taken.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || !LookAt(fd, judged))
            why = L"it cannot be opened: " + ErrorText(LastError());
        else if (HeldByAnotherProcess(fd))
            why = L"another program holds a lock on it";
        else
            verdict = Judge(fd, taken, archive, *marker, database, why);
    }
    if (LeftoverJudged != nullptr)
        LeftoverJudged(archive.c_str());
    // Where the file judged lies: the settling name, or the name of its own
    // it is removed under.
    fs::path lies = taken;
    if (verdict == TVerdict::Remove) {
        LogAt(176) << L"Removing the archive file " << WidePath(archive) << L" of an archive that was cut off: "
                   << why << L"\n";
        // The file judged, and no other, goes: it is moved under a name of
        // its own and looked at there first, so that a file another program
        // renamed onto the settling name meanwhile stays (MoveToOwnName).
        const fs::path own = MoveToOwnName(taken, archive, judged, error);
        if (!own.empty())
            lies = own;
        if (own.empty() ||
            !RemoveJudgedFile(fd, own, database.progress, L"Removing the copy an earlier archive left...", error)) {
            LogAt(178) << L"Cannot remove the archive file " << WidePath(archive) << L": " << ErrorText(error)
                       << L"\n";
            verdict = TVerdict::Later;
        }
    } else if (verdict == TVerdict::Keep) {
        LogAt(182) << L"The archive file " << WidePath(archive) << L" of an archive that was cut off is kept: "
                   << why << L"\n";
    } else {
        LogAt(184) << L"The archive file " << WidePath(archive) << L" of an archive that was cut off is kept "
                   << L"for now: " << why << L"\n";
    }
    if (fd >= 0)
        ::close(fd);
    // What stays takes its name back: the file set aside, and only it.
    struct stat held {};
    if (::lstat(lies.c_str(), &held) == 0)
        GiveNameBack(lies, archive, fd >= 0 ? judged : aside);
    if (verdict == TVerdict::Later)
        return true;
    RemoveMarkerFile(path, read, text);
    return false;
}

// Whether `a` and `b` are the same folder.
bool SameFolder(const fs::path& a, const fs::path& b)
{
    std::uint64_t a_device = 0, a_file = 0, b_device = 0, b_file = 0;
    return FileIdentity(FolderOrHere(a), a_device, a_file) && FileIdentity(FolderOrHere(b), b_device, b_file) &&
           a_device == b_device && a_file == b_file;
}

// Removes what the removal of a marker that was cut off left in `folder`
// under a name of its own: a regular file of this user that holds a
// marker's text whole, or nothing, and no other.
void RemoveCutOffMarkerRemovals(const fs::path& folder)
{
    for (const fs::path& path : NamesIn(folder, IsRemovingName)) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        std::string text;
        TFileId read;
        const bool marker = ReadMarker(path, text, read).has_value() ||
                            ReadDatabaseMarker(path, text, read).has_value() || EmptyFile(path, read);
        if (!marker) {
            LogAt(175) << L"The file " << WidePath(path) << L" holds no marker; it is left alone\n";
            continue;
        }
        LogAt(177) << L"Removing the marker " << WidePath(path) << L" whose removal was cut off\n";
        RemoveMarkerFile(path, read, text);
    }
}

// Settles the archive that the marker `path` beside the database file
// names, in its folder's lock (`locked` is held already). Another copy of
// the program that works in that folder is not waited for: the archive is
// settled another time.
void SettleDatabaseMarker(const fs::path& path, const fs::path& locked, TSettledDatabase& database)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return;
    std::string text;
    TFileId read;
    const std::optional<fs::path> archive = ReadDatabaseMarker(path, text, read);
    if (!archive) {
        // Cut off as it was made, before anything was written to it: nothing
        // was marked beside an archive yet. Anything else in it is not ours.
        if (EmptyFile(path, read)) {
            LogAt(172) << L"Removing the unfinished marker " << WidePath(path) << L"\n";
            RemoveMarkerFile(path, read, text);
        }
        return;
    }
    const fs::path folder = archive->parent_path();
    struct stat folder_info {};
    if (::stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) {
        LogAt(185) << L"The folder " << WidePath(folder) << L" of the archive file " << WidePath(*archive)
                   << L", which was cut off, cannot be reached; its marker " << WidePath(path) << L" stays\n";
        return;
    }
    // No other copy of the program makes an archive in that folder
    // meanwhile.
    std::optional<TFolderLock> lock;
    if (!SameFolder(folder, locked)) {
        lock.emplace(folder, false);
        if (!lock->MayClean()) {
            LogAt(193) << L"The archive file " << WidePath(*archive) << L", which was cut off, is settled by a "
                       << L"later start or archive: another copy of the program is working in its folder\n";
            return;
        }
    }
    if (lock)
        RemoveCutOffMarkerRemovals(folder);
    const fs::path beside = MarkerOf(*archive);
    if (NameTaken(beside) && SettleMarker(beside, database))
        return;
    RemoveMarkerFile(path, read, text);
}

// What earlier archives of this database that ended before their runs left
// it left, in `locked` (a folder whose lock the caller holds) and wherever
// the markers beside the database file lead: a marker whose archive never
// took its name, or whose emptying committed, goes; so does an archive whose
// every RUN row the database still holds, unchanged since it was copied,
// with its markers, when the file is as it was written; one of a database
// that changed since, whose runs are not the database's, or that another
// program changed, is kept, and said so. Markers of other databases, and
// files that are not ours, stay; so does the database file, under any name.
void SettleEarlierArchives(const fs::path& database, const fs::path& locked, soci::session& session,
                           TSettlingProgress& progress)
{
    TSettledDatabase settled(session, progress);
    if (!FileIdentity(database, settled.device, settled.file))
        return;
    RemoveCutOffMarkerRemovals(locked);
    if (!SameFolder(DatabaseFileOf(database).parent_path(), locked))
        RemoveCutOffMarkerRemovals(DatabaseFileOf(database).parent_path());
    for (const fs::path& path : NamesIn(locked, [](const std::string& name) {
             return name.size() > MarkerEnd.size() + 1 && name[0] == '.' &&
                    name.compare(name.size() - MarkerEnd.size(), MarkerEnd.size(), MarkerEnd) == 0;
         }))
        SettleMarker(path, settled);
    const fs::path database_file = DatabaseFileOf(database);
    const std::string prefix = "." + database_file.filename().string() + DatabaseMarkerInfix;
    for (const fs::path& path : NamesIn(database_file.parent_path(), [&](const std::string& name) {
             return name.size() == prefix.size() + 16 && name.compare(0, prefix.size(), prefix) == 0;
         }))
        SettleDatabaseMarker(path, locked, settled);
}

}  // namespace

void SettleEarlierArchives(const TArchiveFiles& files, soci::session& session, TArchiveProgress& report)
{
    TSettlingProgress progress(report);
    RemoveArchiveLeftovers(files.Folder(), true, &progress, files.database);
    // An unfinished copy that a kill left beside the database goes as well,
    // wherever this archive is made.
    const fs::path database_folder = DatabaseFileOf(files.database).parent_path();
    if (!SameFolder(database_folder, files.Folder())) {
        const TFolderLock lock(database_folder, false);
        if (lock.MayClean())
            RemoveArchiveLeftovers(database_folder, true, &progress, files.database);
    }
    SettleEarlierArchives(files.database, files.Folder(), session, progress);
}

}  // namespace archive

void SettleCutOffArchives(TXProgressIndicator* progress)
{
    using namespace archive;
    TXDatabase* db = TXDatabase::Instance();
    if (!db->session || db->archive_mode)
        return;
    try {
        const fs::path database = FilePath(db->path);
        const fs::path folder = DatabaseFileOf(database).parent_path();
        // As an archive does: no other copy of the program makes one in
        // the database's folder meanwhile. A start does not wait for one
        // that does: the next start or archive settles what is left there.
        const TFolderLock lock(folder, false);
        TSettlingProgress settling(progress);
        if (lock.MayClean())
            SettleEarlierArchives(database, folder, db->GetSession(), settling);
        else
            LogAt(194) << L"The archives that were cut off are settled by a later start or archive: another "
                       << L"copy of the program is working in the folder " << WidePath(folder) << L"\n";
    } catch (const std::exception& error) {
        LogAt(187) << L"Cannot settle the archives that were cut off: " << FromUtf8(error.what()) << L"\n";
    }
}
