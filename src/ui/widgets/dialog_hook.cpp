#include "ui/widgets/dialog_hook.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStandardPaths>

#include "ui/widgets/window_room.h"
#include "core/platform/message_pump.h"
#include "core/platform/termination.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

namespace {

TDialogHook interactive_hook;

// How long the desktop's opener may take to say whether it started a viewer.
// Some openers run the viewer in the foreground and end only with it; one
// that is still running after this time has started its viewer.
constexpr int OpenerWaitMs = 3000;

void SleepMs(long ms)
{
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}
TDialogHook* current_hook = nullptr;

QMessageBox::Icon ToMessageBoxIcon(TDialogIcon icon)
{
    switch (icon) {
    case TDialogIcon::Warning: return QMessageBox::Warning;
    case TDialogIcon::Question: return QMessageBox::Question;
    case TDialogIcon::Error: return QMessageBox::Critical;
    case TDialogIcon::Information: return QMessageBox::Information;
    case TDialogIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// The buttons in the order the desktop shows them, with their results.
const std::vector<std::pair<TDialogButton, std::pair<QMessageBox::StandardButton, int>>>& ButtonTable()
{
    static const std::vector<std::pair<TDialogButton, std::pair<QMessageBox::StandardButton, int>>> table = {
        {dbOk, {QMessageBox::Ok, mrOk}},         {dbYes, {QMessageBox::Yes, mrYes}},
        {dbNo, {QMessageBox::No, mrNo}},         {dbRetry, {QMessageBox::Retry, mrRetry}},
        {dbCancel, {QMessageBox::Cancel, mrCancel}}, {dbClose, {QMessageBox::Close, mrClose}},
    };
    return table;
}

// The result when the box is closed without a button.
int EscapeResult(TDialogButtons buttons)
{
    if (buttons & dbCancel) return mrCancel;
    if (buttons == (dbYes | dbNo)) return mrNo;
    if (buttons == dbOk) return mrOk;
    return mrCancel;
}

// Runs `box` with `buttons`; `default_button`, when one of them, has the
// focus and answers Return, Enter and a space.
int RunBox(QMessageBox& box, TDialogButtons buttons, TDialogButtons default_button = 0)
{
    if (buttons == 0) buttons = dbOk;
    std::vector<std::pair<QAbstractButton*, int>> results;
    for (const auto& entry : ButtonTable()) {
        if (!(buttons & entry.first)) continue;
        QPushButton* button = box.addButton(entry.second.first);
        results.emplace_back(button, entry.second.second);
        if (default_button == entry.first) box.setDefaultButton(button);
    }
    box.exec();
    for (const auto& [button, result] : results) {
        if (box.clickedButton() == button) return result;
    }
    return EscapeResult(buttons);
}

// A zero-width space: a place where a line may break, drawn as nothing.
constexpr QChar BreakChance(0x200B);

// `text` as a box shows it, and which of its UTF-16 units are break chances
// put in (the text's own zero-width spaces are not).
struct TBreakableText {
    QString shown;
    std::vector<bool> inserted;

    void Append(QStringView part)
    {
        shown += part;
        inserted.insert(inserted.end(), size_t(part.size()), false);
    }
    void AppendBreakChance()
    {
        shown += BreakChance;
        inserted.push_back(true);
    }
    // What a label showing `shown` copies of its selection that begins at
    // `start` (a position in its document), given that the copy is
    // `copied`: the text itself there, its own line ends and separators as
    // they are and without the break chances put in; nothing when `copied`
    // is not such a selection. The label's document holds a line end
    // ("\r\n", "\r", "\n", U+2029) as one position; its copy gives that
    // and a line separator (U+2028) as "\n", a non-breaking space as a blank.
    std::optional<QString> Original(qsizetype start, const QString& copied) const
    {
        QString original;
        qsizetype position = 0;
        qsizetype matched = 0;
        for (qsizetype i = 0; i < shown.size() && matched < copied.size(); ++position) {
            const QChar unit = shown.at(i);
            const qsizetype units = unit == u'\r' && i + 1 < shown.size() && shown.at(i + 1) == u'\n' ? 2 : 1;
            if (position >= start) {
                QChar as_copied = unit;
                if (unit == u'\r' || unit == u'\n' || unit == QChar::ParagraphSeparator || unit == QChar::LineSeparator)
                    as_copied = u'\n';
                else if (unit == QChar::Nbsp)
                    as_copied = u' ';
                if (copied.at(matched) != as_copied) return std::nullopt;
                if (!inserted[size_t(i)]) original += QStringView(shown).mid(i, units);
                ++matched;
            }
            i += units;
        }
        if (matched != copied.size()) return std::nullopt;
        return original;
    }
};

TBreakableText MakeBreakable(const QString& text)
{
    TBreakableText result;
    result.shown.reserve(text.size() + text.size() / 8);
    result.inserted.reserve(size_t(text.size() + text.size() / 8));
    int run_start = 0;  // where the current run of non-blank characters began
    for (int i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text.at(i).isSpace()) continue;
        const QString run = text.mid(run_start, i - run_start);
        if (run.size() <= BreakableRunLength) {
            result.Append(run);
        } else {
            // Between whole characters only (a letter with its accents, the
            // two halves of a surrogate pair, an emoji sequence): after each
            // one that is a separator, and once BreakableRunLength units
            // have passed without a chance.
            QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, run);
            qsizetype since_chance = 0;
            qsizetype from = 0;
            for (qsizetype to = characters.toNextBoundary(); to > 0; to = characters.toNextBoundary()) {
                const QStringView character = QStringView(run).mid(from, to - from);
                result.Append(character);
                since_chance += character.size();
                const bool last = to >= run.size();
                const bool separator = QStringView(u"/\\_-.,;:+=&?").contains(character.front());
                if (!last && (separator || since_chance >= BreakableRunLength)) {
                    result.AppendBreakChance();
                    since_chance = 0;
                }
                from = to;
            }
        }
        if (i < text.size()) result.Append(QStringView(text).mid(i, 1));
        run_start = i + 1;
    }
    return result;
}

// A text split so that a box taller than the screen scrolls its long part:
// the first line stays above the scrolled lines, the last line (with the
// blank lines before it) below them. Of two lines the first scrolls; a text
// of one line scrolls whole.
struct TTextParts {
    QString lead, body, tail;
};

TTextParts SplitForScrolling(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    TTextParts parts;
    if (lines.size() < 2) {
        parts.body = text;
        return parts;
    }
    qsizetype tail_start = lines.size() - 1;
    while (tail_start > 1 && lines.at(tail_start - 1).trimmed().isEmpty()) --tail_start;
    const qsizetype body_start = lines.size() >= 3 && tail_start > 1 ? 1 : 0;
    if (body_start == 1) parts.lead = lines.front();
    parts.body = lines.mid(body_start, tail_start - body_start).join(QLatin1Char('\n'));
    parts.tail = lines.mid(tail_start).join(QLatin1Char('\n'));
    return parts;
}

// A message box or task dialog that breaks long runs without blanks (its
// texts, selected and copied, reach the clipboard without the break chances
// put in) and that stays on its screen: when its text would make it taller
// than the screen's free area, the long part of that text scrolls, between
// its first and its last line, above the buttons.
class TMessageBox : public QMessageBox {
public:
    TMessageBox(Icon icon, const QString& title, const QString& text, QWidget* parent)
        : QMessageBox(icon, title, QString(), NoButton, parent), text(text)
    {
        setText(text);
        SetShown(findChild<QLabel*>(QStringLiteral("qt_msgbox_label")), text);
        // Copied with Ctrl+C or the label's menu, or selected (the X11
        // selection).
        QClipboard* clipboard = QGuiApplication::clipboard();
        connect(clipboard, &QClipboard::dataChanged, this, [this] { CleanClipboard(QClipboard::Clipboard); });
        connect(clipboard, &QClipboard::selectionChanged, this, [this] { CleanClipboard(QClipboard::Selection); });
    }
    // Off: a letter typed without Alt, Ctrl or Meta presses no button.
    void SetPlainLettersAnswer(bool on) { plain_letters_answer = on; }
    void SetInformativeText(const QString& content)
    {
        informative = content;
        setInformativeText(content);
        // Contents carry names and paths of the user's: never markup.
        QLabel* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        if (label != nullptr) label->setTextFormat(Qt::PlainText);
        SetShown(label, content);
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);  // sizes the box to its texts
        FitScreen();
    }

