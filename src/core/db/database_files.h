#pragma once
// The files around the database that the start-up's provisioning of the
// database file (scripts/database_utils.cpp) and the archives
// (src/core/archives) share: paths, renames that never replace, the lock on
// a folder in which files take their names only once they are whole, and
// the removal of what an ended process of ours left there. Internal to
// those two.
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace archive {
class TSettlingProgress;
}

class TXProgressIndicator;

namespace soci {
class session;
}

namespace database_files {

// A log line with the provisioning unit's code location in front.
std::wostream& LogAt(int line);

// The file system path of a wide path; throws for a path that has no UTF-8
// form (it would name another file).
std::filesystem::path FilePath(const std::wstring& path);
std::wstring WidePath(const std::filesystem::path& path);
std::wstring ErrorText(const std::error_code& error);

// Whether anything (a file, a folder, a dangling link) has that name.
bool NameTaken(const std::filesystem::path& path);

// What tells a file again under another name: its device and file number
// and, for a file system that gives each name of a file a number of its own
// (sshfs, through which a second link is another number), what such a file
// system keeps of the file: its type, owner and mode, its length, and its
// first and last LookBytes bytes (a regular file is read there; a database
// or archive of gigabytes no further).
constexpr std::size_t LookBytes = 4096;
struct TFileLook {
    bool seen = false;
    struct stat info {};
    bool bytes = false;  // head and tail read (a regular file)
    std::string head;
    std::string tail;
};

// What the name `path` (not followed; its bytes read where `bytes`) and the
// open file `fd` (its bytes read) lead to; false (errno set) when it cannot
// be told. Reading through a name opens the file and closes it again, which
// ends this process's locks on it: never a file SQLite holds open here.
bool LookAt(const std::filesystem::path& path, TFileLook& look, bool bytes = true);
bool LookAt(int fd, TFileLook& look);

// Whether the name `path` (not followed) leads to the file `judged` was
// seen to be, and whether the names `a` and `b` lead to one file: the same
// device and file number, or, as a file system that numbers names tells it,
// a regular file of the same device, owner, mode, length and first and last
// bytes (read only where the numbers differ).
bool SameFile(const TFileLook& judged, const std::filesystem::path& path);
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Renames `from` to `to` unless something has that name already, never
// replacing a file put there meanwhile: where the file system refuses to be
// told so, by a second link and the old name's removal (the old name goes
// only while both lead to the file, as SameFile tells). Where it has no
// links either (exFAT through FUSE, sshfs without them), the name is taken
// by a rename just after it is seen free, and the file under it is looked
// at afterwards: a file that another program puts on the name within that
// instant is replaced, which such a file system gives no means to prevent
// (said once in the log for each file system). `error` says why it failed.
void RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::error_code& error);

// An exclusive lock on a folder, held while this program makes files there
// that take their names only once they are whole (a new or migrated
// database, an archive). A process that holds it knows that no other copy
// of the program is making such a file in the folder, so that what it finds
// under those names was left by a process that ended. The kernel lets the
// lock go when its process ends, however it ends. The constructor waits a
// few seconds for another copy that holds it, or, with `wait` false, not at
// all (what is left there is then settled another time).
class TFolderLock {
public:
    explicit TFolderLock(const std::filesystem::path& folder, bool wait = true);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    // Whether unfinished files of ours in the folder may be removed.
    bool MayClean() const { return may_clean; }

private:
    int fd = -1;
    bool may_clean = false;
};

// Removes the unfinished files among `names` that an ended process of this
// program left: regular files of this user. With `may_clean` false (another
// copy may be making them) nothing is removed. False (logged) when one of
// them stays.
bool RemoveUnfinished(const std::vector<std::filesystem::path>& names, bool may_clean);

// Removes the copies of archives (under their default names), with their
// journals and write-ahead logs, and the empty files of the read-back's
// probe (archive::RemoveProbeLeftovers), that an ended process left in
// `folder`;
// never the database file `database` (by its device and file number, under
// any name). A large copy goes as a step of `progress` (may be null) whose
// bar moves as its room is given back.
void RemoveArchiveLeftovers(const std::filesystem::path& folder, bool may_clean,
                            archive::TSettlingProgress* progress = nullptr,
                            const std::filesystem::path& database = {});

// Removes the rollback journal beside the database file `database` (its
// name with "-journal") that a connection which ended left and SQLite never
// rolls back nor removes until the next write: one whose header is zeroed
// (empty, or a first byte of 0: SQLite had not yet made it a journal to roll
// back, or had already finished with it). Only where no other connection
// holds the database for writing (SQLite's write lock is taken here without
// waiting, and kept while the journal goes) and nobody has the journal open
// (a write lease on it is granted), and only a regular file of this user
// with one name. A journal with a whole header (a hot journal) stays: SQLite
// rolls it back when the database is next opened. What stays and why, and
// what goes, is logged.
void RemoveDeadJournal(const std::filesystem::path& database);

// Proves the database file `database`, open in `session` (a connection of
// the program's own, no transaction open, nothing written through it yet),
// and gives back the room past its last page: the
// length that SQLite's shortening of the file at a commit leaves when the
// process ends part way through it. SQLite shortens the file only once its
// journal is gone, so nothing restores the length later, and the file
// keeps it: the pages past the count in its header (valid where the header
// says it was written with that count) are never read again. Only room that
// nothing leads to goes: the pages up to the header's count are checked
// first (SQLite's quick check, taking that count as the file's pages), and
// a file whose pages are not whole or lead past the count (a count lower
// than the pages its rows fill) is left byte for byte, the log saying why.
// The check runs before anything is written to a file that is longer than
// its pages, in either journal's mode and whatever lies beside it (reading
// the database as SQLite has it, through its journal or log); the room goes
// only from a file in the rollback journal's mode that `session` may write,
// with no journal or write-ahead log beside it, and only under SQLite's
// exclusive lock, taken through
// `session` without waiting and only while the file is as it was checked
// (another program that holds the database keeps it as it is until a later
// start); the file is shortened through SQLite's own file, so that this
// process's locks on it stay, a part at a time. Where there is room to give
// back, the check and the shortening are the steps of a task of
// `progress` (may be null), whose bar moves as the check reads and after
// each part. What is given back, and what keeps it from being given back,
// is logged. Never throws.
//
// Damaged where the check read every page it asked for and found a fault:
// SQLite goes by the header's count, so the next write would take the pages
// past it that rows still lead to; the caller refuses such a file. Unchecked
// where the file is longer than its pages and the check could not read
// them (another program held the database past the wait of a session, a
// read failed): the caller writes nothing to it either. Otherwise (Kept,
// GivenBack) the pages up to the count lead to none past it, or the file is
// no longer than its pages: writes may take the pages past the count.
enum class TRoomPastLastPage { Kept, GivenBack, Damaged, Unchecked };
TRoomPastLastPage GiveBackRoomPastLastPage(soci::session& session, const std::filesystem::path& database,
                                           TXProgressIndicator* progress = nullptr);

// Why a database of a newer version is refused, after the words naming it.
std::wstring NewerVersionReason(const std::string& version);

}  // namespace database_files
