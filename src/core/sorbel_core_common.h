#pragma once
// Text helpers shared by the engine: token separators for export files, the
// process-wide name dictionary, strict number parsing and colour parsing.
#include <boost/tokenizer.hpp>

#include <cstdint>
#include <map>
#include <string>

typedef std::map<std::wstring, std::wstring> TStringStringMap;

typedef boost::char_separator<wchar_t> TSeparator;
// Splits a std::wstring with one of the separators below:
//   TTokenizer tokens(line, CommaSeparator);
typedef boost::tokenizer<TSeparator, std::wstring::const_iterator, std::wstring> TTokenizer;

// Delimiters are dropped, empty tokens are dropped.
extern const TSeparator CommaSeparator;       // ","
extern const TSeparator CommaSpaceSeparator;  // "," and blank
extern const TSeparator TabSeparator;         // tab
extern const TSeparator TabSpaceSeparator;    // tab and blank
extern const TSeparator CommaTabSeparator;    // "," and tab

// Maps a normalised alternative name to its canonical name.
extern TStringStringMap NameDictionary;

// Trims blank, tab, line feed, vertical tab, form feed and carriage return
// at both ends and lowers A to Z.
std::wstring NormalizeKey(std::wstring key);
void DictionarySet(const std::wstring& key, const std::wstring& value);
// Throws std::logic_error("Item not found in dictionary"). The reference stays
// valid for the life of the process.
const std::wstring& DictionaryGet(const std::wstring& key);

// Strict parsers: the whole text must be one number of the type (classic
// format, no white space). ParseFloat and ParseDouble read "," as ".".
// Throw std::logic_error("Incorrect data format").
float ParseFloat(const std::string& text);
double ParseDouble(const std::string& text);
std::int32_t ParseInt(const std::string& text);

// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for any other character.
int HexDigit(wchar_t c);

// Six hexadecimal digits RRGGBB -> 0x00BBGGRR; 0 for any other length.
std::uint32_t ParseColor(const std::wstring& text);
