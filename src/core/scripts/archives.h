#pragma once
// Database archives: all runs of the open database moved into a copy of its
// file, and such a copy opened in place of the database for browsing.
#include <string>

class TXProgressIndicator;

// Moves all runs of the open database into an archive: a copy of the
// database file at `archive_path` (when empty: "sorbeldb-archive-<local time
// yyyy-mm-dd-hhmmss>.bin" beside the database file, written back into
// `archive_path`), stamped with the table SBENCH_ARCHIVE; then the runs,
// samples, targets and curves are deleted from the database, which is loaded
// again. The copy is made and stamped as "<archive_path>.part", synced, and
// renamed to `archive_path` before any run is deleted, so a file under the
// archive's name is always a whole archive. An existing file at
// `archive_path` is never overwritten. Another copy of the program making an
// archive in the same folder makes this call fail; unfinished copies of
// earlier archives that ended there are removed. On any
// failure the reason is logged, the database keeps every row, is loaded
// again, no archive file of this call remains, and the result is false.
// Exceptions of the final reload reach the caller.
// `progress` (may be null) shows the task "Creating archive" until the call
// returns, however it ends: the copy and the removal of the runs as steps
// whose positions follow the bytes copied and read (several reports a
// second even on a slow disk), then the reload's own steps.
bool CreateArchive(std::wstring& archive_path, TXProgressIndicator* progress);

// Opens the archive `file_name` in place of the open database, in archive
// mode, with its instruments, runs and report templates loaded. The archive
// is opened for reading only: no statement can change the file. False with
// `error_text` set when the file is missing or a folder, of another schema
// version, no database of this program (or the open database itself), not
// an SQLite database, damaged, no archive (or one whose stamp's date cannot
// be read: the database library's text goes to the log only), or cannot be
// loaded; the text is the refusal's message followed by a line that says why
// (also logged). The open database stays untouched unless the loading itself
// failed. `progress` (may be null) shows the task "Opening archive" until the
// call returns: the checks as a step whose positions follow the bytes of the
// archive read by its integrity check, then the load's own steps.
bool OpenArchive(const std::wstring& file_name, std::wstring& error_text,
                 TXProgressIndicator* progress);
