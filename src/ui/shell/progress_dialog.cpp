#include "ui/shell/progress_dialog.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/archives/archives.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/dropped_input.h"

QPointer<TfrmProgressDlg> frmProgressDlg;

namespace {

// The designed size: the least the dialog takes.
constexpr int DesignedWidth = 317;
constexpr int DesignedHeight = 88;

// Puts the states `window` is to be managed with in its _NET_WM_STATE
// before it is mapped: out of the taskbar and the pager, and above the
// other windows where its flags keep it on top. A window manager reads
// them when it maps the window and drops them when it unmaps it, so they
// are set before each mapping; nothing on another platform.
void SetStatesBeforeMapping(QWidget* window)
{
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return;
    xcb_connection_t* connection = x11->connection();
    if (xcb_connection_has_error(connection)) return;
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    const xcb_window_t client = xcb_window_t(window->winId());
    const xcb_atom_t state = atom("_NET_WM_STATE");
    if (state == XCB_ATOM_NONE) return;
    std::vector<xcb_atom_t> wanted = {atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")};
    if (window->windowFlags() & Qt::WindowStaysOnTopHint) wanted.push_back(atom("_NET_WM_STATE_ABOVE"));
    // What a window manager kept since the last mapping stays as it is.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, client, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
    std::vector<xcb_atom_t> missing;
    const xcb_atom_t* present = nullptr;
    int count = 0;
    if (reply != nullptr && reply->format == 32) {
        present = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        count = xcb_get_property_value_length(reply) / 4;
    }
    for (const xcb_atom_t one : wanted)
        if (one != XCB_ATOM_NONE && (present == nullptr || std::find(present, present + count, one) == present + count))
            missing.push_back(one);
    std::free(reply);
    if (missing.empty()) return;
    // Appended: Qt adds its own states to what it finds when it maps.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, client, state, XCB_ATOM_ATOM, 32, uint32_t(missing.size()),
                        missing.data());
    xcb_flush(connection);
}

// How wide `text` can become as its numbers count: each run of digits as
// the widest digit, as many times as it has digits and at least as many as
// the largest count of seconds a wait for another program shows.
int CountingWidth(const QFontMetrics& metrics, const QString& text)
{
    QChar widest = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest)) widest = QChar(digit);
    const int wait_digits = int(QString::number(std::max(ArchiveLockWaitMs, 0) / 1000).size());
    QString counted;
    counted.reserve(text.size() + wait_digits);
    for (qsizetype i = 0; i < text.size();) {
        if (!text.at(i).isDigit()) {
            counted += text.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && text.at(end).isDigit()) ++end;
        counted += QString(std::max<qsizetype>(end - i, wait_digits), widest);
        i = end;
    }
    return metrics.horizontalAdvance(counted);
}

}  // namespace

void ProcessPaintAndTimerEvents()
{
    // The input made meanwhile is dropped, a window system's request to
    // close a window included: it would act on what lies under the pointer
    // once the operation has ended.
    PumpDroppingInput();
}

