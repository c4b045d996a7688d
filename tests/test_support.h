#pragma once
// Small helpers shared by the tests: temporary folders and database files.
#include <string>

// Creates a fresh, empty folder (mkdtemp) under $TMPDIR, or /tmp when it is not
// set, and returns its path. Throws std::runtime_error when it cannot.
std::string MakeTempDir();

// Creates a standard database file at `path` from the built-in CREATE_DB script,
// using SQLite directly: the script is split at LF, each line trimmed of white
// space, empty lines and lines starting with "#" skipped, and every other line
// executed as one statement, all inside one transaction. Throws
// std::runtime_error (naming the failing statement) on any failure.
void CreateStandardDatabaseFile(const std::string& path);
