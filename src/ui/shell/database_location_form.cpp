#include "ui/shell/database_location_form.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>
#include <memory>
#include <string>

#include "core/base/app_folder.h"
#include "core/base/xconfig.h"
#include "core/platform/files.h"
#include "core/scripts/database_utils.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/file_name_edit.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/ui_text.h"

// The main loop ends without closing the windows first: a quit request
// would ask the main window's exit question, and a No there would leave the
// program on the old database while the settings already name the new one.
// The normal shut-down runs when the loop has ended.
std::function<void()> TfrmDatabasePath::TerminateApplication = [] {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
};

const QString TfrmDatabasePath::MissingFolderTitle = QStringLiteral("Database folder missing");
const QString TfrmDatabasePath::UnusablePlaceTitle = QStringLiteral("Database location refused");

namespace {

QString CurrentDatabasePath()
{
    return ToQString(TXConfiguration::Instance()->GetDatabasePath());
}

}  // namespace

TfrmDatabasePath::TfrmDatabasePath(QWidget* owner) : TModalForm(owner)
{
    setObjectName(QStringLiteral("frmDatabasePath"));
    setWindowTitle(FormatApplicationCaption());
    setFixedSize(522, 212);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pnlBackground = new THtmlLabel(this);
    pnlBackground->setObjectName(QStringLiteral("pnlBackground"));
    pnlBackground->setAutoFillBackground(true);
    pnlBackground->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pnlBackground->SetHtml(QStringLiteral(
        "  <FONT SIZE=\"16\">Database file location</FONT><FONT SIZE=\"12\" COLOR=\"clRed\"><BR><IND X=\"16\">"
        "<B>Note!</B><BR><IND X=\"20\">if you change the location of the database file, <BR><IND X=\"20\">"
        "<b>all</b> existing runs, instruments and report templates<BR><IND X=\"20\">from the database will be "
        "not accessible"));
    outer->addWidget(pnlBackground);

    // The field and buttons stand on the panel.
    auto* layout = new QVBoxLayout(pnlBackground);
    layout->setContentsMargins(8, 134 - 18, 8, 8);
    edDBPath = new TFileNameEdit(pnlBackground);
    edDBPath->setObjectName(QStringLiteral("edDBPath"));
    edDBPath->SetLabelText(QStringLiteral("Database file"));
    edDBPath->SetBrowseHint(QStringLiteral("Select file to load"));
    edDBPath->setToolTip(QStringLiteral("Select file to load"));
    edDBPath->SetEmptyText(QStringLiteral("<Select file>"));
    edDBPath->SetButtonWidth(75);
    edDBPath->BrowseButton()->setText(QStringLiteral("Browse..."));
    edDBPath->SetDialogKind(TFileNameEdit::TDialogKind::Save);
    edDBPath->SetDialogTitle(QStringLiteral("Select Database File"));
    edDBPath->SetFilter(QStringLiteral("Sorbel Database Files|*.bin"));
    edDBPath->SetPathMustExist(true);
    edDBPath->SetOverwritePrompt(false);
    layout->addWidget(edDBPath);
    layout->addStretch(1);
    connect(edDBPath, &TFileNameEdit::changed, this, Guarded(this, [this] { edDBPathChange(edDBPath); }));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btOk = new QPushButton(QStringLiteral("Apply"), pnlBackground);
    btOk->setObjectName(QStringLiteral("btOk"));
    btOk->setFixedSize(80, 25);
    btCancel = new QPushButton(QStringLiteral("Close"), pnlBackground);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setFixedSize(80, 25);
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);
    layout->addLayout(buttons);
    // The button's handler runs, then the window closes, unless the handler
    // refused the place so that the user may choose another.
    connect(btOk, &QPushButton::clicked, this, [this] {
        bool close = true;
        GuardSlot(this, [this, &close] { close = btOkClick(); });
        if (close) CloseWithResult(mrOk);
    });
    SetButtonResult(btCancel, mrCancel);
}

void TfrmDatabasePath::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    GuardSlot(this, [this] { FormShow(); });
}

void TfrmDatabasePath::FormShow()
{
    edDBPath->SetFileName(CurrentDatabasePath());
    edDBPathChange(nullptr);
}

void TfrmDatabasePath::edDBPathChange(QObject* sender)
{
    // Exact, case-sensitive comparison of the whole text. An empty field is
    // no location: a start refuses an empty database path, so storing one
    // would end every later start until the settings file was edited.
    btOk->setEnabled(sender != nullptr && !edDBPath->FileName().isEmpty() &&
                     edDBPath->FileName() != CurrentDatabasePath());
}

bool TfrmDatabasePath::btOkClick()
{
    if (!AskQuestionYesNo(this, QStringLiteral("Database path changed!"),
                          QStringLiteral("Change the database location?\nNote: None of your current data will be "
                                         "accessible\nonce you change the database path"),
                          QStringLiteral("Press Yes to change the database.\n The application will then terminate "
                                         "so that the changes will be activated")))
        return true;
    // The next start must be able to use the place: a start that cannot
    // ends at once, and this window could no longer be reached to choose
    // another.
    const std::wstring path = ToWString(edDBPath->FileName());
    std::wstring missing_folder;
    std::wstring problem = DatabaseLocationProblem(path, missing_folder);
    if (!missing_folder.empty()) {
        if (!AskQuestionYesNo(this, MissingFolderTitle,
                              QStringLiteral("The folder of the database file does not exist.\nMake it?"),
                              QStringLiteral("Folder: %1\n\nPress Yes to make the folder; the next start creates "
                                             "the database there.\nPress No to choose another place.")
                                  .arg(ToQString(missing_folder))))
            return false;
        if (!MakeFolders(missing_folder)) {
            const int error = errno;
            ShowErrorMessage(this, MissingFolderTitle, QStringLiteral("The folder could not be made."),
                             QStringLiteral("Folder: %1\nReason: %2")
                                 .arg(ToQString(missing_folder), ToQString(FolderErrorText(error))));
            return false;
        }
        problem = DatabaseLocationProblem(path, missing_folder);
    }
    if (!problem.empty()) {
        ShowErrorMessage(this, UnusablePlaceTitle,
                         QStringLiteral("The database file cannot be used at this place."),
                         QStringLiteral("File: %1\nReason: %2\n\nPlease choose another place.")
                             .arg(edDBPath->FileName(), ToQString(problem)));
        return false;
    }
    TXConfiguration::Instance()->SetDatabasePath(path);
    if (TerminateApplication) TerminateApplication();
    return true;
}

void EditDatabasePath(QWidget* owner)
{
    GuardLauncher([&] {
        auto form = std::make_shared<TfrmDatabasePath>(owner);
        ExecModal(form.get());
    });
}