TfrmProgressDlg::TfrmProgressDlg(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("frmProgressDlg"));
    // What a window manager's list names it by, where it lists it.
    setWindowTitle(QStringLiteral("Sorbelbench"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Kept on top, it would cover every box that follows a failed operation.
    MakeWayForDialogs(this);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    pnlBackground = new QFrame(this);
    pnlBackground->setObjectName(QStringLiteral("pnlBackground"));
    pnlBackground->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlBackground->setLineWidth(1);
    auto* form_layout = new QVBoxLayout(this);
    form_layout->setContentsMargins(0, 0, 0, 0);
    form_layout->addWidget(pnlBackground);

    lblAction = new TGradientLabel(pnlBackground);
    lblAction->setObjectName(QStringLiteral("lblAction"));
    lblAction->setFixedHeight(33);
    QFont action_font(QStringLiteral("Arial"));
    action_font.setPixelSize(16);
    action_font.setBold(true);
    lblAction->setFont(action_font);
    lblAction->setText(QStringLiteral("Step 2/2: Enter details and save run "));

    lblStep = new QLabel(QStringLiteral("lblStep"), pnlBackground);
    lblStep->setObjectName(QStringLiteral("lblStep"));
    // Step texts may name a script command or a file: shown as written.
    lblStep->setTextFormat(Qt::PlainText);

    localProgress = new TLevelProgressBar(pnlBackground);
    localProgress->setObjectName(QStringLiteral("localProgress"));
    localProgress->setFixedHeight(16);
    // Fine positions: a percent is a hundred steps of the bar.
    localProgress->setRange(0, FinePositionSteps);
    localProgress->setValue(FinePositionSteps / 2);

    auto* layout = new QVBoxLayout(pnlBackground);
    layout->setContentsMargins(5, 5, 5, 6);
    layout->setSpacing(0);
    layout->addWidget(lblAction);
    auto* step_row = new QHBoxLayout;
    step_row->setContentsMargins(3, 0, 3, 0);
    step_row->addWidget(lblStep);
    layout->addLayout(step_row);
    layout->addStretch(1);
    auto* bar_row = new QHBoxLayout;
    bar_row->setContentsMargins(3, 0, 3, 0);
    bar_row->addWidget(localProgress);
    layout->addLayout(bar_row);

    still_watch = new QTimer(this);
    still_watch->setInterval(StillWatchMs);
    connect(still_watch, &QTimer::timeout, this, [this] { WatchStill(); });

    if (owner != nullptr) owner->window()->installEventFilter(this);
    FitToContent(false);
}

void TfrmProgressDlg::WatchStill()
{
    const QString step = lblStep->text();
    const int value = localProgress->value();
    if (step != still_step || value != still_value) {
        still_step = step;
        still_value = value;
        still_since.start();
        localProgress->HideMarker();
        return;
    }
    if (still_since.elapsed() < MarkerAfterMs ||
        (localProgress->MarkerStep() >= 0 && marker_moved.elapsed() < MarkerStepMs))
        return;
    localProgress->MoveMarker();
    marker_moved.start();
}

void TfrmProgressDlg::FitToContent(bool grow_only)
{
    QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // The step's line and the action's caption whole, with the frame and
    // the margins around them; within the screen, where a longer step
    // wraps at its words. The step with room for its count to grow: a wait
    // that counts its seconds from 9 to 10 neither widens the dialog nor
    // places it again.
    const int around = 2 * pnlBackground->frameWidth() + 5 + 5 + 3 + 3;
    const int step_width = CountingWidth(lblStep->fontMetrics(), lblStep->text()) + 2;
    const int action_width = lblAction->fontMetrics().horizontalAdvance(lblAction->text()) + 8 + around;
    int wanted = std::max({DesignedWidth, step_width + around, action_width});
    if (grow_only) wanted = std::max(wanted, width());
    const int most = std::max(DesignedWidth, area.width() * 9 / 10);
    const int new_width = std::min(wanted, most);
    lblStep->setWordWrap(step_width + around > most);
    int new_height = DesignedHeight;
    if (QLayout* form_layout = layout()) {
        // Laid out again, the rows inside too: the step may wrap now.
        pnlBackground->layout()->invalidate();
        pnlBackground->layout()->activate();
        form_layout->invalidate();
        form_layout->activate();
        new_height = std::max(new_height, form_layout->hasHeightForWidth() ? form_layout->totalHeightForWidth(new_width)
                                                                           : form_layout->totalSizeHint().height());
    }
    if (grow_only) new_height = std::max(new_height, height());
    if (QSize(new_width, new_height) == size() && isVisible()) return;
    setFixedSize(new_width, new_height);
    move(area.center() - rect().center());
}

bool TfrmProgressDlg::OwnerMinimised() const
{
    return parentWidget() != nullptr && parentWidget()->window()->isMinimized();
}

void TfrmProgressDlg::setVisible(bool visible)
{
    if (visible && OwnerMinimised()) {
        // Mapped now, a window manager would show it alone over other
        // windows, or bring the owner back with it.
        if (isVisible()) QWidget::setVisible(false);
        held_back = true;
        return;
    }
    held_back = false;
    // Minimised with its owner by a window manager and hidden since, it
    // shows as a window of its own again, not minimised. Qt maps the window
    // as it takes the minimised state away, before the showing below: the
    // window's states are in place first, or the window manager would take
    // it into the taskbar and below other windows.
    if (visible && !isVisible() && (windowState() & Qt::WindowMinimized)) {
        SetStatesBeforeMapping(this);
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    QWidget::setVisible(visible);
}

bool TfrmProgressDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && parentWidget() != nullptr &&
        watched == parentWidget()->window()) {
        if (OwnerMinimised()) {
            // Off the screen until the owner comes back: resized or
            // placed anew meanwhile, a window manager would show it.
            if (isVisible()) {
                QWidget::setVisible(false);
                held_back = true;
            }
        } else if (held_back) {
            held_back = false;
            // Not over a box that is open: it comes back after it.
            ShowTopMost(this);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmProgressDlg::showEvent(QShowEvent* event)
{
    // Shown without the taskbar's button: the main window is the program's
    // one entry there. The window's handle exists by now; it maps next.
    SetStatesBeforeMapping(this);
    QWidget::showEvent(event);
    still_step = lblStep->text();
    still_value = localProgress->value();
    still_since.start();
    localProgress->HideMarker();
    still_watch->start();
}

void TfrmProgressDlg::hideEvent(QHideEvent* event)
{
    still_watch->stop();
    localProgress->HideMarker();
    QWidget::hideEvent(event);
}

TfrmProgressDlg* CreateProgressDialog(QWidget* owner)
{
    if (!frmProgressDlg)
        frmProgressDlg = new TfrmProgressDlg(owner);
    return frmProgressDlg;
}

TProgressDlgIndicator::TProgressDlgIndicator(TfrmProgressDlg* dialog) : dialog(dialog) {}

TProgressDlgIndicator::~TProgressDlgIndicator()
{
    if (dialog)
        HideDialog();
    if (OwnsDialog && dialog)
        delete dialog.data();
}

void TProgressDlgIndicator::StartTask(const std::wstring& name)
{
    if (!task_name.empty())
        return;
    step_number = 0;
    if (dialog) {
        dialog->localProgress->setValue(0);
        dialog->lblStep->clear();
        dialog->lblAction->setText(QString::fromStdWString(name));
        dialog->FitToContent(false);
        ShowTopMost(dialog);
    }
    task_name = name;
}

void TProgressDlgIndicator::EndTask(const std::wstring& name)
{
    if (name != task_name)
        return;
    if (dialog)
        HideDialog();
    task_name.clear();
}

void TProgressDlgIndicator::SetPosition(int percent)
{
    SetFinePosition(percent * (FinePositionSteps / 100));
}

void TProgressDlgIndicator::SetFinePosition(int fine)
{
    if (dialog)
        dialog->localProgress->setValue(fine);
    ReturnAfterDialogs();
    ProcessPaintAndTimerEvents();
}

void TProgressDlgIndicator::SetStep(const std::wstring& text, int step, int count)
{
    if (step != step_number) {
        step_number = step;
        if (dialog)
            dialog->localProgress->setValue(0);
    }
    if (dialog) {
        const QString shown = QString::fromStdWString(text);
        if (dialog->lblStep->text() != shown) {
            dialog->lblStep->setText(shown);
            // A longer step widens the dialog; a shorter one keeps the width
            // until the task ends, so that the dialog does not jump about
            // as steps come and go.
            dialog->FitToContent(true);
        }
    }
    ReturnAfterDialogs();
    ProcessPaintAndTimerEvents();
}

void TProgressDlgIndicator::HideDialog()
{
    HideTopMost(dialog);
    // A showing held back for a minimised owner ends with the task too.
    if (dialog->HeldBack()) dialog->hide();
}

void TProgressDlgIndicator::ReturnAfterDialogs()
{
    // The task goes on after a box that hid the dialog: it shows again.
    if (dialog && !task_name.empty())
        ::ReturnAfterDialogs(dialog);
}

TProgressDlgIndicator* CreateProgressDialogIndicator()
{
    QWidget* owner = nullptr;
    if (!frmProgressDlg) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMainWindow*>(widget) != nullptr) {
                owner = widget;
                break;
            }
        }
    }
    auto* indicator = new TProgressDlgIndicator(CreateProgressDialog(owner));
    indicator->OwnsDialog = false;
    return indicator;
}
