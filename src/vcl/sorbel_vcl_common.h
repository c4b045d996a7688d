#pragma once
// Platform helpers of the engine: value display, resources and the expected
// schema version, dates and Unix time, UTF-8, folder and temporary files, and
// the message-pump hook.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Whole days since 1899-12-30 plus the fraction of the day.
typedef double TDateTime;

// ----- value display -------------------------------------------------------

inline const std::wstring DefaultValueFormat = L"%2.1f";

// "-" for -1.0, "N/A" for -2.0, else `value` formatted by the printf-style
// `format` (DefaultValueFormat when empty) with "." as the decimal point.
// Conversions understood: %[flags -+ 0 blank][width][.precision] followed by
// f F e E g G (the value) or d i (the value truncated to an integer); "%%"
// gives "%". Anything else in the format is copied as it stands.
std::wstring FormatValueOrNA(double value, const std::wstring& format);

// ----- resources -----------------------------------------------------------

// Copies the resource `name` byte for byte into the file `path`; false (and a
// log line) on any failure.
bool SaveResourceToFile(const std::wstring& name, const std::wstring& path);
// The schema version that the built-in database script creates, or "none".
std::string GetExpectedDatabaseVersion();

// ----- dates ---------------------------------------------------------------
// Unix times count seconds from the local wall-clock time taken as UTC; -1
// means not set.

std::int64_t NowAsUnixTime();
// Year 2008 or later and not later than now.
bool IsPlausibleDate(TDateTime date);
// Reads a date (and optional time) written the US, German, Finnish or French
// way, then the way of the process's LC_TIME locale; the current time when
// nothing plausible is found. Never throws.
std::int32_t ParseDateMultiLocale(const std::wstring& text);
// `placeholder` for -1; else the date (LC_TIME "%x") and, unless `date_only`
// or the time is midnight, a blank and the time (LC_TIME "%X").
std::wstring UnixTimeToText(std::int32_t time, const std::wstring& placeholder, bool date_only);
TDateTime UnixTimeToDateTime(std::int32_t time);
std::int64_t DateTimeToUnixTime(TDateTime date);
// The file's creation time (its modification time where the file system keeps
// no creation time), local time taken as UTC; -1 on any failure.
std::int32_t FileTimeToUnixTime(const std::wstring& path);

// ----- text encodings ------------------------------------------------------
// Unpaired surrogates and malformed UTF-8 become U+FFFD; a surrogate pair in
// wide text is encoded as the one character it stands for.

// Writes the UTF-8 form of the character `c` (at most U+10FFFF, not a
// surrogate) to `out`, which has room for 4 bytes; returns the number of
// bytes written.
std::size_t EncodeUtf8Char(std::uint32_t c, char* out);
std::string ToUtf8(const wchar_t* text);
// Up to the first null character.
std::string WStringToUtf8(const std::wstring& text);
std::wstring FromUtf8(const char* text);
// The UTF-8 form of a file path in `out`; false (and `out` empty) when the
// path has none: a null character, a surrogate or a value beyond U+10FFFF,
// any of which would name another file.
bool PathToUtf8(const std::wstring& path, std::string& out);
// Decimal digits.
std::wstring UIntToUnicodeString(std::uint32_t value);

class TRun;
typedef std::shared_ptr<TRun> PTRun;
// The name of each run followed by "\n"; empty for no runs.
std::wstring JoinLines(const std::vector<PTRun>& runs);

// ----- files and folders ---------------------------------------------------

// Whether a file can be created and deleted in `folder` (no trailing "/").
bool TestAppDirWritable(const std::wstring& folder);
// A new, empty, uniquely named file "SBE<hex>.tmp" in $TMPDIR (else /tmp);
// the caller owns it.
std::wstring GetTempFilePath();

// ----- message pump --------------------------------------------------------

// Set by the windows: processes waiting paint and timer events.
void SetProcessMessagesHook(void (*hook)());
// Calls the hook; does nothing while none is set.
void ProcessApplicationMessages();
