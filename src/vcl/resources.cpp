/*
 * Looks up data built into the program in ResourceTable, matching either an entry's name or its
 * file name without regard to ASCII case. The data can be handed back as bytes or written to a
 * file, and the database version is read out of the create_db script. The first matching table
 * entry is used.
 */
#include "vcl/resources.h"

#include <fstream>

#include "core/base/xlog.h"
#include "vcl/resource_table.h"
#include "vcl/text_encoding.h"

namespace {

// a is a NUL-terminated narrow name; each byte is widened as unsigned char and compared with b,
// with ASCII letters folded. The match must cover both strings whole: "Logo" matches "logo" but
// not "logo2".
bool EqualsNoCase(const char* a, const std::wstring& b)
{
    std::size_t i = 0;
    for (; a[i] != '\0'; ++i) {
        if (i >= b.size())
            return false;
        wchar_t ca = static_cast<unsigned char>(a[i]);
        wchar_t cb = b[i];
        if (ca >= L'A' && ca <= L'Z')
            ca = ca - L'A' + L'a';
        if (cb >= L'A' && cb <= L'Z')
            cb = cb - L'A' + L'a';
        if (ca != cb)
            return false;
    }
    return i == b.size();
}

}  // namespace

bool GetResourceBytes(const std::wstring& name, std::string& bytes)
{
    for (std::size_t i = 0; i < ResourceCount; ++i) {
        const TResourceEntry& e = ResourceTable[i];
        if (EqualsNoCase(e.name, name) || EqualsNoCase(e.file_name, name)) {
            bytes.assign(reinterpret_cast<const char*>(e.data), e.size);
            return true;
        }
    }
    return false;
}

// Replaces any file at path. Fails, logging once, when the resource is unknown, the path cannot be
// converted, or writing fails.
bool SaveResourceToFile(const std::wstring& name, const std::wstring& path)
{
    std::string bytes;
    std::string narrow;
    bool ok = GetResourceBytes(name, bytes) && PathToUtf8(path, narrow);
    if (ok) {
        std::ofstream out(narrow, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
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
    // The version is the text between this marker and the next "');", so a script holding VALUES
    // ('3.2'); gives "3.2". Without the resource, the marker or the closing quote, the result is
    // "none", and only a missing resource is logged.
    const std::string marker = "SBENCH_VERSION (version) VALUES ('";
    std::size_t start = script.find(marker);
    if (start == std::string::npos)
        return version;
    start += marker.size();
    std::size_t end = script.find("');", start);
    if (end == std::string::npos)
        return version;
    return script.substr(start, end - start);
}
