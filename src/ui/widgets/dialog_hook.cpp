#include "ui/widgets/dialog_hook.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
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

int RunBox(QMessageBox& box, TDialogButtons buttons)
{
    if (buttons == 0) buttons = dbOk;
    std::vector<std::pair<QAbstractButton*, int>> results;
    for (const auto& entry : ButtonTable()) {
        if (buttons & entry.first) results.emplace_back(box.addButton(entry.second.first), entry.second.second);
    }
    box.exec();
    for (const auto& [button, result] : results) {
        if (box.clickedButton() == button) return result;
    }
    return EscapeResult(buttons);
}

// A zero-width space: a place where a line may break, drawn as nothing.
constexpr QChar BreakChance(0x200B);

// A box whose texts, selected and copied, reach the clipboard without the
// break chances it shows them with.
class TMessageBox : public QMessageBox {
public:
    TMessageBox(Icon icon, const QString& title, const QString& text, QWidget* parent)
        : QMessageBox(icon, title, LineBreakable(text), NoButton, parent)
    {
        originals << text;
        // Copied with Ctrl+C or the label's menu, or selected (the X11
        // selection).
        QClipboard* clipboard = QGuiApplication::clipboard();
        connect(clipboard, &QClipboard::dataChanged, this, [this] { CleanClipboard(QClipboard::Clipboard); });
        connect(clipboard, &QClipboard::selectionChanged, this, [this] { CleanClipboard(QClipboard::Selection); });
    }
    void SetInformativeText(const QString& text)
    {
        originals << text;
        setInformativeText(LineBreakable(text));
    }

private:
    // Text of this box loses its break chances (setting it again calls this
    // once more, then without any).
    void CleanClipboard(QClipboard::Mode mode)
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        QString copied = clipboard->text(mode);
        if (!copied.contains(BreakChance)) return;
        copied.remove(BreakChance);
        for (const QString& original : originals)
            if (original.contains(copied)) {
                clipboard->setText(copied, mode);
                return;
            }
    }

    QStringList originals;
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
class TDialogFront final : public TDialogHook {
public:
    int MessageBox(const TMessageBoxRequest& request) override
    {
        TDialogPause pause(true);
        return Installed().MessageBox(request);
    }
    int TaskDialog(const TTaskDialogRequest& request) override
    {
        TDialogPause pause(true);
        return Installed().TaskDialog(request);
    }
    QString FileDialog(const TFileDialogRequest& request) override
    {
        TDialogPause pause(true);
        return Installed().FileDialog(request);
    }
    bool PrintDialog(QWidget* parent) override
    {
        TDialogPause pause(true);
        return Installed().PrintDialog(parent);
    }
    bool OpenDocument(const QUrl& url) override { return Installed().OpenDocument(url); }
    int ExecModal(QDialog* dialog) override
    {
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
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}


TDialogHook::~TDialogHook() = default;

QString LineBreakable(const QString& text)
{
    QString shown;
    shown.reserve(text.size() + text.size() / 8);
    int run_start = 0;  // where the current run of non-blank characters began
    for (int i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text.at(i).isSpace()) continue;
        const QStringView run = QStringView(text).mid(run_start, i - run_start);
        if (run.size() <= BreakableRunLength) {
            shown += run;
        } else {
            // After each separator, and after every BreakableRunLength
            // characters without one.
            int since_chance = 0;
            for (int k = 0; k < run.size(); ++k) {
                const QChar c = run.at(k);
                shown += c;
                ++since_chance;
                const bool last = k + 1 == run.size();
                const bool separator = QStringView(u"/\\_-.,;:+=&?").contains(c);
                if (!last && (separator || since_chance >= BreakableRunLength)) {
                    shown += BreakChance;
                    since_chance = 0;
                }
            }
        }
        if (i < text.size()) shown += text.at(i);
        run_start = i + 1;
    }
    return shown;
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
    return RunBox(box, request.buttons);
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

TDialogPause::TDialogPause(bool counts_as_dialog, const QWidget* opening) : counts(counts_as_dialog)
{
    if (counts) ++open_dialogs;
    if (QCoreApplication::instance() == nullptr) return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || !MakesWayForDialogs(window) || HoldsDialog(window, opening)) continue;
        window->setProperty(ReturnsProperty, true);
        window->hide();
    }
}

TDialogPause::~TDialogPause()
{
    if (counts) --open_dialogs;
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
