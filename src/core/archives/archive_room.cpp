#include "core/archives/archive_room.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include <soci/soci.h>
#include <sqlite3.h>

#include "core/archives/archive_copy.h"
#include "core/archives/archive_hashes.h"
#include "core/archives/archive_reasons.h"
#include "core/archives/archives.h"
#include "core/base/xlog.h"
#include "core/db/database_files.h"
#include "core/db/db_session.h"
#include "core/db/read_watch.h"
#include "core/platform/text_encoding.h"
#include "core/scripts/database_utils.h"

using namespace database_files;

namespace archive {


// The free room on the disk of `folder` for this program; nothing when it
// cannot be told. Root may use the blocks kept back from other users.
std::optional<std::uint64_t> FreeRoom(const fs::path& folder)
{
    struct statvfs disk {};
    if (::statvfs((folder.empty() ? fs::path(".") : folder).c_str(), &disk) != 0)
        return std::nullopt;
    const std::uint64_t blocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
    return blocks * disk.f_frsize;
}

// The room an archive that copies `size` bytes takes on its disk: the
// copy, and a margin for the stamp's journal, the marker, the journal of
// the emptying (freed pages are not journalled) and the journal of the
// compaction of what stays in the database, when that lies on the same
// disk. A tenth of the copy and a mebibyte are plenty; never more than two
// fifths of it.
std::uint64_t ArchiveRoom(std::uint64_t size)
{
    return size + std::min(size / 10 + 1024 * 1024, size / 5 * 2);
}

// The size of the database file and what its pages hold; what cannot be
// counted counts as held.
TDatabaseShape MeasureDatabase(soci::session& session, const TArchiveFiles& files, long long runs,
                               const std::function<void(const std::function<void()>& read)>& wait)
{
    TDatabaseShape shape;
    shape.runs = runs;
    shape.size = SizeOf(files.database);
    shape.held = shape.size;
    std::uint64_t pages_end = shape.size;
    try {
        long long pages = 0;
        long long free_pages = 0;
        long long page_size = 0;
        const auto read = [&] {
            session << "PRAGMA page_count", soci::into(pages);
            session << "PRAGMA freelist_count", soci::into(free_pages);
            session << "PRAGMA page_size", soci::into(page_size);
        };
        if (wait)
            wait(read);
        else
            read();
        if (pages > 0 && free_pages >= 0 && free_pages < pages && page_size > 0) {
            pages_end = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
            shape.held = static_cast<std::uint64_t>(pages - free_pages) * static_cast<std::uint64_t>(page_size);
        }
    } catch (const std::exception& error) {
        LogAt(227) << L"Cannot count the free pages of " << files.database_path << L": "
                   << FromUtf8(error.what()) << L"\n";
    }
    // A file that is mostly free pages, or that goes on past its last page
    // (both left so by a compaction that was cut off), is compacted into
    // the copy: the archive takes what the database holds, not gigabytes of
    // nothing.
    shape.compact_first = shape.held < shape.size / 2 || pages_end < shape.size;
    shape.copied = shape.compact_first ? shape.held : shape.size;
    return shape;
}

// Whether the archive's disk has room for what is copied and a margin; a
// disk without room refuses it now, not after gigabytes. `free_room` is
// the disk's free room, when it can be told.
bool CheckRoom(const TArchiveFiles& files, const TDatabaseShape& shape, std::optional<std::uint64_t>& free_room,
               std::wstring& why)
{
    const std::uint64_t room = ArchiveRoom(shape.copied);
    free_room = FreeRoom(files.Folder());
    if (!free_room || *free_room >= room)
        return true;
    why = NoRoomText(room, *free_room, files.Folder(), false);
    return false;
}

// Compacts the database into the new file `files.partial`: SQLite writes
// what the database holds into it, on the archive's disk (no scratch copy
// in the temporary folder), as one consistent state of the database. How
// far it is, is told by what it has read and written, against twice what
// the database holds. On failure `error` is set to an errno (the file
// cannot be made, the disk is full) or `failure` says why.
void CompactIntoCopy(const TArchiveFiles& files, const TDatabaseShape& shape, TArchiveProgress& report,
                     TArchiveState& state, std::error_code& error, std::wstring& failure)
{
    struct stat database {};
    const mode_t mode = ::stat(files.database.c_str(), &database) == 0 ? database.st_mode & 0666 : 0600;
    const int fd = ::open(files.partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        error = LastError();
        return;
    }
    state.partial_made = true;
    ::close(fd);
    // What SQLite writes into the copy is hashed as it is written, page by
    // page; the copy is never read to learn what it holds.
    state.written.Clear();
    TWriteHasher hasher(state.written, [&] {
        if (ArchiveAfterSync != nullptr)
            ArchiveAfterSync(files.partial.c_str());
    });
    std::unique_ptr<TRecordFileWrites> recording;
    try {
        recording = std::make_unique<TRecordFileWrites>(files.partial.string(), hasher);
    } catch (const std::system_error& e) {
        error = e.code();
        return;
    }
    std::unique_ptr<soci::session> live;
    TFileReadWatch watch(ReportInterval(shape.held), [&](std::uint64_t read, std::uint64_t) {
        report.Share(read + watch.BytesWritten(), 2 * shape.held);
    });
    try {
        live.reset(CreateWatchedSession(files.database_path, false));
        const std::string into = fs::absolute(files.partial).string();
        // A termination signal ends it as a failure does.
        const TInterruptOnTermination interrupting(*live);
        *live << "VACUUM INTO :copy", soci::use(into);
    } catch (const std::exception& e) {
        // The connection reads the database and writes the copy (which
        // SQLite reads too): a read the system failed is told by the watch,
        // with the file it failed (SQLite reports it as damage); a failed
        // write or sync is the copy's.
        const int extended_code = live ? ExtendedResultCode(*live) : 0;
        const int system_error = SystemError(live);
        LogAt(232) << L"Cannot compact database file " << files.database_path << L" into " << files.PartialPath()
                   << L": " << FromUtf8(e.what()) << L"\n";
        const int code = SqliteResultCode(e) & 0xFF;
        std::error_code ignored;
        const bool read_failed = watch.FailedReadError() != 0 && (code == SQLITE_CORRUPT || code == SQLITE_IOERR);
        if (code == SQLITE_FULL)
            error = std::make_error_code(std::errc::no_space_on_device);
        else if (read_failed && fs::equivalent(fs::path(watch.FailedReadFile()), files.partial, ignored))
            failure = UnreadText(L"the archive's copy", watch.FailedReadError());
        else if (read_failed)
            failure = DatabaseUnreadText(TDatabaseUnread(watch.FailedReadError()), 0);
        else if (extended_code == SQLITE_IOERR_WRITE || extended_code == SQLITE_IOERR_FSYNC ||
                 extended_code == SQLITE_IOERR_TRUNCATE)
            failure = UnwrittenText(L"the archive's copy", system_error);
        else
            failure = L"the database could not be compacted into the archive: " +
                      StatementFailureReason(e, system_error);
    }
    live.reset();
    hasher.Finish();
}
}  // namespace archive
