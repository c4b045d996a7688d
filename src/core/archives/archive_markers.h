#pragma once
// The markers beside an archive whose runs have not yet left the database
// and beside the database, and the settling of what earlier archives that
// were cut off left.
#include <string>

#include "core/archives/archive_files.h"

namespace soci {
class session;
}

namespace archive {

class TArchiveProgress;

// Writes the markers of this archive (beside the database, then beside the
// archive), each synced with its folder entry, before the archive takes its
// name.
bool MarkArchive(const TArchiveFiles& files, long long runs, long long date, TArchiveState& state, std::wstring& why);

// Removes this archive's markers, once they say nothing any more.
void Unmark(const TArchiveFiles& files, TArchiveState& state);

// Settles what earlier archives of this database (open in `session`) that
// ended before their runs left it left in the archive's folder (whose lock
// the caller holds), in the database's folder, and wherever the markers
// beside the database lead: unfinished copies, and whole copies whose runs
// the database still holds. What takes long (a large file read or removed)
// shows as steps of `report`, before its own.
void SettleEarlierArchives(const TArchiveFiles& files, soci::session& session, TArchiveProgress& report);

}  // namespace archive
