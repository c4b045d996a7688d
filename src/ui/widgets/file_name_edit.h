#pragma once
// A file-name field with a browse button that opens the open or save dialog
// (through the dialog hook) with the edit's filter, title, folder and
// options, and an optional label above the field. The filter is written in
// the windows' form, pairs of description and pattern separated by "|"
// ("Text file|*.txt|Any file|*.*"), and converted for Qt.
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

// "D1|*.a;*.b|D2|*.c" -> "D1 (*.a *.b);;D2 (*.c)". Tolerates what the
// windows write: blanks around patterns, a description after a ";" instead
// of a "|" ("Text file|*.txt; Any file|*.*" gives two filters), a last
// description without pattern (dropped, or taken as its own pattern when it
// looks like one), and an empty text (no filter).
QString ConvertDialogFilter(const QString& filter);

class TFileNameEdit : public QWidget {
    Q_OBJECT
public:
    enum class TDialogKind { Open, Save };

    explicit TFileNameEdit(QWidget* parent = nullptr);

    QString FileName() const;
    // Sets the text; emits changed() when it differs.
    void SetFileName(const QString& file_name);

    // The filter in the windows' form (see ConvertDialogFilter).
    void SetFilter(const QString& filter) { filter_text = filter; }
    const QString& Filter() const { return filter_text; }
    void SetDialogKind(TDialogKind kind) { dialog_kind = kind; }
    TDialogKind DialogKind() const { return dialog_kind; }
    void SetDialogTitle(const QString& title) { dialog_title = title; }
    const QString& DialogTitle() const { return dialog_title; }
    void SetInitialDir(const QString& folder) { initial_dir = folder; }
    const QString& InitialDir() const { return initial_dir; }
    void SetFileMustExist(bool on) { file_must_exist = on; }
    bool FileMustExist() const { return file_must_exist; }
    void SetPathMustExist(bool on) { path_must_exist = on; }
    bool PathMustExist() const { return path_must_exist; }
    void SetOverwritePrompt(bool on) { overwrite_prompt = on; }
    bool OverwritePrompt() const { return overwrite_prompt; }

    // Whether the field can be typed into (the browse button always works).
    void SetEditorEnabled(bool on);
    // The grey text shown while the field is empty.
    void SetEmptyText(const QString& text);
    // The label above the field; hidden while empty.
    void SetLabelText(const QString& text);
    QString LabelText() const;
    void SetBrowseHint(const QString& hint);
    void SetButtonWidth(int width);

    QLabel* Label() const { return label; }
    QLineEdit* Editor() const { return editor; }
    QToolButton* BrowseButton() const { return button; }

    // What the browse button does: asks for a file; true when one was chosen
    // (it becomes the field's text).
    bool Browse();

signals:
    // The text changed: typed, chosen or set.
    void changed();

private:
    QLabel* label;
    QLineEdit* editor;
    QToolButton* button;
    QString filter_text;
    QString dialog_title;
    QString initial_dir;
    TDialogKind dialog_kind = TDialogKind::Open;
    bool file_must_exist = false;
    bool path_must_exist = false;
    bool overwrite_prompt = false;
};
