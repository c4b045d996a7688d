/*
 * Shows the program's license agreement in a read-only, printable dialog. ShowEULADocument reads
 * the named resource's bytes, builds a TEULAForm, loads the bytes into its text view as HTML and
 * runs it modally. Any failure on that path, including a missing resource, leads to one warning
 * box instead. An error from the warning box itself is swallowed, so no exception leaves the
 * function.
 */
#include "ui/shell/agreement_form.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/slot_guard.h"
#include "core/platform/resources.h"

const wchar_t* const EulaResourceName = L"license";

TEULAForm::TEULAForm(QWidget* owner) : TModalForm(owner)
{
    setObjectName(QStringLiteral("EULAForm"));
    setWindowTitle(QStringLiteral("End User License Agreement"));
    // A tool window that stays above others and offers only a title and a close button.
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(760, 342);

    // Zero outer margins let the coloured panel fill the whole window.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAutoFillBackground(true);
    QPalette palette = Panel1->palette();
    // Colour value 16440004 of the design: blue 0xFA, green 0xDC, red 0xC4.
    palette.setColor(QPalette::Window, QColor(0xC4, 0xDC, 0xFA));
    Panel1->setPalette(palette);
    outer->addWidget(Panel1);

    auto* layout = new QVBoxLayout(Panel1);
    layout->setContentsMargins(16, 16, 15, 10);
    RichEdit1 = new QTextEdit(Panel1);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setReadOnly(true);
    RichEdit1->setAcceptRichText(true);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font(QStringLiteral("Tahoma"));
    RichEdit1->setFont(font);
    QPalette edit_palette = RichEdit1->palette();
    edit_palette.setColor(QPalette::Base, Qt::white);
    RichEdit1->setPalette(edit_palette);
    layout->addWidget(RichEdit1, 1);

    PrintDlg1 = new QAction(QStringLiteral("&Print..."), this);
    PrintDlg1->setObjectName(QStringLiteral("PrintDlg1"));
    PrintDlg1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    PrintDlg1->setShortcutContext(Qt::WindowShortcut);
    // Adding the action to the window makes Ctrl+P work anywhere in it.
    addAction(PrintDlg1);
    // The print action opens the platform's print dialog; nothing acts on
    // its acceptance.
    connect(PrintDlg1, &QAction::triggered, this, Guarded(this, [this] { DialogHook().PrintDialog(this); }));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnPrint = new QPushButton(QStringLiteral("Print..."), Panel1);
    btnPrint->setObjectName(QStringLiteral("btnPrint"));
    btnPrint->setFixedSize(75, 25);
    btnPrint->setAutoDefault(false);
    // The button triggers the same action, so the button and the shortcut open the print dialog
    // the same way.
    connect(btnPrint, &QPushButton::clicked, PrintDlg1, &QAction::trigger);
    buttons->addWidget(btnPrint);
    btnOk = new QPushButton(QStringLiteral("Close"), Panel1);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setFixedSize(75, 25);
    btnOk->setDefault(true);
    SetButtonResult(btnOk, mrOk);
    buttons->addWidget(btnOk);
    layout->addLayout(buttons);
    btnOk->setFocus();
}

void ShowEULADocument(QWidget* owner, const std::wstring& resource_name)
{
    try {
        std::string bytes;
        // A missing resource becomes an exception, so it reaches the same warning box as every
        // other failure.
        if (!GetResourceBytes(resource_name, bytes)) throw std::runtime_error("resource not found");
        // The form is owned here and freed when the try block is left, also when ExecModal throws.
        auto form = std::make_unique<TEULAForm>(owner);
        // The bytes are decoded as UTF-8 and shown as HTML.
        form->RichEdit1->setHtml(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
        ExecModal(form.get());
    } catch (...) {
        // This inner try keeps a failing message box from throwing out of the function.
        try {
            TMessageBoxRequest request;
            request.parent = owner;
            request.caption = QStringLiteral("Error");
            request.text = QStringLiteral(
                "Error displaying End User License Agreement Document!  Please contact your vendor!");
            request.icon = TDialogIcon::Warning;
            request.buttons = dbOk;
            DialogHook().MessageBox(request);
        } catch (...) {
        }
    }
}

void ShowEULA(QWidget* owner)
{
    ShowEULADocument(owner, EulaResourceName);
}
