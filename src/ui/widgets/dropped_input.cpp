#include "ui/widgets/dropped_input.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "ui/widgets/dialog_hook.h"

namespace {

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
        return true;
    default:
        return false;
    }
}

// The one filter: installed on the application at its first pump, it acts
// only while a pump runs, and only on events that this pump's own loop
// delivers (not those of a box's loop opened meanwhile).
class TInputDropFilter : public QObject {
public:
    using QObject::QObject;

    std::vector<int> pump_levels;  // the event loop level of each pump running
    std::vector<TDroppedInputWatcher*> watchers;

    // Whether the events delivered now are a pump's own: a pump runs, on
    // this thread, and the loop turning is its own, not a box's opened
    // meanwhile.
    bool Dropping() const
    {
        if (pump_levels.empty() || QThread::currentThread() != thread()) return false;
        return QThread::currentThread()->loopLevel() == pump_levels.back() && !DialogOpen();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!Dropping()) return false;
        // A shortcut reaches its action, which is no widget.
        if (event->type() == QEvent::Shortcut) return true;
        if (!watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        TDroppedInputWatcher* watcher = watchers.empty() ? nullptr : watchers.back();
        if (event->type() == QEvent::Close) {
            if (!event->spontaneous() && (watcher == nullptr || !watcher->KeepsClose(widget))) return false;
            if (watcher != nullptr) watcher->InputDropped(widget, event);
            // Ignored: the window stays open, now and after the operation.
            event->ignore();
            return true;
        }
        if (!IsUserInput(event->type())) return false;
        if (watcher != nullptr) watcher->InputDropped(widget, event);
        // Taken: no shortcut is looked for in the key that follows.
        if (event->type() == QEvent::ShortcutOverride) event->accept();
        return true;
    }
};

QPointer<TInputDropFilter> filter;
unsigned long long pumps = 0;

TInputDropFilter* Filter()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return nullptr;
    if (!filter) {
        filter = new TInputDropFilter(application);
        application->installEventFilter(filter);
    }
    return filter;
}

}  // namespace

TDroppedInputWatcher::TDroppedInputWatcher()
{
    if (TInputDropFilter* drop = Filter()) drop->watchers.push_back(this);
}

TDroppedInputWatcher::~TDroppedInputWatcher()
{
    if (!filter) return;
    auto& watchers = filter->watchers;
    watchers.erase(std::remove(watchers.begin(), watchers.end(), this), watchers.end());
}

void PumpDroppingInput()
{
    TInputDropFilter* drop = Filter();
    if (drop == nullptr) return;
    ++pumps;
    drop->pump_levels.push_back(QThread::currentThread()->loopLevel());
    struct TLevel {
        QPointer<TInputDropFilter> drop;
        ~TLevel()
        {
            if (drop) drop->pump_levels.pop_back();
        }
    } level{drop};
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

unsigned long long InputDroppingPumps() { return pumps; }

bool DroppingInputNow() { return filter && filter->Dropping(); }

TDropInputAtEnd::~TDropInputAtEnd()
{
    if (InputDroppingPumps() == pumps_before) return;
    try {
        PumpDroppingInput();
    } catch (...) {
        // A handler's failure is the handler's: the operation has ended.
    }
}
