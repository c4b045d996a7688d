#pragma once
// Why an archive failed, or an archive cannot be opened, in a few words for a
// person.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace soci {
class session;
}

namespace archive {

extern const wchar_t* const DamagedFileText;
extern const wchar_t* const ArchiveStampDamagedText;

// Why the file `path` cannot be opened for reading; empty when it can.
std::wstring UnreadableReason(const std::wstring& path);

// The errno of a read of the start of the file `path` (0 when it reads): why
// SQLite could not read it, where its connection is gone.
int ReadError(const std::wstring& path);

// Why SQLite could not read a file, for a person; `system_error` is the
// errno behind a failed read (0: not known). Damage that a failed read
// stands behind (`system_error` set) is named as a file that cannot be read.
std::wstring SqliteFailureReason(const std::exception& error, int system_error = 0);

// The errno of the last failed read or write of the session's connection;
// 0 when there was none or the session is gone. SQLite reports a read that
// the system failed with an input/output error as a damaged file
// (SQLITE_CORRUPT) and keeps no errno of it: the errno its database file
// recorded is given then.
int SystemError(const std::unique_ptr<soci::session>& session);
int SystemError(soci::session& session);

// Thrown for a read of the database that failed, with its errno.
class TDatabaseUnread : public std::runtime_error {
public:
    explicit TDatabaseUnread(int error);
    int Error() const { return error_; }

private:
    int error_;
};

// Whether `error` (with `system_error`, the errno behind it, as
// SystemError gives it) is a read or write of the file that failed, not a
// file that is damaged, locked or full: an input/output error, a
// TDatabaseUnread, or SQLite's damage that a failed read of the system
// stands behind.
bool IsFailedFileAccess(const std::exception& error, int system_error);

// Why an archive failed on a read of the database that failed, `error`
// (a TDatabaseUnread, or a statement's failure with `system_error` as
// SystemError gives it): it could not be read from the disk, and no run
// left it.
std::wstring DatabaseUnreadText(const std::exception& error, int system_error);

// SQLite's extended result code of the last failure on the session's
// connection (SQLITE_IOERR_FSYNC ...), which the database library's
// exceptions do not carry; 0 when the session is gone.
int ExtendedResultCode(soci::session& session);

// Why a file could not be used for a failed read or write of it, `error`
// (IsFailedFileAccess, with `system_error` as SystemError gives it and
// `extended_code` as ExtendedResultCode gives it, 0 when not known): "it
// could not be read from the disk (...)" for a read (which SQLite reports
// as damage, or a TDatabaseUnread), "it could not be written to the disk
// (...)" for a write, sync or shortening, "it could not be read from or
// written to the disk (...)" for SQLite's input/output error where it is
// not known which.
std::wstring FailedAccessText(const std::exception& error, int system_error, int extended_code = 0);

// Why an archive failed on a write or sync of `what` ("the archive's copy")
// that the disk failed with the errno `error`: it could not be written to
// the disk, and no run left the database.
std::wstring UnwrittenText(const std::wstring& what, int error);
// The same for a read of `what` that the disk failed: it could not be read
// from the disk.
std::wstring UnreadText(const std::wstring& what, int error);

// Why the runs could not be removed from the database, for a failure
// `error` of the emptying (`system_error` as SystemError gives it): a
// read of the database that failed (TDatabaseUnread)
// in DatabaseUnreadText's words, anything else as it failed.
std::wstring RemovalFailureReason(const std::exception& error, int system_error);

// Why a statement on the database or the archive failed, in a few words for
// a person: the disk's own failures in the words reports and the start-up
// use, SQLite's short text for the rest (never the database library's).
// `system_error` is the errno behind a failed read or write (0: not known);
// damage that it stands behind is named as the disk's failure.
std::wstring StatementFailureReason(const std::exception& error, int system_error = 0);

// An amount of disk space for a person: "7.6 GB", "380 MB", "12 KB".
std::wstring Amount(std::uint64_t bytes);

// Why an archive that needs `room` on the disk of `folder` is refused,
// where `free_room` is free (`before`: was free when the copy began).
std::wstring NoRoomText(std::uint64_t room, std::uint64_t free_room, const std::filesystem::path& folder,
                        bool before);

}  // namespace archive
