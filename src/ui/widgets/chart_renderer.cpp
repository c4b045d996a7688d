/*
 * Renders a QChart to PNG bytes by building a still copy of it in an off-screen graphics scene:
 * chart and legend settings first, then axes and series with their looks, then the axis ranges
 * last, since attaching series resets them. The copy is laid out by delivering its pending layout
 * requests, painted antialiased over white into an ARGB image, and encoded into a buffer whose
 * bytes are returned. A null chart, a size below one pixel, an axis or series type without a copy,
 * and image or encoding failures all throw.
 */
#include "ui/widgets/chart_renderer.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QImage>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QLogValueAxis>
#include <QPainter>
#include <QScatterSeries>
#include <QSplineSeries>
#include <QValueAxis>

#include <map>
#include <stdexcept>
#include <vector>

namespace {

// The settings of the chart itself and of its legend; the copy is a still
// image, so it never animates.
void CopyChartSettings(const QChart& from, QChart& to)
{
    // The theme is set before the individual settings, which a theme change would otherwise
    // override.
    to.setTheme(from.theme());
    to.setAnimationOptions(QChart::NoAnimation);
    to.setTitle(from.title());
    to.setTitleFont(from.titleFont());
    to.setTitleBrush(from.titleBrush());
    to.setBackgroundVisible(from.isBackgroundVisible());
    to.setBackgroundBrush(from.backgroundBrush());
    to.setBackgroundPen(from.backgroundPen());
    to.setBackgroundRoundness(from.backgroundRoundness());
    to.setDropShadowEnabled(from.isDropShadowEnabled());
    to.setPlotAreaBackgroundVisible(from.isPlotAreaBackgroundVisible());
    to.setPlotAreaBackgroundBrush(from.plotAreaBackgroundBrush());
    to.setPlotAreaBackgroundPen(from.plotAreaBackgroundPen());
    to.setMargins(from.margins());
    to.setLocalizeNumbers(from.localizeNumbers());
    to.setLocale(from.locale());

    QLegend* legend = from.legend();
    QLegend* copy = to.legend();
    copy->setVisible(legend->isVisible());
    copy->setAlignment(legend->alignment());
    copy->setFont(legend->font());
    copy->setLabelBrush(legend->labelBrush());
    copy->setBrush(legend->brush());
    copy->setPen(legend->pen());
    copy->setBackgroundVisible(legend->isBackgroundVisible());
    copy->setMarkerShape(legend->markerShape());
    copy->setReverseMarkers(legend->reverseMarkers());
}

// A new axis of the same kind and look; its range follows once the series
// are attached, since attaching a series resets the range.
QAbstractAxis* NewAxisLike(const QAbstractAxis& from)
{
    // Only these five axis types can be copied; any other throws out of RenderPng, and the scene
    // on its stack then deletes the partial copy.
    switch (from.type()) {
    case QAbstractAxis::AxisTypeValue:
        return new QValueAxis;
    case QAbstractAxis::AxisTypeCategory:
        return new QCategoryAxis;
    case QAbstractAxis::AxisTypeLogValue:
        return new QLogValueAxis;
    case QAbstractAxis::AxisTypeBarCategory:
        return new QBarCategoryAxis;
    case QAbstractAxis::AxisTypeDateTime:
        return new QDateTimeAxis;
    default:
        throw std::runtime_error("Cannot copy a chart axis of type " + std::to_string(from.type()));
    }
}

// Look only; the range, ticks and labels come later from CopyAxisRange.
void CopyAxisLook(const QAbstractAxis& from, QAbstractAxis& to)
{
    to.setVisible(from.isVisible());
    to.setReverse(from.isReverse());
    to.setLineVisible(from.isLineVisible());
    to.setLinePen(from.linePen());
    to.setLabelsVisible(from.labelsVisible());
    to.setLabelsFont(from.labelsFont());
    to.setLabelsBrush(from.labelsBrush());
    to.setLabelsAngle(from.labelsAngle());
    to.setTruncateLabels(from.truncateLabels());
    to.setGridLineVisible(from.isGridLineVisible());
    to.setGridLinePen(from.gridLinePen());
    to.setMinorGridLineVisible(from.isMinorGridLineVisible());
    to.setMinorGridLinePen(from.minorGridLinePen());
    to.setTitleText(from.titleText());
    to.setTitleVisible(from.isTitleVisible());
    to.setTitleFont(from.titleFont());
    to.setTitleBrush(from.titleBrush());
    to.setShadesVisible(from.shadesVisible());
    to.setShadesPen(from.shadesPen());
    to.setShadesBrush(from.shadesBrush());
}

// Shared by value and category axes: the range, then the fixed tick counts, the label format and
// the dynamic tick interval, anchor and type.
void CopyValueAxisRange(const QValueAxis& from, QValueAxis& to)
{
    to.setRange(from.min(), from.max());
    to.setTickCount(from.tickCount());
    to.setMinorTickCount(from.minorTickCount());
    to.setLabelFormat(from.labelFormat());
    to.setTickInterval(from.tickInterval());
    to.setTickAnchor(from.tickAnchor());
    to.setTickType(from.tickType());
}

// The axis's range, ticks and labels, set last. (Some of Qt's getters used
// here are not const; `from` is still only read.)
void CopyAxisRange(QAbstractAxis& from, QAbstractAxis& to)
{
    switch (from.type()) {
    case QAbstractAxis::AxisTypeValue:
        // QCategoryAxis derives from QValueAxis, so the category case reuses the value copy before
        // adding its own settings.
        CopyValueAxisRange(static_cast<const QValueAxis&>(from), static_cast<QValueAxis&>(to));
        break;
    case QAbstractAxis::AxisTypeCategory: {
        auto& source = static_cast<QCategoryAxis&>(from);
        auto& copy = static_cast<QCategoryAxis&>(to);
        CopyValueAxisRange(source, copy);
        copy.setStartValue(source.startValue());
        // Each label is appended with its end value in the source's order, after the start value,
        // so the copy's category boundaries match.
        for (const QString& label : source.categoriesLabels())
            copy.append(label, source.endValue(label));
        copy.setLabelsPosition(source.labelsPosition());
        // The range is set again after the appends, so it ends as in the source whatever the
        // appends did to it.
        copy.setRange(source.min(), source.max());
        break;
    }
    case QAbstractAxis::AxisTypeLogValue: {
        const auto& source = static_cast<const QLogValueAxis&>(from);
        auto& copy = static_cast<QLogValueAxis&>(to);
        // The base is set before the range and labels that depend on it.
        copy.setBase(source.base());
        copy.setRange(source.min(), source.max());
        copy.setLabelFormat(source.labelFormat());
        copy.setMinorTickCount(source.minorTickCount());
        break;
    }
    case QAbstractAxis::AxisTypeBarCategory: {
        auto& source = static_cast<QBarCategoryAxis&>(from);
        auto& copy = static_cast<QBarCategoryAxis&>(to);
        // A bar category axis's range is given by category names, so the categories must exist
        // before setRange can name them.
        copy.setCategories(source.categories());
        copy.setRange(source.min(), source.max());
        break;
    }
    case QAbstractAxis::AxisTypeDateTime: {
        const auto& source = static_cast<const QDateTimeAxis&>(from);
        auto& copy = static_cast<QDateTimeAxis&>(to);
        copy.setRange(source.min(), source.max());
        copy.setTickCount(source.tickCount());
        copy.setFormat(source.format());
        break;
    }
    // Not reached for copies made by NewAxisLike, which throws on any other type.
    default:
        break;
    }
}

// Line, spline and scatter only; area series are handled by NewSeriesLike, and any other type
// throws.
QXYSeries* NewXYSeriesLike(const QAbstractSeries& from)
{
    switch (from.type()) {
    case QAbstractSeries::SeriesTypeLine:
        return new QLineSeries;
    case QAbstractSeries::SeriesTypeSpline:
        return new QSplineSeries;
    case QAbstractSeries::SeriesTypeScatter:
        return new QScatterSeries;
    default:
        throw std::runtime_error("Cannot copy a chart series of type " + std::to_string(from.type()));
    }
}

// Points, look and point labels of an x/y series; `to` already belongs to
// its chart, so that the chart's theme does not override what is copied.
void CopyXYSeries(const QXYSeries& from, QXYSeries& to)
{
    // All points are replaced at once rather than appended one by one.
    to.replace(from.points());
    to.setPen(from.pen());
    to.setBrush(from.brush());
    to.setPointsVisible(from.pointsVisible());
    to.setMarkerSize(from.markerSize());
    to.setPointLabelsVisible(from.pointLabelsVisible());
    to.setPointLabelsFormat(from.pointLabelsFormat());
    to.setPointLabelsFont(from.pointLabelsFont());
    to.setPointLabelsColor(from.pointLabelsColor());
    to.setPointLabelsClipping(from.pointLabelsClipping());
    // The scatter's own marker shape, size and border colour, on top of the x/y look.
    if (from.type() == QAbstractSeries::SeriesTypeScatter) {
        const auto& source = static_cast<const QScatterSeries&>(from);
        auto& copy = static_cast<QScatterSeries&>(to);
        copy.setMarkerShape(source.markerShape());
        copy.setMarkerSize(source.markerSize());
        copy.setBorderColor(source.borderColor());
    }
}

// An area copy gets new boundary line series parented to it, so the area deletes them; only their
// points are copied, and its look follows in CopySeriesLook.
QAbstractSeries* NewSeriesLike(const QAbstractSeries& from)
{
    if (from.type() != QAbstractSeries::SeriesTypeArea)
        return NewXYSeriesLike(from);
    const auto& area = static_cast<const QAreaSeries&>(from);
    auto* copy = new QAreaSeries;
    auto* upper = new QLineSeries(copy);
    upper->replace(area.upperSeries()->points());
    copy->setUpperSeries(upper);
    // An area without a lower series gets none in the copy either.
    if (const QLineSeries* lower = area.lowerSeries()) {
        auto* lower_copy = new QLineSeries(copy);
        lower_copy->replace(lower->points());
        copy->setLowerSeries(lower_copy);
    }
    return copy;
}

// Name and opacity for every series kind, then the kind's own look; visibility is set after all of
// it.
void CopySeriesLook(const QAbstractSeries& from, QAbstractSeries& to)
{
    to.setName(from.name());
    to.setOpacity(from.opacity());
    if (from.type() == QAbstractSeries::SeriesTypeArea) {
        const auto& source = static_cast<const QAreaSeries&>(from);
        auto& copy = static_cast<QAreaSeries&>(to);
        copy.setPen(source.pen());
        copy.setBrush(source.brush());
        copy.setPointsVisible(source.pointsVisible());
        copy.setPointLabelsVisible(source.pointLabelsVisible());
        copy.setPointLabelsFormat(source.pointLabelsFormat());
        copy.setPointLabelsFont(source.pointLabelsFont());
        copy.setPointLabelsColor(source.pointLabelsColor());
        copy.setPointLabelsClipping(source.pointLabelsClipping());
    } else {
        CopyXYSeries(static_cast<const QXYSeries&>(from), static_cast<QXYSeries&>(to));
    }
    to.setVisible(from.isVisible());
}

// Copies the axes and the series of `from`, in their order, into `to`, each
// series attached to the copies of its axes, and its legend entries shown or
// hidden as in `from`.
void CopyAxesAndSeries(const QChart& from, QChart& to)
{
    // The map finds a source axis's copy by pointer; the vector keeps the order of from.axes() for
    // the final range pass, which the pointer-keyed map would not.
    std::map<const QAbstractAxis*, QAbstractAxis*> axes;
    std::vector<std::pair<QAbstractAxis*, QAbstractAxis*>> axis_order;
    for (QAbstractAxis* axis : from.axes()) {
        QAbstractAxis* copy = NewAxisLike(*axis);
        // Added before its look is copied, as with the series, so anything applied on adding is
        // then overwritten.
        to.addAxis(copy, axis->alignment());
        CopyAxisLook(*axis, *copy);
        axes[axis] = copy;
        axis_order.emplace_back(axis, copy);
    }
    for (QAbstractSeries* series : from.series()) {
        QAbstractSeries* copy = NewSeriesLike(*series);
        to.addSeries(copy);
        CopySeriesLook(*series, *copy);
        // A series's axes that are not among the chart's own axes have no copy and are skipped.
        for (QAbstractAxis* axis : series->attachedAxes()) {
            const auto found = axes.find(axis);
            if (found != axes.end())
                copy->attachAxis(found->second);
        }
        // Markers are matched by position; when the counts differ, the extra markers of the copy
        // keep their default visibility.
        const QList<QLegendMarker*> markers = from.legend()->markers(series);
        const QList<QLegendMarker*> copies = to.legend()->markers(copy);
        for (qsizetype i = 0; i < markers.size() && i < copies.size(); ++i)
            copies[i]->setVisible(markers[i]->isVisible());
    }
    // The ranges come last because attaching series resets them; copying them earlier would lose
    // them.
    for (const auto& [axis, copy] : axis_order)
        CopyAxisRange(*axis, *copy);
}

}  // namespace

