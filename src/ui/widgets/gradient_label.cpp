// A caption label over a sky-blue gradient.
#include "ui/widgets/gradient_label.h"

#include <QLinearGradient>
#include <QPainter>

namespace {

// The same colour as the "clskyblue" name in html_text.cpp (#a6caf0).
const QColor SkyBlue(166, 202, 240);

}  // namespace

TGradientLabel::TGradientLabel(QWidget* parent) : QWidget(parent) {}

void TGradientLabel::setText(const QString& text)
{
    caption = text;
    update();
}

QSize TGradientLabel::sizeHint() const { return QSize(305, 33); }

void TGradientLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A vertical gradient: sky blue along the top edge fading to white at the bottom.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, SkyBlue);
    gradient.setColorAt(1, Qt::white);
    painter.fillRect(rect(), gradient);
    painter.setFont(font());
    // A 4-pixel inset on the left and right; the caption is elided to fit this width.
    const QRect area = rect().adjusted(4, 0, -4, 0);
    painter.drawText(area, Qt::AlignCenter,
                     fontMetrics().elidedText(caption, Qt::ElideRight, area.width()));
}
