#pragma once
// The journal of an archive's files. The copy reads the database's main
// file and the emptying trusts its change counter: both hold only for a file
// in the rollback journal, whose committed state is all in that file and
// whose every commit advances the counter. A file that another program
// switched to the write-ahead log is brought back to the rollback journal
// before the copy, or the archive is refused; and an archive is a
// rollback-journal file with nothing beside it.
#include <filesystem>
#include <functional>
#include <string>

#include <soci/soci.h>

#include "core/archives/archive_files.h"

namespace archive {

// Why an archive is refused while another program holds the database open
// in the write-ahead log.
extern const wchar_t* const LogHeldOpenText;
// Why an archive is refused when the database is no longer as it was found:
// another program committed to it, or switched it to the write-ahead log.
extern const wchar_t* const ChangedMeanwhileText;

// For tests: called once the database is found in the rollback journal, or
// brought back to it, before the copy (another program that switches it to
// the write-ahead log at that moment). Not set as the program runs.
inline void (*ArchiveAfterJournalReturn)() = nullptr;

// How a read of the database waits for another program that keeps it out
// (an exclusive lock): `wait(session, read)` runs `read`, a read on
// `session`, until it passes, and throws when it does not.
using TReadWait = std::function<void(soci::session& session, const std::function<void()>& read)>;

// Before the copy, once the program's own session is closed: a database
// file in the write-ahead log is brought back to the rollback journal (what
// its log holds written into it, logged). Its first read waits through
// `wait`, where given. False with `why` when another program holds it open
// in that mode, or it cannot be done: nothing is changed then.
bool ReturnDatabaseToRollbackJournal(const TArchiveFiles& files, std::wstring& why, const TReadWait& wait = {});

// The copy, open as `archive` for its stamp, brought back to the rollback
// journal should it be in the write-ahead log; throws when it cannot be.
void ReturnCopyToRollbackJournal(soci::session& archive, const TArchiveFiles& files);

// After the stamp: whether the copy is a rollback-journal file (its header
// says so) with no write-ahead log or its index beside it; false with `why`
// otherwise.
bool IsRollbackJournalCopy(const TArchiveFiles& files, std::wstring& why);

// Removes the write-ahead log and its index that SQLite may have left
// beside `file` (its "-wal" and "-shm").
void RemoveWriteAheadLogOf(const std::filesystem::path& file);

}  // namespace archive
