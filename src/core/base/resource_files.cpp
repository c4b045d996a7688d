/*
 * Writes embedded resources out to files, and reads the schema version out of the built-in
 * database creation script by plain text search.
 */
#include "core/base/resource_files.h"

#include <fstream>

#include "core/base/xlog.h"
#include "core/platform/resources.h"
#include "core/platform/text_encoding.h"

bool SaveResourceToFile(const std::wstring& name, const std::wstring& path)
{
    std::string bytes;
    std::string narrow;
    // A path that cannot be converted to UTF-8 fails the same way as a missing resource, with the
    // same single log line.
    bool ok = GetResourceBytes(name, bytes) && PathToUtf8(path, narrow);
    if (ok) {
        std::ofstream out(narrow, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // Checking the stream after close catches a failed open as well as failed writes and
        // flushes.
        ok = out.good();
    }
    if (!ok)
        TXLog::Instance()->Stream() << L"vcl\\sorbel_vcl_common(67):Error writing resource to file\n";
    return ok;
}

std::string GetExpectedDatabaseVersion()
{
    std::string version = "none";
    std::string script;
    if (!GetResourceBytes(L"create_db", script)) {
        TXLog::Instance()->Stream() << L"Invalid version string!\n";
        return version;
    }
    const std::string marker = "SBENCH_VERSION (version) VALUES ('";
    std::size_t start = script.find(marker);
    if (start == std::string::npos)
        return version;
    start += marker.size();
    std::size_t end = script.find("');", start);
    if (end == std::string::npos)
        return version;
    // The version is the text between the first marker and the next "');" after it. A marker with
    // no closing "');" gives "none".
    return script.substr(start, end - start);
}
