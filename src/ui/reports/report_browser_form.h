#pragma once
// The report template browser: lists the stored report templates and opens
// the template editor for a double-clicked template or for a new one
// ("Add template").
#include "ui/shell/window_launchers.h"
#include "ui/widgets/modal_form.h"

class QLabel;
class QPushButton;
class THtmlLabel;
class TframeHTMLList;

class TfrmReportBrowser : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmReportBrowser(QWidget* owner = nullptr);

    void FormShow();
    // Edits the template at `index` of the database's report list; an index
    // outside the list means a new template.
    void EditTemplate(int index);
    void HTMLabel2AnchorClick(const QString& anchor);

    QLabel* lblWizardTitle;
    THtmlLabel* pnlInstrument;
    THtmlLabel* HTMLabel2;
    TframeHTMLList* listFrame;
    QPushButton* btClose;

protected:
    void showEvent(QShowEvent* event) override;
};


