#pragma once
// Dates and Unix times. Unix times count seconds from the local wall-clock
// time taken as UTC; -1 means not set.
#include <cstdint>
#include <string>

// Whole days since 1899-12-30 plus the fraction of the day.
typedef double TDateTime;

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
// The whole TDateTime day that the Unix time `time` falls in.
std::int64_t UnixTimeToDayNumber(std::int64_t time);
