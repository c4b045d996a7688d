#pragma once
// Strict parsing of numbers from narrow text, hexadecimal digits and colours.
#include <cstdint>
#include <string>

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
