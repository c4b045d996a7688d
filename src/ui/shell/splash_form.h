#pragma once
// The splash window shown while the program starts, and the same form as the
// modal about box.
//
// The splash stays open while its counter of running operations is above 0:
// showing it adds one for its 3-second timer, start-up adds one for its own
// time and each engine operation adds one through its progress indicator.
// When the counter falls to 0 the splash closes and deletes itself, so that
// whoever keeps it must hold it through a QPointer.
//
// The splash makes way for dialogs (dialog_hook.h): every box hides it, and
// it comes back at the next progress report of start-up, never by itself, so
// that the box of a failed start-up leaves it closed.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>

#include "core/base/progress.h"
#include "ui/widgets/modal_form.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// A ring of 12 spokes, one of them highlighted: the position 0 to 11.
class TCircularProgress : public QWidget {
    Q_OBJECT
public:
    explicit TCircularProgress(QWidget* parent = nullptr);
    int Position() const { return position; }
    void SetPosition(int value);
    // One position on, from 11 back to 0.
    void Step();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int position = 0;
};

class TSplashForm : public TModalForm {
    Q_OBJECT
public:
    // A splash (about_mode false: frameless, on top, deleted when it closes)
    // or an about box (modal, only hidden when it closes).
    TSplashForm(QWidget* owner, bool about_mode);
    ~TSplashForm() override;

    bool AboutMode() const { return about_mode; }
    int Counter() const { return counter; }

    // The counter of reasons to keep the splash open; it closes when the
    // counter falls to 0 or below (once).
    void IncrementCounter();
    void DecrementCounter();

    QLabel* lblRelease;
    QLabel* lblEdition;
    QLabel* lblProgressMainOp;
    QProgressBar* pbarMainOp;
    TCircularProgress* prbAsync;
    QPushButton* btLegal;
    QPushButton* btClose;
    QLabel* lblNotice;
    QTimer* Timer1;

    // Sets the step text of lblProgressMainOp (whole, its hint too).
    void SetStepText(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void Timer1Timer();
    void btLegalClick();

    bool about_mode;
    int counter = 0;
    // The picture's scale: 1, or less where the screen has no room for it whole.
    double shrink = 1.0;
    bool closing = false;
    bool shown_once = false;
    QString step_text;
};

// The engine's progress interface on the splash. It holds the splash through
// a QPointer: once the splash has closed and gone, every call does nothing.
class TSplashFormProgressIndicator : public TXProgressIndicator {
public:
    explicit TSplashFormProgressIndicator(TSplashForm* form);
    ~TSplashFormProgressIndicator() override;

    // A task is recorded and keeps the splash open until it ends; a task
    // started inside it only hides its positions, one started after it is
    // recorded in its turn.
    void StartTask(const std::wstring& name) override;
    // The recorded task's end releases its share of the splash counter once;
    // the end of a nested task shows positions again.
    void EndTask(const std::wstring& name) override;
    void SetPosition(int percent) override;
    void SetStep(const std::wstring& text, int step, int count) override;
    void StartBusy() override;
    void EndBusy() override;
    void BusyTick() override;

    const std::wstring& TaskName() const { return task_name; }
    bool Suppressed() const { return suppress; }
    TSplashForm* Form() const { return form.data(); }

private:
    // Shows the splash again when a box hid it.
    void StartUpGoesOn();

    QPointer<TSplashForm> form;
    std::wstring task_name;
    bool suppress = false;
    bool task_open = false;
};

// A new indicator bound to `form`, with no task; the caller owns it.
TSplashFormProgressIndicator* CreateSplashProgressIndicator(TSplashForm* form);

// Shows the about box modally (through the dialog hook); failures go to the
// application error box.
void ShowAbout(QWidget* owner);

// The version texts shown by the splash and the about box.
extern const QString SplashProductVersion;
extern const QString SplashFileVersion;
extern const QString SplashVersionComments;
