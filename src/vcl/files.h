#pragma once
// Folders and temporary files.
#include <string>

// Whether a file can be created and deleted in `folder` (no trailing "/").
bool TestAppDirWritable(const std::wstring& folder);
// A new, empty, uniquely named file "SBE<hex>.tmp" in $TMPDIR (else /tmp);
// the caller owns it.
std::wstring GetTempFilePath();
