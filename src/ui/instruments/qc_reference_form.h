#pragma once
// The reference measurement selection: the dates of an instrument's reference
// quality runs (the first runs after a service) and "Earlier date"; the choice
// becomes the instrument's reference date.
#include "ui/widgets/modal_form.h"

class QPushButton;
class THtmlLabel;
class THtmlListBox;
class TInstrument;

class TfrmSelectIQRefDate : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmSelectIQRefDate(QWidget* owner = nullptr);

    // Lists "Earlier date" and the instrument's reference runs; returns the
    // pre-selected position (-1 for none).
    int Fill(TInstrument& instrument);
    // The value of the item at `position` (-1 outside the list).
    int ItemValue(int position) const;

    THtmlLabel* lblIQStatus;
    THtmlListBox* listbox;
    QPushButton* Button1;
    QPushButton* btClose;
};

// Lets the user choose the reference date of the instrument at `index`; true
// when it was set (even to the same value), false otherwise.
bool SelectQualityReferenceDate(QWidget* owner, int index);
