#pragma once
// The start-up's test of the folder the program writes to, and the reasons
// of failed file and folder operations in words for a person.
#include <string>

// Whether a file can be created and deleted in `folder` (no trailing "/");
// the test and its outcome are logged.
bool TestAppDirWritable(const std::wstring& folder);
// The same; on failure `error` is the errno of the step that failed (0 when
// it succeeded).
bool TestAppDirWritable(const std::wstring& folder, int& error);
// The same test in a folder that is not the program's own (a database's
// folder elsewhere): only a new file is made, under the first free name of
// "<day>.tmp", "<day>-1.tmp", ..., so that no file of another is emptied or
// removed.
bool TestFolderWritable(const std::wstring& folder, int& error);

// Why a folder cannot be written, for a person: "permission denied", "not a
// folder", "read-only file system", "no space left on the disk", "it does
// not exist", or the system's own text for other errors.
std::wstring FolderErrorText(int error);
// Why a file operation failed, for a person: "permission denied",
// "read-only file system", "no space left on the disk", "the file is too
// large for the disk", "the disk could not be read or written (input/output
// error)", "the file system refused the operation", "the name is too long",
// or the system's own text for other errors.
std::wstring FileErrorText(int error);
// Why a file could not be written under a chosen name (a report), for a
// person: "the folder does not exist", "a part of the folder's path is not
// a folder", "a folder has that name", "the name is not allowed on this
// disk" (a file system that refuses its characters), or FileErrorText.
std::wstring NewFileErrorText(int error);
