// The Qt chart renderer, offscreen: a real PNG of the requested size in which
// the given chart's series are drawn, through the engine's chart export.
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QImage>
#include <QLineSeries>
#include <QPieSeries>
#include <QScatterSeries>
#include <QSplineSeries>
#include <QValueAxis>
#include <QtTest>

#include <memory>
#include <sstream>
#include <string>

#include "core/reports/chart_export.h"
#include "core/base/xlog.h"
#include "ui/widgets/chart_renderer.h"

namespace {

// The series are drawn in pure red and the bottom axis in pure blue, so the two can be counted
// apart in the rendered image; the matching tests below accept a band around each colour, not only
// the exact value.
const QColor LineColour(255, 0, 0);
const QColor AxisColour(0, 0, 255);

bool IsLineColour(QRgb pixel)
{
    // A pixel counts as the line's colour only with red above 200 and green and blue below 80, so
    // (230, 40, 40) counts while the white background and the blue axis never do.
    return qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

bool IsAxisColour(QRgb pixel)
{
    return qRed(pixel) < 80 && qGreen(pixel) < 80 && qBlue(pixel) > 200;
}

// A chart as the windows build it: a title, a hidden legend, fixed axes of
// 0 to 10 (the bottom one drawn in blue), and optionally one red series of the given kind across the middle
// (y = 5 from x = 0 to 10).
std::unique_ptr<QChart> MakeChart(QAbstractSeries::SeriesType kind, bool with_series = true)
{
    // The chart takes ownership of the axes and series added to it, so releasing the returned
    // pointer frees them all together.
    auto chart = std::make_unique<QChart>();
    chart->setTitle(QStringLiteral("Quality control"));
    chart->legend()->hide();
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    x->setLinePen(QPen(AxisColour, 3));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    if (with_series) {
        QAbstractSeries* series = nullptr;
        QXYSeries* line = nullptr;
        if (kind == QAbstractSeries::SeriesTypeArea) {
            auto* upper = new QLineSeries;
            // The 21 points are at x = 0, 0.5, …, 10, all at y = 5;
            // leavesAChartShownInAViewUnchanged checks this count of 21 after rendering.
            for (int i = 0; i <= 20; ++i)
                upper->append(i * 0.5, 5.0);
            auto* area = new QAreaSeries(upper);
            area->setPen(QPen(LineColour, 4));
            area->setBrush(LineColour);
            series = area;
        } else {
            // The cast gives the inner conditional one common pointer type, since spline and
            // scatter series share only QXYSeries. Any kind other than line or spline becomes a
            // scatter series, area having been handled above.
            line = kind == QAbstractSeries::SeriesTypeLine     ? new QLineSeries
                   : kind == QAbstractSeries::SeriesTypeSpline ? static_cast<QXYSeries*>(new QSplineSeries)
                                                               : new QScatterSeries;
            for (int i = 0; i <= 20; ++i)
                line->append(i * 0.5, 5.0);
            series = line;
        }
        series->setName(QStringLiteral("Quadrant 1"));
        chart->addSeries(series);
        // Line, spline and scatter series take the red pen and brush here; the area series got
        // them before it was added.
        if (line != nullptr) {
            line->setPen(QPen(LineColour, 4));
            line->setBrush(LineColour);
        }
        series->attachAxis(x);
        series->attachAxis(y);
    }
    // Fixing both ranges to 0–10 puts the series at y = 5 on the plot's middle row and across its
    // whole width.
    x->setRange(0, 10);
    y->setRange(0, 10);
    return chart;
}

// Reads four bytes from `at` as one unsigned big-endian number, for example 00 00 04 00 gives
// 1024; `bytes` must hold at least at + 4 bytes.
quint32 BigEndian32(const std::string& bytes, size_t at)
{
    quint32 value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The pixels of the line's colour (or of another colour), in one column or
// in the whole image.
int CountPixels(const QImage& image, int column = -1, bool (*is_colour)(QRgb) = IsLineColour)
{
    // A `column` of -1 scans every column; any other value limits the inner loop to that single
    // column.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = column < 0 ? 0 : column; x < (column < 0 ? image.width() : column + 1); ++x)
            count += is_colour(image.pixel(x, y)) ? 1 : 0;
    return count;
}

int CountLinePixels(const QImage& image, int column = -1) { return CountPixels(image, column); }

}  // namespace

class ChartRendererTest : public QObject {
    Q_OBJECT

private slots:
    // Each test routes the engine's log into log_buffer, and cleanup releases the logger and
    // empties the buffer, so the log checks see only the current test's lines.
    void init() { TXLog::Instance()->SetStream(new logstream(&log_buffer)); }
    void cleanup()
    {
        TXLog::Release();
        log_buffer.str(std::wstring());
    }

    void rendersAPngOfTheRequestedSize()
    {
        std::unique_ptr<QChart> chart = MakeChart(QAbstractSeries::SeriesTypeLine);
        const std::string png = TQtChartRenderer(chart.get()).RenderPng(1024, 768);

        // 33 bytes is the smallest size holding the 8-byte signature, the IHDR length and type (4
        // bytes each), its 13 data bytes and the 4-byte CRC. The width is then read at offset 16
        // and the height at 20.
        QVERIFY(png.size() > 33);
        QCOMPARE(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
        QCOMPARE(BigEndian32(png, 8), quint32(13));
        QCOMPARE(png.substr(12, 4), std::string("IHDR"));
        QCOMPARE(BigEndian32(png, 16), quint32(1024));
        QCOMPARE(BigEndian32(png, 20), quint32(768));

        const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(png.data()),
                                              static_cast<int>(png.size()), "PNG");
        QCOMPARE(image.size(), QSize(1024, 768));
        // The top-left corner lies outside the plot, so it must show the white background.
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));
        // The horizontal line at y = 5 crosses the middle column of the plot,
        // and the copy is laid out: its bottom axis is drawn.
        QVERIFY(CountLinePixels(image, 512) > 0);
        QVERIFY(CountPixels(image, -1, IsAxisColour) > 500);
    }

