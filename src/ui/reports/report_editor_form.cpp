/*
 * Edits one report template through the same shared object the caller holds.
 * ShowReportTemplateEditor binds the properties frame to the caller's pointer, which may create a
 * new template there, then hands that pointer to the editor and runs it modally. The Save button's
 * state combines two sources: name edits go through edNameChange, which reads the frame's Modified
 * flag, and option clicks reach UpdateSaveButton through the frame's observer. Saving writes the
 * frame's controls and the name into the template before the database write, and undoes them if
 * that write throws. Deleting removes the template from the database and closes with Yes.
 */
#include "ui/shell/window_database_work.h"
#include "ui/reports/report_editor_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/db/xdatabase.h"
#include "ui/reports/report_properties_frame.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/window_parts.h"

TfrmReportEditor::TfrmReportEditor(QWidget* owner) : TModalForm(owner)
{
    setObjectName(QStringLiteral("frmReportEditor"));
    setWindowTitle(QString());
    // The layout gives the least size that shows every option.
    resize(593, 518);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    lblWizardTitle = NewTitleLabel(QStringLiteral("Edit report template"), QStringLiteral("lblWizardTitle"), this);
    layout->addWidget(lblWizardTitle);

    auto* panel = NewWhitePanel(this);
    panel->setObjectName(QStringLiteral("pnlInstrument"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 12, 24, 8);
    column->addWidget(new QLabel(QStringLiteral("Name"), panel));
    edName = new QLineEdit(panel);
    edName->setObjectName(QStringLiteral("edName"));
    edName->setToolTip(QStringLiteral("Report template name"));
    edName->setPlaceholderText(QStringLiteral("<Enter Report Name>"));
    column->addWidget(edName);
    lblRemoveTemplate = new THtmlLabel(
        QStringLiteral("<FONT SIZE=\"12\"><IMG SRC=\"IDX:2\" ALIGN=\"MIDDLE> <A HREF=\"delete\">Delete "
                       "template</A></FONT>"),
        ApplicationImageLists().wizardImages24x24, panel);
    lblRemoveTemplate->setObjectName(QStringLiteral("lblRemoveTemplate"));
    lblRemoveTemplate->setToolTip(QStringLiteral("Removes template from the system"));
    lblRemoveTemplate->setVisible(false);
    lblRemoveTemplate->setWordWrap(false);  // the link keeps its line
    auto* link_row = new QHBoxLayout;
    link_row->addStretch(1);
    link_row->addWidget(lblRemoveTemplate);
    column->addLayout(link_row);
    frameProps = new TtfrmReportProperties(panel);
    frameProps->setObjectName(QStringLiteral("frameProps"));
    column->addWidget(frameProps, 1);
    layout->addWidget(panel, 1);

    btSave = NewPlainButton(QStringLiteral("Save"), QStringLiteral("btSave"), this);
    btSave->setEnabled(false);
    btClose = NewPlainButton(QStringLiteral("Close"), QStringLiteral("btClose"), this);
    AddButtonRow(layout, {btSave, btClose});

    // Each keystroke rechecks the name against the template, together with the frame's current
    // modified state, so name and option edits both count.
    connect(edName, &QLineEdit::textChanged, this, Guarded(this, [this] { edNameChange(); }));
    connect(lblRemoveTemplate, &THtmlLabel::anchorClicked, this,
            Guarded(this, [this](const QString& anchor) { lblRemoveTemplateAnchorClick(anchor); }));
    // Save closes with OK once its handler ran to its end; a failure is shown
    // and keeps the window open with Save enabled.
    connect(btSave, &QPushButton::clicked, this, [this] {
        if (GuardSlot(this, [this] { btSaveClick(); })) CloseWithResult(mrOk);
    });
    SetButtonResult(btClose, mrCancel);
}

void TfrmReportEditor::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    // FormShow runs on the first show only, so a later show keeps whatever the name field holds.
    if (shown) return;
    shown = true;
    GuardSlot(this, [this] { FormShow(); });
}

void TfrmReportEditor::FormShow()
{
    edName->setText(edited ? ToQString(edited->GetName()) : QString());
    edNameChange();  // also when the text did not change
}

