#pragma once
// Helpers shared by the window tests.
#include <QApplication>
#include <QByteArray>
#include <QFont>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <QList>
#include <QRect>
#include <QSize>

class QScreen;
class TInstrument;

#include <memory>
#include <optional>
#include <string>

#include "core/base/config_registry_reader.h"
#include "core/platform/message_pump.h"
#include "ui/shell/progress_dialog.h"
#include "ui/widgets/frame_style.h"
#include "ui/widgets/window_room.h"

// The settings file in `folder`; the program's folder is `program_folder`,
// or `folder` itself when that is empty.
class TFolderReader : public TRegistryReader {
public:
    explicit TFolderReader(const QString& folder, const QString& program_folder = QString())
        : TRegistryReader(L"", folder.toStdWString() + L"/"),
          program_folder((program_folder.isEmpty() ? folder : program_folder).toStdWString() + L"/")
    {
    }
    std::wstring GetApplicationPath() override { return program_folder; }

private:
    std::wstring program_folder;
};

// The process-wide configuration over a settings file in a fresh temporary
// folder, for the lifetime of the object (released again at its end).
class TTestSettings {
public:
    explicit TTestSettings(const QString& command_line = QString());
    ~TTestSettings();
    TTestSettings(const TTestSettings&) = delete;
    TTestSettings& operator=(const TTestSettings&) = delete;

    QString Folder() const { return dir.path(); }
    TRegistryReader& Reader() { return *reader; }

private:
    QTemporaryDir dir;
    std::shared_ptr<TRegistryReader> reader;
};

// Opens (making it first) the database "sorbeldb.bin" in the settings'
// folder as the program does; open_database's result (DatabaseReady when
// it is ready).
int OpenTestDatabase(const TTestSettings& settings);
// Releases the database object, then the settings, then the log.
void ReleaseTestDatabase(std::unique_ptr<TTestSettings>& settings);

// A new instrument `name` of the standard instrument `std_id`, saved and in
// the open database's list; calibrated (now) with `threshold` for every
// target, unless `threshold` is nothing.
std::shared_ptr<TInstrument> AddTestInstrument(int std_id, const std::wstring& name,
                                               std::optional<double> threshold);

// The test instrument of the standard instrument `std_id` (TestInstrument),
// saved with its calibration and in the open database's list, and `runs`
// runs "Run 0", "Run 1", ... of three samples on it, dated a second apart
// from 1700000000, calculated and stored; the database's runs are loaded
// again from the file.
std::shared_ptr<TInstrument> StoreNumberedRuns(int std_id, int runs);

// The first failed check of a dialog's script, where QCOMPARE cannot end
// the test: check(ok, what) keeps `what` when `ok` is false and no check
// failed before; it returns `ok`.
// The windows' event processing as the program sets it at start-up, for
// as long as the object lives.
class TPumpHook {
public:
    TPumpHook() { SetProcessMessagesHook(&ProcessPaintAndTimerEvents); }
    ~TPumpHook() { SetProcessMessagesHook(nullptr); }
    TPumpHook(const TPumpHook&) = delete;
    TPumpHook& operator=(const TPumpHook&) = delete;
};

struct TFirstFailure {
    QString text;
    bool operator()(bool ok, const QString& what)
    {
        if (!ok && text.isEmpty()) text = what;
        return ok;
    }
};

// The rows of a window test run at the desktop's font and a quarter larger
// one: the column "scale" (1.0 and 1.25) for TScaledApplicationFont.
inline void AddFontScaleRows()
{
    QTest::addColumn<double>("scale");
    QTest::newRow("default font") << 1.0;
    QTest::newRow("font +25%") << 1.25;
}

// The application's font `scale` times its size for the object's life.
class TScaledApplicationFont {
public:
    explicit TScaledApplicationFont(double scale) : original(QApplication::font())
    {
        QFont font = original;
        font.setPointSizeF(original.pointSizeF() * scale);
        QApplication::setFont(font);
    }
    ~TScaledApplicationFont() { QApplication::setFont(original); }
    TScaledApplicationFont(const TScaledApplicationFont&) = delete;
    TScaledApplicationFont& operator=(const TScaledApplicationFont&) = delete;

private:
    QFont original;
};

// Grabs `widget` (polished; sized to its hint unless it was resized) to
// <name>.png in the folder named by SORBEL_SHOTS_DIR, when that is set and
// exists; returns the path written, empty otherwise.
QString SaveShot(QWidget* widget, const QString& name);

// The text of the log file at `path` (UTF-16LE after its byte-order mark);
// empty when it cannot be read or holds no text.
QString ReadLog(const QString& path);
// The bytes of the file at `path`; empty when it cannot be read.
QByteArray ReadFile(const QString& path);

// The screens of a window test, set before its application is made: on the
// offscreen platform (QT_QPA_PLATFORM "offscreen", as ctest runs the window
// tests), screens of these sizes side by side, the first one primary, in
// place of the platform's own 800 x 800 one; on any other platform (a real
// display) nothing changes. Sizes are in the screens' own pixels; a `scale`
// above 1 gives them the font DPI 96 x `scale` (as QT_FONT_DPI=120 does for
// 1.25), which Qt turns into that device pixel ratio: everything is drawn
// `scale` times larger and the screens have fewer logical pixels (a
// 1366 x 768 one is 1093 x 614 at 1.25).
void UseOffscreenScreens(const QList<QSize>& sizes, double scale = 1.0);

// The scale of the screens a window test's windows are laid out on:
// SORBEL_SCREEN_SCALE where the test is built with it, 1 otherwise.
#ifdef SORBEL_SCREEN_SCALE
constexpr double ScreenScale = SORBEL_SCREEN_SCALE;
#else
constexpr double ScreenScale = 1.0;
#endif

// What a laptop's 1366 x 768 screen leaves a window: the desktop's panel and
// the window's title bar take 60 of its own pixels of its height.
constexpr int PanelAndTitleBar = 60;

// The size of `screen` in its own (device) pixels.
QSize DeviceSize(const QScreen* screen);
// The room `screen` leaves a window with its frame, in logical pixels: its
// available area less the panel and title bar at its bottom
// (PanelAndTitleBar device pixels: 48 logical ones at a device pixel ratio
// of 1.25).
QRect RoomForWindow(const QScreen* screen);

// The main of a window test whose windows are laid out on `sizes` screens
// (UseOffscreenScreens, at ScreenScale): as QTEST_MAIN, with the screens
// set first, the windows kept on them as the program keeps them, and the
// program's style.
#define SORBEL_SCREENS_TEST_MAIN(TestObject, ...)                  \
    int main(int argc, char** argv)                               \
    {                                                             \
        UseOffscreenScreens(QList<QSize>{__VA_ARGS__}, ScreenScale); \
        QApplication app(argc, argv);                             \
        app.setAttribute(Qt::AA_Use96Dpi, true);                  \
        KeepWindowsOnScreen();                                    \
        UseWholeFrameStyle();                                     \
        TestObject tc;                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                \
        return QTest::qExec(&tc, argc, argv);                     \
    }
