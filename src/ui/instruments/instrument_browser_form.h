#pragma once
// The instrument browser: lists the user's instruments with their links and
// opens the instrument editor for a double-clicked instrument or for a new
// one ("Add instrument").
#include "ui/widgets/modal_form.h"

class QLabel;
class QPushButton;
class THtmlLabel;
class TframeHTMLList;

class TfrmInstrumentBrowser : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmInstrumentBrowser(QWidget* owner = nullptr);

    void FormShow();
    // Edits the instrument at `index` of the database's list; an index
    // outside the list means a new instrument.
    void EditInstrumentAt(int index);
    void lblAddInstrumentAnchorClick(const QString& anchor);

    QLabel* lblWizardTitle;
    THtmlLabel* pnlInstrument;
    THtmlLabel* lblAddInstrument;
    TframeHTMLList* listFrame;
    QPushButton* btClose;

protected:
    void showEvent(QShowEvent* event) override;
};

// Shows the browser modally with every instrument; failures go to the
// application error box.
void ShowInstrumentBrowser(QWidget* owner);
