#pragma once
// The start-up's test of the folder the program writes to.
#include <string>

// Whether a file can be created and deleted in `folder` (no trailing "/");
// the test and its outcome are logged.
bool TestAppDirWritable(const std::wstring& folder);
