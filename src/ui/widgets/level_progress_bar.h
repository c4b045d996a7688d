#pragma once
// A progress bar coloured by level.
#include <QProgressBar>

// A flat progress bar without text whose filled part changes colour at 70 and
// at 90 percent; every change of its value is drawn.
class TLevelProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TLevelProgressBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
