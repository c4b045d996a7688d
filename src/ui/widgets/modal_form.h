#pragma once
// Base of the program's modal forms. Every way of closing the form (a button
// that sets a result, Escape, the close box) asks the form first
// (CanClose) and ends the modal loop with a modal result of dialog_hook.h:
// Escape and the close box give mrCancel. Run it through ExecModal()
// (dialog_hook.h), so that tests can drive it.
#include <QDialog>

class TModalForm : public QDialog {
    Q_OBJECT
public:
    explicit TModalForm(QWidget* parent = nullptr);

    // Closes the form with `result` unless CanClose refuses; true when it closed.
    bool CloseWithResult(int result);
    // The result of the last close (mrNone while open).
    int ModalResult() const { return result(); }

    // Makes `button` close the form with `result` when clicked.
    void SetButtonResult(class QAbstractButton* button, int result);

    void done(int result) override;

protected:
    // Asked before every close with the result it would have (the form's
    // close query); the default allows it.
    virtual bool CanClose(int result);

private:
    bool close_allowed = false;
};