    void drawsEverySupportedKindOfSeries_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("with_series");
        QTest::newRow("line") << int(QAbstractSeries::SeriesTypeLine) << true;
        QTest::newRow("spline") << int(QAbstractSeries::SeriesTypeSpline) << true;
        QTest::newRow("scatter") << int(QAbstractSeries::SeriesTypeScatter) << true;
        QTest::newRow("area") << int(QAbstractSeries::SeriesTypeArea) << true;
        // With no series the count must be exactly zero, which proves that the red pixels in the
        // other rows come only from the series and not from the title or axes.
        QTest::newRow("no series") << int(QAbstractSeries::SeriesTypeLine) << false;
    }

    void drawsEverySupportedKindOfSeries()
    {
        QFETCH(int, kind);
        QFETCH(bool, with_series);
        std::unique_ptr<QChart> chart = MakeChart(static_cast<QAbstractSeries::SeriesType>(kind), with_series);
        const std::string png = TQtChartRenderer(chart.get()).RenderPng(400, 300);
        const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(png.data()),
                                              static_cast<int>(png.size()), "PNG");
        QCOMPARE(image.size(), QSize(400, 300));
        if (with_series)
            QVERIFY(CountLinePixels(image) > 100);
        else
            QCOMPARE(CountLinePixels(image), 0);
    }

    void leavesAChartShownInAViewUnchanged()
    {
        std::unique_ptr<QChart> owned = MakeChart(QAbstractSeries::SeriesTypeLine);
        QChart* chart = owned.get();
        // The view takes ownership of the chart, while `chart` keeps a raw pointer so the test can
        // inspect it afterwards.
        QChartView view(owned.release());
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The chart's scene, series and axes are captured before rendering and compared after it.
        // This shows that rendering a copy at another size neither moves the shown chart out of
        // its scene nor detaches or alters its series and axes.
        QGraphicsScene* scene = chart->scene();
        const QList<QAbstractSeries*> series = chart->series();
        const QList<QAbstractAxis*> axes = chart->axes();

        const std::string png = TQtChartRenderer(chart).RenderPng(640, 480);
        const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(png.data()),
                                              static_cast<int>(png.size()), "PNG");
        QCOMPARE(image.size(), QSize(640, 480));
        QVERIFY(CountLinePixels(image, 320) > 0);

        QCOMPARE(chart->scene(), scene);
        QCOMPARE(chart->series(), series);
        QCOMPARE(chart->axes(), axes);
        QCOMPARE(static_cast<QXYSeries*>(series[0])->count(), 21);
        QCOMPARE(view.chart(), chart);
    }

    void refusesWhatItCannotDraw()
    {
        QChart pie;
        auto* slices = new QPieSeries;
        slices->append(QStringLiteral("a"), 1);
        pie.addSeries(slices);
        // The three failures are told apart by their exception type: a pie series gives
        // runtime_error, while a null chart or a zero width gives invalid_argument.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, TQtChartRenderer(&pie).RenderPng(100, 100));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TQtChartRenderer(nullptr).RenderPng(100, 100));
        std::unique_ptr<QChart> chart = MakeChart(QAbstractSeries::SeriesTypeLine);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TQtChartRenderer(chart.get()).RenderPng(0, 768));
    }

    // The road the quality-control report takes: the chart Base64-encoded
    // into the report's text stream, with the engine's log lines.
    void savesTheChartBase64Encoded()
    {
        std::unique_ptr<QChart> chart = MakeChart(QAbstractSeries::SeriesTypeLine);
        std::wostringstream out;
        QVERIFY(SaveChartBase64(TQtChartRenderer(chart.get()), 1024, 768, out));
        const std::wstring text = out.str();
        QVERIFY(text.starts_with(L"iVBORw0KGgo"));  // the PNG signature
        // The Base64 text is broken into lines of 76 characters, so the first newline falls at
        // index 76.
        QCOMPARE(text.find(L'\n'), size_t(76));
        const std::wstring log = log_buffer.str();
        QVERIFY(log.starts_with(L"Saved chart to a stream (w=1024,h= 768)\n"
                                L"Saving chart to file stream: "));
        QVERIFY(log.ends_with(L" bytes written Base64-encoded\n"));

        QPieSeries* slices = new QPieSeries;
        slices->append(QStringLiteral("a"), 1);
        chart->addSeries(slices);
        std::wostringstream failed;
        // The buffer is emptied first so that the failing save's log can be compared whole.
        log_buffer.str(std::wstring());
        // The added pie series makes the render throw. SaveChartBase64 then returns false, writes
        // nothing to the stream and logs one error line.
        QVERIFY(!SaveChartBase64(TQtChartRenderer(chart.get()), 1024, 768, failed));
        QCOMPARE(failed.str(), std::wstring());
        QCOMPARE(log_buffer.str(), std::wstring(L"Error saving chart to a stream\n"));
    }

private:
    // This buffer receives the engine's log output through the logstream set in init.
    std::wstringbuf log_buffer;
};

QTEST_MAIN(ChartRendererTest)
#include "chart_renderer_test.moc"
