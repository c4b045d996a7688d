/*
 * Finds a compiled-in resource by scanning the generated table in order and returning the bytes of
 * the first entry whose bare name or full file name matches.
 */
#include "core/platform/resources.h"

#include "core/platform/resource_table.h"
#include "core/platform/text_encoding.h"

namespace {

// Only A to Z are folded, so "Create_DB" matches "create_db"; bytes above 127 are widened one by
// one and must be equal as they stand.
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
