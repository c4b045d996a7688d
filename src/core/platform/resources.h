#pragma once
// Text resources compiled into the program from resources/.
#include <string>

// Looks up a resource by name without regard to case; the name may be the
// file name with or without its extension ("create_db", "CREATE_DB",
// "create_db.sql"). On success fills `bytes` with the resource's exact bytes.
bool GetResourceBytes(const std::wstring& name, std::string& bytes);
