// The shared date picker takes a date typed key by key as it was typed: the
// whole date over the selected text, after tabbing in or after a click, and
// each part on its own after a click into it, in the date orders the locales
// write, with the time of day kept.
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

#include "ui/support/date_typing.h"
#include "ui/widgets/date_edit.h"
#include "ui/widgets/ui_text.h"

namespace {

// How the user gets to the field before typing.
enum class TReach { SelectAll, TabIn, ClickStart };

const QTime KeptTime(10, 30, 15);

}  // namespace

Q_DECLARE_METATYPE(TReach)

class DateEditTest : public QObject {
    Q_OBJECT

private:
    // A window with a field before the date picker, shown and active.
    struct TWindow {
        QWidget window;
        QLineEdit* before = nullptr;
        TDateEdit* edit = nullptr;
        TWindow(const QString& format, const QDate& shown)
        {
            auto* column = new QVBoxLayout(&window);
            before = new QLineEdit(&window);
            edit = new TDateEdit(&window);
            if (!format.isEmpty()) edit->setDisplayFormat(format);
            edit->setDateTime(QDateTime(shown, KeptTime, QTimeZone::utc()));
            column->addWidget(before);
            column->addWidget(edit);
            window.show();
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
        }
    };

    static QLineEdit* Line(TDateEdit* edit) { return edit->findChild<QLineEdit*>(); }

    static void Reach(TWindow& w, TReach reach)
    {
        switch (reach) {
        case TReach::SelectAll:
            w.edit->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(w.edit, Qt::Key_A, Qt::ControlModifier);
            QCOMPARE(Line(w.edit)->selectedText(), w.edit->text());
            break;
        case TReach::TabIn:
            w.before->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(w.before, Qt::Key_Tab);
            QVERIFY(w.edit->hasFocus());
            break;
        case TReach::ClickStart:
            w.edit->setFocus(Qt::MouseFocusReason);
            QTest::mouseClick(Line(w.edit), Qt::LeftButton, Qt::NoModifier,
                              QPoint(Line(w.edit)->contentsRect().left() + 3, Line(w.edit)->height() / 2));
            break;
        }
    }

