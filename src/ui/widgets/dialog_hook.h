#pragma once
// The one replaceable object behind every dialog that the windows open:
// message boxes, task dialogs, file dialogs, the print dialog, opening a file
// or page in the desktop's application, and the modal loop of the program's
// own forms. The interactive hook shows real dialogs; a test installs its own
// hook that records what was asked and returns the answers it was given, so
// that no dialog ever waits for a person.
//
// Dialog results keep the numbers the windows' callers compare with
// (TModalResult): OK 1, Cancel 2, Yes 6, No 7; 0 means no result.
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <vector>

class QDialog;

enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8
};

// Buttons of message boxes and task dialogs; combine with |.
enum TDialogButton : unsigned {
    dbOk = 0x01,
    dbYes = 0x02,
    dbNo = 0x04,
    dbCancel = 0x08,
    dbRetry = 0x10,
    dbClose = 0x20
};
typedef unsigned TDialogButtons;

enum class TDialogIcon { None, Warning, Question, Error, Information };

struct TMessageBoxRequest {
    QWidget* parent = nullptr;
    QString caption;
    QString text;
    TDialogIcon icon = TDialogIcon::None;
    TDialogButtons buttons = dbOk;
};

struct TTaskDialogRequest {
    QWidget* parent = nullptr;
    QString title;        // the window caption
    QString instruction;  // the large first line
    QString content;      // the smaller text below it
    TDialogButtons buttons = dbOk;
    TDialogIcon icon = TDialogIcon::None;
    // The button that has the focus as the box opens and that Return, Enter
    // and a space press; 0 leaves it to the box (its first button).
    TDialogButtons defaultButton = 0;
    // Off: a plain letter typed into the box presses no button (someone
    // still typing where the box opened answers nothing); Alt with the
    // button's access key still presses it.
    bool plainLettersAnswer = true;
};

struct TFileDialogRequest {
    QWidget* parent = nullptr;
    bool save = false;        // a save dialog, else an open dialog
    QString title;
    QString folder;           // initial folder; may be empty
    QString fileName;         // initial file name; may be empty
    QString filter;           // Qt's form: "Text file (*.txt);;Any file (*.*)"
    bool fileMustExist = false;
    bool pathMustExist = false;
    bool overwritePrompt = false;  // save: ask before an existing file is replaced
};

class TDialogHook {
public:
    virtual ~TDialogHook();

    // The modal result of the pressed button; the close box or Escape gives
    // mrCancel (mrNo for a box with Yes and No only, mrOk for OK alone).
    virtual int MessageBox(const TMessageBoxRequest& request);
    // The modal result of the pressed button; closing without a button gives
    // mrCancel.
    virtual int TaskDialog(const TTaskDialogRequest& request);
    // The chosen file's path; empty when cancelled.
    virtual QString FileDialog(const TFileDialogRequest& request);
    // True when the user accepted the print dialog.
    virtual bool PrintDialog(QWidget* parent);
    // Opens a file or a web page in the desktop's application; false when
    // the desktop could not.
    virtual bool OpenDocument(const QUrl& url);
    // Runs a form's modal loop and returns its result (QDialog::exec).
    virtual int ExecModal(QDialog* dialog);
};

// The front through which every caller reaches the hook in force (the one
// installed last, else the interactive one). Before it hands on a message
// box, task dialog, file dialog, print dialog or modal form, it hides every
// visible window that makes way for dialogs (see below), so that no window
// kept on top covers the dialog, whichever hook answers it.
TDialogHook& DialogHook();
// Installs `hook` (not owned; null restores the interactive hook) and
// returns the one it replaces.
TDialogHook* SetDialogHook(TDialogHook* hook);

// Installs a hook for the lifetime of the object and restores the previous one.
class TScopedDialogHook {
public:
    explicit TScopedDialogHook(TDialogHook* hook) : previous(SetDialogHook(hook)) {}
    ~TScopedDialogHook() { SetDialogHook(previous); }
    TScopedDialogHook(const TScopedDialogHook&) = delete;
    TScopedDialogHook& operator=(const TScopedDialogHook&) = delete;

private:
    TDialogHook* previous;
};

// Windows kept on top of all others (the progress dialog, the start-up
// splash) make way for dialogs: while a dialog opens they are hidden, and
// they come back only when their owner says that its work goes on
// (ReturnAfterDialogs), never by themselves, so that a window whose task
// ended with the dialog's error stays closed. They are never a dialog's
// parent either: the splash may close and go while a dialog waits.
void MakeWayForDialogs(QWidget* window);
bool MakesWayForDialogs(const QWidget* window);
// True while a message box, task dialog, file dialog or print dialog of the
// hook is open (a modal form does not count: operations run inside it).
bool DialogOpen();
// Shows `window`; while a dialog is open it only notes that the window is
// to come back after it.
void ShowTopMost(QWidget* window);
// Hides `window`; it does not come back after a dialog.
void HideTopMost(QWidget* window);
// Shows `window` again when a dialog hid it (or kept it from showing) and no
// dialog is open any more; else does nothing.
void ReturnAfterDialogs(QWidget* window);

// A window kept on top beside the windows it was shown over (the plate
// tool) steps aside for a modal window or dialog opened after it, which it
// would cover: it is hidden while that one is open and shows again when it
// closes, unless the window was shown, hidden or loaded anew meanwhile
// (EndStepAside).
void StepAsideForLaterModals(QWidget* window);
// Its owner showed, hid or loaded `window`: a step aside in force ends
// without bringing it back.
void EndStepAside(QWidget* window);

// Hides every visible window that makes way for dialogs, except `opening` and
// the windows it belongs to; they stay hidden after it until their owners
// call ReturnAfterDialogs. Windows that step aside for later modal windows
// are hidden as well and come back at its end. While it lives, DialogOpen is
// true when `counts_as_dialog` is set.
class TDialogPause {
public:
    explicit TDialogPause(bool counts_as_dialog, const QWidget* opening = nullptr);
    ~TDialogPause();
    TDialogPause(const TDialogPause&) = delete;
    TDialogPause& operator=(const TDialogPause&) = delete;

private:
    bool counts;
    int mark = 0;  // tells the windows this pause put aside
    std::vector<QPointer<QWidget>> put_aside;
};

// Runs the desktop's opener program (xdg-open) on `target` (a file path or a
// web address) and waits up to `wait_ms` for its answer: true when it ended
// with exit code 0, or still runs after the wait (it then runs on by itself);
// false when it could not start or ended with another code.
bool RunDesktopOpener(const QString& opener, const QString& target, int wait_ms);

// `text` as a box shows it: a run of more than BreakableRunLength UTF-16
// units without a blank (a path, a file name with underscores) gets a
// zero-width space after each separator in it (/ \ _ - . , ; : + = & ?) and
// once BreakableRunLength units have passed without one, so that its lines
// break there instead of running past the box's edge. The spaces go only
// between whole characters (grapheme clusters: a surrogate pair, a letter
// with its combining accents, a joined emoji sequence stay whole). Shorter
// words stay as they are. The boxes copy their texts without the spaces put
// in; the text's own zero-width spaces stay.
//
// A box whose texts would make it taller than its screen's free area shows
// the long part of its tallest text in a scrolling area, with the text's
// first and last lines and the buttons outside it; Ctrl+C in a box, where
// no selected text takes it, copies the box's whole text (the instruction
// and the content of a task dialog, one line apart).
constexpr int BreakableRunLength = 20;
QString LineBreakable(const QString& text);

// Shorthands through the hook in force.
int ExecModal(QDialog* dialog);
bool OpenDocument(const QString& path_or_url);
