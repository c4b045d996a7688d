#pragma once
// An X server (Xvfb) on a display of its own with a window manager on it,
// for the tests that look at windows as a window manager frames them.
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// `process` ends with this test, even where the test is killed.
void EndsWithTest(QProcess& process);

// True once a window manager manages the screen of `display`: it has named
// its check window on the root window (_NET_SUPPORTING_WM_CHECK) and
// published the work area (_NET_WORKAREA), which some managers do only once
// their set-up (their theme read) is done.
bool WindowManagerReady(const QString& display);

// An X server on a display of its own with a window manager on it, ended
// with the object.
class TDesktop {
public:
    ~TDesktop();

    // Starts both; the display's name (":N"), or an empty one with `error`
    // set.
    QString Start(const QSize& size, const QString& manager, QString& error);

    QString Folder() const { return folder.path(); }

    // `child` started as this program again with `option`, on `display`
    // through xcb at the desktop's font (`font_dpi` 0) or at that font DPI,
    // its settings and data in Folder(), with `extra` added to its
    // environment; false when it did not start.
    bool StartChild(QProcess& child, const QString& display, int font_dpi, const char* option,
                    const QProcessEnvironment& extra = QProcessEnvironment()) const;

private:
    QTemporaryDir folder;
    QProcess server;
    QProcess bus;
    QProcess window_manager;
};


// Runs this program again as a child with `option` on an X desktop of its
// own (a screen of `size` under `manager`, at `font_dpi` as StartChild
// takes it) and gathers the lines "problem <text>" the child printed on
// its standard output into `problems`; a child that failed, did not end
// within 240 s or printed no line with "looked" is a problem too. False
// when this machine has no such desktop (Xvfb or the manager not
// installed; `problems` says why): the caller skips the row.
bool RunChildOnDesktop(const QSize& size, const QString& manager, int font_dpi, const char* option,
                       QStringList& problems);
