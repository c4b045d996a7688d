#pragma once
// Typing into a date picker as a user does: the field focused and its text
// selected with Ctrl+A, or one part of the date clicked, then the keys typed
// one by one (never the value set).
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QString>
#include <QtTest>

// The part of the shown text that `section` takes: its first character and
// its length; -1 when the text shows no such part. The parts are the runs of
// letters and digits, in the order of the display format.
inline std::pair<int, int> DateSectionSpan(const QDateTimeEdit* edit, QDateTimeEdit::Section section)
{
    const QString text = edit->findChild<QLineEdit*>()->text();
    int index = 0;
    for (int i = 0; i < text.size();) {
        if (!text[i].isLetterOrNumber()) {
            ++i;
            continue;
        }
        int end = i;
        while (end < text.size() && text[end].isLetterOrNumber()) ++end;
        if (edit->sectionAt(index) == section) return {i, end - i};
        ++index;
        i = end;
    }
    return {-1, 0};
}

// Clicks the middle of the `section` part of the picker's text; false when
// the text shows no such part.
inline bool ClickDateSection(QDateTimeEdit* edit, QDateTimeEdit::Section section)
{
    QLineEdit* line = edit->findChild<QLineEdit*>();
    const auto [start, length] = DateSectionSpan(edit, section);
    if (start < 0) return false;
    const QString text = line->text();
    const QFontMetrics metrics(line->font());
    // QLineEdit draws its text 2 pixels inside its contents and margins.
    const int x = line->contentsRect().left() + line->textMargins().left() + 2 +
                  metrics.horizontalAdvance(text.left(start)) + metrics.horizontalAdvance(text.mid(start, length)) / 2;
    QTest::mouseClick(line, Qt::LeftButton, Qt::NoModifier, QPoint(x, line->height() / 2));
    return edit->currentSection() == section;
}

// Focuses the picker, selects its whole text with Ctrl+A and types `keys`;
// false when the text was not selected.
inline bool TypeOverDate(QDateTimeEdit* edit, const QString& keys)
{
    edit->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    const QLineEdit* line = edit->findChild<QLineEdit*>();
    if (line->selectedText() != line->text()) return false;
    QTest::keyClicks(edit, keys);
    return true;
}

// Clicks the `section` part of the picker and types `keys`.
inline bool TypeDatePart(QDateTimeEdit* edit, QDateTimeEdit::Section section, const QString& keys)
{
    edit->setFocus(Qt::MouseFocusReason);
    if (!ClickDateSection(edit, section)) return false;
    QTest::keyClicks(edit, keys);
    return true;
}
