#pragma once
// Counts the paints of a window and its widgets (a widget that its children
// cover whole gets none of its own), for tests that show a window painting
// while it waits.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

class TPaintCounter : public QObject {
public:
    explicit TPaintCounter(QWidget* window) : window(window) { QCoreApplication::instance()->installEventFilter(this); }
    ~TPaintCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == window)
            ++count;
        return false;
    }

private:
    QWidget* window;
};
