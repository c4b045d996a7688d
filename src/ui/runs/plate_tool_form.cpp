#include "ui/runs/plate_tool_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QWindow>

#include "ui/shell/main_form.h"
#include "ui/widgets/dialog_hook.h"

namespace {

// The window when there is no main window (tests and tools that run without
// one); otherwise the main window keeps it.
QPointer<QWidget>& PlateToolSlot()
{
    if (TCorvoMainForm* main = TCorvoMainForm::Instance()) return main->PlateTool;
    static QPointer<QWidget> standalone;
    return standalone;
}

TfrmPlateTool* CreatePlateTool()
{
    QPointer<QWidget>& slot = PlateToolSlot();
    if (auto* existing = qobject_cast<TfrmPlateTool*>(slot.data())) return existing;
    auto* window = new TfrmPlateTool(TCorvoMainForm::Instance());
    slot = window;
    return window;
}

}  // namespace

TfrmPlateTool::TfrmPlateTool(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmPlateTool"));
    setWindowTitle(QStringLiteral("Plate"));
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPointSize(8);
    setFont(tahoma);
    plate = new TframePlate(this);
    plate->move(0, 0);
    setFixedSize(TframePlate::FrameWidth, TframePlate::FrameHeight);
    // Kept on top, it would cover a modal window opened after it.
    StepAsideForLaterModals(this);
}

void TfrmPlateTool::ShowOverModalWindow()
{
    // A modal window takes all input from the windows it was not opened
    // from, the close box included: the window belongs to the modal window
    // it is shown over (its owner stays the main window, which destroys it).
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* over = modal != nullptr ? modal->window() : parentWidget();
    if (windowHandle() == nullptr) create();
    windowHandle()->setTransientParent(over != nullptr ? over->windowHandle() : nullptr);
    show();
}

void TfrmPlateTool::closeEvent(QCloseEvent* event)
{
    // Closing only hides the window: it keeps its frame, load and closures.
    event->ignore();
    hide();
}

TfrmPlateTool* PlateToolWindow() { return qobject_cast<TfrmPlateTool*>(PlateToolSlot().data()); }

void ShowPlateTool()
{
    TfrmPlateTool* window = PlateToolWindow();
    if (!window) return;
    EndStepAside(window);
    if (window->isVisible()) {
        window->raise();
        window->activateWindow();
    } else {
        window->ShowOverModalWindow();
    }
}

void ShowPlateForSamples(TRun& run, TPlateClosure on_select, TPlateClosure on_dbl_click, int top, int left)
{
    TfrmPlateTool* window = CreatePlateTool();
    window->plate->ShowRun(run, std::move(on_select), std::move(on_dbl_click));
    EndStepAside(window);
    window->move(left, top);
}

void ShowPlateForQcSetup(const TInstrument& instrument, int top, int left)
{
    TfrmPlateTool* window = CreatePlateTool();
    window->plate->ShowQcSetup(instrument);
    EndStepAside(window);
    window->move(left, top);
}

void SelectPlateToolPosition(int position)
{
    if (TfrmPlateTool* window = PlateToolWindow()) window->plate->SelectPosition(position);
}

void HidePlateTool()
{
    TfrmPlateTool* window = PlateToolWindow();
    if (window != nullptr) EndStepAside(window);
    if (window && window->isVisible()) {
        window->hide();
        QApplication::processEvents();
    }
}
