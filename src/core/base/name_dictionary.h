#pragma once
// The process-wide dictionary that maps alternative names to canonical names.
#include <map>
#include <string>

typedef std::map<std::wstring, std::wstring> TStringStringMap;

// Maps a normalised alternative name to its canonical name.
extern TStringStringMap NameDictionary;

// Trims blank, tab, line feed, vertical tab, form feed and carriage return
// at both ends and lowers A to Z.
std::wstring NormalizeKey(std::wstring key);
void DictionarySet(const std::wstring& key, const std::wstring& value);
// Throws std::logic_error("Item not found in dictionary"). The reference stays
// valid for the life of the process.
const std::wstring& DictionaryGet(const std::wstring& key);
