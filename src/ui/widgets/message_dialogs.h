#pragma once
// The application error box and the task dialogs every window asks its
// questions with. Main thread only; every dialog goes through the dialog
// hook (dialog_hook.h), so that tests can answer them.
#include <QString>

#include "ui/widgets/dialog_hook.h"

class QWidget;

// "Application error <message>(General Error)\nNo file information:-1", with
// "no description" for an empty message.
QString ApplicationErrorText(const QString& message);
// The application error box: caption "Application Error", OK only, no icon.
void ShowApplicationError(const QString& message);

// One modal task dialog; the modal result of the pressed button (mrYes 6).
int ShowTaskDialog(QWidget* owner, const QString& title, const QString& instruction, const QString& content,
                   TDialogButtons buttons, TDialogIcon icon);
// What a Yes and No question asks of the user.
enum class TQuestion {
    // To confirm what the user has just asked for: Yes has the focus.
    Confirms,
    // Whether to throw away work the user has typed (an import, a
    // calibration, unsaved edits): No has the focus, so that Return, Enter or
    // a space typed on keeps the work, and a plain letter answers nothing;
    // Alt with the letter still does.
    DiscardsWork
};

// Yes and No with the warning icon; true for Yes (closing the dialog is No).
bool AskWarningYesNo(QWidget* owner, const QString& title, const QString& instruction, const QString& content);
// Yes and No with the question icon; true for Yes.
bool AskQuestionYesNo(QWidget* owner, const QString& title, const QString& instruction, const QString& content,
                      TQuestion question = TQuestion::Confirms);
// OK with the information icon; always true.
bool ShowInfoMessage(QWidget* owner, const QString& title, const QString& instruction, const QString& content);
// OK with the error icon; always true.
bool ShowErrorMessage(QWidget* owner, const QString& title, const QString& instruction, const QString& content);
