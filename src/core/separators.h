#pragma once
// Token separators for splitting the lines of instrument export files.
#include <boost/tokenizer.hpp>

#include <string>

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
