// Draws the splash picture (splash/splash.png, 600 by 600, transparent
// outside its disc, which gives the splash window its outline). The PNG is
// kept in the repository; run this only to redraw it:
//   g++ -std=c++20 -fPIC splash_draw.cpp -o /tmp/splash_draw \
//       $(pkg-config --cflags --libs Qt6Gui) && QT_QPA_PLATFORM=offscreen /tmp/splash_draw .
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <iostream>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QImage image(600, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The disc: deep blue-green fading to black at its rim.
    const QPointF centre(300, 300);
    QRadialGradient back(QPointF(260, 220), 360);
    back.setColorAt(0.0, QColor(18, 78, 96));
    back.setColorAt(0.55, QColor(8, 38, 52));
    back.setColorAt(1.0, QColor(0, 0, 0));
    p.setPen(QPen(QColor(90, 170, 190), 4));
    p.setBrush(back);
    p.drawEllipse(centre, 296, 296);

    // A faint plate of 8 by 12 wells in the upper half.
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 12; ++col) {
            const QPointF well(138 + col * 30, 70 + row * 22);
            const double d = std::hypot(well.x() - 300, well.y() - 300);
            if (d > 270) continue;
            p.setBrush(QColor(120, 200, 215, 28 + (row * 12 + col) % 5 * 6));
            p.drawEllipse(well, 9, 9);
        }

    // Three amplification curves rising across the disc, kept inside it.
    QPainterPath disc;
    disc.addEllipse(centre, 292, 292);
    p.setClipPath(disc);
    const QColor curve_colours[3] = {QColor(250, 180, 60), QColor(110, 220, 140), QColor(240, 90, 110)};
    const double mids[3] = {190, 260, 330};
    for (int c = 0; c < 3; ++c) {
        QPainterPath path;
        for (int x = 40; x <= 560; x += 4) {
            const double y = 205 - 120 / (1 + std::exp(-(x - mids[c]) / 22.0));
            if (x == 40)
                path.moveTo(x, y);
            else
                path.lineTo(x, y);
        }
        p.setPen(QPen(curve_colours[c], 5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    // The threshold line.
    p.setPen(QPen(QColor(255, 255, 255, 120), 2, Qt::DashLine));
    p.drawLine(QPointF(40, 150), QPointF(560, 150));
    p.setClipping(false);

    // The product name.
    QFont font(QStringLiteral("DejaVu Sans"), 40, QFont::Bold);
    p.setFont(font);
    QLinearGradient text_fill(0, 230, 0, 290);
    text_fill.setColorAt(0, QColor(255, 255, 255));
    text_fill.setColorAt(1, QColor(150, 215, 230));
    p.setPen(QPen(QBrush(text_fill), 1));
    p.drawText(QRectF(100, 228, 400, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Sorbelbench"));
    QFont small(QStringLiteral("DejaVu Sans"), 11);
    p.setFont(small);
    p.setPen(QColor(160, 205, 215));
    p.drawText(QRectF(107, 320, 400, 24), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("qPCR results for the laboratory"));
    p.end();

    const QString path = QDir(folder).filePath(QStringLiteral("splash/splash.png"));
    QDir(folder).mkpath(QStringLiteral("splash"));
    if (!image.save(path)) {
        std::cerr << "cannot write " << path.toStdString() << "\n";
        return 1;
    }
    return 0;
}
