#include "ui/widgets/hint_pause.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

namespace {

// Watches the whole application: a tooltip is shown or replaced while a
// ToolTip event is handled, and the tooltip window itself is shown; either
// (re)starts the pause, after which the tooltip is hidden.
class THintPauseFilter : public QObject {
public:
    explicit THintPauseFilter(QObject* parent) : QObject(parent)
    {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, [] {
            if (QToolTip::isVisible()) QToolTip::hideText();
        });
    }

    int pause = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (pause > 0) {
            if (event->type() == QEvent::ToolTip) {
                // The tooltip is (re)placed after this filter; count from then.
                QTimer::singleShot(0, this, [this] { Restart(); });
            } else if (event->type() == QEvent::Show && watched->isWidgetType() &&
                       watched->inherits("QTipLabel")) {
                Restart();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Restart()
    {
        if (QToolTip::isVisible()) timer.start(pause);
    }

    QTimer timer;
};

QPointer<THintPauseFilter> filter;

}  // namespace

void SetHintHidePause(int ms)
{
    if (filter == nullptr) {
        if (qApp == nullptr) return;
        filter = new THintPauseFilter(qApp);
        qApp->installEventFilter(filter);
    }
    filter->pause = ms > 0 ? ms : 0;
}

int HintHidePause() { return filter != nullptr ? filter->pause : 0; }
