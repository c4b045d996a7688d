// Row colours of dilution factors.
#include <QtTest>

#include "core/runs/sample.h"
#include "ui/widgets/dilution_colour.h"

class DilutionColourTest : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs a dilution factor with the colour expected for it. The factors 1, 2, 5 and 10
    // each have a colour of their own, while 2.5, 20 and 0 all expect the same colour (245, 151,
    // 68), so factors outside those four share one colour.
    void dilutionColours_data()
    {
        QTest::addColumn<double>("dilution");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("1") << 1.0 << QColor(255, 255, 255);
        QTest::newRow("2") << 2.0 << QColor(127, 195, 242);
        QTest::newRow("5") << 5.0 << QColor(156, 245, 118);
        QTest::newRow("10") << 10.0 << QColor(252, 252, 151);
        QTest::newRow("2.5") << 2.5 << QColor(245, 151, 68);
        QTest::newRow("20") << 20.0 << QColor(245, 151, 68);
        QTest::newRow("0") << 0.0 << QColor(245, 151, 68);
    }

    void dilutionColours()
    {
        QFETCH(double, dilution);
        QFETCH(QColor, colour);
        QCOMPARE(DilutionColour(dilution), colour);
        // The sample carries the row's dilution, so DilutionRowColour, which reads it from a
        // sample, must agree with DilutionColour for the same factor.
        TSample sample(-1, L"S1", 1, 0, dilution, nullptr);
        QCOMPARE(DilutionRowColour(&sample), colour);
    }

    // A null sample gives white, the same colour as a factor of 1.
    void dilutionOfNoSample() { QCOMPARE(DilutionRowColour(nullptr), QColor(255, 255, 255)); }
};

QTEST_MAIN(DilutionColourTest)
#include "dilution_colour_test.moc"
