#include "ui/widgets/frame_style.h"

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>

namespace {

class TWholeFrameStyle : public QProxyStyle {
public:
    explicit TWholeFrameStyle(QStyle* base) : QProxyStyle(base) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1.0;
        const QRect r = option->rect;
        if (element != PE_Frame || ratio == std::floor(ratio) || r.width() < 3 || r.height() < 3) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // The colour of each side as the style draws it, unscaled.
        QImage probe(QSize(8, 8), QImage::Format_ARGB32_Premultiplied);
        probe.fill(Qt::transparent);
        {
            QPainter on_probe(&probe);
            if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
                QStyleOptionFrame copy(*frame);
                copy.rect = probe.rect();
                baseStyle()->drawPrimitive(element, &copy, &on_probe, widget);
            } else {
                QStyleOption copy(*option);
                copy.rect = probe.rect();
                baseStyle()->drawPrimitive(element, &copy, &on_probe, widget);
            }
        }
        // Filled, a side covers the device pixels inside the widget's edge.
        const struct {
            QRect strip;
            QPoint sample;
        } sides[4] = {
            {QRect(r.left(), r.top(), r.width(), 1), QPoint(4, 0)},
            {QRect(r.left(), r.bottom(), r.width(), 1), QPoint(4, 7)},
            {QRect(r.left(), r.top() + 1, 1, r.height() - 2), QPoint(0, 4)},
            {QRect(r.right(), r.top() + 1, 1, r.height() - 2), QPoint(7, 4)},
        };
        for (const auto& side : sides) {
            const QColor colour = probe.pixelColor(side.sample);
            if (colour.alpha() > 0) painter->fillRect(side.strip, colour);
        }
    }
};

QStyle* WholeFrameStyle()
{
    static QPointer<QStyle> style;
    if (style.isNull()) {
        QStyle* base = QStyleFactory::create(QApplication::style()->name());
        style = new TWholeFrameStyle(base);
        // Lives as long as the application.
        style->setParent(qApp);
    }
    return style.data();
}

}  // namespace

void KeepFrameWhole(QFrame* frame)
{
    if (frame == nullptr) return;
    frame->setStyle(WholeFrameStyle());
}
