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
// FormatForInstrument for rich text: the model and instrument names go in
// HTML-escaped, so that only the format's own markup is markup.
QString FormatForInstrumentHtml(const QString& format, const TInstrument& instrument);

// User text (names, notes, file paths) made safe for rich text: "&", "<"
// and ">" become entities (quotes stay: outside tags they are text).
QString HtmlEscaped(const QString& text);
QString HtmlEscaped(const std::wstring& text);
// A tooltip that shows `text` literally: Qt takes a tooltip whose first line
// looks like markup for rich text, so such a text is escaped (line breaks
// kept); any other text is returned unchanged.
QString PlainToolTip(const QString& text);

// Dates are Unix seconds counted from local time taken as UTC (-1 not set):
// shown as they were stored, without a time-zone suffix.
// UnixTimeToText of core/platform/dates.h as a QString.
QString DateTimeText(std::int32_t unix_time, const QString& placeholder, bool date_only = false);
// The display format for a date edit that shows a date the way
// DateTimeText(..., true) writes it (the short date of the LC_TIME locale),
// so that date pickers and date texts share one form.
QString DateEditFormat();
// The calendar date-time of a Unix time, as a QDateTime in UTC (so that Qt
// shows the stored wall-clock time unchanged); invalid for -1.
QDateTime UnixTimeToQDateTime(std::int32_t unix_time);
// The Unix time of the wall-clock fields of `date_time` (local time taken as
// UTC, whatever its time spec); -1 for an invalid date-time.
std::int32_t QDateTimeToUnixTime(const QDateTime& date_time);
