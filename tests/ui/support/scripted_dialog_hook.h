#pragma once
// A dialog hook for window tests: it installs itself for its lifetime,
// records every dialog that was asked for and answers from the queues the
// test filled. A question without a queued answer is recorded, counted in
// `unanswered` and closed (mrCancel, an empty file name, false).
//
//   TScriptedDialogHook hook;
//   hook.task_answers.push_back(mrYes);
//   hook.file_answers.push_back("/tmp/x/run.txt");
//   hook.modal_scripts.push_back([](QDialog* form) { ...; return int(mrOk); });
//   ... code under test ...
//   QCOMPARE(hook.task_dialogs.size(), size_t(1));
//   QCOMPARE(hook.task_dialogs[0].title, QString("Exit"));
#include <QDialog>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <vector>

#include "ui/widgets/dialog_hook.h"

class TScriptedDialogHook : public TDialogHook {
public:
    TScriptedDialogHook();
    ~TScriptedDialogHook() override;
    TScriptedDialogHook(const TScriptedDialogHook&) = delete;
    TScriptedDialogHook& operator=(const TScriptedDialogHook&) = delete;

    int MessageBox(const TMessageBoxRequest& request) override;
    int TaskDialog(const TTaskDialogRequest& request) override;
    QString FileDialog(const TFileDialogRequest& request) override;
    bool PrintDialog(QWidget* parent) override;
    bool OpenDocument(const QUrl& url) override;
    // Shows the form (not modally), runs the next modal script with it and
    // returns the result: the form's own when the script closed it (by
    // clicking a button), else the script's value, with which it is hidden.
    int ExecModal(QDialog* dialog) override;

    // Answers, used front first.
    std::deque<int> message_answers;
    std::deque<int> task_answers;
    std::deque<QString> file_answers;
    std::deque<bool> print_answers;
    std::deque<std::function<int(QDialog*)>> modal_scripts;
    bool open_result = true;

    // What was asked, in order.
    std::vector<TMessageBoxRequest> message_boxes;
    std::vector<TTaskDialogRequest> task_dialogs;
    std::vector<TFileDialogRequest> file_dialogs;
    std::vector<QUrl> opened;
    std::vector<QString> modal_forms;  // object names of the forms run
    int print_dialogs = 0;
    int unanswered = 0;

private:
    TDialogHook* previous;
};
