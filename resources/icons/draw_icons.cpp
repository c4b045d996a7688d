// Draws the program's icons into the folders beside this file and writes
// sorbel_icons.qrc. The PNG files are kept in the repository; run this only to
// redraw them:
//   g++ -std=c++20 -fPIC draw_icons.cpp -o /tmp/draw_icons \
//       $(pkg-config --cflags --libs Qt6Gui) && QT_QPA_PLATFORM=offscreen /tmp/draw_icons .
// Every picture is drawn on a 24-unit grid and scaled to its list's size.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>
#include <functional>
#include <iostream>

namespace {

using Draw = std::function<void(QPainter&)>;

const QColor Outline(40, 40, 40, 180);

// Round caps and joins give short strokes such as ticks, crosses and plus signs rounded ends. The
// width is in grid units, so it grows with the image once WriteList has scaled the painter.
QPen ThickPen(const QColor& c, double w)
{
    QPen pen(c, w);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Shades a filled circle so that its lit side falls top-left. With outline, the edge is a 1-unit
// pen in a darker shade of the same colour; without it, the disc has no stroke at all.
void Disc(QPainter& p, QPointF centre, double r, const QColor& c, bool outline = true)
{
    // The gradient centre sits a third of the radius up and to the left, and the gradient reaches
    // 1.6 radii. For r = 9.5 at (12,12), the centre is near (8.83,8.83) and the radius is 15.2.
    QRadialGradient g(centre - QPointF(r / 3, r / 3), r * 1.6);
    g.setColorAt(0, c.lighter(140));
    g.setColorAt(1, c.darker(115));
    p.setBrush(g);
    p.setPen(outline ? QPen(c.darker(160), 1.0) : Qt::NoPen);
    p.drawEllipse(centre, r, r);
}

// The brush is cleared so that only the stroke shows. The stroke is centred on r, so a width of 3
// at r = 8 covers radii 6.5 to 9.5.
void Ring(QPainter& p, QPointF centre, double r, const QColor& c, double width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(c, width, style);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, r, r);
}

// The stem runs from top down 58% of height, and the dot sits at 90% with radius height/8.5. For
// height 11 from (12,8), the stem ends near y = 14.4 and the dot is at y = 17.9 with radius about
// 1.29. The painter is left with no pen and a solid brush of c, so later drawing must set its own.
void Exclamation(QPainter& p, QPointF top, double height, const QColor& c)
{
    p.setPen(ThickPen(c, height / 4.2));
    p.drawLine(top, top + QPointF(0, height * 0.58));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(top + QPointF(0, height * 0.9), height / 8.5, height / 8.5);
}

// Draws two diagonals through centre, each reaching half in every direction. The mark fills a
// square 2*half wide, plus the round caps of the pen.
void Cross(QPainter& p, QPointF centre, double half, const QColor& c, double width)
{
    p.setPen(ThickPen(c, width));
    p.drawLine(centre + QPointF(-half, -half), centre + QPointF(half, half));
    p.drawLine(centre + QPointF(-half, half), centre + QPointF(half, -half));
}

void Plus(QPainter& p, QPointF centre, double half, const QColor& c, double width)
{
    p.setPen(ThickPen(c, width));
    p.drawLine(centre + QPointF(-half, 0), centre + QPointF(half, 0));
    p.drawLine(centre + QPointF(0, -half), centre + QPointF(0, half));
}

// The triangle is fixed on the grid, with its apex at (12,2.5) and its base at y = 21. The
// gradient spans the same height, top light to bottom dark. An 11-unit mark from y = 8 puts its
// dot at 17.9, inside the base.
void Triangle(QPainter& p, const QColor& c)
{
    QPainterPath path;
    path.moveTo(12, 2.5);
    path.lineTo(22.5, 21);
    path.lineTo(1.5, 21);
    path.closeSubpath();
    QLinearGradient g(0, 2, 0, 21);
    g.setColorAt(0, c.lighter(125));
    g.setColorAt(1, c.darker(110));
    p.setBrush(g);
    p.setPen(ThickPen(c.darker(170), 1.2));
    p.drawPath(path);
    Exclamation(p, QPointF(12, 8), 11, QColor(40, 30, 0));
}

// A level badge: a rounded square in the level's colour with 1 to 3 bars,
// and a corner mark for a control that is positive too (far: yellow, near: red).
void LevelBadge(QPainter& p, const QColor& c, int bars, int warning, bool low_ct = false)
{
    QLinearGradient g(0, 2, 0, 22);
    g.setColorAt(0, c.lighter(130));
    g.setColorAt(1, c.darker(115));
    p.setBrush(g);
    p.setPen(QPen(c.darker(170), 1.0));
    p.drawRoundedRect(QRectF(2, 3, 19, 18), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Each bar stands on y = 18 and is 3.5 units taller than the one before. With 3 bars, the
    // heights are 5, 8.5 and 12 and the tops are at 13, 9.5 and 6, stepping 4.6 units to the
    // right.
    for (int i = 0; i < bars; ++i) {
        const double h = 5 + 3.5 * i;
        p.drawRoundedRect(QRectF(5.5 + i * 4.6, 18 - h, 3.2, h), 1, 1);
    }
    // A warning of 1 gives the yellow disc with a dark mark; any other nonzero value gives the red
    // disc with a white mark. Both sit in the top-right corner over the badge.
    if (warning != 0) {
        const QColor mark = warning == 1 ? QColor(255, 214, 0) : QColor(220, 20, 20);
        Disc(p, QPointF(18.5, 5.5), 4.8, mark);
        Exclamation(p, QPointF(18.5, 2.6), 6, warning == 1 ? QColor(60, 40, 0) : Qt::white);
    }
    // Drawn last, so this yellow triangle covers any warning disc in the same corner.
    if (low_ct) {
        QPainterPath path;
        path.moveTo(18.5, 0.8);
        path.lineTo(23.6, 10);
        path.lineTo(13.4, 10);
        path.closeSubpath();
        p.setBrush(QColor(255, 214, 0));
        p.setPen(QPen(QColor(90, 60, 0), 0.8));
        p.drawPath(path);
        Exclamation(p, QPointF(18.5, 3.6), 6, QColor(60, 40, 0));
    }
}

// The three points are fixed on the grid, so the tick is centred for a disc at (12,12) and sits
// inside the clipboard page alike.
void Tick(QPainter& p, const QColor& c, double width)
{
    p.setPen(ThickPen(c, width));
    QPolygonF tick;
    tick << QPointF(7, 12.5) << QPointF(10.5, 16) << QPointF(17, 8);
    p.drawPolyline(tick);
}

// A dashed line crosses the grid at y = 14, with square dash ends from the flat cap. When up, the
// triangle lies above the line with its apex at y = 2.5; otherwise it lies below with its apex at
// y = 22.
void DashedLimit(QPainter& p, const QColor& c, bool up)
{
    p.setPen(QPen(c, 2.2, Qt::DashLine, Qt::FlatCap));
    p.drawLine(QPointF(1, 14), QPointF(23, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPolygonF arrow;
    if (up)
        arrow << QPointF(12, 2.5) << QPointF(16.5, 9) << QPointF(7.5, 9);
    else
        arrow << QPointF(12, 22) << QPointF(16.5, 16.5) << QPointF(7.5, 16.5);
    p.drawPolygon(arrow);
}

// Shared by StatusIcon and PlateIcon. Callers index it from 0 to 3 only.
const QColor QuarterColours[4] = {QColor(244, 140, 40), QColor(40, 110, 220), QColor(50, 170, 70),
                                  QColor(70, 70, 80)};

// Returns a drawing for indexes 0 to 28 and an empty function for any other, which WriteList
// reports as an error. main asks for 19 of them at 16 and 48 px and for all 29 at 24 px, so
// indexes 19 to 28 exist only at 24 px.
Draw StatusIcon(int index)
{
    // These colours are captured by value in the lambdas below, because the returned function is
    // called after this one has returned.
    const QColor plus(235, 190, 30), plus2(240, 130, 30), plus3(210, 40, 40);
    switch (index) {
    case 0: return [](QPainter& p) { Disc(p, {12, 12}, 9.5, QColor(60, 170, 70)); Tick(p, Qt::white, 2.6); };
    case 1: return [](QPainter& p) { Triangle(p, QColor(255, 210, 40)); };
    case 2: return [](QPainter& p) { Triangle(p, QColor(250, 150, 40)); };
    case 3: return [](QPainter& p) { Disc(p, {12, 12}, 9.5, QColor(210, 50, 50)); Plus(p, {12, 12}, 5, Qt::white, 2.6); };
    case 4: return [](QPainter& p) { Disc(p, {12, 12}, 9.5, QColor(60, 170, 70)); p.setPen(ThickPen(Qt::white, 2.6)); p.drawLine(QPointF(7, 12), QPointF(17, 12)); };
    case 5:  // run: IAC failure of a negative control
        return [](QPainter& p) {
            QPolygonF octagon;
            for (int i = 0; i < 8; ++i) {
                // The corners lie at 22.5 degrees plus multiples of 45, so flat edges face up,
                // down and sideways; the radius is 10 around the grid centre.
                const double a = (22.5 + 45 * i) * M_PI / 180;
                octagon << QPointF(12 + 10 * std::cos(a), 12 + 10 * std::sin(a));
            }
            p.setBrush(QColor(200, 30, 30));
            p.setPen(QPen(QColor(110, 0, 0), 1.0));
            p.drawPolygon(octagon);
            Exclamation(p, QPointF(12, 5.5), 13, Qt::white);
        };
    case 6:  // sample: IAC failure
        return [](QPainter& p) {
            p.setBrush(QColor(200, 30, 120));
            p.setPen(QPen(QColor(110, 0, 60), 1.0));
            p.drawRoundedRect(QRectF(3, 3, 18, 18), 3, 3);
            Cross(p, {12, 12}, 4.5, Qt::white, 2.6);
        };
    // Index 7 is the three-bar badge in a darker shade of plus3, with the low_ct triangle and no
    // warning disc.
    case 7: return [plus3](QPainter& p) { LevelBadge(p, plus3.darker(130), 3, 0, true); };
    // The warning is the index minus the first case of its group. For example, 8, 9 and 10 give 0,
    // 1 and 2: no mark, the yellow mark and the red mark. The next two groups work the same way.
    case 8: case 9: case 10: return [plus2, index](QPainter& p) { LevelBadge(p, plus2, 2, index - 8); };
    case 11: case 12: case 13: return [plus3, index](QPainter& p) { LevelBadge(p, plus3, 3, index - 11); };
    case 14: case 15: case 16: return [plus, index](QPainter& p) { LevelBadge(p, plus, 1, index - 14); };
    case 17:  // negative
        return [](QPainter& p) {
            Disc(p, {12, 12}, 9, QColor(200, 215, 205));
            p.setPen(ThickPen(QColor(70, 90, 80), 2.6));
            p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
        };
    case 18:  // below the cut-off
        return [](QPainter& p) {
            Disc(p, {12, 12}, 9, QColor(250, 240, 180));
            p.setPen(ThickPen(QColor(150, 120, 20), 2.0));
            p.drawLine(QPointF(9.5, 6.5), QPointF(9.5, 12.5));
            p.drawLine(QPointF(6.5, 9.5), QPointF(12.5, 9.5));
            p.drawLine(QPointF(12.5, 15.5), QPointF(18, 15.5));
        };
    // Odd indexes pick their colour by (index-19)/2, so 23 gives colour 2; even indexes draw rings
    // of the same colours by (index-20)/2.
    case 19: case 21: case 23: case 25:
        return [index](QPainter& p) { Disc(p, {12, 12}, 8.5, QuarterColours[(index - 19) / 2]); };
    case 20: case 22: case 24: case 26:
        return [index](QPainter& p) { Ring(p, {12, 12}, 8, QuarterColours[(index - 20) / 2], 3); };
    case 27: return [](QPainter& p) { DashedLimit(p, QColor(210, 40, 40), true); };
    case 28: return [](QPainter& p) { DashedLimit(p, QColor(40, 90, 210), false); };
    }
    return {};
}

// Indexes 0 to 11; main draws all 12 at 28 px, so each grid unit becomes 28/24 pixels.
Draw PlateIcon(int index)
{
    // Wells on the 24-unit grid (scaled to 28 px).
    switch (index) {
    case 0: return [](QPainter& p) { Ring(p, {12, 12}, 9, QColor(150, 150, 150), 2); };
    case 1: return [](QPainter& p) { Disc(p, {12, 12}, 9.5, QColor(220, 40, 40)); };
    case 2: return [](QPainter& p) { Disc(p, {12, 12}, 9.5, QColor(170, 235, 245)); };
    case 3: return [](QPainter& p) { Disc(p, {12, 12}, 9.5, QColor(30, 80, 190)); };
    // Colours 0 to 2 appear both filled (indexes 4 to 6) and as rings (8 to 10); colour 3 appears
    // only as a ring (7).
    case 4: case 5: case 6: return [index](QPainter& p) { Disc(p, {12, 12}, 9.5, QuarterColours[index - 4]); };
    case 7: return [](QPainter& p) { Ring(p, {12, 12}, 9, QuarterColours[3], 2.6); };
    case 8: case 9: case 10: return [index](QPainter& p) { Ring(p, {12, 12}, 9, QuarterColours[index - 8], 2.6); };
    case 11: return [](QPainter& p) { Ring(p, {12, 12}, 9, QColor(140, 140, 140), 2, Qt::DotLine); };
    }
    return {};
}

// Draws a sheet whose top-right corner is cut by a 4-unit diagonal, so r must be wider and taller
// than 4 units. The pen set here stays on the painter for whatever is drawn next.
void Page(QPainter& p, QRectF r, const QColor& fill = QColor(250, 250, 252))
{
    p.setBrush(fill);
    p.setPen(QPen(QColor(90, 100, 120), 1.1));
    QPainterPath path;
    path.moveTo(r.topLeft());
    path.lineTo(r.right() - 4, r.top());
    path.lineTo(r.right(), r.top() + 4);
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    p.drawPath(path);
}

// Draws n lines, step apart from y0. Every odd line ends 2 units short, which gives a ragged right
// edge like text.
void TextLines(QPainter& p, double x0, double x1, double y0, int n, double step)
{
    p.setPen(QPen(QColor(120, 140, 170), 1.2));
    for (int i = 0; i < n; ++i) p.drawLine(QPointF(x0, y0 + i * step), QPointF(x1 - (i % 2) * 2, y0 + i * step));
}

// The tray is drawn first, so the arrow overlaps it. The arrow's tip at y = 17 reaches into the
// tray, which starts at y = 14.
void ImportArrow(QPainter& p)
{
    p.setBrush(QColor(225, 230, 240));
    p.setPen(QPen(QColor(80, 90, 110), 1.1));
    p.drawRoundedRect(QRectF(2.5, 14, 19, 7.5), 1.5, 1.5);
    p.setBrush(QColor(40, 150, 60));
    p.setPen(QPen(QColor(20, 90, 30), 1.0));
    QPolygonF arrow;
    arrow << QPointF(9, 2) << QPointF(15, 2) << QPointF(15, 9) << QPointF(19, 9) << QPointF(12, 17) << QPointF(5, 9)
          << QPointF(9, 9);
    p.drawPolygon(arrow);
}

void ReportPage(QPainter& p)
{
    Page(p, QRectF(4, 2, 15.5, 20));
    TextLines(p, 7, 16.5, 6, 2, 3);
    p.setPen(Qt::NoPen);
    const QColor bars[3] = {QColor(40, 110, 220), QColor(240, 130, 30), QColor(50, 170, 70)};
    // The bars share the base y = 19.5, with heights 3, 5 and 7 from left to right.
    for (int i = 0; i < 3; ++i) {
        p.setBrush(bars[i]);
        const double h = 3 + 2 * i;
        p.drawRect(QRectF(7.5 + i * 3.5, 19.5 - h, 2.6, h));
    }
}

// Covers indexes 0 to 16, drawn at 24 px. Indexes 6, 9 and 12 also supply Button48Icon and
// Wizard16Icon, so changing them changes those icons too.
Draw ButtonIcon(int index)
{
    switch (index) {
    case 0:  // quality data: clipboard with a tick
        return [](QPainter& p) {
            p.setBrush(QColor(190, 140, 80));
            p.setPen(QPen(QColor(110, 70, 30), 1.0));
            p.drawRoundedRect(QRectF(3.5, 3, 17, 19.5), 2, 2);
            Page(p, QRectF(6, 5.5, 12, 15));
            // The clip is drawn after the page so that it lies over the page top; it keeps the
            // outline pen that Page left set.
            p.setBrush(QColor(150, 150, 160));
            p.drawRoundedRect(QRectF(8.5, 1.5, 7, 4), 1, 1);
            Tick(p, QColor(40, 150, 60), 2.2);
        };
    case 1:  // save
        return [](QPainter& p) {
            p.setBrush(QColor(50, 90, 170));
            p.setPen(QPen(QColor(20, 40, 90), 1.0));
            p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
            p.setBrush(Qt::white);
            // The label at the top and the shutter at the bottom both reuse the body's dark
            // outline pen.
            p.drawRect(QRectF(6.5, 3, 11, 7));
            p.setBrush(QColor(200, 200, 210));
            p.drawRect(QRectF(7, 14, 10, 7));
        };
    case 2:  // print
        return [](QPainter& p) {
            Page(p, QRectF(6.5, 2, 11, 9));
            p.setBrush(QColor(120, 125, 135));
            p.setPen(QPen(QColor(50, 50, 60), 1.0));
            p.drawRoundedRect(QRectF(2.5, 9, 19, 9), 2, 2);
            Page(p, QRectF(6.5, 14, 11, 8));
            p.setBrush(QColor(80, 220, 80));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(18.5, 11.5), 1.1, 1.1);
        };
    case 3:  // calibrate: a target
        return [](QPainter& p) {
            Disc(p, {12, 12}, 9.5, QColor(250, 250, 250));
            Ring(p, {12, 12}, 6.3, QColor(210, 40, 40), 2.2);
            Disc(p, {12, 12}, 2.6, QColor(210, 40, 40), false);
            p.setPen(ThickPen(QColor(50, 60, 80), 1.3));
            p.drawLine(QPointF(12, 0.8), QPointF(12, 5));
            p.drawLine(QPointF(12, 19), QPointF(12, 23.2));
            p.drawLine(QPointF(0.8, 12), QPointF(5, 12));
            p.drawLine(QPointF(19, 12), QPointF(23.2, 12));
        };
    case 4: return [](QPainter& p) { Cross(p, {12, 12}, 7, QColor(200, 30, 30), 3.6); };
    case 5:  // report templates: stacked pages
        return [](QPainter& p) {
            Page(p, QRectF(9, 1.5, 12.5, 16), QColor(225, 232, 245));
            Page(p, QRectF(5.5, 4, 12.5, 16), QColor(238, 242, 250));
            Page(p, QRectF(2.5, 6.5, 12.5, 16));
            TextLines(p, 5, 12.5, 11, 4, 2.8);
        };
    case 6: return [](QPainter& p) { ImportArrow(p); };
    case 7:  // close: a door with an arrow out
        return [](QPainter& p) {
            p.setBrush(QColor(160, 110, 60));
            p.setPen(QPen(QColor(90, 55, 20), 1.0));
            p.drawRect(QRectF(3, 2.5, 11, 19));
            p.setBrush(QColor(250, 220, 120));
            p.drawEllipse(QPointF(11.5, 12.5), 1, 1);
            p.setBrush(QColor(200, 40, 40));
            p.setPen(QPen(QColor(120, 10, 10), 1.0));
            QPolygonF arrow;
            arrow << QPointF(12, 10) << QPointF(17, 10) << QPointF(17, 6.5) << QPointF(23, 12.5)
                  << QPointF(17, 18.5) << QPointF(17, 15) << QPointF(12, 15);
            p.drawPolygon(arrow);
        };
    case 8:  // plate
        return [](QPainter& p) {
            p.setBrush(QColor(235, 238, 245));
            p.setPen(QPen(QColor(90, 100, 120), 1.1));
            p.drawRoundedRect(QRectF(1.5, 4, 21, 16), 2, 2);
            p.setPen(Qt::NoPen);
            // Wells sit in 3 rows by 4 columns, and (r+c)%3 == 0 picks a diagonal pattern of dark
            // wells among light ones.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) {
                    p.setBrush((r + c) % 3 == 0 ? QColor(40, 110, 220) : QColor(170, 200, 235));
                    p.drawEllipse(QPointF(5 + c * 4.7, 7.8 + r * 4.2), 1.7, 1.7);
                }
        };
    case 9: return [](QPainter& p) { ReportPage(p); };
    case 10:  // control sample: a tube
        return [](QPainter& p) {
            // The tube is built around the origin, then moved to the grid centre and turned 30
            // degrees. Without restore, the translation and rotation would stay on the painter
            // after this drawing.
            p.save();
            p.translate(12, 12);
            p.rotate(30);
            p.setBrush(QColor(240, 245, 250));
            p.setPen(QPen(QColor(80, 90, 110), 1.1));
            QPainterPath tube;
            tube.moveTo(-3.5, -10);
            tube.lineTo(3.5, -10);
            tube.lineTo(3.5, 6);
            // The arc from 0 to -180 degrees runs below the walls, from the right wall to the
            // left, giving the tube a round bottom whose lowest point is at y = 9.5.
            tube.arcTo(QRectF(-3.5, 2.5, 7, 7), 0, -180);
            tube.closeSubpath();
            p.drawPath(tube);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(60, 170, 200));
            QPainterPath liquid;
            liquid.moveTo(-2.6, -1);
            liquid.lineTo(2.6, -1);
            liquid.lineTo(2.6, 6);
            liquid.arcTo(QRectF(-2.6, 3.4, 5.2, 5.2), 0, -180);
            liquid.closeSubpath();
            p.drawPath(liquid);
            p.restore();
        };
    case 11:  // database settings: a cylinder
        return [](QPainter& p) {
            QLinearGradient g(3, 0, 21, 0);
            g.setColorAt(0, QColor(120, 150, 200));
            g.setColorAt(0.5, QColor(200, 215, 240));
            g.setColorAt(1, QColor(90, 120, 180));
            p.setBrush(g);
            p.setPen(QPen(QColor(40, 60, 110), 1.1));
            QPainterPath body;
            body.moveTo(4, 5.5);
            body.lineTo(4, 18.5);
            // Starting at the left end and sweeping +180 degrees, the arc passes through the
            // bottom to the right side. The open path is then filled as the body, and the top
            // ellipse is drawn over it.
            body.arcTo(QRectF(4, 15.5, 16, 6), 180, 180);
            body.lineTo(20, 5.5);
            p.drawPath(body);
            p.setBrush(QColor(215, 225, 245));
            p.drawEllipse(QRectF(4, 2.5, 16, 6));
            p.setBrush(Qt::NoBrush);
            // drawArc takes angles in sixteenths of a degree; this draws the lower half of a
            // second ellipse as a band across the body.
            p.drawArc(QRectF(4, 8.5, 16, 6), 180 * 16, 180 * 16);
        };
    case 12: return [](QPainter& p) { Disc(p, {12, 12}, 9.5, QColor(50, 160, 70)); Plus(p, {12, 12}, 5, Qt::white, 2.8); };
    case 13:  // instrument: a cycler with a lid and a display
        return [](QPainter& p) {
            p.setBrush(QColor(225, 228, 235));
            p.setPen(QPen(QColor(70, 75, 90), 1.1));
            p.drawRoundedRect(QRectF(2, 9, 20, 12.5), 2, 2);
            p.setBrush(QColor(180, 185, 200));
            p.drawRoundedRect(QRectF(3.5, 3.5, 17, 6.5), 2, 2);
            p.setBrush(QColor(40, 110, 220));
            p.drawRect(QRectF(5, 12.5, 7, 4.5));
            p.setBrush(QColor(80, 200, 90));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(17, 15), 1.5, 1.5);
        };
    case 14:  // legend: rows of coloured marks
        return [](QPainter& p) {
            Page(p, QRectF(2.5, 2, 19, 20));
            const QColor marks[3] = {QColor(210, 40, 40), QColor(240, 130, 30), QColor(235, 190, 30)};
            for (int i = 0; i < 3; ++i) {
                p.setPen(Qt::NoPen);
                p.setBrush(marks[i]);
                p.drawEllipse(QPointF(7, 7 + i * 5), 1.9, 1.9);
                p.setPen(QPen(QColor(120, 140, 170), 1.3));
                p.drawLine(QPointF(10.5, 7 + i * 5), QPointF(18, 7 + i * 5));
            }
        };
    case 15:  // chart
        return [](QPainter& p) {
            p.setPen(QPen(QColor(70, 75, 90), 1.3));
            p.drawLine(QPointF(3, 2.5), QPointF(3, 21));
            p.drawLine(QPointF(3, 21), QPointF(22, 21));
            p.setPen(ThickPen(QColor(40, 110, 220), 2));
            QPolygonF curve;
            for (int i = 0; i <= 18; ++i) {
                const double x = 4 + i;
                // Logistic curve from about y = 18.95 at x = 4 to about 5.05 at x = 22. Its
                // midpoint, y = 12, falls at x = 13.
                curve << QPointF(x, 19 - 14 / (1 + std::exp(-(x - 13) / 1.6)));
            }
            p.drawPolyline(curve);
        };
    case 16:  // refresh
        return [](QPainter& p) {
            p.setPen(ThickPen(QColor(40, 140, 80), 2.8));
            p.setBrush(Qt::NoBrush);
            // Angles are in sixteenths of a degree. Starting at 60 and sweeping 270 leaves a
            // 90-degree gap at the upper right, where the arrow head is drawn.
            p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 270 * 16);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(40, 140, 80));
            QPolygonF head;
            head << QPointF(14.5, 1.5) << QPointF(20.5, 5.5) << QPointF(14, 9.5);
            p.drawPolygon(head);
        };
    }
    return {};
}