// The chart is only pointed to, not owned; it must outlive every RenderPng call.
TQtChartRenderer::TQtChartRenderer(const QChart* chart) : chart(chart) {}

std::string TQtChartRenderer::RenderPng(int width, int height) const
{
    // Both checks come before any scene or image is made.
    if (chart == nullptr)
        throw std::invalid_argument("No chart to render");
    if (width < 1 || height < 1)
        throw std::invalid_argument("Invalid chart image size");

    // The scene owns the copy and deletes it with itself.
    QGraphicsScene scene;
    // A fresh copy for each call leaves the source chart untouched, neither resized nor re-laid
    // out.
    auto* copy = new QChart;
    scene.addItem(copy);
    CopyChartSettings(*chart, *copy);
    // For 800 by 600 the area is (0, 0, 800, 600); the copy's geometry, the scene rect and the
    // image all match, so rendering maps one to one.
    const QRectF area(0, 0, width, height);
    copy->setGeometry(area);
    scene.setSceneRect(area);
    CopyAxesAndSeries(*chart, *copy);

    // Lay the copy out: the chart places its plot area, axes and legend on
    // layout requests, which wait in the copy's own event queue.
    QCoreApplication::sendPostedEvents(copy, QEvent::LayoutRequest);
    // activate applies the layout at once, so the plot area, axes and legend have their places
    // before painting.
    if (copy->layout() != nullptr)
        copy->layout()->activate();

    // isNull means the image could not be allocated, as for a size too large.
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
        throw std::runtime_error("Cannot create the chart image");
    // White shows through wherever the chart's own background is hidden or transparent.
    image.fill(Qt::white);
    {
        // The painter is scoped so it has finished with the image before the image is encoded.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The source and target rectangles are the same, so nothing is scaled.
        scene.render(&painter, area, area);
    }

    // Without a given array the buffer writes into its own QByteArray, read back through data().
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw std::runtime_error("Cannot encode the chart image as PNG");
    const QByteArray& png = buffer.data();
    // The length is given explicitly because PNG bytes contain zeros that a C-string constructor
    // would stop at.
    return std::string(png.constData(), static_cast<size_t>(png.size()));
}
