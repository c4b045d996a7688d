#include "ui/runs/plate_tool_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>

#include "ui/shell/main_form.h"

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
    if (window->isVisible()) {
        window->raise();
        window->activateWindow();
    } else {
        window->show();
    }
}

void ShowPlateForSamples(TRun& run, TPlateClosure on_select, TPlateClosure on_dbl_click, int top, int left)
{
    TfrmPlateTool* window = CreatePlateTool();
    window->plate->ShowRun(run, std::move(on_select), std::move(on_dbl_click));
    window->move(left, top);
}

void ShowPlateForQcSetup(const TInstrument& instrument, int top, int left)
{
    TfrmPlateTool* window = CreatePlateTool();
    window->plate->ShowQcSetup(instrument);
    window->move(left, top);
}

void SelectPlateToolPosition(int position)
{
    if (TfrmPlateTool* window = PlateToolWindow()) window->plate->SelectPosition(position);
}

void HidePlateTool()
{
    TfrmPlateTool* window = PlateToolWindow();
    if (window && window->isVisible()) {
        window->hide();
        QApplication::processEvents();
    }
}
