#pragma once
// Another program's connection to a database file, for tests of what the
// program does while someone else holds or changes its file.
// The database fixture comes first: it puts SQLite's names in their namespace.
#include "core/support/db_fixture.h"

#include <stdexcept>
#include <string>

// A connection of its own to the database file, open while it lives.
class TOtherConnection {
public:
    explicit TOtherConnection(const std::string& path)
    {
        if (sqlite_api::sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
    }
    ~TOtherConnection() { sqlite_api::sqlite3_close(db_); }
    TOtherConnection(const TOtherConnection&) = delete;
    TOtherConnection& operator=(const TOtherConnection&) = delete;

    // Runs `sql` (one or more statements); throws with SQLite's message.
    void Exec(const std::string& sql)
    {
        char* error = nullptr;
        const int rc = sqlite_api::sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        const std::string message = error != nullptr ? error : "";
        sqlite_api::sqlite3_free(error);
        if (rc != SQLITE_OK)
            throw std::runtime_error("SQL error: " + message + " in: " + sql);
    }

private:
    sqlite_api::sqlite3* db_ = nullptr;
};
