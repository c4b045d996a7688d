// The status image lists, the other image lists of the windows, and the
// icon of each run, sample and target status.
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QtTest>

#include <stdexcept>

#include "ui/support/ui_test_support.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/status_images.h"

class StatusImagesTest : public QObject {
    Q_OBJECT
private slots:
    // Only run statuses 0 and 2 have an icon, index 5; statuses outside 0..5, such as 6 and -1,
    // give -1.
    void runStatusIcons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("index");
        // Indexed by status: expected[2] is 5.
        const int expected[] = {5, -1, 5, -1, -1, -1};
        for (int s = 0; s < 6; ++s) QTest::addRow("run %d", s) << s << expected[s];
        QTest::newRow("run 6") << 6 << -1;
        QTest::newRow("run -1") << -1 << -1;
    }

    void runStatusIcons()
    {
        QFETCH(int, status);
        QFETCH(int, index);
        QCOMPARE(RunStatusToImageIndex(status), index);
    }

    // Only status 0 has an icon, index 6; every other status, -1 included, gives -1.
    void sampleStatusIcons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("index");
        QTest::newRow("IAC failure") << 0 << 6;
        QTest::newRow("no targets") << 1 << -1;
        QTest::newRow("targets") << 2 << -1;
        QTest::newRow("more than 3") << 3 << -1;
        QTest::newRow("4") << 4 << -1;
        QTest::newRow("-1") << -1 << -1;
    }

    void sampleStatusIcons()
    {
        QFETCH(int, status);
        QFETCH(int, index);
        QCOMPARE(SampleStatusToImageIndex(status), index);
    }

    void targetStatusIcons_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("index");
        // Indexed by result; results 18 and 19, like -1, have no icon.
        const int expected[] = {17, 18, 14, 15, 16, 15, 16, 8, 9, 10, 9, 10, 11, 12, 13, 12, 13, 7, -1, -1};
        for (int r = 0; r < 20; ++r) QTest::addRow("result %d", r) << r << expected[r];
        QTest::newRow("result -1") << -1 << -1;
    }

    void targetStatusIcons()
    {
        QFETCH(int, result);
        QFETCH(int, index);
        QCOMPARE(TargetStatusToImageIndex(result), index);
    }

    // Each size has its own named list with a fixed count; every image is square at that size and
    // comes from an existing resource file.
    void statusImageLists()
    {
        struct {
            int size;
            const char* name;
            int count;
        } const lists[] = {{16, "statusImages16", 19}, {24, "statusImages24", 29}, {48, "statusImages48", 19}};
        for (const auto& expected : lists) {
            TImageList* list = GetStatusImageList(expected.size);
            QVERIFY(list);
            QCOMPARE(list->objectName(), QString(expected.name));
            QCOMPARE(list->Count(), expected.count);
            QCOMPARE(list->ImageSize(), expected.size);
            for (int i = 0; i < list->Count(); ++i) {
                const QPixmap pixmap = list->Pixmap(i);
                QCOMPARE(pixmap.size(), QSize(expected.size, expected.size));
                // Drawn, not the transparent stand-in of a missing file.
                QVERIFY2(QFile::exists(list->ResourcePath(i)), qPrintable(list->ResourcePath(i)));
            }
            // Out-of-range indices give a null pixmap or an empty path instead of failing.
            QVERIFY(list->Pixmap(list->Count()).isNull());
            QVERIFY(list->ResourcePath(-1).isEmpty());
        }
        // Only 16, 24 and 48 are valid; any other size throws std::out_of_range.
        for (int size : {0, 32, 17}) {
            try {
                GetStatusImageList(size);
                QFAIL("no exception");
            } catch (const std::out_of_range& e) {
                QCOMPARE(QString(e.what()), QString("Invalid icon size"));
            }
        }
    }

    // Find looks a list up by its object name and returns null for an unknown one.
    void otherImageLists()
    {
        TImageLists lists;
        struct {
            TImageList* list;
            const char* name;
            int size, count;
        } const expected[] = {
            {lists.plateImages, "plateImages", 28, 12},        {lists.buttonImages24, "buttonImages24", 24, 17},
            {lists.buttonImages48, "buttonImages48", 48, 2},   {lists.wizardImages24x24, "wizardImages24x24", 24, 4},
            {lists.wizardImages16x16, "wizardImages16x16", 16, 2},
        };
        for (const auto& e : expected) {
            QCOMPARE(e.list->objectName(), QString(e.name));
            QCOMPARE(e.list->Count(), e.count);
            QCOMPARE(lists.Find(e.name), e.list);
            for (int i = 0; i < e.count; ++i) QVERIFY(QFile::exists(e.list->ResourcePath(i)));
        }
        QVERIFY(!lists.Find("nothing"));
        // An installed set replaces the one made on demand.
        SetApplicationImageLists(&lists);
        QCOMPARE(GetStatusImageList(16), lists.statusImages16);
        // After the reset, the lookup returns another list, no longer the installed one.
        SetApplicationImageLists(nullptr);
        QVERIFY(GetStatusImageList(16) != lists.statusImages16);
    }

    void shots()
    {
        // Every image list as one strip, for a person to look at (SORBEL_SHOTS_DIR).
        TImageLists lists;
        // Collects every TImageList child of lists, so the sheet gets one row per list.
        const QList<TImageList*> all = lists.findChildren<TImageList*>();
        // 29 cells of 52 px, matching statusImages24's 29 images, after a 150 px name column, so
        // 1658 px wide; each row is 56 px, plus 8 px of margin.
        QPixmap sheet(29 * 52 + 150, all.size() * 56 + 8);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        int y = 4;
        for (TImageList* list : all) {
            painter.drawText(QRect(4, y, 146, 52), Qt::AlignVCenter, list->objectName());
            for (int i = 0; i < list->Count(); ++i) {
                // Centres a smaller image in its 48 px cell: a 16 px image is offset by (48 - 16)
                // / 2 = 16.
                painter.drawPixmap(150 + i * 52 + (48 - list->ImageSize()) / 2, y + (48 - list->ImageSize()) / 2,
                                   list->Pixmap(i));
                painter.setPen(Qt::gray);
                // The index is written in gray at the cell's foot, 44 px down, then the pen goes
                // back to black for the next list name.
                painter.drawText(QRect(150 + i * 52, y + 44, 48, 12), Qt::AlignCenter, QString::number(i));
                painter.setPen(Qt::black);
            }
            y += 56;
        }
        painter.end();
        QLabel label;
        label.setPixmap(sheet);
        label.resize(sheet.size());
        SaveShot(&label, "image_lists");
    }
};

QTEST_MAIN(StatusImagesTest)
#include "status_images_test.moc"