    // Ctrl+C where no selected text takes it copies the box's whole text.
    // A plain letter that is a button's access key presses that button,
    // unless plain letters do not answer this box.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event == QKeySequence::Copy) {
            QGuiApplication::clipboard()->setText(informative.isEmpty() ? text : text + QLatin1Char('\n') + informative);
            event->accept();
            return;
        }
        if (!plain_letters_answer && IsPlainAccessKey(event)) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

private:
    // A key that QMessageBox takes for a button's access key: typed without
    // Alt, Ctrl and Meta (Shift counts as none), the key of a button's
    // mnemonic.
    bool IsPlainAccessKey(const QKeyEvent* event) const
    {
        if (event->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)) return false;
        const int key = event->key();
        if (key == 0) return false;
        for (const QAbstractButton* button : buttons()) {
            const QKeySequence shortcut = button->shortcut();
            if (!shortcut.isEmpty() && shortcut[0].key() == key) return true;
        }
        return false;
    }

    struct TShownLabel {
        QPointer<QLabel> label;
        TBreakableText text;
    };

    // Shows `part` in `label` with its break chances.
    void SetShown(QLabel* label, const QString& part)
    {
        if (label == nullptr) return;
        TBreakableText breakable = MakeBreakable(part);
        label->setText(breakable.shown);
        for (TShownLabel& shown : labels)
            if (shown.label == label) {
                shown.text = std::move(breakable);
                return;
            }
        labels.push_back({label, std::move(breakable)});
    }

    // What a copy from one of the box's labels holds loses the break
    // chances put in, and keeps the text's own zero-width spaces and line
    // ends.
    void CleanClipboard(QClipboard::Mode mode)
    {
        if (cleaning) return;
        QClipboard* clipboard = QGuiApplication::clipboard();
        const QString copied = clipboard->text(mode);
        if (copied.isEmpty()) return;
        for (const TShownLabel& shown : labels) {
            if (!shown.label || !shown.label->hasSelectedText()) continue;
            const std::optional<QString> original = shown.text.Original(shown.label->selectionStart(), copied);
            if (!original) continue;
            if (*original == copied) return;
            cleaning = true;
            clipboard->setText(*original, mode);
            cleaning = false;
            return;
        }
    }

    // The box's own sizing (it lays out its texts and fixes its size to
    // them), as a layout request makes it.
    void UpdateSize()
    {
        QEvent request(QEvent::LayoutRequest);
        QMessageBox::event(&request);
    }

    // Within the room its screen leaves a window (a box made shorter is
    // centred in it).
    void FitScreen()
    {
        if (fitting) return;
        fitting = true;
        layout()->activate();
        const int room_height = WindowRoom(this).height();
        const bool made_shorter = !scrolled && minimumHeight() > room_height;
        if (made_shorter) ScrollLongPart(room_height);
        PlaceWithinScreen(this, made_shorter);
        fitting = false;
    }

    // Puts the long part of the tallest text into a scrolling area, so that
    // the box is at most `room_height` high.
    void ScrollLongPart(int room_height)
    {
        auto* grid = qobject_cast<QGridLayout*>(layout());
        QLabel* tallest = nullptr;
        int tallest_height = 0;
        for (const TShownLabel& shown : labels) {
            if (!shown.label || !shown.label->isVisibleTo(this)) continue;
            const int height = shown.label->heightForWidth(shown.label->width());
            if (tallest == nullptr || height > tallest_height) {
                tallest = shown.label;
                tallest_height = height;
            }
        }
        if (grid == nullptr || tallest == nullptr) return;
        scrolled = true;
        const QString whole = tallest == labels.front().label ? text : informative;
        // The scrolled text keeps the width the box gave the whole text.
        const int text_width = tallest->contentsRect().width();

        auto* holder = new QWidget(this);
        holder->setObjectName(QStringLiteral("boxScrolledPart"));
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        delete grid->replaceWidget(tallest, holder);
        auto* area = new QScrollArea(holder);
        area->setObjectName(QStringLiteral("boxScrollArea"));
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setFrameShape(QFrame::NoFrame);
        area->setBackgroundRole(QPalette::Window);
        area->setMinimumWidth(text_width + area->verticalScrollBar()->sizeHint().width() + 2 * area->frameWidth());
        auto make_label = [&](const QString& name, QWidget* parent) {
            auto* label = new QLabel(parent);
            label->setObjectName(name);
            label->setTextFormat(tallest->textFormat());
            label->setTextInteractionFlags(tallest->textInteractionFlags());
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            label->setFont(tallest->font());
            return label;
        };
        QLabel* body = make_label(QStringLiteral("boxScrolledText"), area);
        area->setWidget(body);
        QLabel* tail = make_label(QStringLiteral("boxLastLine"), holder);
        tallest->setWordWrap(true);
        column->addWidget(tallest);
        column->addWidget(area, 1);
        column->addWidget(tail);
        holder->show();

        // The first and last lines stay outside while they leave the
        // scrolled part a few lines; else everything scrolls.
        const int line = body->fontMetrics().lineSpacing();
        for (bool keep_ends : {true, false}) {
            TTextParts parts = SplitForScrolling(whole);
            if (!keep_ends) parts = {QString(), whole, QString()};
            SetShown(tallest, parts.lead);
            SetShown(body, parts.body);
            SetShown(tail, parts.tail);
            tallest->setVisible(!parts.lead.isEmpty());
            tail->setVisible(!parts.tail.isEmpty());
            area->setFixedHeight(0);
            UpdateSize();
            const int free = room_height - minimumHeight();
            if (keep_ends && free < 4 * line) continue;
            area->setFixedHeight(std::max(std::min(body->heightForWidth(text_width), free), 3 * line));
            UpdateSize();
            break;
        }
    }

    bool event(QEvent* event) override
    {
        const bool result = QMessageBox::event(event);
        // The box sizes itself again on a layout request.
        if (event->type() == QEvent::LayoutRequest && isVisible()) FitScreen();
        return result;
    }

    QString text, informative;
    bool plain_letters_answer = true;
    std::vector<TShownLabel> labels;  // the main label first
    bool cleaning = false;
    bool scrolled = false;  // the long part of a text scrolls
    bool fitting = false;
};

