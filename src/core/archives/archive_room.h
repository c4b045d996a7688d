#pragma once
// The room an archive takes on its disk, and the compaction of a database
// that is mostly free pages into the archive's copy.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "core/archives/archive_files.h"
#include "core/archives/archive_progress.h"

namespace archive {

// The free room on the disk of `folder` for this program; nothing when it
// cannot be told. Root may use the blocks kept back from other users.
std::optional<std::uint64_t> FreeRoom(const fs::path& folder);

// The room an archive that copies `size` bytes takes on its disk: the
// copy, and a margin for the journals and the marker.
std::uint64_t ArchiveRoom(std::uint64_t size);

// The size of the database file and what its pages hold; what cannot be
// counted counts as held. Its reads of the database wait through `wait`,
// where given, which runs them until they pass (and throws when they do
// not).
TDatabaseShape MeasureDatabase(soci::session& session, const TArchiveFiles& files, long long runs,
                               const std::function<void(const std::function<void()>& read)>& wait = {});

// Whether the archive's disk has room for what is copied and a margin; a
// disk without room refuses it now, not after gigabytes. `free_room` is
// the disk's free room, when it can be told.
bool CheckRoom(const TArchiveFiles& files, const TDatabaseShape& shape, std::optional<std::uint64_t>& free_room,
               std::wstring& why);

// Compacts the database into the new file `files.partial`. On failure
// `error` is set to an errno (the file cannot be made, the disk is full) or
// `failure` says why.
void CompactIntoCopy(const TArchiveFiles& files, const TDatabaseShape& shape, TArchiveProgress& report,
                     TArchiveState& state, std::error_code& error, std::wstring& failure);

}  // namespace archive
