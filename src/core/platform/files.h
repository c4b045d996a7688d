#pragma once
// Folders and temporary files.
#include <string>

// The user's home folder ($HOME, else the password database's entry); empty
// when neither names one.
std::string UserHomeFolder();
// The folder where the program keeps what it writes by default (the
// database, archives): $XDG_DATA_HOME/Sorbelbench when XDG_DATA_HOME is an
// absolute path, else ~/.local/share/Sorbelbench. No trailing "/"; not
// created here. Throws std::logic_error when no home folder can be found.
std::wstring GetDataFolderPath();
// Makes the folder `folder` (an absolute path) and every missing folder above
// it, each with mode 0700 (lab data are the user's own); folders that exist
// stay as they are. True when `folder` is a folder afterwards (a link to one
// counts); false, with errno set, otherwise.
bool MakeFolders(const std::wstring& folder);
// A new, empty, uniquely named file "SBE<hex>.tmp" in $TMPDIR (else /tmp);
// the caller owns it. When no file can be made there, a name that no file
// has yet in the data folder (not created).
std::wstring GetTempFilePath();

// Flushes a file's data and size to the disk (`path` in the file system's
// encoding). False, with errno set, on failure.
bool SyncFile(const std::string& path);
// Flushes a folder's entries to the disk, so that a file made, renamed or
// removed in it stays so after a power cut. False, with errno set, on
// failure.
bool SyncFolder(const std::string& folder);

// Whether a failed fchmod's errno `code` is a file system's refusal to set
// permission bits at all (FAT through FUSE, some network shares) rather than
// a fault: ENOSYS, EPERM or EOPNOTSUPP.
bool PermissionsRefused(int code);

// Where the path `path` leads when its last name is a symbolic link: the
// links are followed one after another (a chain included) to the name the
// last one gives, written with its folder's own path (links and "." or ".."
// of the folder resolved), as the kernel finds it. A path whose last name
// is no link comes back as it is. `error` is 0 when the result names
// something or the path is no link; ENOENT when the last link names nothing
// (the result is the name it gives); ELOOP for links that lead round in a
// circle or too many of them; else the errno of a link that cannot be read
// (the result is that link).
std::string FollowLinks(const std::string& path, int& error);
