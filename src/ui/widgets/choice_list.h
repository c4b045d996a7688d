#pragma once
// Drop-down lists whose entries are names of any length (samples, runs):
// names that differ only at their end (a sample's wells) stay told apart.
// - The open list is as wide as its longest entry, within the width the
//   screen has for it.
// - The closed list is wide enough for the first ChoiceShownLength
//   characters of every entry (whole texts such as "PCR/Extraction Negative
//   Control (H10-H12)"), and never narrower than the width it was designed
//   with; a longer entry shows its start.
// - Its hint carries the whole current text, above the list's own hint.
// All of this follows later changes of the entries, the current entry and
// the font.
#include <QString>

class QComboBox;

// Entries of up to this many characters show whole in a fitted closed list.
constexpr int ChoiceShownLength = 42;

// Fits `list` as above; `design_width` is its designed width in pixels (0
// for none), a starting size that never cuts a text. Calling it again only
// changes the designed width.
void FitChoiceList(QComboBox* list, int design_width = 0);

// The list's own hint, shown below its whole current text (alone when it
// holds that text already). For a list that FitChoiceList has fitted.
void SetChoiceHint(QComboBox* list, const QString& hint);

// The width the open list of `list` needs for its longest entry (with its
// frame and, when the entries do not all show at once, its scroll bar),
// without the screen's bound.
int ChoicePopupNeed(const QComboBox* list);
