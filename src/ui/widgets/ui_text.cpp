// Text conversion, captions and dates of the windows.
#include "ui/widgets/ui_text.h"

#include <QTimeZone>

#include "core/catalogue/std_instrument.h"
#include "core/instruments/instrument.h"
#include "vcl/dates.h"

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

QString DateTimeText(std::int32_t unix_time, const QString& placeholder, bool date_only)
{
    return ToQString(UnixTimeToText(unix_time, ToWString(placeholder), date_only));
}

QDateTime UnixTimeToQDateTime(std::int32_t unix_time)
{
    if (unix_time == -1) return QDateTime();
    return QDateTime::fromSecsSinceEpoch(unix_time, QTimeZone::utc());
}

std::int32_t QDateTimeToUnixTime(const QDateTime& date_time)
{
    if (!date_time.isValid()) return -1;
    const QDateTime wall(date_time.date(), date_time.time(), QTimeZone::utc());
    return static_cast<std::int32_t>(wall.toSecsSinceEpoch());
}
