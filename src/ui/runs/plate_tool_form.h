#pragma once
// The plate tool window: a small floating window titled "Plate" that shows
// one plate frame. The program has at most one; the main window keeps it
// (TCorvoMainForm::PlateTool) and destroys it when it closes. Five free
// functions create it on demand, load it, show it, move its highlight and
// hide it. Closing the window only hides it, keeping its frame, its load and
// its closures. It belongs to the modal window it is shown over (its close
// box works while that one is open) and steps aside for a modal window
// opened after it, which it would cover (StepAsideForLaterModals).
#include <QWidget>

#include "ui/runs/plate_frame.h"

class TInstrument;
class TRun;

class TfrmPlateTool : public QWidget {
    Q_OBJECT
public:
    explicit TfrmPlateTool(QWidget* owner = nullptr);
    TframePlate* plate;

    // Shows the window over the modal window open now, if any.
    void ShowOverModalWindow();

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The plate tool window; null while none has been made.
TfrmPlateTool* PlateToolWindow();

// Brings the window to the front if it is visible, else shows it; nothing
// when it does not exist yet.
void ShowPlateTool();
// Creates the window if needed (hidden), loads the run with the two closures
// (each called only while its host lives) and moves the window to (left,
// top) in screen pixels. It does not show the window.
void ShowPlateForSamples(TRun& run, TPlateClosure on_select, TPlateClosure on_dbl_click, int top, int left);
// Creates the window if needed, loads the instrument's quality-control test
// setup and moves the window. It does not show the window.
void ShowPlateForQcSetup(const TInstrument& instrument, int top, int left);
// Moves the highlight (1-based or -1) when the window exists.
void SelectPlateToolPosition(int position);
// Hides the window when it exists and is visible, then processes pending
// events.
void HidePlateTool();
