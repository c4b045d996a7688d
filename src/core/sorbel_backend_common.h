#pragma once
// Session and row helpers over SOCI's SQLite back end.
#include <cstdint>
#include <string>

#include <soci/soci.h>

// Opens a session on the SQLite file `path`; the caller owns it.
soci::session* CreateSession(const std::wstring& path);
std::int64_t GetLastInsertRowId(soci::session& session);
std::wstring RowGetWString(const soci::row& row, std::size_t pos);
double RowGetDouble(const soci::row& row, std::size_t pos);
