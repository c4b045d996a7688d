// The plate tool window: made on the first load only, loads never change
// whether it shows, closing only hides it, and its closures of a window that
// is gone are never called.
#include <QtTest>

#include <memory>
#include <vector>

#include "core/support/curve_fixture.h"
#include "core/runs/run.h"
#include "core/scripts/database_utils.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/runs/plate_tool_form.h"
#include "ui/support/ui_test_support.h"

namespace {

constexpr int ZktStdInstrument = 1;  // 24 samples of four wells
constexpr int QcStdInstrument = 4;

// A window that hands the plate tool its closures, as the run viewer does.
class THost : public QWidget {
public:
    std::vector<int> selected;
    std::vector<int> opened;
    void Select(int position) { selected.push_back(position); }
    void Open(int position) { opened.push_back(position); }
};

}  // namespace

class PlateToolFormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTestSettings> settings;
    PTRun run;

    void Load(THost& host)
    {
        ShowPlateForSamples(*run, TPlateClosure(&host, &THost::Select), TPlateClosure(&host, &THost::Open), 0, 0);
    }

private slots:
    void init()
    {
        settings = std::make_unique<TTestSettings>();
        const std::wstring path = (settings->Folder() + QStringLiteral("/sorbeldb.bin")).toStdWString();
        QCOMPARE(open_database(nullptr, path), DatabaseReady);
        run = TestRun(TestInstrument(ZktStdInstrument), PlateSamples(12));
    }

    void cleanup()
    {
        delete PlateToolWindow();
        run.reset();
        TXDatabase::Release();
        settings.reset();
        TXLog::Release();
    }

    // Before any load the functions do nothing and make no window.
    void nothingBeforeALoad()
    {
        ShowPlateTool();
        SelectPlateToolPosition(3);
        HidePlateTool();
        QVERIFY(PlateToolWindow() == nullptr);
    }

    // The window: "Plate", a tool window on top, the frame's size.
    void windowLook()
    {
        THost host;
        Load(host);
        TfrmPlateTool* window = PlateToolWindow();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Plate"));
        QVERIFY(window->windowFlags() & Qt::Tool);
        QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(window->size(), QSize(422, 276));
        QCOMPARE(window->plate->pos(), QPoint(0, 0));
        SaveShot(window, QStringLiteral("plate_tool"));
    }

    // A load leaves a hidden window hidden and moves it to the top left;
    // showing brings the new picture; a visible window stays put on show.
    void loadsAndShowing()
    {
        THost host;
        Load(host);
        TfrmPlateTool* window = PlateToolWindow();
        QVERIFY(!window->isVisible());
        QCOMPARE(host.selected, std::vector<int>{1});
        ShowPlateTool();
        QVERIFY(window->isVisible());
        QCOMPARE(window->pos(), QPoint(0, 0));

        window->move(40, 30);
        ShowPlateTool();
        QVERIFY(window->isVisible());
        QCOMPARE(window->pos(), QPoint(40, 30));

        // A second load while visible keeps it visible, back at the corner.
        Load(host);
        QVERIFY(window->isVisible());
        QCOMPARE(window->pos(), QPoint(0, 0));
        QCOMPARE(PlateToolWindow(), window);

        HidePlateTool();
        QVERIFY(!window->isVisible());
        ShowPlateForQcSetup(*TestInstrument(QcStdInstrument), 0, 0);
        QVERIFY(!window->isVisible());
        QCOMPARE(window->plate->PositionCount(), 96);
    }

    // The close button only hides: showing again gives the same picture,
    // highlight and closures.
    void closeOnlyHides()
    {
        THost host;
        Load(host);
        ShowPlateTool();
        SelectPlateToolPosition(4);
        TfrmPlateTool* window = PlateToolWindow();
        window->close();
        QVERIFY(!window->isVisible());
        QCOMPARE(PlateToolWindow(), window);
        ShowPlateTool();
        QVERIFY(window->isVisible());
        QCOMPARE(window->plate->Selection(), 4);
        QCOMPARE(window->plate->ShownImage(4), TframePlate::HighlightImage);
        QTest::mouseClick(window->plate->Wells(6)[0], Qt::LeftButton);
        QCOMPARE(host.selected, (std::vector<int>{1, 4, 6}));
    }

    // The window that loaded the tool is gone: selections and clicks on the
    // tool move its highlight but call nothing on the destroyed window.
    void closuresOfADestroyedWindow()
    {
        auto host = std::make_unique<THost>();
        Load(*host);
        ShowPlateTool();
        host.reset();
        SelectPlateToolPosition(5);
        TfrmPlateTool* window = PlateToolWindow();
        QCOMPARE(window->plate->Selection(), 5);
        QTest::mouseDClick(window->plate->Wells(7)[0], Qt::LeftButton);
        QCOMPARE(window->plate->Selection(), 7);
        QVERIFY(!window->plate->OnSelect);
        QVERIFY(!window->plate->OnDblClick);
    }

    // A failing load propagates; the window stays made.
    void failingLoadPropagates()
    {
        PTInstrument broken = TestInstrument(ZktStdInstrument);
        broken->std_instrument = nullptr;
        PTRun bad = TestRun(TestInstrument(ZktStdInstrument), {1});
        bad->instrument = broken;
        bool thrown = false;
        try {
            ShowPlateForSamples(*bad, TPlateClosure(), TPlateClosure(), 0, 0);
        } catch (const std::exception&) {
            thrown = true;
        }
        QVERIFY(thrown);
        QVERIFY(PlateToolWindow());
    }
};

QTEST_MAIN(PlateToolFormTest)
#include "plate_tool_form_test.moc"