QWidget* ParentOrActive(QWidget* parent)
{
    QWidget* owner = parent ? parent : QApplication::activeWindow();
    // A window that makes way is hidden while the dialog shows, and the
    // splash may close and delete itself meanwhile, with its children.
    if (owner != nullptr && MakesWayForDialogs(owner->window())) owner = nullptr;
    return owner;
}

const char* const MakesWayProperty = "makesWayForDialogs";
const char* const ReturnsProperty = "returnsAfterDialogs";
const char* const StepsAsideProperty = "stepsAsideForLaterModals";
// The mark of the pause that put the window aside.
const char* const PutAsideProperty = "putAsideBy";
int last_pause_mark = 0;

// Message boxes, task, file and print dialogs open now.
int open_dialogs = 0;

// True when `window` is `opening` or one of the windows it belongs to.
bool HoldsDialog(const QWidget* window, const QWidget* opening)
{
    for (const QWidget* widget = opening; widget != nullptr; widget = widget->parentWidget()) {
        if (widget == window) return true;
    }
    return false;
}

// What every caller reaches: makes the windows kept on top give way, then
// asks the hook in force. A box makes way even its own parent (the box does
// not hang on it, see ParentOrActive); a modal form keeps the windows it
// belongs to.
// The answer of a box that the program, asked to end, shows no more: its
// Cancel, else its No, else its OK, as if the user had closed it.
int UnshownAnswer(TDialogButtons buttons)
{
    if (buttons & dbCancel) return mrCancel;
    if (buttons & dbNo) return mrNo;
    if (buttons & dbClose) return mrClose;
    return mrOk;
}

