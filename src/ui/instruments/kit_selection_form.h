#pragma once
// The kit selection: the small dialog in which the user picks the kit
// ("application") that a new instrument will run. It lists the active
// standard kits by name; Escape does not close it.
#include <vector>

#include "ui/widgets/modal_form.h"

class QLabel;
class QPushButton;
class THtmlListBox;
class TStdKit;

class TfrmSelectKit : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmSelectKit(QWidget* owner = nullptr);

    // The kit of the selected item; throws when no item is selected.
    TStdKit* SelectedKit() const;

    QLabel* lblWizardTitle;
    THtmlListBox* listbox;
    QPushButton* Button1;
    QPushButton* btClose;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(class QKeyEvent* event) override;

private:
    void FormCreate();

    // The kits of the items (not owned), by the items' data words.
    std::vector<TStdKit*> kits;
};

// Shows the dialog modally: the chosen kit after "Next" (or a double click),
// null after "Close" or the close box, and null after a failure, which is
// shown in the application error box.
TStdKit* SelectKit(QWidget* owner);
