#include "ui/widgets/dialog_hook.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

#include <utility>
#include <vector>

namespace {

TDialogHook interactive_hook;
TDialogHook* current_hook = nullptr;

QMessageBox::Icon ToMessageBoxIcon(TDialogIcon icon)
{
    switch (icon) {
    case TDialogIcon::Warning: return QMessageBox::Warning;
    case TDialogIcon::Question: return QMessageBox::Question;
    case TDialogIcon::Error: return QMessageBox::Critical;
    case TDialogIcon::Information: return QMessageBox::Information;
    case TDialogIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// The buttons in the order the desktop shows them, with their results.
const std::vector<std::pair<TDialogButton, std::pair<QMessageBox::StandardButton, int>>>& ButtonTable()
{
    static const std::vector<std::pair<TDialogButton, std::pair<QMessageBox::StandardButton, int>>> table = {
        {dbOk, {QMessageBox::Ok, mrOk}},         {dbYes, {QMessageBox::Yes, mrYes}},
        {dbNo, {QMessageBox::No, mrNo}},         {dbRetry, {QMessageBox::Retry, mrRetry}},
        {dbCancel, {QMessageBox::Cancel, mrCancel}}, {dbClose, {QMessageBox::Close, mrClose}},
    };
    return table;
}

// The result when the box is closed without a button.
int EscapeResult(TDialogButtons buttons)
{
    if (buttons & dbCancel) return mrCancel;
    if (buttons == (dbYes | dbNo)) return mrNo;
    if (buttons == dbOk) return mrOk;
    return mrCancel;
}

int RunBox(QMessageBox& box, TDialogButtons buttons)
{
    if (buttons == 0) buttons = dbOk;
    std::vector<std::pair<QAbstractButton*, int>> results;
    for (const auto& entry : ButtonTable()) {
        if (buttons & entry.first) results.emplace_back(box.addButton(entry.second.first), entry.second.second);
    }
    box.exec();
    for (const auto& [button, result] : results) {
        if (box.clickedButton() == button) return result;
    }
    return EscapeResult(buttons);
}

QWidget* ParentOrActive(QWidget* parent)
{
    return parent ? parent : QApplication::activeWindow();
}

}  // namespace

TDialogHook::~TDialogHook() = default;

int TDialogHook::MessageBox(const TMessageBoxRequest& request)
{
    QMessageBox box(ToMessageBoxIcon(request.icon), request.caption, request.text, QMessageBox::NoButton,
                    ParentOrActive(request.parent));
    box.setTextFormat(Qt::PlainText);
    return RunBox(box, request.buttons);
}

int TDialogHook::TaskDialog(const TTaskDialogRequest& request)
{
    QMessageBox box(ToMessageBoxIcon(request.icon), request.title, request.instruction, QMessageBox::NoButton,
                    ParentOrActive(request.parent));
    box.setTextFormat(Qt::PlainText);
    // The instruction stands out as the large first line.
    box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { font-size: 12pt; color: #1e3c8c; }"));
    box.setInformativeText(request.content);
    return RunBox(box, request.buttons);
}

QString TDialogHook::FileDialog(const TFileDialogRequest& request)
{
    QFileDialog dialog(ParentOrActive(request.parent), request.title, request.folder, request.filter);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(!request.save && request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(request.save && request.overwritePrompt));
    if (!request.fileName.isEmpty()) {
        const QFileInfo info(request.fileName);
        if (request.folder.isEmpty() && info.isAbsolute()) dialog.setDirectory(info.absolutePath());
        dialog.selectFile(request.fileName);
    }
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) return QString();
        const QString chosen = dialog.selectedFiles().value(0);
        if (chosen.isEmpty()) return QString();
        const QFileInfo info(chosen);
        if (request.pathMustExist && !info.absoluteDir().exists()) {
            QMessageBox::warning(&dialog, request.title, QStringLiteral("The folder %1 does not exist.").arg(info.absolutePath()));
            continue;
        }
        return chosen;
    }
}

bool TDialogHook::PrintDialog(QWidget* parent)
{
    QPrinter printer;
    QPrintDialog dialog(&printer, ParentOrActive(parent));
    return dialog.exec() == QDialog::Accepted;
}

bool TDialogHook::OpenDocument(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

int TDialogHook::ExecModal(QDialog* dialog)
{
    return dialog->exec();
}

TDialogHook& DialogHook()
{
    return current_hook ? *current_hook : interactive_hook;
}

TDialogHook* SetDialogHook(TDialogHook* hook)
{
    return std::exchange(current_hook, hook);
}

int ExecModal(QDialog* dialog)
{
    return DialogHook().ExecModal(dialog);
}

bool OpenDocument(const QString& path_or_url)
{
    const QUrl url = path_or_url.contains(QStringLiteral("://")) ? QUrl(path_or_url) : QUrl::fromLocalFile(path_or_url);
    return DialogHook().OpenDocument(url);
}
