#pragma once
// Text conversion between the engine's wide strings and Qt, the window
// captions built from the product and instrument names, and dates shown as
// the engine stores them (Unix seconds of local time taken as UTC).
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>

class TInstrument;

// The product name; the only place it is spelled for captions.
extern const QString ProductName;

QString ToQString(const std::wstring& text);
std::wstring ToWString(const QString& text);

// The format with the product name in place of its "%s"; the product name
// itself for an empty format.
QString FormatApplicationCaption(const QString& format = QString());
// The format with its first "%s" replaced by the model name of the
// instrument's standard instrument and its second by the instrument's name.
QString FormatForInstrument(const QString& format, const TInstrument& instrument);

// Dates are Unix seconds counted from local time taken as UTC (-1 not set):
// shown as they were stored, without a time-zone suffix.
// UnixTimeToText of vcl/dates.h as a QString.
QString DateTimeText(std::int32_t unix_time, const QString& placeholder, bool date_only = false);
// The calendar date-time of a Unix time, as a QDateTime in UTC (so that Qt
// shows the stored wall-clock time unchanged); invalid for -1.
QDateTime UnixTimeToQDateTime(std::int32_t unix_time);
// The Unix time of the wall-clock fields of `date_time` (local time taken as
// UTC, whatever its time spec); -1 for an invalid date-time.
std::int32_t QDateTimeToUnixTime(const QDateTime& date_time);
