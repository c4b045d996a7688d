/*
 * Builds the fixed-size load and save window around one file-name field and runs it modally for a
 * caller. The constructor lays out the field and the two buttons and binds "Ok" and "Cancel" to
 * modal results. RunLoadSaveFileDialog then sets the field up for load or save, shows the window,
 * and reads the field back only when the result is Ok. Each change of the field goes to
 * edFileChange, which keeps "Ok" in step with whether a name is present.
 */
#include "ui/shell/file_dialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/window_parts.h"

TfrmLoadFileDlg::TfrmLoadFileDlg(QWidget* owner) : TModalForm(owner)
{
    setObjectName(QStringLiteral("frmLoadFileDlg"));
    setWindowTitle(QStringLiteral("   Load File"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(508, 129);

    pnlBackground = AddBackgroundPanel(this);

    auto* column = new QVBoxLayout(pnlBackground);
    column->setContentsMargins(8, 14, 8, 8);
    edFile = new TFileNameEdit(pnlBackground);
    edFile->setObjectName(QStringLiteral("edFile"));
    edFile->SetLabelText(QStringLiteral("Please select the file to load and press Ok"));
    edFile->SetEditorEnabled(false);
    edFile->SetEmptyText(QStringLiteral("<Select file to load>"));
    edFile->Editor()->setToolTip(QStringLiteral("Select file to load"));
    edFile->SetBrowseHint(QStringLiteral("Browse for file"));
    edFile->SetButtonWidth(75);
    edFile->Editor()->setFixedHeight(28);
    edFile->SetDialogTitle(QStringLiteral("Open file"));
    // These two settings are the load defaults; RunLoadSaveFileDialog sets both again for the mode
    // it is asked for.
    edFile->SetFileMustExist(true);
    edFile->SetPathMustExist(true);
    column->addWidget(edFile);
    column->addStretch(1);

    auto* row = new QHBoxLayout();
    row->addStretch(1);
    btOk = new QPushButton(QStringLiteral("Ok"), pnlBackground);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setFixedSize(80, 30);
    btOk->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Cancel"), pnlBackground);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setFixedSize(80, 30);
    row->addWidget(btOk);
    row->addWidget(btCancel);
    column->addLayout(row);

    // Binding the buttons to modal results is what lets ExecModal return mrOk or mrCancel to
    // RunLoadSaveFileDialog.
    SetButtonResult(btOk, mrOk);
    SetButtonResult(btCancel, mrCancel);
    connect(edFile, &TFileNameEdit::changed, this, Guarded(this, [this] { edFileChange(); }));
}

void TfrmLoadFileDlg::edFileChange()
{
    // An empty name, for example after the field is cleared, disables "Ok", so the window cannot
    // close with Ok and no file.
    btOk->setEnabled(!edFile->FileName().isEmpty());
}

QString RunLoadSaveFileDialog(QWidget* owner, const QString& filter, bool load, const QString& caption,
                              const QString& label, const QString& initial_file, const QString& initial_folder)
{
    // The form is destroyed when the function returns, so the field's name has to be read before
    // that, as the last line does.
    auto form = std::make_unique<TfrmLoadFileDlg>(owner);
    TFileNameEdit* edit = form->edFile;
    edit->SetFilter(filter);
    edit->SetDialogKind(load ? TFileNameEdit::TDialogKind::Open : TFileNameEdit::TDialogKind::Save);
    // Load: the file and its folder must exist. Save: ask before replacing a
    // file; the folder must exist.
    edit->SetFileMustExist(load);
    edit->SetPathMustExist(true);
    edit->SetOverwritePrompt(!load);
    // With an empty caption and load set, the title is "  Load file". The same text is used for
    // the browse dialog's title below.
    const QString title = !caption.isEmpty() ? caption : load ? QStringLiteral("  Load file") : QStringLiteral(" Save file");
    form->setWindowTitle(title);
    edit->SetLabelText(!label.isEmpty() ? label
                       : load           ? QStringLiteral("  Please select the file to load and press OK")
                                        : QStringLiteral(" Please select the file to save and press OK"));
    edit->SetDialogTitle(title);
    // An empty initial_file leaves the field as the constructor made it, showing its empty text.
    if (!initial_file.isEmpty()) edit->SetFileName(initial_file);
    // Without a folder the browse dialog starts where the initial file is,
    // else in the documents folder (the edit's own fallback).
    edit->SetInitialDir(initial_folder);
    // Any result other than mrOk, whether Cancel or the window being closed, gives an empty
    // string.
    if (ExecModal(form.get()) != mrOk) return QString();
    return edit->FileName();
}
