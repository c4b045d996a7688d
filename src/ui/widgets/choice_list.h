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

// While `hold` is true the closed list keeps the least width it has, however
// its entries change (an entry that follows a name as it is typed, key by
// key); released, it is fitted to its entries again. For a list that
// FitChoiceList has fitted.
void HoldChoiceListWidth(QComboBox* list, bool hold);

// The list's own hint, shown below its whole current text (alone when it
// holds that text already). For a list that FitChoiceList has fitted.
void SetChoiceHint(QComboBox* list, const QString& hint);

// The width entry `row` of `list` needs in the open list: its text in the
// larger of the list's and the open list's fonts, with its icon and the
// margins the open list draws around it.
int ChoiceEntryNeed(const QComboBox* list, int row);
