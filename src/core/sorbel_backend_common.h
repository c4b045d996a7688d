#pragma once
// Session and row helpers over SOCI's SQLite back end.
#include <cstdint>
#include <string>

#include <soci/soci.h>

// Opens a session on the SQLite file `path` for reading and writing; the file
// is created when it does not exist. The caller owns the session. Throws
// std::logic_error when SQLite opened another file than the one asked for.
soci::session* CreateSession(const std::wstring& path);
// As CreateSession, but the file is opened for reading only and is never
// created: a missing file makes SOCI's connection error propagate.
soci::session* CreateReadOnlySession(const std::wstring& path);

// The row id of the last row inserted through the session's connection; 0
// when nothing was inserted since the connection opened.
std::int64_t GetLastInsertRowId(soci::session& session);
// The file name SQLite has open as the session's main database.
std::string GetSessionFileName(soci::session& session);

// The column's UTF-8 text as a wide string.
std::wstring RowGetWString(const soci::row& row, std::size_t pos);
// The column's value as a number, by the column's SOCI data type.
double RowGetDouble(const soci::row& row, std::size_t pos);
