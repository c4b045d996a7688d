#pragma once
// The files of one archive and what its steps share: the database as the
// archive finds it, what a failing archive leaves to clear up, and the
// small file and count helpers every step uses.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/archives/archive_hashes.h"
#include "core/db/database_files.h"

namespace soci {
class session;
}

namespace archive {

namespace fs = std::filesystem;

// The runs of the database or archive open in `session`.
long long CountRuns(soci::session& session);

// The size of the file; 0 when it cannot be told.
std::uint64_t SizeOf(const fs::path& file);

// errno as an error code.
std::error_code LastError();

// The files of one archive: the database's, the archive's, and the copy that
// takes the archive's name only once it is whole, stamped and on the disk.
struct TArchiveFiles {
    std::wstring database_path;
    fs::path database;
    std::wstring archive_path;
    fs::path archive;
    fs::path partial;
    std::wstring PartialPath() const { return database_files::WidePath(partial); }
    fs::path Folder() const { return archive.parent_path(); }
};

// The database as the archive finds it: its runs, the size of its file, how
// much of it its pages hold (its pages less the free ones), and what the
// archive copies: a file that is mostly free pages, or longer than its
// pages, is compacted into the copy, so that the archive takes what the
// database holds; any other is copied as it is.
struct TDatabaseShape {
    long long runs = -1;
    std::uint64_t size = 0;
    std::uint64_t held = 0;
    bool compact_first = false;
    std::uint64_t copied = 0;
};

// What a failing archive leaves to clear up: the copy, once it is made; the
// markers beside it and beside the database; the archive under its name; an emptying that was tried
// (and may have taken effect though reported failed). And the database's
// change counter as it was copied, and the hashes of what the copy wrote,
// to compare with what the disk gives back.
struct TArchiveState {
    TPageHashes written;
    bool partial_made = false;
    bool marked = false;
    fs::path database_marker;
    // The marker files as written (their device and file number, and their
    // text): only they are removed under those names.
    std::uint64_t marker_device = 0;
    std::uint64_t marker_file = 0;
    std::string marker_text;
    std::uint64_t database_marker_device = 0;
    std::uint64_t database_marker_file = 0;
    std::string database_marker_text;
    bool archive_written = false;
    bool emptying_tried = false;
    std::optional<std::uint32_t> copied_counter;
};

}  // namespace archive
