#pragma once
// The start-up's test of the folder the program writes to.
#include <string>

// Whether a file can be created and deleted in `folder` (no trailing "/");
// the test and its outcome are logged.
bool TestAppDirWritable(const std::wstring& folder);
// The same; on failure `error` is the errno of the step that failed (0 when
// it succeeded).
bool TestAppDirWritable(const std::wstring& folder, int& error);

// Why a folder cannot be written, for a person: "permission denied", "not a
// folder", "read-only file system", "no space left on the disk", "it does
// not exist", or the system's own text for other errors.
std::wstring FolderErrorText(int error);
// Why a file operation failed, for a person: "permission denied",
// "read-only file system", "no space left on the disk", or the system's own
// text for other errors.
std::wstring FileErrorText(int error);
