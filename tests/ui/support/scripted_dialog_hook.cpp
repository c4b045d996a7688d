/*
 * Answers the application's dialogs from scripted queues while it lives. The constructor installs
 * it with SetDialogHook and keeps the hook it replaced, which the destructor puts back, so nested
 * hooks must end in reverse order. Each request is recorded and then answered from the front of
 * its queue. When that queue is empty, the request counts as unanswered and gets cancel, an empty
 * file name or false.
 */
#include "ui/support/scripted_dialog_hook.h"

#include <QCoreApplication>

TScriptedDialogHook::TScriptedDialogHook() : previous(SetDialogHook(this)) {}

TScriptedDialogHook::~TScriptedDialogHook()
{
    SetDialogHook(previous);
}

int TScriptedDialogHook::MessageBox(const TMessageBoxRequest& request)
{
    message_boxes.push_back(request);
    if (message_answers.empty()) {
        ++unanswered;
        return mrCancel;
    }
    const int answer = message_answers.front();
    message_answers.pop_front();
    return answer;
}

int TScriptedDialogHook::TaskDialog(const TTaskDialogRequest& request)
{
    task_dialogs.push_back(request);
    if (task_answers.empty()) {
        ++unanswered;
        return mrCancel;
    }
    const int answer = task_answers.front();
    task_answers.pop_front();
    return answer;
}

QString TScriptedDialogHook::FileDialog(const TFileDialogRequest& request)
{
    file_dialogs.push_back(request);
    if (file_answers.empty()) {
        ++unanswered;
        return QString();
    }
    const QString answer = file_answers.front();
    file_answers.pop_front();
    return answer;
}

bool TScriptedDialogHook::PrintDialog(QWidget*)
{
    ++print_dialogs;
    if (print_answers.empty()) {
        ++unanswered;
        return false;
    }
    const bool answer = print_answers.front();
    print_answers.pop_front();
    return answer;
}

// Only records the address and answers with the fixed open_result; it has no queue and never
// counts as unanswered.
bool TScriptedDialogHook::OpenDocument(const QUrl& url)
{
    opened.push_back(url);
    return open_result;
}

int TScriptedDialogHook::ExecModal(QDialog* dialog)
{
    modal_forms.push_back(dialog->objectName());
    if (modal_scripts.empty()) {
        ++unanswered;
        return mrCancel;
    }
    auto script = std::move(modal_scripts.front());
    modal_scripts.pop_front();
    // The dialog is shown and events are processed first, so the script sees it laid out; the
    // result starts at 0 for scripts that hide it without a result of their own.
    dialog->setResult(0);
    dialog->show();
    QCoreApplication::processEvents();
    const int answer = script(dialog);
    // A script that closed the dialog itself decides the answer through the dialog's result;
    // otherwise the script's return value becomes the result.
    if (!dialog->isVisible()) return dialog->result();
    dialog->setResult(answer);
    dialog->hide();
    return answer;
}
