#pragma once
// Built-in resources written out to files, and the schema version that the
// built-in database script creates.
#include <string>

// Copies the resource `name` byte for byte into the file `path`; false (and a
// log line) on any failure.
bool SaveResourceToFile(const std::wstring& name, const std::wstring& path);
// The schema version that the built-in database script creates, or "none".
std::string GetExpectedDatabaseVersion();
