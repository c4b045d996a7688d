// The plate frame: plate states with their pictures, hints and cursors, the
// geometry of a load, the highlight and the click rules, the quality-control
// setup, and closures whose host is gone.
#include <QtTest>

#include <memory>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/catalogue/plate_layout.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/runs/plate_frame.h"
#include "ui/support/ui_test_support.h"

namespace {

constexpr int ZktStdInstrument = 1;  // 24 samples of four wells
constexpr int QcStdInstrument = 4;   // Mx3005P: single wells, quality control

}  // namespace

class PlateFrameTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    std::vector<int> selected;
    std::vector<int> opened;

    TPlateClosure Recorder(QObject* host, std::vector<int>& calls)
    {
        return TPlateClosure(host, [&calls](int position) { calls.push_back(position); });
    }

    // A run on the four-well layout with samples at the given positions;
    // `pcr` and `extraction` get the control flags.
    PTRun FourWellRun(const std::vector<int>& positions, int pcr = 0, int extraction = 0)
    {
        PTRun run = TestRun(TestInstrument(ZktStdInstrument), positions);
        for (const PTSample& sample : run->samples) {
            if (sample->plate_sample_no == pcr) sample->flags |= sfPcrNegativeControl;
            if (sample->plate_sample_no == extraction) sample->flags |= sfExtractionControl;
        }
        return run;
    }

    static int WellCount(const TframePlate& frame)
    {
        int count = 0;
        for (QObject* child : frame.children())
            if (qobject_cast<TWellImage*>(child)) ++count;
        return count;
    }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        const std::wstring path = (settings->Folder() + QStringLiteral("/sorbeldb.bin")).toStdWString();
        QCOMPARE(open_database(nullptr, path), DatabaseReady);
        selected.clear();
        opened.clear();
    }

    void cleanup()
    {
        TXDatabase::Release();
        settings.reset();
        TXLog::Release();
    }

    // Every state's hint, picture, cursor and reaction; outside 0..10 the
    // draw fails with "Invalid plate state!".
    void stateTable()
    {
        struct Case {
            int state;
            const char* hint;
            int image;
            Qt::CursorShape cursor;
            bool reacts;
        };
        const Case cases[] = {
            {0, "Sample", 2, Qt::PointingHandCursor, true},
            {1, "Negative control", 1, Qt::ForbiddenCursor, false},
            {2, "Empty well", 0, Qt::ForbiddenCursor, false},
            {3, "Sample from first quarter of the heating block in the Quality Control test setup", 4,
             Qt::PointingHandCursor, false},
            {6, "Sample from fourth quarter of the heating block in the Quality Control test setup", 7,
             Qt::PointingHandCursor, false},
            {7, "First quarter of the heating block in the Quality Control test setup", 8, Qt::ForbiddenCursor,
             false},
            {10, "Fourth quarter of the heating block in the Quality Control test setup", 11, Qt::ForbiddenCursor,
             false},
        };
        for (const Case& c : cases) {
            QCOMPARE(TframePlate::StateHint(c.state), QString::fromLatin1(c.hint));
            QCOMPARE(TframePlate::StateImage(c.state), c.image);
            QCOMPARE(TframePlate::StateCursor(c.state), c.cursor);
            QCOMPARE(TframePlate::StateReacts(c.state), c.reacts);
        }
        for (int bad : {-1, 11}) {
            try {
                TframePlate::StateHint(bad);
                QFAIL("no exception");
            } catch (const std::logic_error& e) {
                QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("Invalid plate state!"));
            }
        }
    }

    // 24 positions of four wells; a dropped sample's wells are empty; the
    // controls are negative-control wells; wells and labels sit at the
    // design's geometry.
    void runLoadStatesAndGeometry()
    {
        std::vector<int> positions;
        for (int p = 1; p <= 24; ++p)
            if (p != 5) positions.push_back(p);
        PTRun run = FourWellRun(positions, 1, 7);
        TframePlate frame;
        frame.ShowRun(*run, Recorder(this, selected), Recorder(this, opened));

        QCOMPARE(frame.PositionCount(), 24);
        QCOMPARE(frame.State(5), 2);
        for (TWellImage* well : frame.Wells(5)) {
            QCOMPARE(well->toolTip(), QStringLiteral("Empty well"));
            QCOMPARE(well->cursor().shape(), Qt::ForbiddenCursor);
        }
        QCOMPARE(frame.State(1), 1);
        QCOMPARE(frame.State(7), 1);
        QCOMPARE(frame.State(2), 0);
        QCOMPARE(frame.Wells(2).front()->toolTip(), QStringLiteral("Sample"));
        QCOMPARE(frame.Wells(2).front()->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(frame.ShownImage(2), 2);
        QCOMPARE(frame.ShownImage(5), 0);
        QCOMPARE(frame.ShownImage(7), 1);

        // Four wells per position in well order, at the layout's rows and
        // columns; each well carries its position index.
        const TPlateLayout& layout = *run->instrument->std_instrument->layout;
        for (int p : {1, 2, 13, 24}) {
            const auto& wells = frame.Wells(p);
            QCOMPARE(int(wells.size()), 4);
            for (int j = 0; j < 4; ++j) {
                int row = 0, column = 0;
                layout.WellToRowColumn(layout.SampleFirstWell(p) + j, row, column);
                QCOMPARE(wells[j]->geometry(), QRect(28 + (column - 1) * 31, 22 + (row - 1) * 29, 28, 28));
                QCOMPARE(wells[j]->Tag(), p - 1);
            }
        }
        // 96 wells, 12 column and 8 row labels.
        QCOMPARE(frame.Controls().size(), 96 + 12 + 8);
        auto* first_column = qobject_cast<QLabel*>(frame.Controls().at(96));
        QCOMPARE(first_column->text(), QStringLiteral("1"));
        QCOMPARE(first_column->geometry(), QRect(28, 9, 28, 14));
        QVERIFY(first_column->font().bold());
        auto* row_h = qobject_cast<QLabel*>(frame.Controls().last());
        QCOMPARE(row_h->text(), QStringLiteral("H"));
        QCOMPARE(row_h->pos(), QPoint(17, 30 + 7 * 29));

        // Loading again leaves exactly one set of wells and labels.
        frame.ShowRun(*run, TPlateClosure(), TPlateClosure());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(frame.Controls().size(), 96 + 12 + 8);
        QCOMPARE(WellCount(frame), 96);
    }

    // Position 1 is highlighted on load whatever its state and reported;
    // moving the highlight gives it its own picture back.
    void highlightAfterLoad()
    {
        PTRun run = FourWellRun({1, 2, 3}, 1);
        TframePlate frame;
        frame.ShowRun(*run, Recorder(this, selected), Recorder(this, opened));
        QCOMPARE(frame.Selection(), 1);
        QCOMPARE(frame.ShownImage(1), TframePlate::HighlightImage);
        QCOMPARE(selected, std::vector<int>{1});

        frame.SelectPosition(3);
        QCOMPARE(frame.ShownImage(1), 1);
        QCOMPARE(frame.ShownImage(3), TframePlate::HighlightImage);
        QCOMPARE(selected, (std::vector<int>{1, 3}));

        // The same position again, and -1: nothing reported.
        frame.SelectPosition(3);
        frame.SelectPosition(-1);
        QCOMPARE(selected, (std::vector<int>{1, 3}));
        QCOMPARE(frame.Selection(), -1);
        QCOMPARE(frame.ShownImage(3), 2);
        // A position that is not on the plate changes nothing.
        frame.SelectPosition(25);
        QCOMPARE(frame.Selection(), -1);
    }

    // Clicks: only sample wells react; the highlighted one reports nothing;
    // a double-click reports the position, then asks to open it.
    void clickRules()
    {
        PTRun run = FourWellRun({1, 2, 3, 4}, 1, 2);  // 5.. empty
        TframePlate frame;
        frame.show();
        frame.ShowRun(*run, Recorder(this, selected), Recorder(this, opened));
        selected.clear();
        frame.SelectPosition(3);
        selected.clear();

        QTest::mouseClick(frame.Wells(1)[2], Qt::LeftButton);  // negative control
        QTest::mouseClick(frame.Wells(2)[0], Qt::LeftButton);  // negative control
        QTest::mouseClick(frame.Wells(6)[1], Qt::LeftButton);  // empty
        QTest::mouseClick(frame.Wells(3)[3], Qt::LeftButton);  // already highlighted
        QVERIFY(selected.empty());
        QCOMPARE(frame.Selection(), 3);

        QTest::mouseClick(frame.Wells(4)[1], Qt::LeftButton);
        QCOMPARE(selected, std::vector<int>{4});
        QVERIFY(opened.empty());

        selected.clear();
        QTest::mouseDClick(frame.Wells(3)[0], Qt::LeftButton);
        QCOMPARE(selected, std::vector<int>{3});
        QCOMPARE(opened, std::vector<int>{3});

        // Negative controls and empty wells never ask to open.
        QTest::mouseDClick(frame.Wells(1)[0], Qt::LeftButton);
        QTest::mouseDClick(frame.Wells(9)[0], Qt::LeftButton);
        QCOMPARE(opened, std::vector<int>{3});
    }

    // A double-click whose host reloads the plate (as a run viewer does after
    // a changed sample) deletes the clicked well only from the event loop.
    void reloadFromADoubleClick()
    {
        PTRun run = FourWellRun({1, 2, 3});
        TframePlate frame;
        frame.show();
        frame.ShowRun(*run, TPlateClosure(),
                      TPlateClosure(this, [&](int) { frame.ShowRun(*run, TPlateClosure(), TPlateClosure()); }));
        QPointer<TWellImage> clicked = frame.Wells(2)[0];
        QTest::mouseDClick(clicked.data(), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(clicked.isNull());
        // The old well reacted to nothing after the reload.
        QCOMPARE(frame.Selection(), 1);
        QCOMPARE(WellCount(frame), 96);
    }

    // A closure whose host is gone is empty: nothing is called on it.
    void closuresOfAGoneHost()
    {
        PTRun run = FourWellRun({1, 2, 3});
        TframePlate frame;
        frame.show();
        auto host = std::make_unique<QObject>();
        frame.ShowRun(*run, Recorder(host.get(), selected), Recorder(host.get(), opened));
        QCOMPARE(selected, std::vector<int>{1});
        QVERIFY(bool(frame.OnSelect));
        host.reset();
        QVERIFY(!frame.OnSelect);
        frame.SelectPosition(2);
        QTest::mouseDClick(frame.Wells(3)[0], Qt::LeftButton);
        QCOMPARE(selected, std::vector<int>{1});
        QVERIFY(opened.empty());
        QCOMPARE(frame.Selection(), 3);
        // A closure made without a host stays empty.
        QVERIFY(!TPlateClosure(nullptr, [](int) {}));
    }

    // The quality-control setup: the sixteen wells are discs of their
    // quarter, the rest rings; nothing is highlighted and clicks do nothing.
    void qcSetup()
    {
        PTInstrument instrument = TestInstrument(QcStdInstrument);
        TframePlate frame;
        frame.show();
        frame.ShowRun(*FourWellRun({1}), Recorder(this, selected), Recorder(this, opened));
        selected.clear();
        frame.ShowQcSetup(*instrument);
        QCOMPARE(frame.PositionCount(), 96);
        QCOMPARE(frame.Selection(), -1);
        QVERIFY(!frame.OnSelect);
        QVERIFY(!frame.OnDblClick);

        const TPlateLayout layout(std::string("R08C12P01NA1ScWr"));
        auto position = [&](const char* well) { return layout.WellToSample(layout.ParseWellName(well)); };
        for (const char* well : {"A1", "A6", "D1", "D6"}) {
            QCOMPARE(frame.ShownImage(position(well)), 4);
            QCOMPARE(frame.State(position(well)), 3);
            QCOMPARE(frame.Wells(position(well))[0]->toolTip(), TframePlate::StateHint(3));
            QCOMPARE(frame.Wells(position(well))[0]->cursor().shape(), Qt::PointingHandCursor);
        }
        for (const char* well : {"A2", "B1", "D5"}) QCOMPARE(frame.ShownImage(position(well)), 8);
        for (const char* well : {"H7", "H12", "E7", "E12"}) QCOMPARE(frame.ShownImage(position(well)), 7);
        QCOMPARE(frame.ShownImage(position("A8")), 9);
        QCOMPARE(frame.ShownImage(position("E2")), 10);
        QCOMPARE(frame.ShownImage(position("H8")), 11);

        QTest::mouseClick(frame.Wells(position("A1"))[0], Qt::LeftButton);
        QTest::mouseDClick(frame.Wells(position("A2"))[0], Qt::LeftButton);
        QCOMPARE(frame.Selection(), -1);
        QVERIFY(selected.empty());
        QVERIFY(opened.empty());
    }

    void screenshot()
    {
        PTRun run = FourWellRun({1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24}, 1, 24);
        TframePlate frame;
        frame.ShowRun(*run, TPlateClosure(), TPlateClosure());
        frame.SelectPosition(3);
        SaveShot(&frame, QStringLiteral("plate_frame"));
        TframePlate qc;
        qc.ShowQcSetup(*TestInstrument(QcStdInstrument));
        SaveShot(&qc, QStringLiteral("plate_frame_qc"));
    }
};

QTEST_MAIN(PlateFrameTest)
#include "plate_frame_test.moc"
