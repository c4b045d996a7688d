#include "ui/shell/script_console.h"

#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "core/base/progress.h"
#include "core/platform/atomic_file.h"
#include "core/scripts/script.h"
#include "ui/shell/file_dialog.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/window_database_work.h"
#include "ui/widgets/cancellable_read.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/ui_text.h"

const QString TfrmScripter::PanelText = QStringLiteral("  <FONT SIZE=\"12\"><B>Run script</B></FONT>");

namespace {

constexpr int ButtonWidth = 80;
constexpr int ButtonHeight = 30;

QString TrimmedRight(QString line)
{
    qsizetype end = line.size();
    while (end > 0 && (line[end - 1] == QLatin1Char(' ') || line[end - 1] == QLatin1Char('\t'))) --end;
    line.truncate(end);
    return line;
}

}  // namespace

TfrmScripter::TfrmScripter(QWidget* owner) : TModalForm(owner)
{
    setObjectName(QStringLiteral("frmScripter"));
    setWindowTitle(QStringLiteral("Script console"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setMinimumSize(400, 250);
    resize(599, 250);

    pnlBackground = new QWidget(this);
    pnlBackground->setObjectName(QStringLiteral("pnlBackground"));
    pnlBackground->setAutoFillBackground(true);
    QPalette background = pnlBackground->palette();
    background.setColor(QPalette::Window, QColor(222, 234, 248));
    pnlBackground->setPalette(background);

    lblTitle = new THtmlLabel(pnlBackground);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->SetHtml(PanelText);

    Label1 = new QLabel(QStringLiteral("Enter database commands and press \"Run\""), pnlBackground);
    Label1->setObjectName(QStringLiteral("Label1"));

    cmdmemo = new QPlainTextEdit(pnlBackground);
    cmdmemo->setObjectName(QStringLiteral("cmdmemo"));
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSize(10);
    cmdmemo->setFont(font);
    cmdmemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    cmdmemo->setWordWrapMode(QTextOption::NoWrap);
    QPalette text = cmdmemo->palette();
    text.setColor(QPalette::Text, Qt::black);
    cmdmemo->setPalette(text);
    connect(cmdmemo, &QPlainTextEdit::textChanged, this, [this] {
        if (!cmdmemo->document()->isEmpty()) no_lines = false;
    });

    btClearMemo = new QPushButton(QStringLiteral("Clear"), pnlBackground);
    btClearMemo->setObjectName(QStringLiteral("btClearMemo"));
    btLoadMemo = new QPushButton(QStringLiteral("Load from file"), pnlBackground);
    btLoadMemo->setObjectName(QStringLiteral("btLoadMemo"));
    btRunScript = new QPushButton(QStringLiteral("Run"), pnlBackground);
    btRunScript->setObjectName(QStringLiteral("btRunScript"));
    lblRefused = new QLabel(pnlBackground);
    lblRefused->setObjectName(QStringLiteral("lblRefused"));
    lblRefused->setTextFormat(Qt::PlainText);
    lblRefused->setWordWrap(true);
    lblRefused->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette refused = lblRefused->palette();
    refused.setColor(QPalette::WindowText, QColor(160, 0, 0));
    lblRefused->setPalette(refused);
    lblRefused->hide();

    btCancel = new QPushButton(QStringLiteral("Close"), pnlBackground);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    QFont button_font = btLoadMemo->font();
    button_font.setPointSizeF(qMin(button_font.pointSizeF(), 8.5));
    // The design's button width, or what the widest caption needs.
    const QFontMetrics button_metrics(button_font);
    button_width = ButtonWidth;
    for (QPushButton* button : {btClearMemo, btLoadMemo, btRunScript, btCancel})
        button_width = std::max(button_width, button_metrics.horizontalAdvance(button->text()) + 16);
    for (QPushButton* button : {btClearMemo, btLoadMemo, btRunScript, btCancel}) {
        button->setFont(button_font);
        button->setFixedSize(button_width, std::max(ButtonHeight, button_metrics.height() + 10));
        button->setAutoDefault(false);
    }
    SetButtonResult(btCancel, mrCancel);

    connect(btClearMemo, &QPushButton::clicked, this, Guarded(this, [this] { btClearMemoClick(); }));
    connect(btLoadMemo, &QPushButton::clicked, this, Guarded(this, [this] { btLoadMemoClick(); }));
    connect(btRunScript, &QPushButton::clicked, this, Guarded(this, [this] { btRunScriptClick(); }));

    PlaceControls();
    if (owner != nullptr) move(owner->geometry().center() - rect().center());
}

void TfrmScripter::resizeEvent(QResizeEvent* event)
{
    TModalForm::resizeEvent(event);
    PlaceControls();
}

void TfrmScripter::PlaceControls()
{
    const int w = width();
    const int h = height();
    pnlBackground->setGeometry(0, 0, w, h);
    const int title_height = std::max(26, lblTitle->heightForWidth(w - 8));
    lblTitle->setGeometry(4, 4, w - 8, title_height);
    const int label_height = Label1->sizeHint().height();
    const int label_top = std::max(32, 4 + title_height + 2);
    Label1->setGeometry(8, label_top, w - 16, label_height);
    const int memo_top = label_top + label_height + 4;
    const int memo_width = qMax(0, w - 8 - button_width - 16);
    int memo_bottom = h - 8;
    if (!lblRefused->isHidden()) {
        // Under the editor, which gives up at most half its height for it.
        const int wanted = lblRefused->heightForWidth(memo_width);
        const int refused_height = qMax(0, qMin(wanted, (h - 8 - memo_top) / 2));
        lblRefused->setGeometry(8, h - 8 - refused_height, memo_width, refused_height);
        memo_bottom = h - 8 - refused_height - 4;
    }
    cmdmemo->setGeometry(8, memo_top, memo_width, qMax(0, memo_bottom - memo_top));
    // The buttons keep the design's places unless the texts above push
    // them down.
    const int x = w - 8 - button_width;
    const int step = std::max(38, btClearMemo->height() + 8);
    const int first = std::max(56, memo_top);
    btClearMemo->move(x, first);
    btLoadMemo->move(x, first + step);
    btRunScript->move(x, first + 2 * step + 1);
    btCancel->move(x, h - 8 - btCancel->height());
}

QStringList TfrmScripter::Lines() const
{
    QStringList lines;
    if (no_lines && cmdmemo->document()->isEmpty()) return lines;
    for (QTextBlock block = cmdmemo->document()->begin(); block.isValid(); block = block.next())
        lines << TrimmedRight(block.text());
    return lines;
}

void TfrmScripter::SetLines(const QStringList& lines)
{
    cmdmemo->setPlainText(lines.join(QLatin1Char('\n')));
    no_lines = lines.isEmpty();
}

std::wstring TfrmScripter::ScriptText() const
{
    std::wstring text;
    for (const QString& line : Lines()) {
        text += ToWString(line);
        text += L'\n';
    }
    return text;
}

void TfrmScripter::btClearMemoClick()
{
    SetLines({});
}

void TfrmScripter::btLoadMemoClick()
{
    const QString file_name = RunLoadSaveFileDialog(this, QStringLiteral("Text file|*.txt; Any file|*.*"), true,
                                                    QString(), QString(), QString());
    if (file_name.isEmpty()) return;
    SetLines({});
    std::wostringstream stream;
    bool loaded = false;
    try {
        TCancellableRead read(this, btCancel);
        loaded = LoadScriptFile(ToWString(file_name), stream);
    } catch (const TTextReadCancelled&) {
        CloseAfterRead();
        return;
    }
    if (!loaded)
        throw std::runtime_error("Cannot open file \"" + file_name.toStdString() + "\"");
    QString text = ToQString(stream.str());
    // Each line of the file ends in "\n"; the last one ends the text.
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    SetLines(text.isEmpty() && stream.str().empty() ? QStringList() : text.split(QLatin1Char('\n')));
}

namespace {

// The commits of a script run from the console on the windows' thread
// itself (no message pump set) are synced off it while the console keeps
// painting, its input kept from the widgets and its Close noted by `wait`
// as during a pipe's read. A commit under way is never dropped: the script
// ends at its next read.
class TScriptSyncWait : public TSyncWait {
public:
    explicit TScriptSyncWait(TCancellableWait& wait) : wait(wait), scope(this) {}

    bool Waiting() override
    {
        wait.Pump();
        return false;
    }

private:
    TCancellableWait& wait;
    TSyncWaitScope scope;
};

}  // namespace

void TfrmScripter::btRunScriptClick()
{
    const std::wstring text = ScriptText();
    if (text.empty()) return;
    std::shared_ptr<TXProgressIndicator> progress(CreateProgressDialogIndicator());
    try {
        // The script runs off the windows' thread, as the windows' other
        // database work does: its statements wait for another program's
        // lock as long as the session waits, shown as a step of the
        // progress dialog, while the windows paint and their input is
        // dropped. A command's read of a pipe is waited for with Close at
        // hand: noted here, it ends the script there. The commands change
        // the database's lists and nothing of the windows; the main window
        // shows them again once the console has closed.
        TCancellableWait close(this, btCancel);
        RunWindowDatabaseWork(progress.get(), [&](TXProgressIndicator* relayed) {
            TCancellableWorkRead read(close);
            std::optional<TScriptSyncWait> sync;
            if (read.OnWaitThread()) sync.emplace(close);
            std::wistringstream script(text);
            RunScript(script, relayed);
        });
    } catch (const TTextReadCancelled&) {
        ShowRefusals();
        CloseAfterRead();
        return;
    } catch (...) {
        ShowRefusals();
        throw;
    }
    ShowRefusals();
}

void TfrmScripter::CloseAfterRead()
{
    QTimer::singleShot(0, this, Guarded(this, [this] { CloseWithResult(mrCancel); }));
}

void TfrmScripter::ShowRefusals()
{
    QStringList lines;
    for (const std::wstring& refusal : ScriptRefusals()) lines << ToQString(refusal);
    lblRefused->setText(lines.join(QLatin1Char('\n')));
    lblRefused->setHidden(lines.isEmpty());
    PlaceControls();
}

void ShowScriptConsole(QWidget* owner)
{
    GuardLauncher([&] {
        std::shared_ptr<TfrmScripter> form = std::make_shared<TfrmScripter>(owner);
        ExecModal(form.get());
    });
}
