/*
 * Supplies the key table for typed-answer tests and the hook that types one row of it into a real
 * task dialog. TaskDialog starts a 5 ms polling timer and then calls the base class's dialog,
 * which blocks while the box is modal. The timer's lambda runs inside that modal loop: it finds
 * the box, records its focused button, sends each key through the box's window, and closes
 * whatever is left with Escape. When the base call returns, the answer is recorded and a timer
 * that never found a box is deleted.
 */
#include "ui/support/typed_answers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QtTest>

namespace {

// The text `key` gives (a blank, a line end or a letter), as a keyboard
// gives it (a capital with Shift; none with Alt, Ctrl or Meta).
QString KeyText(QKeyCombination key)
{
    const int code = int(key.key());
    // With Alt, Ctrl or Meta the key gives no text, so Alt+Y arrives only as a shortcut. Return
    // and keypad Enter both give a carriage return.
    if (key.keyboardModifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)) return QString();
    if (code == Qt::Key_Space) return QStringLiteral(" ");
    if (code == Qt::Key_Return || code == Qt::Key_Enter) return QStringLiteral("\r");
    if (code >= Qt::Key_A && code <= Qt::Key_Z) {
        // Key codes A to Z are consecutive, so Key_Y gives 'a' + 24, which is 'y'. With Shift it
        // becomes 'Y'.
        const QChar letter(u'a' + (code - Qt::Key_A));
        return key.keyboardModifiers() & Qt::ShiftModifier ? QString(letter.toUpper()) : QString(letter);
    }
    return QString();
}

std::vector<QKeyCombination> Word(const char* word)
{
    std::vector<QKeyCombination> keys;
    for (const char* c = word; *c != '\0'; ++c) {
        const bool capital = *c >= 'A' && *c <= 'Z';
        // Only letters are mapped. 'B' gives Key_B with Shift, and 'a' gives Key_A with no
        // modifier.
        const int code = Qt::Key_A + ((capital ? *c - 'A' : *c - 'a'));
        keys.emplace_back(capital ? Qt::ShiftModifier : Qt::NoModifier, Qt::Key(code));
    }
    return keys;
}

}  // namespace

const std::vector<TTypedKeys>& TypedKeysTable()
{
    // Built on first use. The row index that AddTypedKeysRows puts in the "keys" column points
    // into this order.
    static const std::vector<TTypedKeys> table = {
        {"space", {QKeyCombination(Qt::Key_Space)}, false},
        {"Return", {QKeyCombination(Qt::Key_Return)}, false},
        {"Enter", {QKeyCombination(Qt::KeypadModifier, Qt::Key_Enter)}, false},
        {"y", Word("y"), false},
        {"Y", Word("Y"), false},
        {"typing on: Bayern", Word("Bayern"), false},
        {"Alt+Y", {QKeyCombination(Qt::AltModifier, Qt::Key_Y)}, true},
    };
    return table;
}

void AddTypedKeysRows()
{
    QTest::addColumn<int>("keys");
    for (std::size_t i = 0; i < TypedKeysTable().size(); ++i)
        QTest::newRow(TypedKeysTable()[i].name) << int(i);
}

int TTypedAnswersHook::TaskDialog(const TTaskDialogRequest& request)
{
    task_dialogs.push_back(request);
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [this, timer] {
        // Polls until the active modal widget is a message box. Until then it returns and tries
        // again on the next tick.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        // Stopped and scheduled for deletion before typing, because the waits below run events in
        // which the timer would otherwise fire again.
        timer->stop();
        timer->deleteLater();
        if (!QTest::qWaitForWindowActive(box)) failure = QStringLiteral("the box did not become active");
        auto* focused = qobject_cast<QAbstractButton*>(box->focusWidget());
        focused_buttons.push_back(focused ? focused->text() : QStringLiteral("none"));
        // The QPointer becomes null if a key's answer destroys the box, so every later access
        // checks it first.
        QPointer<QMessageBox> open(box);
        auto pressed = [&open] {
            for (QAbstractButton* button : open->buttons())
                if (button->isDown()) return true;
            return false;
        };
        for (const QKeyCombination key : typed.keys) {
            if (!open || !open->isVisible()) return;
            QTest::sendKeyEvent(QTest::Click, open->windowHandle(), key.key(), KeyText(key), key.keyboardModifiers());
            // At a person's pace: a button a key pressed (an access key's
            // press shows a moment before its click) answers before the
            // next key.
            QElapsedTimer waited;
            waited.start();
            while (open && open->isVisible() && pressed() && waited.elapsed() < 10000) QTest::qWait(10);
        }
        // Escape closes a box the keys left open, so the base call always returns.
        if (open && open->isVisible()) QTest::keyClick(open->windowHandle(), Qt::Key_Escape);
    });
    timer->start();
    const QPointer<QTimer> waiting(timer);
    const int answer = TDialogHook::TaskDialog(request);
    // A timer that never found a box is still alive and still polling. If it was already deleted,
    // the QPointer is null and deleting null does nothing.
    delete waiting.data();  // a box that never opened as a modal window
    answers.push_back(answer);
    return answer;
}
