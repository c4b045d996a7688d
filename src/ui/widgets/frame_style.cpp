#include "ui/widgets/frame_style.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <cmath>

namespace {

bool FractionalScale(qreal ratio) { return ratio != std::floor(ratio); }

class TWholeFrameStyle : public QProxyStyle {
public:
    explicit TWholeFrameStyle(QStyle* base) : QProxyStyle(base) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1.0;
        if (element != PE_Frame || !FractionalScale(ratio) || !FillFrameSides(option, painter, widget))
            QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

private:
    // Fills each side of the frame of `option` just inside its rectangle in
    // the colour the base style draws that side in; false where the
    // rectangle is too small for a frame.
    bool FillFrameSides(const QStyleOption* option, QPainter* painter, const QWidget* widget) const
    {
        const QRect r = option->rect;
        if (r.width() < 3 || r.height() < 3) return false;
        // The colour of each side as the base style draws it, unscaled.
        QImage probe(QSize(8, 8), QImage::Format_ARGB32_Premultiplied);
        probe.fill(Qt::transparent);
        {
            QPainter on_probe(&probe);
            if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
                QStyleOptionFrame copy(*frame);
                copy.rect = probe.rect();
                baseStyle()->drawPrimitive(PE_Frame, &copy, &on_probe, widget);
            } else {
                QStyleOption copy(*option);
                copy.rect = probe.rect();
                baseStyle()->drawPrimitive(PE_Frame, &copy, &on_probe, widget);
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
        return true;
    }
};

}  // namespace

void UseWholeFrameStyle()
{
    if (dynamic_cast<TWholeFrameStyle*>(QApplication::style()) != nullptr) return;
    // The application takes the style; the proxy takes its base.
    QApplication::setStyle(new TWholeFrameStyle(QStyleFactory::create(QApplication::style()->name())));
}
