/*
 * Sends every close of a modal form through the overridable CanClose, turning QDialog's rejection
 * result into mrCancel. CloseWithResult clears close_allowed before calling done, so its return
 * value tells whether QDialog::done was actually reached.
 */
#include "ui/widgets/modal_form.h"

#include <QAbstractButton>

#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/slot_guard.h"

TModalForm::TModalForm(QWidget* parent) : QDialog(parent) {}

bool TModalForm::CloseWithResult(int result)
{
    close_allowed = false;
    done(result);
    return close_allowed;
}

void TModalForm::SetButtonResult(QAbstractButton* button, int result)
{
    connect(button, &QAbstractButton::clicked, this, [this, result] {
        GuardSlot(this, [&] { done(result); });
    });
}

void TModalForm::done(int result)
{
    // QDialog::reject (Escape, the close box) closes with 0.
    if (result == QDialog::Rejected) result = mrCancel;
    if (!CanClose(result)) return;
    close_allowed = true;
    QDialog::done(result);
}

bool TModalForm::CanClose(int)
{
    return true;
}
