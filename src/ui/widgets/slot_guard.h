#pragma once
// No exception crosses Qt's event loop. A slot or event handler runs its body
// inside GuardSlot (or connects a Guarded functor): what escapes is shown as
// the class library shows an exception escaping an event handler, a message
// box with the exception's message (through the dialog hook), and the window
// stays open. Window launchers use GuardLauncher instead: what escapes the
// window goes to the application error box and the launcher returns its
// neutral value.
//
//   connect(btOk, &QPushButton::clicked, this, Guarded(this, [this] { btOkClick(); }));
//   void TfrmX::pgLastEnterPage() { GuardSlot(this, [&] { ... }); }
//   int RunImportWizard(QWidget* owner) { return GuardLauncher(0, [&] { ... }); }
#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <concepts>
#include <exception>
#include <utility>

// The text of the exception in flight: a standard exception's message (UTF-8)
// or "Unknown" for anything else. Call only inside a catch block.
QString CurrentExceptionMessage();

// The message box text for `message`: a full stop is added unless the text
// is empty or already ends in a full stop or an earlier punctuation mark.
QString SlotExceptionText(const QString& message);

// Shows `message` as an exception escaping an event handler: message box,
// OK only, the error icon, the application's display name as caption.
void ShowSlotException(QWidget* parent, const QString& message);

// Runs `body`; an exception is shown with ShowSlotException. True when the
// body ran to its end.
template <class F>
bool GuardSlot(QWidget* parent, F&& body) noexcept
{
    try {
        std::forward<F>(body)();
        return true;
    } catch (...) {
        try {
            ShowSlotException(parent, CurrentExceptionMessage());
        } catch (...) {
        }
        return false;
    }
}

// A functor for QObject::connect that runs `body` inside GuardSlot with as
// many of the signal's arguments as `body` takes (none for clicked(bool)
// and a body without parameters).
template <class F>
auto Guarded(QWidget* parent, F body)
{
    return [parent = QPointer<QWidget>(parent), body = std::move(body)]<class... Args>(Args&&... args) mutable
        requires std::invocable<F&, Args...>
    {
        GuardSlot(parent.data(), [&] { body(std::forward<Args>(args)...); });
    };
}

// Shows the exception in flight in the application error box (an archive
// that another program changed, or SQLite's report of a database that
// another program holds: in the box ShowSlotException shows). Call only
// inside a catch block.
void ShowLauncherException() noexcept;

// What every window launcher does: runs `body` and returns its value; when
// anything escapes, shows it in the application error box ("Unknown" for
// what is not a standard exception) and returns `neutral`.
template <class R, class F>
R GuardLauncher(R neutral, F&& body) noexcept
{
    try {
        return std::forward<F>(body)();
    } catch (...) {
        ShowLauncherException();
        return neutral;
    }
}

template <class F>
void GuardLauncher(F&& body) noexcept
{
    try {
        std::forward<F>(body)();
    } catch (...) {
        ShowLauncherException();
    }
}

// The application object of the program: an exception that escapes an event
// handler anyway (a virtual event handler, a slot connected without Guarded)
// stops in notify() and is shown as GuardSlot shows it. Its windows stay on
// their screens (KeepWindowsOnScreen).
class TGuardedApplication : public QApplication {
    Q_OBJECT
public:
    TGuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
