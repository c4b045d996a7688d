#pragma once
// The database location dialog: stores another database file path in the
// settings and ends the application, so that the next start opens (or
// creates) the database there. The open database is not switched. Only a
// place the next start can use is stored (a missing folder is made when the
// user agrees): a start that cannot use its place ends at once, and this
// window would be out of reach.
#include <functional>

#include <QString>

#include "ui/widgets/modal_form.h"

class QObject;
class QPushButton;
class TFileNameEdit;
class THtmlLabel;

class TfrmDatabasePath : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmDatabasePath(QWidget* owner = nullptr);

    void FormShow();
    // "Apply" is enabled when a sender is given and the field differs from
    // the current database path.
    void edDBPathChange(QObject* sender);
    // After Yes to the change question, the place must be one the next
    // start can use: a folder that does not exist is made when the user
    // agrees; any other fault (or No to making the folder) is refused with
    // its reason and nothing is stored. False when the window stays open so
    // that another place can be chosen; true when it closes (No to the
    // change question, or the path stored).
    bool btOkClick();

    // Captions of the refusal's dialogs.
    static const QString MissingFolderTitle;  // "Database folder missing"
    static const QString UnusablePlaceTitle;  // "Database location refused"

    THtmlLabel* pnlBackground;
    TFileNameEdit* edDBPath;
    QPushButton* btOk;
    QPushButton* btCancel;

    // What "Apply" then Yes does after storing the path: asks the
    // application to quit (replaceable for tests).
    static std::function<void()> TerminateApplication;

protected:
    void showEvent(QShowEvent* event) override;
};

// Shows the dialog modally; failures go to the application error box.
void EditDatabasePath(QWidget* owner);
