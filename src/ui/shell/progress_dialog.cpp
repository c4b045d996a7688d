#include "ui/shell/progress_dialog.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/widgets/dialog_hook.h"

QPointer<TfrmProgressDlg> frmProgressDlg;

void ProcessPaintAndTimerEvents()
{
    // Qt counts a window system's request to close a window as user input too.
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

TfrmProgressDlg::TfrmProgressDlg(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmProgressDlg"));
    setWindowTitle(QStringLiteral("frmProgressDlg"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Kept on top, it would cover every box that follows a failed operation.
    MakeWayForDialogs(this);
    setFixedSize(317, 88);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    pnlBackground = new QFrame(this);
    pnlBackground->setObjectName(QStringLiteral("pnlBackground"));
    pnlBackground->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlBackground->setLineWidth(1);
    auto* form_layout = new QVBoxLayout(this);
    form_layout->setContentsMargins(0, 0, 0, 0);
    form_layout->addWidget(pnlBackground);

    lblAction = new TGradientLabel(pnlBackground);
    lblAction->setObjectName(QStringLiteral("lblAction"));
    lblAction->setFixedHeight(33);
    QFont action_font(QStringLiteral("Arial"));
    action_font.setPixelSize(16);
    action_font.setBold(true);
    lblAction->setFont(action_font);
    lblAction->setText(QStringLiteral("Step 2/2: Enter details and save run "));

    lblStep = new QLabel(QStringLiteral("lblStep"), pnlBackground);
    lblStep->setObjectName(QStringLiteral("lblStep"));
    // Step texts may name a script command or a file: shown as written.
    lblStep->setTextFormat(Qt::PlainText);

    localProgress = new TLevelProgressBar(pnlBackground);
    localProgress->setObjectName(QStringLiteral("localProgress"));
    localProgress->setFixedHeight(16);
    // Fine positions: a percent is a hundred steps of the bar.
    localProgress->setRange(0, FinePositionSteps);
    localProgress->setValue(FinePositionSteps / 2);

    auto* layout = new QVBoxLayout(pnlBackground);
    layout->setContentsMargins(5, 5, 5, 6);
    layout->setSpacing(0);
    layout->addWidget(lblAction);
    auto* step_row = new QHBoxLayout;
    step_row->setContentsMargins(3, 0, 3, 0);
    step_row->addWidget(lblStep);
    layout->addLayout(step_row);
    layout->addStretch(1);
    auto* bar_row = new QHBoxLayout;
    bar_row->setContentsMargins(3, 0, 3, 0);
    bar_row->addWidget(localProgress);
    layout->addLayout(bar_row);

    if (QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmProgressDlg* CreateProgressDialog(QWidget* owner)
{
    if (!frmProgressDlg)
        frmProgressDlg = new TfrmProgressDlg(owner);
    return frmProgressDlg;
}

TProgressDlgIndicator::TProgressDlgIndicator(TfrmProgressDlg* dialog) : dialog(dialog) {}

TProgressDlgIndicator::~TProgressDlgIndicator()
{
    if (dialog)
        HideTopMost(dialog);
    if (OwnsDialog && dialog)
        delete dialog.data();
}

void TProgressDlgIndicator::StartTask(const std::wstring& name)
{
    if (!task_name.empty())
        return;
    step_number = 0;
    if (dialog) {
        dialog->localProgress->setValue(0);
        dialog->lblStep->clear();
        dialog->lblAction->setText(QString::fromStdWString(name));
        ShowTopMost(dialog);
    }
    task_name = name;
}

void TProgressDlgIndicator::EndTask(const std::wstring& name)
{
    if (name != task_name)
        return;
    if (dialog)
        HideTopMost(dialog);
    task_name.clear();
}

void TProgressDlgIndicator::SetPosition(int percent)
{
    SetFinePosition(percent * (FinePositionSteps / 100));
}

void TProgressDlgIndicator::SetFinePosition(int fine)
{
    if (dialog)
        dialog->localProgress->setValue(fine);
    ReturnAfterDialogs();
    ProcessPaintAndTimerEvents();
}

void TProgressDlgIndicator::SetStep(const std::wstring& text, int step, int count)
{
    if (step != step_number) {
        step_number = step;
        if (dialog)
            dialog->localProgress->setValue(0);
    }
    if (dialog)
        dialog->lblStep->setText(QString::fromStdWString(text));
    ReturnAfterDialogs();
    ProcessPaintAndTimerEvents();
}

void TProgressDlgIndicator::ReturnAfterDialogs()
{
    // The task goes on after a box that hid the dialog: it shows again.
    if (dialog && !task_name.empty())
        ::ReturnAfterDialogs(dialog);
}

TProgressDlgIndicator* CreateProgressDialogIndicator()
{
    QWidget* owner = nullptr;
    if (!frmProgressDlg) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMainWindow*>(widget) != nullptr) {
                owner = widget;
                break;
            }
        }
    }
    auto* indicator = new TProgressDlgIndicator(CreateProgressDialog(owner));
    indicator->OwnsDialog = false;
    return indicator;
}
