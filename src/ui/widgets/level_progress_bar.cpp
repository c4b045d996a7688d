// A progress bar coloured by level.
#include "ui/widgets/level_progress_bar.h"

#include <QPainter>

#include <algorithm>

namespace {

const QColor BarLevelColours[] = {QColor(0, 200, 0), QColor(255, 210, 0), QColor(230, 40, 20)};
constexpr int BarLevelPercents[] = {70, 90};

}  // namespace

TLevelProgressBar::TLevelProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
}

void TLevelProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QColor(128, 128, 128));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));

    const QRect inner = rect().adjusted(1, 1, -1, -1);
    const int span = maximum() - minimum();
    if (span <= 0 || value() <= minimum())
        return;
    const auto x_at = [&](int percent) { return inner.left() + inner.width() * percent / 100; };
    const int filled_right = inner.left() + inner.width() * (value() - minimum()) / span;
    int left = inner.left();
    for (int level = 0; level < 3 && left < filled_right; ++level) {
        const int right = level < 2 ? std::min(x_at(BarLevelPercents[level]), filled_right) : filled_right;
        painter.fillRect(QRect(left, inner.top(), right - left, inner.height()), BarLevelColours[level]);
        left = right;
    }
}