    // Leaves the field as a user would, so that what it shows is its value.
    static void Leave(TWindow& w)
    {
        w.before->setFocus(Qt::TabFocusReason);
        QVERIFY(!w.edit->hasFocus());
    }

private slots:
    void wholeDateTyped_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QDate>("shown");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QDate>("expected");
        // The reported case: the month typed over the selected text was lost.
        QTest::newRow("month first") << "MM/dd/yy" << QDate(2026, 12, 14) << "11/01/26" << QDate(2026, 11, 1);
        QTest::newRow("month first, short parts") << "MM/dd/yy" << QDate(2026, 12, 14) << "2/5/25" << QDate(2025, 2, 5);
        QTest::newRow("month first, no separators") << "MM/dd/yy" << QDate(2026, 12, 14) << "110126" << QDate(2026, 11, 1);
        // A day the shown month or year is too short for, typed before the
        // part that allows it.
        QTest::newRow("leap day before its year") << "MM/dd/yy" << QDate(2026, 12, 14) << "02/29/28" << QDate(2028, 2, 29);
        QTest::newRow("day first") << "dd.MM.yyyy" << QDate(2026, 12, 14) << "01.11.2026" << QDate(2026, 11, 1);
        QTest::newRow("day 31 while November is shown") << "dd.MM.yyyy" << QDate(2026, 11, 14) << "31.12.2026"
                                                        << QDate(2026, 12, 31);
        QTest::newRow("day first, leap day") << "dd.MM.yyyy" << QDate(2026, 12, 14) << "29.02.2028" << QDate(2028, 2, 29);
        QTest::newRow("day first, short parts") << "dd.MM.yyyy" << QDate(2026, 12, 14) << "1.2.2025" << QDate(2025, 2, 1);
        QTest::newRow("year first") << "yyyy-MM-dd" << QDate(2026, 12, 14) << "2026-11-01" << QDate(2026, 11, 1);
        QTest::newRow("year first, day 31") << "yyyy-MM-dd" << QDate(2026, 11, 14) << "2025-12-31" << QDate(2025, 12, 31);
        // A date that cannot be: the day is the month's last.
        QTest::newRow("31 November") << "dd.MM.yyyy" << QDate(2026, 12, 14) << "31.11.2026" << QDate(2026, 11, 30);
    }
    void wholeDateTyped()
    {
        QFETCH(QString, format);
        QFETCH(QDate, shown);
        QFETCH(QString, typed);
        QFETCH(QDate, expected);
        for (TReach reach : {TReach::SelectAll, TReach::TabIn, TReach::ClickStart}) {
            TWindow w(format, shown);
            Reach(w, reach);
            QTest::keyClicks(w.edit, typed);
            Leave(w);
            const QString how = QString::number(int(reach));
            QVERIFY2(w.edit->date() == expected, qPrintable(how + ": " + w.edit->text()));
            QCOMPARE(w.edit->time(), KeptTime);
        }
    }

    // One part typed after a click into it; the other parts stay.
    void onePartTyped_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QDate>("expected");
        const int day = QDateTimeEdit::DaySection, month = QDateTimeEdit::MonthSection, year = QDateTimeEdit::YearSection;
        // Shown: 14 December 2026.
        QTest::newRow("month") << "MM/dd/yy" << month << "11" << QDate(2026, 11, 14);
        QTest::newRow("month, one digit") << "MM/dd/yy" << month << "3" << QDate(2026, 3, 14);
        QTest::newRow("day") << "MM/dd/yy" << day << "01" << QDate(2026, 12, 1);
        QTest::newRow("day, one digit") << "MM/dd/yy" << day << "5" << QDate(2026, 12, 5);
        QTest::newRow("two-digit year") << "MM/dd/yy" << year << "25" << QDate(2025, 12, 14);
        QTest::newRow("month, day first") << "dd.MM.yyyy" << month << "02" << QDate(2026, 2, 14);
        QTest::newRow("four-digit year") << "dd.MM.yyyy" << year << "2031" << QDate(2031, 12, 14);
        QTest::newRow("day, year first") << "yyyy-MM-dd" << day << "31" << QDate(2026, 12, 31);
    }
    void onePartTyped()
    {
        QFETCH(QString, format);
        QFETCH(int, section);
        QFETCH(QString, typed);
        QFETCH(QDate, expected);
        TWindow w(format, QDate(2026, 12, 14));
        QVERIFY(TypeDatePart(w.edit, QDateTimeEdit::Section(section), typed));
        Leave(w);
        QVERIFY2(w.edit->date() == expected, qPrintable(w.edit->text()));
        QCOMPARE(w.edit->time(), KeptTime);
    }

    // Parts typed one after another with clicks between them, in any order:
    // a day typed while a shorter month is shown is taken once the month
    // typed after it allows it.
    void partsTypedWithClicks()
    {
        TWindow w("MM/dd/yy", QDate(2026, 11, 14));
        // Day 31 while November is shown; the month typed as "1", then again
        // as "01" after a click back into it.
        QVERIFY(TypeDatePart(w.edit, QDateTimeEdit::DaySection, "31"));
        QVERIFY(TypeDatePart(w.edit, QDateTimeEdit::YearSection, "27"));
        QVERIFY(TypeDatePart(w.edit, QDateTimeEdit::MonthSection, "1"));
        QVERIFY(TypeDatePart(w.edit, QDateTimeEdit::MonthSection, "01"));
        Leave(w);
        QCOMPARE(w.edit->date(), QDate(2027, 1, 31));
        QCOMPARE(w.edit->time(), KeptTime);
    }

    // The arrow keys still step the part at the cursor, and typing after
    // them replaces the part instead of adding to it.
    void arrowsThenTyping()
    {
        TWindow w("MM/dd/yy", QDate(2026, 12, 14));
        Reach(w, TReach::TabIn);
        QCOMPARE(w.edit->currentSection(), QDateTimeEdit::MonthSection);
        QTest::keyClick(w.edit, Qt::Key_Down);
        QCOMPARE(w.edit->date(), QDate(2026, 11, 14));
        QTest::keyClicks(w.edit, "09");
        QCOMPARE(w.edit->date(), QDate(2026, 9, 14));
        QTest::keyClick(w.edit, Qt::Key_Up);
        QCOMPARE(w.edit->date(), QDate(2026, 9, 15));
        QTest::keyClicks(w.edit, "20");
        Leave(w);
        QCOMPARE(w.edit->date(), QDate(2026, 9, 20));
    }

    // In the program's own date form (the C locale's here) a whole date
    // typed over the selected text is taken.
    void programDateForm()
    {
        TWindow w(QString(), QDate(2026, 12, 14));
        QCOMPARE(w.edit->displayFormat(), DateEditFormat());
        QVERIFY(w.edit->calendarPopup());
        const QDate typed(2026, 11, 1);
        const QString text = QLocale::c().toString(typed, DateEditFormat());
        QVERIFY(TypeOverDate(w.edit, text));
        Leave(w);
        QCOMPARE(w.edit->date(), typed);
        QCOMPARE(w.edit->text(), text);
    }
};

QTEST_MAIN(DateEditTest)
#include "date_edit_test.moc"