// Index 0 gives the import arrow and any other index the report page; main asks for two.
Draw Button48Icon(int index)
{
    return index == 0 ? ButtonIcon(6) : ButtonIcon(9);
}

Draw WizardIcon(int index)
{
    switch (index) {
    case 0:  // information
        return [](QPainter& p) {
            Disc(p, {12, 12}, 10, QColor(40, 110, 210));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(12, 6.8), 1.7, 1.7);
            p.drawRoundedRect(QRectF(10.5, 9.8, 3, 8.8), 1, 1);
        };
    case 1:  // a link: an arrow to follow
        return [](QPainter& p) {
            Disc(p, {12, 12}, 10, QColor(50, 160, 70));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            QPolygonF arrow;
            arrow << QPointF(6, 10) << QPointF(12, 10) << QPointF(12, 6) << QPointF(18.5, 12) << QPointF(12, 18)
                  << QPointF(12, 14) << QPointF(6, 14);
            p.drawPolygon(arrow);
        };
    case 2: return [](QPainter& p) { Triangle(p, QColor(255, 205, 40)); };
    case 3: return [](QPainter& p) { Disc(p, {12, 12}, 10, QColor(205, 35, 35)); Cross(p, {12, 12}, 4.5, Qt::white, 2.8); };
    }
    return {};
}

