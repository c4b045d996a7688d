#pragma once
// The agreement dialog: shows the program's end-user license agreement,
// shipped as the text resource "license" (HTML), read-only, with a print
// button. It asks for no acceptance and records nothing.
#include <string>

#include "ui/widgets/modal_form.h"

class QAction;
class QPushButton;
class QTextEdit;

class TEULAForm : public TModalForm {
    Q_OBJECT
public:
    explicit TEULAForm(QWidget* owner = nullptr);

    QWidget* Panel1;
    QTextEdit* RichEdit1;
    QPushButton* btnOk;
    QPushButton* btnPrint;
    QAction* PrintDlg1;  // the print-dialog action (Ctrl+P)
};

// Shows the agreement modally; never throws. When the document cannot be
// read, a warning box says so instead.
void ShowEULA(QWidget* owner);
// The same with the document taken from the resource `resource_name`.
void ShowEULADocument(QWidget* owner, const std::wstring& resource_name);

// The name of the agreement's text resource.
extern const wchar_t* const EulaResourceName;