void TfrmReportEditor::edNameChange()
{
    UpdateSaveButton(frameProps->Modified());
}

void TfrmReportEditor::UpdateSaveButton(bool modified)
{
    const QString name = edName->text();
    // Example: a template named "Daily" with the field showing "Daily" and unmodified options
    // leaves Save disabled. Typing "Daily2" enables it. Clearing the field disables it even when
    // the options differ.
    btSave->setEnabled(edited != nullptr && !name.isEmpty() &&
                       (name != ToQString(edited->GetName()) || modified));
}

void TfrmReportEditor::btSaveClick()
{
    if (!edited) return;
    // A refused save gives the template back what is stored (or what it
    // had, when new): the controls keep the edits and Save stays enabled.
    const std::wstring old_name = edited->name;
    const int old_type = edited->type;
    const auto old_flags = edited->flags;
    // ApplyToReport writes type and flags into the shared template itself, which is why type and
    // flags are restored together with the name below.
    frameProps->ApplyToReport();
    edited->name = ToWString(edName->text());
    // Read before the save: a template that had no row joins the database's report list only after
    // SaveToDb returns.
    const bool is_new = edited->id == InvalidRowId;
    try {
        RunWindowDatabaseWork(L"Saving", [&](TXProgressIndicator*) { edited->SaveToDb(); });
    } catch (...) {
        edited->name = old_name;
        edited->type = old_type;
        edited->flags = old_flags;
        // Rethrown so the slot guard reports the failure and the click handler does not close the
        // window.
        throw;
    }
    // Listed only once its row exists: a failed save lists nothing.
    if (is_new) TXDatabase::Instance()->reports.push_back(edited);
    // Disabling Save also lets CanClose pass without asking, so the OK close that follows a
    // successful save is not questioned.
    btSave->setEnabled(false);
}

void TfrmReportEditor::lblRemoveTemplateAnchorClick(const QString&)
{
    if (!edited) return;
    if (!AskWarningYesNo(this, QStringLiteral("Delete report?"), QStringLiteral("Delete this template?"),
                         QStringLiteral("Note: This is an irreversible action!")))
        return;
    // The editor holds the template until its row is gone: after a refused
    // deletion Delete and Save act on it as before.
    TReport* removed = edited.get();
    RunWindowDatabaseWork(L"Deleting",
                          [removed](TXProgressIndicator*) { TXDatabase::Instance()->RemoveReport(removed); });
    edited.reset();
    // Disabling Save before closing keeps CanClose from asking to discard changes to a template
    // that no longer exists.
    btSave->setEnabled(false);
    lblRemoveTemplate->setVisible(false);
    CloseWithResult(mrYes);
}

bool TfrmReportEditor::CanClose(int)
{
    // An enabled Save is taken as the sign of unsaved edits. Answering No refuses the close,
    // whatever result was asked for.
    if (btSave->isEnabled() &&
        !AskQuestionYesNo(this, QStringLiteral("Exit template editing?"), QStringLiteral("Exit Template Editor?"),
                          QStringLiteral("If you exit the editor, your changes will not be saved"),
                          TQuestion::DiscardsWork))
        return false;
    return true;
}

int ShowReportTemplateEditor(QWidget* owner, PTReport& report)
{
    // GuardLauncher returns 0 in place of a modal result when building or running the editor
    // throws.
    return GuardLauncher(0, [&]() -> int {
        auto form = std::make_shared<TfrmReportEditor>(owner);
        TfrmReportEditor* editor = form.get();
        // Must run before SetTemplate and the id check, because binding replaces an empty pointer
        // with a new template. The observer keeps a raw editor pointer, which stays valid because
        // the form lives until ExecModal returns.
        form->frameProps->BindReportOptions(report, [editor](bool modified) { editor->UpdateSaveButton(modified); });
        form->SetTemplate(report);
        // Only a template that already has a database row offers Delete.
        form->lblRemoveTemplate->setVisible(report->id != InvalidRowId);
        return ExecModal(form.get());
    });
}
