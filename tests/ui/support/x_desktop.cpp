/*
 * Starts a private X desktop for window tests and runs a copy of the test executable on it.
 * TDesktop::Start launches Xvfb on a random display, then a private dbus-daemon when the manager
 * is xfwm4, then the chosen window manager. It polls the root window until the manager has
 * published its check window and work area. StartChild then runs this executable with one option
 * on that display, and the destructor stops the processes, manager first. RunChildOnDesktop ties
 * these together: it retries desktops and turns the child's "problem " lines and exit status into
 * a list of problems.
 */
#include "ui/support/x_desktop.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest>

#include <sys/prctl.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

void EndsWithTest(QProcess& process)
{
    // Runs in the child after fork. PR_SET_PDEATHSIG makes the kernel send it SIGTERM when its
    // parent goes, so an aborted test leaves no server or manager running.
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

namespace {

// Whether the root window of `connection` has the property `name` set.
bool RootHas(xcb_connection_t* connection, xcb_window_t root, const char* name)
{
    // only_if_exists is 1, so a name the server has never interned gives XCB_ATOM_NONE and the
    // property is not asked for.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
    bool has = false;
    if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
        xcb_get_property_reply_t* property = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
        has = property != nullptr && xcb_get_property_value_length(property) > 0;
        std::free(property);
    }
    std::free(atom);
    return has;
}

}  // namespace

bool WindowManagerReady(const QString& display)
{
    // xcb_connect returns a connection object even on failure, so the error is tested and
    // xcb_disconnect runs on both paths.
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    bool ready = false;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // Some managers name their check window before they have read their
        // theme (openbox) and publish the work area only once they have:
        // windows mapped before that are framed again a moment later.
        ready = RootHas(connection, root, "_NET_SUPPORTING_WM_CHECK") && RootHas(connection, root, "_NET_WORKAREA");
    }
    xcb_disconnect(connection);
    return ready;
}

TDesktop::~TDesktop()
{
    // Stops the window manager, then the bus, then the server, so clients go before the X server
    // they use. Each gets 3 s after SIGTERM before it is killed.
    for (QProcess* process : {&window_manager, &bus, &server}) {
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

QString TDesktop::Start(const QSize& size, const QString& manager, QString& error)
{
    // Set before the processes start, so the modifier applies to them.
    EndsWithTest(server);
    EndsWithTest(window_manager);
    // Xvfb takes a display number drawn from a wide range (the low ones
    // are where other X servers of the machine are) and writes it to the
    // descriptor named (its output here) once it serves it.
    const QString wanted = QStringLiteral(":%1").arg(QRandomGenerator::global()->bounded(200, 1000));
    // "-displayfd 1" makes Xvfb write the display number it serves to its standard output, which
    // is read below.
    server.start(QStringLiteral("Xvfb"), {wanted, QStringLiteral("-displayfd"), QStringLiteral("1"),
                                          QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                          // no reset when the last client leaves (the test's
                                          // look for the window manager may be the first)
                                          QStringLiteral("-noreset")});
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    // Reads until a full line arrives, 15 s pass, or Xvfb exits. A server that dies early ends the
    // loop at once.
    while (!number.contains('\n') && clock.elapsed() < 15000 && server.state() != QProcess::NotRunning) {
        server.waitForReadyRead(200);
        number += server.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        error = QStringLiteral("Xvfb did not start: %1").arg(QString::fromLocal8Bit(server.readAllStandardError()));
        return QString();
    }
    // The number with its newline trimmed: "412\n" gives ":412".
    const QString display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

    // The window manager, with its settings in the test's folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    // The config and home folders point into the desktop's own temporary folder, so the manager
    // reads no user settings.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
    environment.insert(QStringLiteral("HOME"), folder.path());
    // xfwm4 reads its settings through a session bus: one of its own.
    if (manager == QLatin1String("xfwm4")) {
        EndsWithTest(bus);
        // "--print-address=1" writes the bus address to standard output, which is read the same
        // way as the display number.
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QByteArray address;
        clock.restart();
        while (!address.contains('\n') && clock.elapsed() < 15000 && bus.state() != QProcess::NotRunning) {
            bus.waitForReadyRead(200);
            address += bus.readAllStandardOutput();
        }
        if (!address.contains('\n')) {
            error = QStringLiteral("dbus-daemon did not start: %1").arg(QString::fromLocal8Bit(bus.readAllStandardError()));
            return QString();
        }
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(address.trimmed()));
    }
    window_manager.setProcessEnvironment(environment);
    window_manager.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments;
    // Session-manager connection is turned off for each manager that has such an option, and
    // xfwm4's compositor is turned off too.
    if (manager == QLatin1String("openbox") || manager == QLatin1String("metacity"))
        arguments << QStringLiteral("--sm-disable");
    if (manager == QLatin1String("xfwm4"))
        arguments << QStringLiteral("--sm-client-disable") << QStringLiteral("--compositor=off");
    // On a busy machine a window manager may fail to open a display
    // that the X server has just said it serves: it is started again.
    bool ready = false;
    QString output;
    // Up to three starts, each waiting up to 15 s for readiness, stopping early if the server
    // itself has exited. The output of each manager that exited is kept for the error message.
    for (int attempt = 0; attempt < 3 && !ready && server.state() != QProcess::NotRunning; ++attempt) {
        if (attempt > 0) QTest::qWait(500);
        window_manager.start(manager, arguments);
        clock.restart();
        // Polls the root window every 50 ms, and stops early if the manager process has exited.
        while (!(ready = WindowManagerReady(display)) && clock.elapsed() < 15000 &&
               window_manager.state() != QProcess::NotRunning)
            QTest::qWait(50);
        if (!ready && window_manager.state() == QProcess::NotRunning)
            output += QString::fromLocal8Bit(window_manager.readAllStandardOutput());
    }
    if (!ready) {
        error = QStringLiteral("%1 did not start on %2 (the X server %3): %4")
                    .arg(manager, display,
                         server.state() == QProcess::NotRunning
                             ? QStringLiteral("ended: ") + QString::fromLocal8Bit(server.readAllStandardError())
                             : QStringLiteral("runs"),
                         output + QString::fromLocal8Bit(window_manager.readAllStandardOutput()));
        return QString();
    }
    // Its own start-up (panels, settings read) ends a moment later.
    QTest::qWait(500);
    return display;
}

bool TDesktop::StartChild(QProcess& child, const QString& display, int font_dpi, const char* option,
                          const QProcessEnvironment& extra) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    // Forces the xcb platform and removes the Wayland and scale variables inherited from the
    // runner, so the child's scaling comes only from font_dpi.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    environment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    // A font_dpi of 0 or less removes QT_FONT_DPI; 120, for example, gives fonts a scale of 1.25.
    if (font_dpi > 0)
        environment.insert(QStringLiteral("QT_FONT_DPI"), QString::number(font_dpi));
    else
        environment.remove(QStringLiteral("QT_FONT_DPI"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Folder());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), Folder());
    // Extra variables are applied last, so they override any value set above.
    for (const QString& key : extra.keys())
        environment.insert(key, extra.value(key));
    EndsWithTest(child);
    child.setProcessEnvironment(environment);
    // Runs this same executable with `option` and the xcb platform, on the display given.
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(option), QStringLiteral("-platform"), QStringLiteral("xcb")});
    return child.waitForStarted(10000);
}

