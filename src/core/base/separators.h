#pragma once
// Token separators for splitting the lines of instrument export files.
#include <boost/tokenizer.hpp>

#include <string>
#include <string_view>

#include "core/base/value_parse.h"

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

// The same splitting over the bytes of a line as the readers take it in (one
// byte per character, or UTF-8, whose multi-byte characters never hold an
// ASCII delimiter byte), without decoding the line or copying a field: the fields are the maximal runs of bytes that are no
// delimiter, so delimiters are dropped, a run of them ends one field, and a
// line that begins or ends with delimiters yields no empty field. Nothing is
// trimmed or unquoted.
class TByteSeparator {
public:
    constexpr explicit TByteSeparator(const char* delimiters) {
        for (; *delimiters != '\0'; ++delimiters) delimiter[static_cast<unsigned char>(*delimiters)] = true;
        for (const char* c = "0123456789+-."; *c != '\0'; ++c) numbers_whole = numbers_whole && !IsDelimiter(*c);
    }
    constexpr bool IsDelimiter(char c) const { return delimiter[static_cast<unsigned char>(c)]; }
    // No delimiter is a character of a plain decimal other than ",".
    constexpr bool KeepsNumbersWhole() const { return numbers_whole; }

private:
    bool delimiter[256] = {};
    bool numbers_whole = true;
};

// The delimiters of the separators above, for bytes.
inline constexpr TByteSeparator CommaByteSeparator(",");
inline constexpr TByteSeparator CommaSpaceByteSeparator(", ");
inline constexpr TByteSeparator TabByteSeparator("\t");
inline constexpr TByteSeparator TabSpaceByteSeparator("\t ");
inline constexpr TByteSeparator CommaTabByteSeparator(",\t");

// The fields of a line's bytes, in order:
//   TByteFields fields(line, CommaByteSeparator);
//   for (std::string_view field; fields.Next(field);) ...
// The views point into `line`, which must outlive them.
class TByteFields {
public:
    TByteFields(std::string_view line, const TByteSeparator& separator)
        : position(line.data()), end(line.data() + line.size()), separator(separator) {}

    // The next field; false, with `field` untouched, after the last one.
    bool Next(std::string_view& field) {
        while (position != end && separator.IsDelimiter(*position)) ++position;
        if (position == end) return false;
        const char* first = position;
        while (position != end && !separator.IsDelimiter(*position)) ++position;
        field = std::string_view(first, static_cast<std::size_t>(position - first));
        return true;
    }

    // The next field, as Next gives it, read in the same pass as a number of
    // the commonest form when it is one (ScanPlainDecimal; "," counts as the
    // point unless it is a delimiter): then `plain` is true and `value` holds
    // the number that ParseDouble gives for the field. Otherwise `plain` is
    // false and the field is left to the general parser (always so with a
    // separator that splits such numbers).
    bool NextNumber(std::string_view& field, double& value, bool& plain) {
        while (position != end && separator.IsDelimiter(*position)) ++position;
        if (position == end) return false;
        const char* first = position;
        const char* stop = separator.KeepsNumbersWhole()
                               ? ScanPlainDecimal(first, end, !separator.IsDelimiter(','), value)
                               : nullptr;
        plain = stop != nullptr && (stop == end || separator.IsDelimiter(*stop));
        if (plain) {
            position = stop;
        } else {
            while (position != end && !separator.IsDelimiter(*position)) ++position;
        }
        field = std::string_view(first, static_cast<std::size_t>(position - first));
        return true;
    }

private:
    const char* position;
    const char* end;
    const TByteSeparator& separator;
};
