#include "ui/widgets/slot_guard.h"

#include <stdexcept>

#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/window_room.h"

QString CurrentExceptionMessage()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown");
    }
}

QString SlotExceptionText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
    return message;
}

void ShowSlotException(QWidget* parent, const QString& message)
{
    TMessageBoxRequest request;
    request.parent = parent;
    request.caption = QGuiApplication::applicationDisplayName();
    request.text = SlotExceptionText(message);
    request.icon = TDialogIcon::Error;
    request.buttons = dbOk;
    DialogHook().MessageBox(request);
}

namespace {

// Whether the exception in flight is SQLite's report of a file that
// another program holds, or the database file gone from under the program
// while it had it open. Call only inside a catch block.
bool InFlightIsDatabaseInUse()
{
    try {
        throw;
    } catch (const TDatabaseMovedWhileOpen&) {
        return true;
    } catch (const std::exception& e) {
        return IsDatabaseInUseError(e);
    } catch (...) {
        return false;
    }
}

}  // namespace

void ShowLauncherException() noexcept
{
    try {
        const QString message = CurrentExceptionMessage();
        // An archive that another program changed, or a database that
        // another program holds or that went away while open, is no fault of the program's: the box says
        // so in its own words, as a window's slot shows it, without the
        // application error's code-location lines.
        if (message == QString::fromUtf8(ArchiveChangedText) || InFlightIsDatabaseInUse())
            ShowSlotException(nullptr, message);
        else
            ShowApplicationError(message);
    } catch (...) {
    }
}

TGuardedApplication::TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    KeepWindowsOnScreen();
}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        QWidget* widget = qobject_cast<QWidget*>(receiver);
        try {
            ShowSlotException(widget ? widget->window() : nullptr, CurrentExceptionMessage());
        } catch (...) {
        }
        return true;
    }
}
