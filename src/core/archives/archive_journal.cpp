/*
 * Brings a database and its archive copy into the rollback journal, then checks the copy, so that
 * the copy of the main file and the emptying's counter comparison both hold.
 * ReturnDatabaseToRollbackJournal runs on the database before the copy, with its first read
 * optionally going through a TReadWait. ReturnCopyToRollbackJournal runs on the copy while it is
 * open for its stamp. IsRollbackJournalCopy then reads the copy's header and looks for a log
 * beside it. Failures come back as a reason in `why`, or, for the copy, as a thrown soci_error.
 */
#include "core/archives/archive_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "core/archives/archive_reasons.h"
#include "core/base/app_folder.h"
#include "core/db/database_files.h"
#include "core/db/db_journal.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/platform/text_encoding.h"

namespace archive {

namespace fs = std::filesystem;
using namespace database_files;

const wchar_t* const LogHeldOpenText =
    L"the database uses a write-ahead log that another program holds open: nothing was moved";
const wchar_t* const ChangedMeanwhileText = L"the database changed while the archive was made: nothing was moved";

bool ReturnDatabaseToRollbackJournal(const TArchiveFiles& files, std::wstring& why, const TReadWait& wait)
{
    std::unique_ptr<soci::session> database;
    // Set before the write-back is tried, so the catch can tell a failed first read (false) from a
    // failed write-back (true).
    bool in_log = false;
    try {
        // The file the archive closed: one that is gone meanwhile is not
        // made again.
        database.reset(OpenExistingSession(files.database_path));
        if (wait)
            wait(*database, [&] { in_log = UsesWriteAheadLog(*database); });
        else
            in_log = UsesWriteAheadLog(*database);
        // Held open, the file's log may hold commits that a copy of the file
        // would not, and commits to the log do not advance the counter that
        // the emptying compares.
        if (!in_log || ReturnToRollbackJournal(*database, files.database_path) != TJournalReturn::HeldOpen) {
            // The session is closed before the test hook runs and before returning, so this call
            // keeps no connection on the file.
            database.reset();
            if (ArchiveAfterJournalReturn != nullptr)
                ArchiveAfterJournalReturn();
            return true;
        }
        why = LogHeldOpenText;
    } catch (const TDatabaseGone& gone) {
        LogAt(235) << L"Cannot read database file " << files.database_path << L": it no longer exists\n";
        why = gone.Reason();
    } catch (const std::exception& e) {
        LogAt(235) << (in_log ? L"Cannot bring back from the write-ahead log the database file "
                              : L"Cannot read database file ")
                   << files.database_path << L": " << FromUtf8(e.what()) << L"\n";
        const int error = SystemError(database);
        // A failed file access is reported as an unreadable database only before the log was
        // found; once the file is in the log, every failure names the write-back.
        if (!in_log && IsFailedFileAccess(e, error))
            why = DatabaseUnreadText(e, error);
        else
            why = (in_log ? L"the database's write-ahead log could not be written back into it: "
                          : L"the database cannot be read: ") +
                  StatementFailureReason(e, error);
    }
    return false;
}

void ReturnCopyToRollbackJournal(soci::session& archive, const TArchiveFiles& files)
{
    // Any outcome other than HeldOpen is accepted as it is.
    if (ReturnToRollbackJournal(archive, files.PartialPath()) == TJournalReturn::HeldOpen)
        throw soci::soci_error("the copy is held open by another program");
}

bool IsRollbackJournalCopy(const TArchiveFiles& files, std::wstring& why)
{
    unsigned char versions[2] = {};
    const int fd = ::open(files.partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A read that failed once is not the copy's answer: it is read again.
    bool read = false;
    int read_error = fd >= 0 ? 0 : errno;
    // At most two reads. A short read counts as EIO, so a file shorter than 20 bytes fails with
    // EIO after both tries; a failed open skips the loop and keeps its errno.
    for (int attempt = 0; fd >= 0 && !read && attempt < 2; ++attempt) {
        // Offsets 18 and 19 of a SQLite header are the write and read format versions: 1 for the
        // rollback journal, 2 for the write-ahead log.
        const ssize_t got = ::pread(fd, versions, sizeof versions, 18);
        read = got == sizeof versions;
        read_error = got < 0 ? errno : EIO;
    }
    if (fd >= 0)
        ::close(fd);
    if (!read) {
        LogAt(287) << L"Archive file " << files.archive_path << L" cannot be read back: "
                   << FileErrorText(read_error) << L"\n";
        why = L"the copy cannot be read back: " + FileErrorText(read_error);
        return false;
    }
    std::error_code error;
    // fs::exists returns false when it reports an error, so a name that cannot be checked counts
    // as absent.
    const bool log_beside = fs::exists(fs::path(files.partial.string() + "-wal"), error) ||
                            fs::exists(fs::path(files.partial.string() + "-shm"), error);
    if (read && versions[0] == 1 && versions[1] == 1 && !log_beside)
        return true;
    LogAt(287) << L"Archive file " << files.archive_path << L" is not a rollback-journal file alone (header "
               << int{versions[0]} << L"," << int{versions[1]}
               << (log_beside ? L", a write-ahead log beside it" : L"") << L")\n";
    why = L"the copy could not be made a file of its own in the rollback journal";
    return false;
}

void RemoveWriteAheadLogOf(const fs::path& file)
{
    std::error_code ignored;
    // Errors, a missing file among them, are ignored.
    fs::remove(fs::path(file.string() + "-wal"), ignored);
    fs::remove(fs::path(file.string() + "-shm"), ignored);
}

}  // namespace archive
