#pragma once
// Folders and temporary files.
#include <string>

// Whether a file can be created and deleted in `folder` (no trailing "/").
bool TestAppDirWritable(const std::wstring& folder);
// A new, empty, uniquely named file "SBE<hex>.tmp" in $TMPDIR (else /tmp);
// the caller owns it.
std::wstring GetTempFilePath();

// Flushes a file's data and size to the disk (`path` in the file system's
// encoding). False, with errno set, on failure.
bool SyncFile(const std::string& path);
// Flushes a folder's entries to the disk, so that a file made, renamed or
// removed in it stays so after a power cut. False, with errno set, on
// failure.
bool SyncFolder(const std::string& folder);
