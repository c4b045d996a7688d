// Drop-down lists fitted to long names: the closed width (designed width,
// the first ChoiceShownLength characters of every entry, never the whole of
// a long one), the open list's width (its longest entry, at most the
// screen's), the hint with the whole current text, a read-only text field
// showing its start, and all of it following later entries (added, changed,
// removed) and the font.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScreen>
#include <QtTest>

#include "ui/widgets/choice_list.h"
#include "ui/widgets/name_choice_list.h"

#include <tuple>

namespace {

// Names of 60 characters and more that differ only at their end.
QString LongName(int n)
{
    return QStringLiteral("Hollow Creek Dairy, herd Lindenhof, quarter milk of cow %1 (A%2-D%2)").arg(4700 + n).arg(n);
}

}  // namespace

class ChoiceListTest : public QObject {
    Q_OBJECT
private slots:
    void widthsFollowTheEntries()
    {
        QComboBox list;
        FitChoiceList(&list, 150);
        QCOMPARE(list.minimumWidth(), 150);  // no entries: the designed width

        list.addItem(QStringLiteral("PCR/Extraction Negative Control (H10-H12)"));
        const QFontMetrics fm = list.fontMetrics();
        const int control = fm.horizontalAdvance(list.itemText(0));
        QVERIFY2(list.minimumWidth() > control, qPrintable(QString::number(list.minimumWidth())));

        for (int n = 1; n <= 24; ++n) list.addItem(LongName(n));
        const int longest = fm.horizontalAdvance(LongName(24));
        // The closed list shows the start of a long name, not all of it.
        QVERIFY(list.minimumWidth() > fm.horizontalAdvance(LongName(24).left(ChoiceShownLength)));
        QVERIFY(list.minimumWidth() < longest);
        // The open list shows every entry whole.
        QVERIFY(list.view()->minimumWidth() > longest);
        for (int row = 0; row < list.count(); ++row) QVERIFY(list.view()->minimumWidth() > ChoiceEntryNeed(&list, row));

        // Fewer and shorter entries: both widths shrink back.
        list.clear();
        list.addItem(QStringLiteral("None"));
        QCOMPARE(list.minimumWidth(), 150);
        QVERIFY(list.view()->minimumWidth() < longest);

        // A larger font widens both.
        for (int n = 1; n <= 3; ++n) list.addItem(LongName(n));
        const int closed = list.minimumWidth();
        const int open = list.view()->minimumWidth();
        QFont larger = list.font();
        larger.setPointSizeF(larger.pointSizeF() * 1.25);
        list.setFont(larger);
        QVERIFY(list.minimumWidth() > closed);
        QVERIFY(list.view()->minimumWidth() > open);
    }

    void openListWithinTheScreen()
    {
        QComboBox list;
        FitChoiceList(&list);
        const int screen = list.screen()->availableGeometry().width();
        list.addItem(QString(screen / 2, QLatin1Char('W')));
        QCOMPARE(list.view()->minimumWidth(), screen);
    }

    // The hint: the whole current text, above the list's own hint unless
    // that holds the text already; it follows the current entry.
    void hintCarriesTheWholeText()
    {
        QComboBox list;
        FitChoiceList(&list);
        QCOMPARE(list.toolTip(), QString());
        list.addItems({LongName(1), LongName(2)});
        QCOMPARE(list.toolTip(), LongName(1));
        list.setCurrentIndex(1);
        QCOMPARE(list.toolTip(), LongName(2));

        SetChoiceHint(&list, QStringLiteral("Sample 4702\nNegative"));
        QCOMPARE(list.toolTip(), LongName(2) + QStringLiteral("\nSample 4702\nNegative"));
        list.setCurrentIndex(0);
        QCOMPARE(list.toolTip(), LongName(1) + QStringLiteral("\nSample 4702\nNegative"));
        SetChoiceHint(&list, QStringLiteral("Chosen: ") + LongName(1));
        QCOMPARE(list.toolTip(), QStringLiteral("Chosen: ") + LongName(1));

        // A name that looks like markup stays text.
        list.addItem(QStringLiteral("<b>cow</b> 4703"));
        list.setCurrentIndex(2);
        SetChoiceHint(&list, QString());
        QVERIFY(!list.toolTip().contains(QStringLiteral("<b>")));
        QVERIFY(list.toolTip().contains(QStringLiteral("&lt;b&gt;")));

        // Fitting again keeps the hint and changes only the designed width.
        list.setCurrentIndex(1);
        SetChoiceHint(&list, QStringLiteral("own"));
        FitChoiceList(&list, 333);
        QCOMPARE(list.minimumWidth(), 333);
        QCOMPARE(list.toolTip(), LongName(2) + QStringLiteral("\nown"));
    }

    // An entry whose text changes (a name typed for one sample), one that
    // is inserted in the middle and one that is removed: the fitted widths,
    // the hint and the name list's own size follow, up and down, as they
    // would for a list filled afresh with the same entries.
    void changedEntriesAreMeasuredAgain()
    {
        TNameChoiceList list;
        FitChoiceList(&list, 150);
        for (int n = 1; n <= 24; ++n) list.addItem(QStringLiteral("N%1 (A%1)").arg(n));
        list.setCurrentIndex(5);
        // The widths a list filled afresh with `list`'s entries has.
        auto fresh = [&] {
            TNameChoiceList same;
            FitChoiceList(&same, 150);
            for (int i = 0; i < list.count(); ++i) same.addItem(list.itemText(i));
            return std::tuple{same.minimumWidth(), same.view()->minimumWidth(), same.sizeHint().width()};
        };
        auto widths = [&] { return std::tuple{list.minimumWidth(), list.view()->minimumWidth(), list.sizeHint().width()}; };
        const auto short_names = widths();
        QCOMPARE(short_names, fresh());

        // The current entry typed longer key by key, then back.
        const QString name = LongName(6);
        for (int i = 1; i <= name.size(); ++i) {
            list.setItemText(5, name.left(i));
            QCOMPARE(list.toolTip(), name.left(i));
        }
        QCOMPARE(widths(), fresh());
        QVERIFY(list.view()->minimumWidth() > list.fontMetrics().horizontalAdvance(name));
        QVERIFY(list.sizeHint().width() > std::get<2>(short_names));
        list.setItemText(5, QStringLiteral("N6 (A6)"));
        QCOMPARE(widths(), short_names);

        // Another entry made the longest, then one inserted before it, then
        // it removed.
        list.setItemText(20, name);
        list.insertItem(3, QStringLiteral("Inserted"));
        QCOMPARE(list.itemText(21), name);
        QCOMPARE(widths(), fresh());
        list.removeItem(21);
        QCOMPARE(widths(), fresh());
        QCOMPARE(widths(), short_names);
    }

    // A read-only text field shows the start of its text, as a closed list
    // does; one the user types into keeps its cursor.
    void readOnlyTextShowsItsStart()
    {
        QComboBox list;
        list.setEditable(true);
        list.lineEdit()->setReadOnly(true);
        FitChoiceList(&list);
        list.setEditText(LongName(7));
        QCOMPARE(list.lineEdit()->cursorPosition(), 0);
        QCOMPARE(list.toolTip(), LongName(7));

        QComboBox typed;
        typed.setEditable(true);
        FitChoiceList(&typed);
        typed.setEditText(LongName(8));
        QCOMPARE(typed.lineEdit()->cursorPosition(), LongName(8).size());
    }
};

QTEST_MAIN(ChoiceListTest)
#include "choice_list_test.moc"
