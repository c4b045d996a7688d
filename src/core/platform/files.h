#pragma once
// Folders and temporary files.
#include <cerrno>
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

// The error of FollowLinks when the links, followed name by name, do not
// lead to the file that the kernel opens for the path.
constexpr int LinksDisagree = ESTALE;

// Where the path `path` leads when its last name is a symbolic link, found
// as the kernel finds it: name by name from the start of the path, each
// link's target read from the folder the link is in (a relative one) or
// from the root, each ".." taken from the real folder reached so far (never
// by cutting the text), a chain followed to its end. The result is the last
// name reached, written after its folder's real path (no links, "." or ".."
// in it); it need not exist. A path whose last name is no link comes back
// as it is, `error` 0. Otherwise `error` says why the links lead to no file:
// 0 when the result names something; ENOENT when a name on the way (a
// folder, or the last name) does not exist or a link is empty; ENOTDIR when
// a name on the way that is not a folder is used as one; ELOOP for links
// that lead round in a circle or too many of them (the result is `path`);
// LinksDisagree when the walk and the kernel's own answer for `path` (the
// device and inode it opens, or whether it opens anything) differ; else the
// errno of a name that cannot be looked at or a link that cannot be read.
// Apart from ELOOP, a failed walk gives where it stopped, with the names not
// reached after it. A "." or ".." is looked up in the folder reached, as
// the kernel does: it needs the right to search that folder (EACCES
// otherwise, as for "locked/.." with "locked" of mode 0600).
std::string FollowLinks(const std::string& path, int& error);
// The same; `stop` is the path of the name at which a failed walk stopped:
// the name that does not exist (ENOENT), the name used as a folder that is
// none (ENOTDIR), the folder that may not be searched (EACCES), the link
// that cannot be read; empty when the walk did not fail or for ELOOP and
// LinksDisagree.
std::string FollowLinks(const std::string& path, int& error, std::string* stop);
// The first folder on the way to `path`'s last name that does not exist,
// the way walked as FollowLinks walks it (links on the way and a link at
// the end followed): "/lab/missing" for "/lab/missing/report.html" or for a
// link to "missing/../report.html" in /lab. Empty when the way runs through
// existing folders to the last name (which need not exist), or the walk
// fails for another reason.
std::string MissingFolderOnPath(const std::string& path);
// The folder on the way to `path`'s last name that the program may not
// search, the way walked as FollowLinks walks it, when the walk stops there
// before it reaches the folder that holds the last name: "/lab/locked" for
// "/lab/locked/../db.bin" or "/lab/locked/sub/db.bin" when "locked" may not
// be searched (mode 0600), as the kernel says (it refuses the path with
// EACCES). Empty otherwise, also when only the last name's own folder may
// not be searched ("/lab/locked/db.bin": that folder is the one to blame).
std::string UnsearchableFolderOnPath(const std::string& path);
