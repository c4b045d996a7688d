// Text conversion, captions and dates of the windows.
#include "ui/widgets/ui_text.h"

#include <QLocale>
#include <QTextDocument>
#include <QTimeZone>

#include "core/catalogue/std_instrument.h"
#include "core/instruments/instrument.h"
#include "core/platform/dates.h"

const QString ProductName = QStringLiteral("Sentiva Tavlen Lab Studio");

namespace {

// Replaces the "%s" of `format`, left to right, by `values`; "%%" gives "%".
// Values are put in as they are (a "%s" inside a value stays).
QString FillFormat(const QString& format, std::initializer_list<QString> values)
{
    QString out;
    out.reserve(format.size() + 64);
    auto next = values.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // A trailing "%" or one before any other character is copied unchanged, and a "%s" with no
        // value left stays as "%s".
        if (c == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar d = format[i + 1];
            if (d == QLatin1Char('s') && next != values.end()) {
                out += *next++;
                ++i;
                continue;
            }
            if (d == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace

QString ToQString(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

std::wstring ToWString(const QString& text)
{
    return text.toStdWString();
}

QString FormatApplicationCaption(const QString& format)
{
    // An empty format gives the product name rather than an empty caption.
    if (format.isEmpty()) return ProductName;
    return FillFormat(format, {ProductName});
}

QString FormatForInstrument(const QString& format, const TInstrument& instrument)
{
    QString model;
    if (instrument.std_instrument && instrument.std_instrument->model)
        model = ToQString(instrument.std_instrument->model->name);
    return FillFormat(format, {model, ToQString(instrument.name)});
}

QString FormatForInstrumentHtml(const QString& format, const TInstrument& instrument)
{
    QString model;
    if (instrument.std_instrument && instrument.std_instrument->model)
        model = ToQString(instrument.std_instrument->model->name);
    // Only the two values are escaped; the format itself passes through as markup.
    return FillFormat(format, {HtmlEscaped(model), HtmlEscaped(instrument.name)});
}

QString HtmlEscaped(const QString& text)
{
    // Quotes are text outside tags; only what could open a tag or an entity
    // is replaced.
    QString escaped = text;
    // The ampersand goes first so that the "&" of "&lt;" and "&gt;" is not escaped again. Example:
    // "a<b & c" becomes "a&lt;b &amp; c".
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return escaped;
}

QString HtmlEscaped(const std::wstring& text) { return HtmlEscaped(ToQString(text)); }

QString PlainToolTip(const QString& text)
{
    // Qt looks for markup in the first line only; "&lt;" there counts too.
    if (!Qt::mightBeRichText(text)) return text;
    // convertFromPlainText escapes the text and turns its line breaks into markup breaks, so the
    // tooltip shows the text as written.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString DateEditFormat()
{
    // Two probe dates: 22 November 2033 tells the order and the separators,
    // 2 January 2033 whether day and month are written with leading zeros.
    const QDateTime order_probe(QDate(2033, 11, 22), QTime(0, 0), QTimeZone::utc());
    const QDateTime padding_probe(QDate(2033, 1, 2), QTime(0, 0), QTimeZone::utc());
    // Both probes go through the program's own date text, date only, so the edit format follows
    // how dates are written elsewhere.
    const QString text = DateTimeText(static_cast<std::int32_t>(order_probe.toSecsSinceEpoch()), QString(), true);
    const QString padding = DateTimeText(static_cast<std::int32_t>(padding_probe.toSecsSinceEpoch()), QString(), true);
    // A padded month or day shows as "01" or "02" in the second probe; unpadded, they are single
    // digits.
    const bool month_padded = padding.contains(QStringLiteral("01"));
    const bool day_padded = padding.contains(QStringLiteral("02"));
    struct TField {
        const char* written;
        QString format;
    };
    // Order matters: "2033" is tried before "33", so a four-digit year is read whole as "yyyy".
    const TField fields[] = {{"2033", QStringLiteral("yyyy")},
                             {"33", QStringLiteral("yy")},
                             {"11", month_padded ? QStringLiteral("MM") : QStringLiteral("M")},
                             {"22", day_padded ? QStringLiteral("dd") : QStringLiteral("d")}};
    QString format;
    QString literal;
    bool year = false, month = false, day = false;
    auto flush_literal = [&] {
        if (literal.isEmpty()) return;
        // Separators go in single quotes, with any quote inside doubled, so Qt's date format reads
        // them as literal text.
        format += QLatin1Char('\'') + QString(literal).replace(QLatin1Char('\''), QStringLiteral("''")) +
                  QLatin1Char('\'');
        literal.clear();
    };
    // Example: "22.11.2033" with "02.01.2033" as the padding probe yields "dd'.'MM'.'yyyy", while
    // "11/22/33" with "1/2/33" yields "M'/'d'/'yy".
    for (qsizetype i = 0; i < text.size();) {
        bool matched = false;
        for (const TField& field : fields) {
            const QLatin1StringView written(field.written);
            if (!text.mid(i).startsWith(written)) continue;
            flush_literal();
            // The flag of the field's kind is set from the first letter of its format: "y" for
            // year, "M" for month, anything else for day.
            format += field.format;
            (field.format.startsWith(QLatin1Char('y')) ? year : field.format.startsWith(QLatin1Char('M')) ? month : day) =
                true;
            i += written.size();
            matched = true;
            break;
        }
        if (matched) continue;
        // A locale that writes a month name or other digits: its own short form.
        if (text[i].isLetterOrNumber()) return QLocale::system().dateFormat(QLocale::ShortFormat);
        literal += text[i++];
    }
    flush_literal();
    // A date text that lacks a year, a month or a day also falls back to the locale's short
    // format.
    if (!year || !month || !day) return QLocale::system().dateFormat(QLocale::ShortFormat);
    return format;
}

QString DateTimeText(std::int32_t unix_time, const QString& placeholder, bool date_only)
{
    return ToQString(UnixTimeToText(unix_time, ToWString(placeholder), date_only));
}

QDateTime UnixTimeToQDateTime(std::int32_t unix_time)
{
    // -1 is the stored value for no date and gives an invalid QDateTime.
    if (unix_time == -1) return QDateTime();
    return QDateTime::fromSecsSinceEpoch(unix_time, QTimeZone::utc());
}

std::int32_t QDateTimeToUnixTime(const QDateTime& date_time)
{
    if (!date_time.isValid()) return -1;
    // Only the date and time fields are kept and read as UTC, whatever zone the input carries.
    const QDateTime wall(date_time.date(), date_time.time(), QTimeZone::utc());
    return static_cast<std::int32_t>(wall.toSecsSinceEpoch());
}
