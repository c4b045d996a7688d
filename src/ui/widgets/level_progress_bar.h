#pragma once
// A progress bar coloured by level.
#include <QProgressBar>

class QPainter;

// A flat progress bar without text whose filled part changes colour at 70 and
// at 90 percent; every change of its value is drawn.
//
// A marker, a light band, may run along it: it shows that work goes on while
// the value stands still (a wait on the disk).
class TLevelProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TLevelProgressBar(QWidget* parent = nullptr);

    // The positions of the marker along the bar, from its left end to its
    // right end.
    static constexpr int MarkerSteps = 12;
    // Shows the marker one position further on (at the left end again after
    // the right end, and at first).
    void MoveMarker();
    // Takes the marker off the bar.
    void HideMarker();
    // The marker's position (from 0); -1 while it is off the bar.
    int MarkerStep() const { return marker; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Paints the fill; the right end of its whole pixels.
    int PaintFill(QPainter& painter, const QRect& inner, int span);

    int marker = -1;
};
