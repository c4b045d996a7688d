/*
 * Keeps one process-wide map from alternative names to canonical names. Setting and lookup both
 * pass the key through NormalizeKey, so surrounding blanks and ASCII case never affect a match.
 */
#include "core/base/name_dictionary.h"

#include <stdexcept>

TStringStringMap NameDictionary;

namespace {

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

}  // namespace

std::wstring NormalizeKey(std::wstring key)
{
    std::size_t first = 0;
    while (first < key.size() && IsBlank(key[first]))
        ++first;
    std::size_t last = key.size();
    while (last > first && IsBlank(key[last - 1]))
        --last;
    // Example: L"  Foo \t" stops with first at 2 and last at 5, giving "Foo" and then "foo". An
    // all-blank key leaves last equal to first and becomes empty.
    key = key.substr(first, last - first);
    for (wchar_t& c : key)
        if (c >= L'A' && c <= L'Z')
            c = c - L'A' + L'a';
    return key;
}

void DictionarySet(const std::wstring& key, const std::wstring& value)
{
    // A second set under the same normalised key overwrites the first value.
    NameDictionary[NormalizeKey(key)] = value;
}

const std::wstring& DictionaryGet(const std::wstring& key)
{
    auto it = NameDictionary.find(NormalizeKey(key));
    if (it == NameDictionary.end())
        throw std::logic_error("Item not found in dictionary");
    return it->second;
}
