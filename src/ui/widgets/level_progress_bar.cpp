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
    // QProgressBar repaints only once the value has moved by a chunk of the
    // style; this bar draws every position, to a 256th of a pixel.
    connect(this, &QProgressBar::valueChanged, this, [this] { update(); });
}

void TLevelProgressBar::MoveMarker()
{
    marker = (marker + 1) % MarkerSteps;
    update();
}

void TLevelProgressBar::HideMarker()
{
    if (marker < 0)
        return;
    marker = -1;
    update();
}

void TLevelProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QColor(128, 128, 128));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));

    const QRect inner = rect().adjusted(1, 1, -1, -1);
    const int span = maximum() - minimum();
    const int filled_right = span > 0 && value() > minimum() ? PaintFill(painter, inner, span) : inner.left();
    if (marker < 0)
        return;
    // A band, fading at its edges: a glint of white over the fill, of the
    // highlight over the empty groove.
    const int band = std::max(inner.width() / 6, 8);
    const int left = inner.left() + (inner.width() - band) * marker / (MarkerSteps - 1);
    const QRect where(left, inner.top(), band, inner.height());
    const auto glint = [&](QColor colour, int alpha, const QRect& part) {
        if (part.isEmpty())
            return;
        QLinearGradient light(left, 0, left + band, 0);
        colour.setAlpha(0);
        light.setColorAt(0.0, colour);
        light.setColorAt(1.0, colour);
        colour.setAlpha(alpha);
        light.setColorAt(0.5, colour);
        painter.fillRect(part, light);
    };
    glint(Qt::white, 220, where.intersected(QRect(inner.left(), inner.top(), filled_right - inner.left(), inner.height())));
    glint(palette().color(QPalette::Highlight), 160,
          where.intersected(QRect(filled_right, inner.top(), inner.right() + 1 - filled_right, inner.height())));
}

int TLevelProgressBar::PaintFill(QPainter& painter, const QRect& inner, int span)
{
    const auto x_at = [&](int percent) { return inner.left() + inner.width() * percent / 100; };
    // The fill's width in 256ths of a pixel: the column at its edge takes the
    // colour in proportion, so that a bar of a few hundred pixels shows a
    // range finer than that.
    const long long filled = static_cast<long long>(inner.width()) * (value() - minimum()) * 256 / span;
    const int filled_right = inner.left() + static_cast<int>(filled / 256);
    int left = inner.left();
    for (int level = 0; level < 3 && left < filled_right; ++level) {
        const int right = level < 2 ? std::min(x_at(BarLevelPercents[level]), filled_right) : filled_right;
        painter.fillRect(QRect(left, inner.top(), right - left, inner.height()), BarLevelColours[level]);
        left = right;
    }
    if (filled % 256 != 0 && filled_right <= inner.right()) {
        const int level = filled_right < x_at(BarLevelPercents[0])   ? 0
                          : filled_right < x_at(BarLevelPercents[1]) ? 1
                                                                     : 2;
        QColor edge = BarLevelColours[level];
        edge.setAlpha(static_cast<int>(filled % 256));
        painter.fillRect(QRect(filled_right, inner.top(), 1, inner.height()), edge);
    }
    return filled_right;
}
