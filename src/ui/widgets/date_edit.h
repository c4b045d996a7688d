#pragma once
// The date picker of every window: a date-time edit with a calendar that
// shows its date in the form of the date texts (DateEditFormat) and takes a
// date typed key by key as it was typed.
//
// Qt's own section editing loses typed parts: with the whole text selected
// the first section typed is dropped; after a section is typed full the edit
// moves on by itself, and the separator typed next skips one more section;
// a day beyond the length of the shown month (31 while November is shown,
// 29 February of a year that is not yet typed) is cut to the month's last
// day before the month or year that allows it is typed. Here:
//  - typing into a selection that spans sections starts at the section where
//    the selection starts (a whole date typed over the selected text);
//  - a digit typed after anything but the previous digit of the same section
//    (a click, an arrow key, the calendar) replaces the section at the cursor;
//  - a separator typed right after the edit moved on by itself is taken as
//    that move, not as a second one;
//  - a typed day that the month or year shown (or typed after it) cuts to
//    the month's length is put back as soon as a month or year typed after
//    it makes it a valid date.
// The time of day that the value carries is kept whatever is typed.
#include <QDateTimeEdit>

class TDateEdit : public QDateTimeEdit {
    Q_OBJECT
public:
    explicit TDateEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Clicks into the text end the run of typed keys.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where the cursor and the selection stand, in which text: a click or an
    // arrow key between two typed keys changes it.
    struct TEditState {
        int cursor = -1;
        int selection_start = -1;
        qsizetype selection_length = 0;
        int section = -1;
        QString text;
        bool operator==(const TEditState&) const = default;
    };
    TEditState State() const;
    // Ends the run of typed keys: the next digit starts a section anew; with
    // `day` the typed day is forgotten too.
    void ForgetTyping(bool day = true);
    // Makes the section at `position` of the text current (the next one
    // when `position` is on a separator) and selects all of it.
    void SelectSectionAt(int position);

    // The state right after the last typed key; invalid (cursor -1) when the
    // last key typed nothing.
    TEditState after_typed;
    // That key filled its section and the edit moved to the next one.
    bool moved_on = false;
    // The digits typed into the day section in this run of keys.
    QString day_digits;
    // The day typed last while the field has focus (0 none); a click keeps
    // it, other keys and leaving the field forget it.
    int typed_day = 0;
};