// Once a termination signal has come (TerminationRequested), no dialog or
// form opens any more: each answers at once as if closed, so that the work
// under way ends and the program with it, without waiting for a person.
class TDialogFront final : public TDialogHook {
public:
    int MessageBox(const TMessageBoxRequest& request) override
    {
        if (TerminationRequested()) return UnshownAnswer(request.buttons);
        TDialogPause pause(true);
        return Installed().MessageBox(request);
    }
    int TaskDialog(const TTaskDialogRequest& request) override
    {
        if (TerminationRequested()) return UnshownAnswer(request.buttons);
        TDialogPause pause(true);
        return Installed().TaskDialog(request);
    }
    QString FileDialog(const TFileDialogRequest& request) override
    {
        if (TerminationRequested()) return QString();
        TDialogPause pause(true);
        return Installed().FileDialog(request);
    }
    bool PrintDialog(QWidget* parent) override
    {
        if (TerminationRequested()) return false;
        TDialogPause pause(true);
        return Installed().PrintDialog(parent);
    }
    bool OpenDocument(const QUrl& url) override { return Installed().OpenDocument(url); }
    int ExecModal(QDialog* dialog) override
    {
        if (TerminationRequested()) return mrCancel;
        TDialogPause pause(false, dialog);
        return Installed().ExecModal(dialog);
    }

private:
    static TDialogHook& Installed() { return current_hook ? *current_hook : interactive_hook; }
};

