#pragma once
// The database location dialog: stores another database file path in the
// settings and ends the application, so that the next start opens (or
// creates) the database there. The open database is not switched.
#include <functional>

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
    void btOkClick();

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
