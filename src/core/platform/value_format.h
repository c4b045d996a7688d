#pragma once
// The display of a measured value, with its two markers for a missing value.
#include <string>

inline const std::wstring DefaultValueFormat = L"%2.1f";

// "-" for -1.0, "N/A" for -2.0, else `value` formatted by the printf-style
// `format` (DefaultValueFormat when empty) with "." as the decimal point.
// Conversions understood: %[flags -+ 0 blank][width][.precision] followed by
// f F e E g G (the value) or d i (the value truncated to an integer); "%%"
// gives "%". Anything else in the format is copied as it stands.
std::wstring FormatValueOrNA(double value, const std::wstring& format);