TDialogFront front;

}  // namespace

bool RunDesktopOpener(const QString& opener, const QString& target, int wait_ms)
{
    // Everything the children need is made before fork: after it they call
    // only functions that are safe there.
    const QByteArray program = QFile::encodeName(opener);
    const QByteArray argument = target.toLocal8Bit();
    char* const argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(argument.constData()), nullptr};
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // The child starts the opener in a grandchild and reports its exit
        // code, or success when it still runs after the wait; the grandchild
        // (and the viewer it may run) then lives on without this program.
        const pid_t opener_pid = fork();
        if (opener_pid < 0) _exit(1);
        if (opener_pid == 0) {
            setsid();
            const int null_fd = open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                dup2(null_fd, 0);
                dup2(null_fd, 1);
                dup2(null_fd, 2);
            }
            execv(argv[0], argv);
            _exit(127);
        }
        for (long waited = 0; waited < wait_ms; waited += 20) {
            int status = 0;
            const pid_t done = waitpid(opener_pid, &status, WNOHANG);
            if (done == opener_pid) _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
            if (done < 0) _exit(1);
            SleepMs(20);
        }
        _exit(0);
    }
    // The child answers within the wait; meanwhile the windows keep
    // painting and their timers run (no user input: nothing else starts).
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return false;
        // The program that is to end does not wait for the desktop's answer
        // (the child ends by itself within the wait).
        if (TerminationRequested()) return false;
        ProcessApplicationMessages();
        SleepMs(10);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}


TDialogHook::~TDialogHook() = default;

QString LineBreakable(const QString& text)
{
    return MakeBreakable(text).shown;
}

int TDialogHook::MessageBox(const TMessageBoxRequest& request)
{
    TMessageBox box(ToMessageBoxIcon(request.icon), request.caption, request.text, ParentOrActive(request.parent));
    box.setTextFormat(Qt::PlainText);
    return RunBox(box, request.buttons);
}

