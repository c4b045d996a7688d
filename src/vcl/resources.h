#pragma once
// Text resources compiled into the program from resources/, and the schema
// version that the built-in database script creates.
#include <string>

// Looks up a resource by name without regard to case; the name may be the
// file name with or without its extension ("create_db", "CREATE_DB",
// "create_db.sql"). On success fills `bytes` with the resource's exact bytes.
bool GetResourceBytes(const std::wstring& name, std::string& bytes);
// Copies the resource `name` byte for byte into the file `path`; false (and a
// log line) on any failure.
bool SaveResourceToFile(const std::wstring& name, const std::wstring& path);
// The schema version that the built-in database script creates, or "none".
std::string GetExpectedDatabaseVersion();
