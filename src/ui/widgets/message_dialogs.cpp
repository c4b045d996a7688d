// The application error box and the task dialogs.
#include "ui/widgets/message_dialogs.h"

QString ApplicationErrorText(const QString& message)
{
    // With message "disk full" the result is "Application error disk full(General Error)\nNo file
    // information:-1", with no space before the parenthesis.
    const QString text = message.isEmpty() ? QStringLiteral("no description") : message;
    // Put together piece by piece: a "%" in the message stays as it is.
    return QStringLiteral("Application error ") + text + QStringLiteral("(General Error)\nNo file information:-1");
}

void ShowApplicationError(const QString& message)
{
    TMessageBoxRequest request;
    request.caption = QStringLiteral("Application Error");
    request.text = ApplicationErrorText(message);
    request.icon = TDialogIcon::None;
    request.buttons = dbOk;
    // The box's result is ignored; it only has OK.
    DialogHook().MessageBox(request);
}

namespace {

// Fills the fields every task dialog shares. All other request fields keep their default values,
// which AskQuestionYesNo overrides for work-discarding questions.
TTaskDialogRequest TaskDialogRequest(QWidget* owner, const QString& title, const QString& instruction,
                                     const QString& content, TDialogButtons buttons, TDialogIcon icon)
{
    TTaskDialogRequest request;
    request.parent = owner;
    request.title = title;
    request.instruction = instruction;
    request.content = content;
    request.buttons = buttons;
    request.icon = icon;
    return request;
}

}  // namespace

int ShowTaskDialog(QWidget* owner, const QString& title, const QString& instruction, const QString& content,
                   TDialogButtons buttons, TDialogIcon icon)
{
    return DialogHook().TaskDialog(TaskDialogRequest(owner, title, instruction, content, buttons, icon));
}

bool AskWarningYesNo(QWidget* owner, const QString& title, const QString& instruction, const QString& content)
{
    // Every result other than mrYes counts as No, including the one from closing the dialog.
    return ShowTaskDialog(owner, title, instruction, content, dbYes | dbNo, TDialogIcon::Warning) == mrYes;
}

bool AskQuestionYesNo(QWidget* owner, const QString& title, const QString& instruction, const QString& content,
                      TQuestion question)
{
    TTaskDialogRequest request =
        TaskDialogRequest(owner, title, instruction, content, dbYes | dbNo, TDialogIcon::Question);
    // For Confirms the request keeps its default button and letter answers. For DiscardsWork, No
    // becomes the default and plain letters stop answering.
    if (question == TQuestion::DiscardsWork) {
        request.defaultButton = dbNo;
        request.plainLettersAnswer = false;
    }
    return DialogHook().TaskDialog(request) == mrYes;
}

bool ShowInfoMessage(QWidget* owner, const QString& title, const QString& instruction, const QString& content)
{
    // The result is discarded, and true is returned whatever the user did.
    ShowTaskDialog(owner, title, instruction, content, dbOk, TDialogIcon::Information);
    return true;
}

bool ShowErrorMessage(QWidget* owner, const QString& title, const QString& instruction, const QString& content)
{
    ShowTaskDialog(owner, title, instruction, content, dbOk, TDialogIcon::Error);
    return true;
}