int TDialogHook::TaskDialog(const TTaskDialogRequest& request)
{
    TMessageBox box(ToMessageBoxIcon(request.icon), request.title, request.instruction,
                    ParentOrActive(request.parent));
    box.setTextFormat(Qt::PlainText);
    // The instruction stands out as the large first line.
    box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { font-size: 12pt; color: #1e3c8c; }"));
    box.SetInformativeText(request.content);
    box.SetPlainLettersAnswer(request.plainLettersAnswer);
    return RunBox(box, request.buttons, request.defaultButton);
}

QString TDialogHook::FileDialog(const TFileDialogRequest& request)
{
    QFileDialog dialog(ParentOrActive(request.parent), request.title, request.folder, request.filter);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(!request.save && request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(request.save && request.overwritePrompt));
    if (!request.fileName.isEmpty()) {
        const QFileInfo info(request.fileName);
        if (request.folder.isEmpty() && info.isAbsolute()) dialog.setDirectory(info.absolutePath());
        dialog.selectFile(request.fileName);
    }
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) return QString();
        const QString chosen = dialog.selectedFiles().value(0);
        if (chosen.isEmpty()) return QString();
        const QFileInfo info(chosen);
        if (request.pathMustExist && !info.absoluteDir().exists()) {
            QMessageBox::warning(&dialog, request.title, QStringLiteral("The folder %1 does not exist.").arg(info.absolutePath()));
            continue;
        }
        return chosen;
    }
}

bool TDialogHook::PrintDialog(QWidget* parent)
{
    QPrinter printer;
    QPrintDialog dialog(&printer, ParentOrActive(parent));
    return dialog.exec() == QDialog::Accepted;
}

bool TDialogHook::OpenDocument(const QUrl& url)
{
    // xdg-open tells by its exit code whether a viewer could be started;
    // QDesktopServices tells only whether xdg-open itself started.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) return QDesktopServices::openUrl(url);
    return RunDesktopOpener(opener, url.isLocalFile() ? url.toLocalFile() : url.toString(), OpenerWaitMs);
}

int TDialogHook::ExecModal(QDialog* dialog)
{
    return dialog->exec();
}

TDialogHook& DialogHook()
{
    return front;
}

void MakeWayForDialogs(QWidget* window)
{
    window->setProperty(MakesWayProperty, true);
}

bool MakesWayForDialogs(const QWidget* window)
{
    return window != nullptr && window->property(MakesWayProperty).toBool();
}

bool DialogOpen()
{
    return open_dialogs > 0;
}

void ShowTopMost(QWidget* window)
{
    if (DialogOpen() && MakesWayForDialogs(window)) {
        window->setProperty(ReturnsProperty, true);
        return;
    }
    window->setProperty(ReturnsProperty, QVariant());
    window->show();
}

void HideTopMost(QWidget* window)
{
    window->setProperty(ReturnsProperty, QVariant());
    if (window->isVisible()) window->hide();
}

void ReturnAfterDialogs(QWidget* window)
{
    if (DialogOpen() || !window->property(ReturnsProperty).toBool()) return;
    window->setProperty(ReturnsProperty, QVariant());
    window->show();
}

void StepAsideForLaterModals(QWidget* window)
{
    window->setProperty(StepsAsideProperty, true);
}

void EndStepAside(QWidget* window)
{
    window->setProperty(PutAsideProperty, QVariant());
}

TDialogPause::TDialogPause(bool counts_as_dialog, const QWidget* opening)
    : counts(counts_as_dialog), mark(++last_pause_mark)
{
    if (counts) ++open_dialogs;
    if (QCoreApplication::instance() == nullptr) return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || HoldsDialog(window, opening)) continue;
        if (MakesWayForDialogs(window)) {
            window->setProperty(ReturnsProperty, true);
            window->hide();
        } else if (window->property(StepsAsideProperty).toBool()) {
            window->setProperty(PutAsideProperty, mark);
            put_aside.emplace_back(window);
            window->hide();
        }
    }
}

TDialogPause::~TDialogPause()
{
    if (counts) --open_dialogs;
    for (const QPointer<QWidget>& window : put_aside) {
        if (!window || window->property(PutAsideProperty).toInt() != mark) continue;
        window->setProperty(PutAsideProperty, QVariant());
        if (!window->isVisible()) window->show();
    }
}

TDialogHook* SetDialogHook(TDialogHook* hook)
{
    return std::exchange(current_hook, hook);
}

int ExecModal(QDialog* dialog)
{
    return DialogHook().ExecModal(dialog);
}

bool OpenDocument(const QString& path_or_url)
{
    const QUrl url = path_or_url.contains(QStringLiteral("://")) ? QUrl(path_or_url) : QUrl::fromLocalFile(path_or_url);
    return DialogHook().OpenDocument(url);
}
