// The date picker that takes a typed date as typed.
#include "ui/widgets/date_edit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

#include "ui/widgets/ui_text.h"

namespace {

bool IsModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return true;
    default:
        return false;
    }
}

}  // namespace

TDateEdit::TDateEdit(QWidget* parent) : QDateTimeEdit(parent)
{
    setDisplayFormat(DateEditFormat());
    setCalendarPopup(true);
    lineEdit()->installEventFilter(this);
}

bool TDateEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lineEdit() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick))
        ForgetTyping(false);
    return QDateTimeEdit::eventFilter(watched, event);
}

TDateEdit::TEditState TDateEdit::State() const
{
    const QLineEdit* edit = lineEdit();
    return {edit->cursorPosition(), edit->selectionStart(), edit->selectedText().size(), currentSectionIndex(),
            edit->text()};
}

void TDateEdit::ForgetTyping(bool day)
{
    after_typed = TEditState();
    moved_on = false;
    day_digits.clear();
    if (day) typed_day = 0;
}

void TDateEdit::SelectSectionAt(int position)
{
    QLineEdit* edit = lineEdit();
    position = qBound(0, position, qMax(0, static_cast<int>(edit->text().size()) - 1));
    // Moving the cursor makes the section under it current (the next one
    // from a separator); the move must happen even when the cursor is there.
    edit->deselect();
    if (edit->cursorPosition() == position) edit->setCursorPosition(position == 0 ? 1 : position - 1);
    edit->setCursorPosition(position);
    setSelectedSection(currentSection());
}

void TDateEdit::keyPressEvent(QKeyEvent* event)
{
    if (IsModifierKey(event->key())) {
        QDateTimeEdit::keyPressEvent(event);
        return;
    }
    const QString text = event->text();
    const bool typed = !text.isEmpty() && text.at(0).isPrint() &&
                       !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!typed || isReadOnly()) {
        // Arrows, Enter, Backspace and shortcuts (Ctrl+A) keep Qt's meaning
        // and end the typed run.
        ForgetTyping();
        QDateTimeEdit::keyPressEvent(event);
        return;
    }

    // Nothing moved the cursor or the selection since the last typed key.
    const bool continuing = after_typed.cursor >= 0 && after_typed == State();
    if (!text.at(0).isLetterOrNumber()) {
        const bool swallow = continuing && moved_on;
        after_typed = TEditState();
        moved_on = false;
        day_digits.clear();
        // Right after the edit moved on by itself the separator is that move.
        if (swallow) {
            event->accept();
            return;
        }
        QDateTimeEdit::keyPressEvent(event);
        return;
    }

    // A digit (or a letter of a month name) starts a section anew unless it
    // goes on the one typed last; typed over a selection of several sections
    // it starts at the first of them.
    QLineEdit* edit = lineEdit();
    const bool starts_section = !continuing || moved_on;
    if (starts_section) {
        const QString selected = edit->selectedText();
        const bool spans_sections =
            std::any_of(selected.begin(), selected.end(), [](QChar c) { return !c.isLetterOrNumber(); });
        if (spans_sections || !continuing)
            SelectSectionAt(edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition());
    }

    const Section section = currentSection();
    const int index_before = currentSectionIndex();
    const QDate date_before = date();
    if (section == DaySection) {
        if (starts_section) day_digits.clear();
        day_digits += text;
    }

    QDateTimeEdit::keyPressEvent(event);

    moved_on = currentSectionIndex() != index_before;
    after_typed = State();
    if (section == DaySection) {
        bool number = false;
        const int day = day_digits.toInt(&number);
        typed_day = number && day >= 1 && day <= 31 ? day : 0;
        if (moved_on) day_digits.clear();
    } else if (typed_day > 0 && date() != date_before && date().day() != typed_day) {
        // The month or year typed now allows the day that was cut.
        const QDate shown = date();
        if (QDate::isValid(shown.year(), shown.month(), typed_day)) {
            setDate(QDate(shown.year(), shown.month(), typed_day));
            after_typed = State();
        }
    }
}

void TDateEdit::mousePressEvent(QMouseEvent* event)
{
    ForgetTyping();
    QDateTimeEdit::mousePressEvent(event);
}

void TDateEdit::focusInEvent(QFocusEvent* event)
{
    ForgetTyping();
    QDateTimeEdit::focusInEvent(event);
}

void TDateEdit::focusOutEvent(QFocusEvent* event)
{
    ForgetTyping();
    QDateTimeEdit::focusOutEvent(event);
}
