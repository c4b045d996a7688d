/*
 * Shows the database's report templates in a modal list and opens the template editor on the one
 * the list reports. The "Add template" link passes an index one past the last template, so the
 * editor receives an empty report and the user creates a new one. After the editor closes, the
 * list is rebuilt when the editor was not cancelled or when the number of templates changed. The
 * list is re-read every time the window is shown.
 */
#include "ui/reports/report_browser_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/reports/report.h"
#include "core/db/xdatabase.h"
#include "ui/shell/html_list_frame.h"
#include "ui/reports/report_editor_form.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/window_parts.h"

TfrmReportBrowser::TfrmReportBrowser(QWidget* owner) : TModalForm(owner)
{
    setObjectName(QStringLiteral("frmReportBrowser"));
    setWindowTitle(QString());
    setMinimumSize(540, 500);
    resize(562, 500);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    lblWizardTitle = NewTitleLabel(QStringLiteral("Report templates"), QStringLiteral("lblWizardTitle"), this);
    layout->addWidget(lblWizardTitle);

    auto* panel = NewWhitePanel(this);
    auto* column = new QVBoxLayout(panel);
    pnlInstrument = new THtmlLabel(
        QStringLiteral("<Font size=\"14\">Select report template to edit</Font><BR><BR><IMG SRC=\"idx:0\"> "
                       "Double-click on the template in the list to edit.<BR><IND X=\"24\"> Click \"Add "
                       "template\" to add new template"),
        ApplicationImageLists().wizardImages24x24, panel);
    pnlInstrument->setObjectName(QStringLiteral("pnlInstrument"));
    column->addWidget(pnlInstrument);
    HTMLabel2 = new THtmlLabel(
        QStringLiteral("<FONT SIZE=\"12\"><b><IMG SRC=\"IDX:1\" ALIGN=\"MIDDLE> <A HREF=\"new\">Add "
                       "template</A></b></FONT>"),
        ApplicationImageLists().wizardImages24x24, panel);
    HTMLabel2->setObjectName(QStringLiteral("HTMLabel2"));
    auto* link_row = new QHBoxLayout;
    link_row->addStretch(1);
    link_row->addWidget(HTMLabel2);
    column->addLayout(link_row);
    listFrame = new TframeHTMLList(panel);
    listFrame->setObjectName(QStringLiteral("listFrame"));
    column->addWidget(listFrame, 1);
    layout->addWidget(panel, 1);

    btClose = new QPushButton(QStringLiteral("Close"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    // Close ends the dialog with mrOk.
    SetButtonResult(btClose, mrOk);
    AddButtonRow(layout, {btClose});

    connect(HTMLabel2, &THtmlLabel::anchorClicked, this,
            Guarded(this, [this](const QString& anchor) { HTMLabel2AnchorClick(anchor); }));
    // Only the list's first event is handled; there is no handler for the second.
    listFrame->SetEvents([this](int index) { GuardSlot(this, [&] { EditTemplate(index); }); }, nullptr);
}

void TfrmReportBrowser::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    // Unlike the wizard there is no first-show flag, so every show re-reads the templates.
    GuardSlot(this, [this] { FormShow(); });
}

void TfrmReportBrowser::FormShow()
{
    listFrame->ShowReportTemplates();
}

void TfrmReportBrowser::HTMLabel2AnchorClick(const QString&)
{
    // The index equals the number of templates, so it is out of range and EditTemplate passes a
    // null report.
    EditTemplate(static_cast<int>(TXDatabase::Instance()->reports.size()));
}

void TfrmReportBrowser::EditTemplate(int index)
{
    TXDatabase* db = TXDatabase::Instance();
    const std::size_t count = db->reports.size();
    PTReport report;
    // A negative index or one at or past the end leaves `report` null.
    if (index >= 0 && static_cast<std::size_t>(index) < count) report = db->reports[index];
    const int result = ShowReportTemplateEditor(this, report);
    // A new template that was never saved lives only in `report`.
    report.reset();
    // A cancelled editor still triggers a refresh if the count moved. For example, from 3
    // templates to 4 means a new one was saved before cancelling.
    if (result != mrCancel || db->reports.size() != count) listFrame->ShowReportTemplates();
}

void ShowReportBrowser(QWidget* owner)
{
    GuardLauncher([&] {
        auto form = std::make_shared<TfrmReportBrowser>(owner);
        ExecModal(form.get());
    });
}
