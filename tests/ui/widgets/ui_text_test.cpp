// Captions built from the product and instrument names, and dates shown as
// stored, whatever the time zone.
#include <QDateEdit>
#include <QtTest>

#include <clocale>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/catalogue/std_instrument.h"
#include "core/catalogue/std_kit.h"
#include "core/instruments/instrument.h"
#include "ui/widgets/ui_text.h"

// Each private slot is run as a test by QtTest, and a failed QCOMPARE or QVERIFY ends only that
// slot.
class UiTextTest : public QObject {
    Q_OBJECT
private slots:
    void captions()
    {
        QCOMPARE(FormatApplicationCaption(), QString("Sentiva Tavlen Lab Studio"));
        // An empty format gives the bare caption, the same as calling with no argument.
        QCOMPARE(FormatApplicationCaption(""), QString("Sentiva Tavlen Lab Studio"));
        // The %s in the format is replaced by the caption, and the text around it is kept.
        QCOMPARE(FormatApplicationCaption("Exit %s ?"), QString("Exit Sentiva Tavlen Lab Studio ?"));
        QCOMPARE(FormatApplicationCaption("%s Orlane Edition"), QString("Sentiva Tavlen Lab Studio Orlane Edition"));

        auto model = std::make_shared<TStdInstrumentModel>(1, 200, L"Mx3005P", L"", L"Text file|*.txt", L"", L"");
        auto std_instrument = std::make_shared<TStdInstrument>(3, nullptr, 1, model, nullptr);
        TInstrument instrument(L"Lab 2 %s", std_instrument);
        // The first %s takes the model's name and the second takes the instrument's name. The
        // instrument's own "%s" stays literal, so the name is not formatted a second time.
        QCOMPARE(FormatForInstrument("Select run data file for <B>%s (%s)</B>", instrument),
                 QString("Select run data file for <B>Mx3005P (Lab 2 %s)</B>"));
        QCOMPARE(FormatForInstrument("Open calibration data file for %s (%s)", instrument),
                 QString("Open calibration data file for Mx3005P (Lab 2 %s)"));
    }

    void datesAreWallClockWithoutZone()
    {
        // 2021-03-04 05:06:07 as stored (local time taken as UTC).
        const std::int32_t stored = 1614834367;
        // These zones lie on both sides of UTC, one of them at a half-hour offset, so any shift by
        // the zone would move the shown hour.
        const char* zones[] = {"UTC", "America/New_York", "Asia/Kolkata"};
        // TZ is saved so it can be put back after the loop. isNull tells an unset TZ apart from an
        // empty one.
        const QByteArray old_tz = qgetenv("TZ");
        for (const char* zone : zones) {
            qputenv("TZ", zone);
            // tzset makes the C library read TZ again; otherwise local-time conversions could keep
            // the zone in force before the change.
            tzset();
            const QDateTime shown = UnixTimeToQDateTime(stored);
            QCOMPARE(shown.toString("yyyy-MM-dd hh:mm:ss"), QString("2021-03-04 05:06:07"));
            // Converting back must give the same seconds, so a date survives being shown and saved
            // in every zone.
            QCOMPARE(QDateTimeToUnixTime(shown), stored);
            // Whatever the zone a date-time carries, its wall-clock fields count.
            QCOMPARE(QDateTimeToUnixTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::LocalTime)), stored);
            const QString text = DateTimeText(stored, "NOT SET");
            QVERIFY2(text.contains("05:06:07"), qPrintable(text));
            // The text must carry no zone marker, because it shows the stored wall-clock time as
            // it is.
            QVERIFY2(!text.contains("UTC") && !text.contains("GMT") && !text.endsWith("Z"), qPrintable(text));
        }
        if (old_tz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", old_tz);
        // tzset runs again so that later tests see the restored zone.
        tzset();
        // A value of -1 stands for no date. It gives the fallback text and an invalid QDateTime,
        // and an invalid QDateTime maps back to -1.
        QCOMPARE(DateTimeText(-1, "NOT SET"), QString("NOT SET"));
        QVERIFY(!UnixTimeToQDateTime(-1).isValid());
        QCOMPARE(QDateTimeToUnixTime(QDateTime()), -1);
    }

    // Date pickers show a date in the one form of the date texts, whatever
    // the LC_TIME locale writes (US, German and ISO orders here).
    void dateEditsShowTheDateTextForm_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("written");
        QTest::newRow("C") << "C" << "12/14/26";
        QTest::newRow("German") << "de_DE.UTF-8" << "14.12.2026";
        QTest::newRow("Swedish") << "sv_SE.UTF-8" << "2026-12-14";
    }
    void dateEditsShowTheDateTextForm()
    {
        QFETCH(QString, locale);
        QFETCH(QString, written);
        // The name is copied into a string because the pointer from setlocale may be overwritten
        // by the next setlocale call.
        const std::string previous = std::setlocale(LC_TIME, nullptr);
        if (std::setlocale(LC_TIME, locale.toLatin1().constData()) == nullptr)
            QSKIP(qPrintable("locale " + locale + " is not available"));
        // The destructor restores the previous LC_TIME even when a failed QCOMPARE returns early
        // from the slot.
        struct TRestore {
            std::string name;
            ~TRestore() { std::setlocale(LC_TIME, name.c_str()); }
        } restore{previous};
        const QDate dates[] = {QDate(2026, 12, 14), QDate(2026, 3, 5), QDate(1999, 1, 31)};
        QDateEdit edit;
        edit.setDisplayFormat(DateEditFormat());
        for (const QDate& date : dates) {
            edit.setDate(date);
            // The date at midnight UTC, as seconds, matches the stored convention tested above
            // (local time taken as UTC).
            const auto stored = static_cast<std::int32_t>(QDateTime(date, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
            QCOMPARE(edit.text(), DateTimeText(stored, "NOT SET", true));
        }
        edit.setDate(QDate(2026, 12, 14));
        QCOMPARE(edit.text(), written);
        // A year typed in a two-digit form stays in the date's century.
        edit.setSelectedSection(QDateTimeEdit::YearSection);
        // With a four-digit year format the whole year is typed; otherwise "25" checks that 2026
        // becomes 2025 and not a year in another century.
        QTest::keyClicks(&edit, edit.displayFormat().contains("yyyy") ? "2025" : "25");
        QCOMPARE(edit.date(), QDate(2025, 12, 14));
    }
};

QTEST_MAIN(UiTextTest)
#include "ui_text_test.moc"