// Index 0 is a white chevron on a blue disc; any other index gives ButtonIcon(12), the plus on a
// green disc.
Draw Wizard16Icon(int index)
{
    if (index == 0)
        return [](QPainter& p) {
            Disc(p, {12, 12}, 10, QColor(40, 110, 210));
            p.setPen(ThickPen(Qt::white, 3.2));
            QPolygonF chevron;
            chevron << QPointF(10, 6.5) << QPointF(15.5, 12) << QPointF(10, 17.5);
            p.drawPolyline(chevron);
        };
    return ButtonIcon(12);
}

// Draws images 0 to count-1 at size by size pixels and adds each path, relative to root, to files.
// It stops and returns false at the first missing drawing or failed save, leaving earlier files on
// disk.
bool WriteList(const QDir& root, const QString& name, int size, int count, const std::function<Draw(int)>& icon,
               QStringList& files)
{
    root.mkpath(name);
    for (int i = 0; i < count; ++i) {
        // The image is premultiplied ARGB cleared to transparent, so everything outside the
        // drawing stays see-through in the PNG.
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            // Maps the 24-unit grid onto the whole image; at 16 px, one unit becomes 2/3 of a
            // pixel.
            p.scale(size / 24.0, size / 24.0);
            const Draw draw = icon(i);
            if (!draw) {
                std::cerr << "no drawing for " << name.toStdString() << " " << i << "\n";
                return false;
            }
            draw(p);
        }
        // Names are two-digit and zero-padded. For example, index 7 in statusImages24 gives
        // "statusImages24/07.png".
        const QString file = QStringLiteral("%1/%2.png").arg(name).arg(i, 2, 10, QLatin1Char('0'));
        if (!image.save(root.filePath(file))) return false;
        files << file;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // The icons go under the first argument, or the current folder when none is given.
    const QDir root(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    QStringList files;
    // The && chain stops at the first failing list, so later folders are skipped and no .qrc file
    // is written.
    const bool ok = WriteList(root, "statusImages16", 16, 19, StatusIcon, files) &&
                    WriteList(root, "statusImages24", 24, 29, StatusIcon, files) &&
                    WriteList(root, "statusImages48", 48, 19, StatusIcon, files) &&
                    WriteList(root, "plateImages", 28, 12, PlateIcon, files) &&
                    WriteList(root, "buttonImages24", 24, 17, ButtonIcon, files) &&
                    WriteList(root, "buttonImages48", 48, 2, Button48Icon, files) &&
                    WriteList(root, "wizardImages24x24", 24, 4, WizardIcon, files) &&
                    WriteList(root, "wizardImages16x16", 16, 2, Wizard16Icon, files);
    if (!ok) return 1;
    // Lists each file in the order written under the /icons prefix. For example,
    // ":/icons/statusImages16/00.png" names the first status image.
    QFile qrc(root.filePath("sorbel_icons.qrc"));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    QTextStream out(&qrc);
    out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/icons\">\n";
    for (const QString& file : files) out << "    <file>" << file << "</file>\n";
    out << "</qresource>\n</RCC>\n";
    return 0;
}