bool RunChildOnDesktop(const QSize& size, const QString& manager, int font_dpi, const char* option,
                       QStringList& problems)
{
    // A missing tool returns false, meaning nothing was run. Every later failure returns true,
    // with the reason added to `problems`.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        problems << QStringLiteral("Xvfb is not installed: no X server to open the windows on");
        return false;
    }
    if (QStandardPaths::findExecutable(manager).isEmpty()) {
        problems << manager + QStringLiteral(" is not installed");
        return false;
    }
    std::vector<std::unique_ptr<TDesktop>> tried;
    QString display;
    QString error;
    // Up to four desktops are tried. Each failed one stays in `tried` until the function returns,
    // and only the last error is reported.
    for (int attempt = 0; attempt < 4 && display.isEmpty(); ++attempt) {
        tried.push_back(std::make_unique<TDesktop>());
        display = tried.back()->Start(size, manager, error);
    }
    if (display.isEmpty()) {
        problems << error;
        return true;
    }
    QProcess child;
    if (!tried.back()->StartChild(child, display, font_dpi, option)) {
        problems << QStringLiteral("the child did not start");
        return true;
    }
    // A 240 s limit; on timeout the child is killed and whatever it printed is reported.
    if (!child.waitForFinished(240000)) {
        child.kill();
        child.waitForFinished(5000);
        problems << QStringLiteral("the child did not finish within 240 s; it told:\n") +
                        QString::fromUtf8(child.readAllStandardOutput());
        return true;
    }
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    // Each output line starting with "problem " adds the rest of the line: "problem title cut"
    // adds "title cut".
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.startsWith(QLatin1String("problem "))) problems << line.mid(8);
    // A failing exit is reported with the child's standard error. A clean exit still needs
    // "looked" somewhere in the output, or it is reported as well.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        problems << QStringLiteral("the child ended with status %1: %2")
                        .arg(child.exitCode())
                        .arg(QString::fromUtf8(child.readAllStandardError()));
    else if (!output.contains(QLatin1String("looked")))
        problems << QStringLiteral("the child ended without looking; it told:\n") + output;
    return true;
}
