#pragma once
// The progress dialog: a small borderless, top-most window that shows the
// running engine task, its step and a progress bar, and the progress
// indicator through which the engine drives it.
//
// While the engine reports progress the indicator lets the application
// repaint and run its timers, but drops user input (mouse, keys, a request
// to close a window): no second operation can start in the middle of one,
// and nothing made meanwhile acts once it has returned either.
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <string>

#include "core/base/progress.h"
#include "ui/widgets/dropped_input.h"
#include "ui/widgets/gradient_label.h"
#include "ui/widgets/level_progress_bar.h"

class QFrame;
class QLabel;
class QTimer;

// Borderless, centred on the screen and kept on top; shown without taking
// the focus from the window that started the operation and without a button
// of its own in the taskbar. Sized from its content: the designed size at
// least, wider for a longer step or caption; a number in the step (a wait's
// seconds) is given room to count up to the largest a wait shows, so that
// the dialog keeps its size and place as it counts. It makes way for
// every dialog (dialog_hook.h): hidden while one opens, it comes back only
// at the next step or position of a task that still runs.
//
// While its owner is minimised it stays off the screen: it is not shown,
// and one on the screen is hidden, so that it neither shows alone over the
// user's other work nor makes a window manager bring the owner back. It
// shows again when the owner is restored, while the task still runs.
class TfrmProgressDlg : public QWidget {
    Q_OBJECT
public:
    // `owner` (may be null) keeps the dialog on top of it and deletes it.
    explicit TfrmProgressDlg(QWidget* owner = nullptr);

    // Sizes the dialog for its caption and step and centres it on the
    // screen; `grow_only` keeps what it has if that is more.
    void FitToContent(bool grow_only);

    // Showing while the owner is minimised is held back until the owner is
    // restored; hiding ends a held-back showing.
    void setVisible(bool visible) override;
    // Whether a showing waits for the owner to be restored.
    bool HeldBack() const { return held_back; }

    static constexpr int MarkerAfterMs = 500;
    static constexpr int MarkerStepMs = 250;
    // How often the step and the bar are looked at while the dialog shows.
    static constexpr int StillWatchMs = 50;

    QFrame* pnlBackground;
    TGradientLabel* lblAction;
    QLabel* lblStep;
    TLevelProgressBar* localProgress;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Follows the owner's minimising and restoring.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool OwnerMinimised() const;
    // Moves the marker while the step and the bar stand still.
    void WatchStill();

    bool held_back = false;
    QTimer* still_watch;
    QElapsedTimer still_since;
    QElapsedTimer marker_moved;
    QString still_step;
    int still_value = -1;
};

// The one progress dialog of the application; null until it is created.
extern QPointer<TfrmProgressDlg> frmProgressDlg;

// Creates frmProgressDlg with `owner` unless it exists; returns it.
TfrmProgressDlg* CreateProgressDialog(QWidget* owner);

class TProgressDlgIndicator : public TXProgressIndicator {
public:
    // Drives `dialog`; the indicator owns (and deletes) it until
    // OwnsDialog is cleared.
    explicit TProgressDlgIndicator(TfrmProgressDlg* dialog);
    ~TProgressDlgIndicator() override;

    // A task starts only while none runs: a nested task is ignored.
    void StartTask(const std::wstring& name) override;
    // Ends the running task when `name` is exactly its name.
    void EndTask(const std::wstring& name) override;
    void SetPosition(int percent) override;
    // The bar has FinePositionSteps steps: a fine position shows as it is,
    // a percent as a hundred steps each.
    void SetFinePosition(int fine) override;
    // A new step number sets the bar back to 0; the text is always shown.
    void SetStep(const std::wstring& text, int step, int count) override;
    void StartBusy() override {}
    void EndBusy() override {}
    void BusyTick() override {}

    const std::wstring& TaskName() const { return task_name; }
    int StepNumber() const { return step_number; }
    TfrmProgressDlg* Dialog() const { return dialog; }

    bool OwnsDialog = true;

private:
    void ReturnAfterDialogs();
    void HideDialog();

    // The input still queued when the operation ends is dropped.
    TDropInputAtEnd drop_at_end;
    QPointer<TfrmProgressDlg> dialog;
    std::wstring task_name;
    int step_number = 0;
};

// A new idle indicator on frmProgressDlg (created first, owned by the main
// window, when it does not exist yet). The caller owns the indicator; the
// dialog outlives it.
TProgressDlgIndicator* CreateProgressDialogIndicator();

// Processes waiting paint, timer and other events once; user input (a
// request to close a window included) is dropped (dropped_input.h).
void ProcessPaintAndTimerEvents();
