/*
 * A file-name field with a label above it and a browse button beside it. Browse reads the dialog
 * settings kept in plain fields, gathers them into a TFileDialogRequest and hands that to
 * DialogHook().FileDialog. It then writes the chosen path into the line edit, and the edit's
 * textChanged signal re-emits as changed(). Because the settings are read only when Browse runs,
 * they may be set in any order. ConvertDialogFilter turns the "|"-separated description and
 * pattern pairs into Qt's ";;"-joined "Description (patterns)" form.
 */
#include "ui/widgets/file_name_edit.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/last_folder.h"
#include "ui/widgets/slot_guard.h"

namespace {

// True for trimmed, non-empty text with no blank that holds "*", "?" or ".". For example, "*.txt"
// and "foo.txt" pass, but "Any file" fails because of its blank, and "readme" fails because it has
// none of the three.
bool LooksLikePattern(const QString& text)
{
    const QString t = text.trimmed();
    return !t.isEmpty() && !t.contains(QLatin1Char(' ')) &&
           (t.contains(QLatin1Char('*')) || t.contains(QLatin1Char('?')) || t.contains(QLatin1Char('.')));
}

}  // namespace

// Alternates between description and pattern parts. For example, "Text file|*.txt; Any file|*.*"
// splits into "Text file", "*.txt; Any file" and "*.*". The middle part gives "*.txt" to the first
// entry, and its non-pattern piece opens "Any file", which then takes "*.*". The result is "Text
// file (*.txt);;Any file (*.*)". An empty filter yields one entry with no description or patterns,
// which is dropped, so the result is empty.
QString ConvertDialogFilter(const QString& filter)
{
    struct TEntry {
        QString description;
        QStringList patterns;
    };
    QList<TEntry> entries;
    const QStringList parts = filter.split(QLatin1Char('|'));
    bool expect_pattern = false;
    for (const QString& part : parts) {
        if (!expect_pattern) {
            entries.append({part.trimmed(), {}});
            expect_pattern = true;
            continue;
        }
        // Patterns; a piece that is no pattern starts the next description,
        // whose pattern follows after the next "|".
        expect_pattern = false;
        const QStringList pieces = part.split(QLatin1Char(';'));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (LooksLikePattern(pieces[i])) {
                entries.last().patterns << pieces[i].trimmed();
            } else if (!pieces[i].trimmed().isEmpty()) {
                // The rest of the part, with its semicolons kept, becomes the new description.
                entries.append({pieces.mid(i).join(QLatin1Char(';')).trimmed(), {}});
                expect_pattern = true;
                break;
            }
        }
    }
    QStringList filters;
    for (TEntry& entry : entries) {
        // An entry without patterns is kept only when its description is itself a pattern: a
        // trailing "*.log" gives "*.log (*.log)".
        if (entry.patterns.isEmpty()) {
            if (!LooksLikePattern(entry.description)) continue;
            entry.patterns << entry.description;
        }
        // With an empty description the patterns stand in: "|*.txt" gives "*.txt (*.txt)".
        const QString description = entry.description.isEmpty() ? entry.patterns.join(QLatin1Char(' ')) : entry.description;
        filters << description + QStringLiteral(" (") + entry.patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

TFileNameEdit::TFileNameEdit(QWidget* parent)
    : QWidget(parent), label(new QLabel(this)), editor(new QLineEdit(this)), button(new QToolButton(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(label);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(editor, 1);
    row->addWidget(button);
    column->addLayout(row);
    // The label stays hidden until SetLabelText gives it text; as the editor's buddy, its mnemonic
    // moves focus to the field.
    label->hide();
    label->setBuddy(editor);
    button->setText(QStringLiteral("..."));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Expanding vertically keeps the button as tall as the line edit in the row.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    editor->setObjectName(QStringLiteral("editor"));
    button->setObjectName(QStringLiteral("browseButton"));
    connect(editor, &QLineEdit::textChanged, this, [this] { emit changed(); });
    connect(button, &QToolButton::clicked, this, Guarded(this, [this] { Browse(); }));
}

QString TFileNameEdit::FileName() const
{
    return editor->text();
}

void TFileNameEdit::SetFileName(const QString& file_name)
{
    editor->setText(file_name);
}

void TFileNameEdit::SetEditorEnabled(bool on)
{
    // Read-only rather than disabled, so the text can still be selected and copied, and the browse
    // button is untouched.
    editor->setReadOnly(!on);
}

void TFileNameEdit::SetEmptyText(const QString& text)
{
    editor->setPlaceholderText(text);
}

void TFileNameEdit::SetLabelText(const QString& text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

QString TFileNameEdit::LabelText() const
{
    return label->text();
}

void TFileNameEdit::SetBrowseHint(const QString& hint)
{
    button->setToolTip(hint);
}

void TFileNameEdit::SetButtonWidth(int width)
{
    button->setFixedWidth(width);
}

bool TFileNameEdit::Browse()
{
    TFileDialogRequest request;
    // The top-level window owns the dialog, not this small widget.
    request.parent = window();
    request.save = dialog_kind == TDialogKind::Save;
    request.title = dialog_title;
    request.fileName = FileName();
    // The given folder, else the folder of the file named with its path,
    // else the documents folder: never the process's working folder.
    request.folder = UsableFolder(initial_dir, QString());
    // Only an absolute file name lends its folder; a relative "notes.txt" is skipped, so the
    // working folder never leaks in.
    if (request.folder.isEmpty() && QFileInfo(request.fileName).isAbsolute())
        request.folder = UsableFolder(QFileInfo(request.fileName).absolutePath(), QString());
    if (request.folder.isEmpty()) request.folder = DocumentsFolder();
    request.filter = ConvertDialogFilter(filter_text);
    request.fileMustExist = file_must_exist;
    request.pathMustExist = path_must_exist;
    request.overwritePrompt = overwrite_prompt;
    const QString chosen = DialogHook().FileDialog(request);
    // An empty answer means the dialog was cancelled; the field keeps its text and false is
    // returned.
    if (chosen.isEmpty()) return false;
    SetFileName(chosen);
    return true;
}
