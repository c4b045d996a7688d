#include "ui/widgets/slot_guard.h"

#include <stdexcept>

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

void ShowLauncherException() noexcept
{
    try {
        ShowApplicationError(CurrentExceptionMessage());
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
