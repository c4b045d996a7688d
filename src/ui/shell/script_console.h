#pragma once
// The script console: a maintenance window in which a user types or loads a
// command script and runs it against the open database. It shows no result
// of its own; the interpreter writes every message to the log. Only the
// lines that an opened archive refused (it is read-only) are shown, under
// the editor, after the run.
#include <QStringList>

#include <string>

#include "ui/widgets/modal_form.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class THtmlLabel;

class TfrmScripter : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmScripter(QWidget* owner);

    QWidget* pnlBackground;
    THtmlLabel* lblTitle;  // the panel's text
    QLabel* Label1;
    QPlainTextEdit* cmdmemo;
    QPushButton* btClearMemo;
    QPushButton* btLoadMemo;
    QPushButton* btRunScript;
    QPushButton* btCancel;
    // The lines of the latest run that the opened archive refused; hidden
    // when there were none.
    QLabel* lblRefused;

    // "Clear": the editor holds no lines.
    void btClearMemoClick();
    // "Load from file": the lines of a chosen text file replace the editor's
    // (a pipe's bytes are waited for as "Run" waits for them).
    void btLoadMemoClick();
    // "Run": the editor's lines run through the script interpreter with the
    // progress dialog, off the windows' thread as the windows' other
    // database work runs (RunWindowDatabaseWork): a statement waits for
    // another program's lock as long as the session waits, the wait shown
    // as a step of the progress dialog, while the windows answer. Then the
    // refused lines, if any, show under the editor. While a command waits
    // for a pipe's bytes, Close, Escape and the close box end the read and
    // the run there and close the console; other input is dropped.
    void btRunScriptClick();

    // The editor's lines, trailing blanks trimmed; none after "Clear" (or
    // loading an empty file) until something is typed.
    QStringList Lines() const;
    // Each line followed by "\n"; empty when the editor holds no lines.
    std::wstring ScriptText() const;

    static const QString PanelText;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetLines(const QStringList& lines);
    // Close (or Escape, or the close box) pressed while a file was read: the
    // console closes once the step that read has unwound.
    void CloseAfterRead();
    void ShowRefusals();
    void PlaceControls();

    bool no_lines = false;
    // The width of the buttons on the right.
    int button_width = 80;
};

// Shows the console modally with `owner`; what escapes is shown in the
// application error box.
void ShowScriptConsole(QWidget* owner);
