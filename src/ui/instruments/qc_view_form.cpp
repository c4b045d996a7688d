#include "ui/shell/window_database_work.h"
#include "ui/instruments/qc_view_form.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/instruments/calibration.h"
#include "core/instruments/instrument.h"
#include "core/instruments/instrument_quality.h"
#include "core/instruments/instrument_quality_run.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/base/value_parse.h"
#include "ui/shell/html_list_frame.h"
#include "ui/runs/plate_tool_form.h"
#include "ui/instruments/qc_reference_form.h"
#include "ui/instruments/qc_report.h"
#include "ui/shell/window_launchers.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/window_parts.h"

namespace {

const bool links_installed = [] {
    InstallQualityLinkWindows();
    return true;
}();

const wchar_t* const QuadrantColours[4] = {L"FF9900", L"0000FF", L"00A000", L"000000"};

// A colour of the engine's colour parser (0x00BBGGRR).
QColor EngineColour(const wchar_t* text)
{
    const std::uint32_t value = ParseColor(text);
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}
constexpr double LowerPercent = IqMinRatio * 100.0;
constexpr double UpperPercent = IqMaxRatio * 100.0;

QString LimitLabel(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", value);
    return QString::fromLatin1(text);
}

// Gives `axis` the categories `labels`, category i ending at i. The axis
// checks each label it is given against every label it holds, so when it
// already holds the first of them in place (a refresh with the same runs,
// or with runs added at the end) only the rest are added; otherwise all
// are removed, telling the chart once rather than at each label, and all
// added.
void SetCategories(QCategoryAxis* axis, const QStringList& labels)
{
    const QStringList held = axis->categoriesLabels();
    qsizetype kept = 0;
    if (held.size() <= labels.size() && std::equal(held.begin(), held.end(), labels.begin())) {
        kept = held.size();
    } else {
        {
            const QSignalBlocker quiet(axis);
            for (const QString& label : held) axis->remove(label);
        }
        emit axis->categoriesChanged();
    }
    for (qsizetype i = kept; i < labels.size(); ++i) axis->append(labels[i], static_cast<double>(i));
}

// Sets a role of a grid cell only where it changes (a cell tells its view
// of every change); an invalid value clears the role.
void SetCellData(QTableWidgetItem* item, int role, const QVariant& value)
{
    const QVariant held = item->data(role);
    if (!value.isValid()) {
        if (held.isValid()) item->setData(role, QVariant());
        return;
    }
    if (held != value) item->setData(role, value);
}

QLineSeries* LineSeries(const QString& name, const QColor& colour, int width, Qt::PenStyle style = Qt::SolidLine)
{
    auto* series = new QLineSeries;
    series->setName(name);
    QPen pen(colour);
    pen.setWidth(width);
    pen.setStyle(style);
    series->setPen(pen);
    return series;
}

// The panel under the header: a label for the message shown without runs,
// with the chart and the run grid laid on it otherwise. It needs what the
// larger of the two needs (a label's own hints know nothing of its layout).
class TLabelPanel : public THtmlLabel {
public:
    using THtmlLabel::THtmlLabel;

    QSize minimumSizeHint() const override
    {
        return layout() ? THtmlLabel::minimumSizeHint().expandedTo(layout()->totalMinimumSize())
                        : THtmlLabel::minimumSizeHint();
    }
    QSize sizeHint() const override
    {
        return layout() ? THtmlLabel::sizeHint().expandedTo(layout()->totalSizeHint()) : THtmlLabel::sizeHint();
    }
    int heightForWidth(int width) const override
    {
        int height = THtmlLabel::heightForWidth(width);
        if (layout() && layout()->hasHeightForWidth())
            height = std::max(height, layout()->totalHeightForWidth(width));
        return std::max(height, minimumSizeHint().height());
    }
};

}  // namespace

TfrmIQView::TfrmIQView(QWidget* owner) : TModalForm(owner)
{
    (void)links_installed;
    setObjectName(QStringLiteral("frmIQView"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // The layout gives the least size: the design's at a small font, more
    // at a larger one.
    resize(622, 463);
    KeepHeightForWidth(this);

    auto* layout = new QVBoxLayout(this);
    TImageList* images = ApplicationImageLists().wizardImages24x24;
    auto* top = new QHBoxLayout;
    auto* labels = new QVBoxLayout;
    lblInstrumentName = new THtmlLabel(this);
    lblInstrumentName->setObjectName(QStringLiteral("lblInstrumentName"));
    lblIQHeader = new THtmlLabel(this);
    lblIQHeader->setObjectName(QStringLiteral("lblIQHeader"));
    lblIQStatus = new THtmlLabel(
        QStringLiteral("<IMG SRC=\"IDX:2\" VALIGN=\"BOTTOM \">Lack of consistency is being seen between quality "
                       "control runs.<BR><IND x=\"26\">Please redo the quality control run. If the problem persists, "
                       "contact <A HREF=\"mailto:%1\">%1</A>.").arg(QString::fromWCharArray(CalibrationSupportEmail)),
        images, this);
    lblIQStatus->setObjectName(QStringLiteral("lblIQStatus"));
    lblIQStatus->setVisible(false);
    labels->addWidget(lblInstrumentName);
    labels->addWidget(lblIQHeader);
    labels->addWidget(lblIQStatus);
    top->addLayout(labels, 1);
    btShowPlate = new QPushButton(QStringLiteral("Show plate"), this);
    btShowPlate->setObjectName(QStringLiteral("btShowPlate"));
    btShowPlate->setToolTip(QStringLiteral("Show plate window"));
    if (TImageList* buttons = ApplicationImageLists().buttonImages24) btShowPlate->setIcon(buttons->Icon(8));
    top->addWidget(btShowPlate, 0, Qt::AlignTop);
    layout->addLayout(top);

    pnlBorder = new TLabelPanel(this);
    pnlBorder->setObjectName(QStringLiteral("pnlBorder"));
    pnlBorder->setFrameShape(QFrame::StyledPanel);
    pnlBorder->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    auto* border = new QVBoxLayout(pnlBorder);
    chart = new QChart;
    chart->setBackgroundBrush(Qt::white);
    // The white of the chart reaches the view's edges and keeps a narrow
    // margin around the axes: the height goes to the plot and its labels.
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(8, 8, 8, 4));
    chartView = new QChartView(chart, pnlBorder);
    chartView->setObjectName(QStringLiteral("chart"));
    chartView->setToolTip(QStringLiteral("Instrument quality graph"));
    chartView->setRenderHint(QPainter::Antialiasing);
    // Room for the plot between the rotated date labels (as high as a date
    // and time is long) and the axis titles; no more, so that the window
    // fits a laptop's screen at a larger font too.
    chartView->setMinimumSize(fontMetrics().averageCharWidth() * 60,
                              fontMetrics().horizontalAdvance(DateTimeText(1798761599, QString())) +
                                  fontMetrics().height() * 10);
    connect(chart, &QChart::plotAreaChanged, this, [this] { ShowDateLabels(); });
    border->addWidget(chartView, 3);
    lblRunListHeader =
        new THtmlLabel(QStringLiteral("<B>Instrument Quality Runs done since reference date</B>"), nullptr, pnlBorder);
    lblRunListHeader->setObjectName(QStringLiteral("lblRunListHeader"));
    // One line, narrower than the grid under it: unwrapped, it leaves the
    // panel's least height to the least sizes of the chart and the grid
    // (a wrapping label would have the panel's height follow their larger
    // natural sizes).
    lblRunListHeader->setWordWrap(false);
    border->addWidget(lblRunListHeader);
    grid = new QTableWidget(0, 6, pnlBorder);
    grid->setObjectName(QStringLiteral("grid"));
    grid->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("Status"), QString(),
                                     QStringLiteral("Warnings"), QStringLiteral("File"), QStringLiteral("Hidden")});
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setDefaultSectionSize(std::max(18, fontMetrics().height() + 4));
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    // The designed widths, widened for the texts at this font (the active
    // cell is bold).
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics cell(bold);
    const int padding = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8;
    grid->setColumnWidth(0, std::max(120, cell.horizontalAdvance(DateTimeText(1798761599, QString())) + padding));
    grid->setColumnWidth(1, std::max(70, cell.horizontalAdvance(QStringLiteral("WARNING")) + padding));
    grid->setColumnWidth(2, std::max(60, cell.horizontalAdvance(QStringLiteral("Remove")) + padding));
    grid->setColumnWidth(3, 150);
    // A cell too narrow for its text (a file's path, the warnings) shows the
    // start of its first line; its hint holds the whole text.
    grid->setWordWrap(false);
    grid->setTextElideMode(Qt::ElideRight);
    // The file's column keeps room for a file name at this font: the grid
    // is at least as wide as the other columns and that.
    const int file_width = std::max(cell.horizontalAdvance(QStringLiteral("File")) + padding,
                                    fontMetrics().averageCharWidth() * 24);
    int least_width = file_width + 2 * grid->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    for (int column = 0; column < 4; ++column) least_width += grid->columnWidth(column);
    grid->setMinimumWidth(least_width);
    // Enough rows to pick a run from (more scroll into view).
    grid->setMinimumHeight(grid->horizontalHeader()->sizeHint().height() +
                           3 * grid->verticalHeader()->defaultSectionSize() + 2 * grid->frameWidth());
    border->addWidget(grid, 2);
    layout->addWidget(pnlBorder, 1);

    auto* bottom = new QHBoxLayout;
    btSetReference = new QPushButton(QStringLiteral("Set date reference"), this);
    btSetReference->setObjectName(QStringLiteral("btSetReference"));
    bottom->addWidget(btSetReference);
    bottom->addStretch(1);
    btAdd = new QPushButton(QStringLiteral("Add"), this);
    btAdd->setObjectName(QStringLiteral("btAdd"));
    btReport = new QPushButton(QStringLiteral("Report"), this);
    btReport->setObjectName(QStringLiteral("btReport"));
    btClose = new QPushButton(QStringLiteral("Close"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    for (QPushButton* button : {btAdd, btReport, btClose}) {
        button->setAutoDefault(false);
        bottom->addWidget(button);
    }
    btSetReference->setAutoDefault(false);
    btShowPlate->setAutoDefault(false);
    layout->addLayout(bottom);
    SetButtonResult(btClose, mrOk);

    // FormCreate: the chart's series, limit lines and value labels.
    chart->legend()->setAlignment(Qt::AlignRight);
    for (int q = 0; q < 4; ++q) {
        quadrant_series[q] = LineSeries(QStringLiteral("Q%1").arg(q + 1), EngineColour(QuadrantColours[q]), 1);
        chart->addSeries(quadrant_series[q]);
    }
    max_series = LineSeries(QStringLiteral("Max"), Qt::red, 2);
    min_series = LineSeries(QStringLiteral("Min"), Qt::blue, 2);
    chart->addSeries(max_series);
    chart->addSeries(min_series);
    ChartTool1 = LineSeries(QStringLiteral("ChartTool1"), Qt::red, 2);
    ChartTool2 = LineSeries(QStringLiteral("ChartTool2"), Qt::blue, 2);
    ChartTool3 = LineSeries(QStringLiteral("ChartTool3"), Qt::black, 1);
    vline = LineSeries(QStringLiteral("vline"), QColor(255, 128, 0), 3, Qt::DashLine);
    for (QLineSeries* line : {ChartTool1, ChartTool2, ChartTool3, vline}) chart->addSeries(line);

    value_axis = new QCategoryAxis;
    value_axis->setTitleText(QStringLiteral("<b>Fluorescence</b>"));
    value_axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    value_axis->append(LimitLabel(LowerPercent), LowerPercent);
    value_axis->append(QStringLiteral("100%"), 100);
    value_axis->append(LimitLabel(UpperPercent), UpperPercent);
    date_axis = new QCategoryAxis;
    date_axis->setTitleText(QStringLiteral("<b>Date</b>"));
    date_axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    date_axis->setLabelsAngle(-90);
    // Dates are drawn whole: one squeezed to its share of the axis width
    // would show as an ellipsis.
    date_axis->setTruncateLabels(false);
    date_axis->setGridLineVisible(false);
    chart->addAxis(value_axis, Qt::AlignLeft);
    chart->addAxis(date_axis, Qt::AlignBottom);
    for (QAbstractSeries* series : chart->series()) {
        series->attachAxis(date_axis);
        series->attachAxis(value_axis);
    }
    // Legend entries in the series' colours; the lines themselves have none.
    for (QLegendMarker* marker : chart->legend()->markers()) {
        auto* series = static_cast<QLineSeries*>(marker->series());
        if (series == ChartTool1 || series == ChartTool2 || series == ChartTool3 || series == vline)
            marker->setVisible(false);
        else
            marker->setLabelBrush(series->pen().color());
    }

    connect(btAdd, &QPushButton::clicked, this, Guarded(this, [this] { btAddClick(); }));
    connect(btSetReference, &QPushButton::clicked, this, Guarded(this, [this] { btSetReferenceClick(); }));
    connect(btShowPlate, &QPushButton::clicked, this, Guarded(this, [this] { btShowPlateClick(); }));
    connect(btReport, &QPushButton::clicked, this, Guarded(this, [this] { btReportClick(); }));
    connect(grid, &QTableWidget::currentCellChanged, this,
            Guarded(this, [this](int row, int column, int old_row, int old_column) {
                // The active cell in bold.
                for (QTableWidgetItem* item : {grid->item(old_row, old_column), grid->item(row, column)}) {
                    if (item == nullptr) continue;
                    QFont font = item->font();
                    font.setBold(item == grid->item(row, column));
                    item->setFont(font);
                }
                gridRowUpdate(old_row + 1, row + 1);
            }));
    connect(grid, &QTableWidget::cellClicked, this, Guarded(this, [this](int row, int column) {
                if (column == 2 && grid->item(row, 2) && !grid->item(row, 2)->text().isEmpty())
                    gridAnchorClick(row + 1, column, QStringLiteral("REMOVE_ME"));
            }));
}

void TfrmIQView::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    if (shown) return;
    shown = true;
    GuardSlot(this, [this] { FormShow(); });
}

TInstrument& TfrmIQView::Instrument() const
{
    return *TXDatabase::Instance()->instruments.at(static_cast<std::size_t>(instrument_index));
}

void TfrmIQView::FormShow()
{
    ShowPlateForQcSetup(Instrument(), 0, 0);
    UpdateQualityView();
}

void TfrmIQView::ShowDateLabels()
{
    // A date drawn upright takes a line's height of the axis; where the
    // plot area is too narrow for all of them, every n-th is shown.
    const qreal room = chart->plotArea().width() > 0 ? chart->plotArea().width() : chartView->width() * 0.75;
    const qreal each = QFontMetricsF(date_axis->labelsFont()).lineSpacing() + 2.0;
    const auto count = static_cast<double>(date_texts.size());
    const int step = room > 0 ? std::max(1, static_cast<int>(std::ceil(count * each / room))) : 1;
    if (step == date_label_step) return;
    date_label_step = step;
    if (step == 1) {
        SetCategories(date_axis, date_texts);
        return;
    }
    // The dates left out still need labels of their own, all different:
    // invisible ones, the run's number written in two zero-width characters.
    QStringList labels;
    labels.reserve(date_texts.size());
    for (qsizetype i = 0; i < date_texts.size(); ++i) {
        if (i % step == 0) {
            labels.append(date_texts[i]);
            continue;
        }
        QString hidden(1, QChar(0x2060));
        for (qsizetype n = i; n > 0; n /= 2) hidden += QChar(n % 2 ? 0x200C : 0x200B);
        labels.append(hidden);
    }
    SetCategories(date_axis, labels);
}

void TfrmIQView::PlaceHorizontalLines()
{
    const double left = date_axis->min();
    const double right = date_axis->max();
    ChartTool1->replace(QList<QPointF>{{left, UpperPercent}, {right, UpperPercent}});
    ChartTool2->replace(QList<QPointF>{{left, LowerPercent}, {right, LowerPercent}});
    if (value_axis->min() <= 30.0) ChartTool3->replace(QList<QPointF>{{left, 30.0}, {right, 30.0}});
    else ChartTool3->clear();
}

void TfrmIQView::ApplyArchiveMode()
{
    TInstrument& instrument = Instrument();
    const bool archive = TXDatabase::Instance()->archive_mode;
    btSetReference->setEnabled(instrument.quality.HasRuns(false) && !archive);
    btAdd->setEnabled(!archive);
}

void TfrmIQView::ShowUnreadHistory()
{
    for (QLineSeries* series : quadrant_series) series->clear();
    vline->clear();
    {
        const QSignalBlocker quiet(grid);
        grid->setRowCount(0);
    }
    lblIQStatus->setVisible(false);
    lblIQHeader->SetHtml(QString());
    pnlBorder->SetHtml(QStringLiteral("<BR><BR><FONT SIZE=\"16\"><P ALIGN=\"center\">The quality runs of the "
                                      "instrument could not be read</P></FONT>"));
    chartView->setVisible(false);
    lblRunListHeader->setVisible(false);
    grid->setVisible(false);
    grid->setEnabled(false);
    btReport->setEnabled(false);
    btSetReference->setEnabled(false);
}

void TfrmIQView::UpdateQualityView()
{
    TInstrument& instrument = Instrument();
    TInstrumentQuality& quality = instrument.quality;
    lblInstrumentName->SetHtml(FormatForInstrumentHtml(
        QStringLiteral("<B><FONT size=\"12\"><P align=\"CENTER\">Instrument: %s(%s)</P></FONT></B>"), instrument));
    setWindowTitle(FormatForInstrument(QStringLiteral("Instrument Quality View for %s(%s)"), instrument));
    // A history that cannot be read (another program keeps the file from
    // being read) is not shown as an empty one: the view says so where the
    // history would be, and the failure goes on to the box.
    try {
        quality.Load();
    } catch (...) {
        ShowUnreadHistory();
        throw;
    }
    const std::vector<PTInstrumentQualityRun> runs = quality.GetRuns(true);
    const std::vector<double> reference = quality.GetReferenceValues();
    const bool archive = TXDatabase::Instance()->archive_mode;
    double lowest = LowerPercent;
    double highest = UpperPercent;

    for (QLineSeries* series : quadrant_series) series->clear();
    vline->clear();
    grid->blockSignals(true);
    // The rows' cells are reused: made anew, 6 cells a run, a large history
    // spends its refresh on freeing and allocating them.
    grid->setRowCount(static_cast<int>(runs.size()));
    QList<QPointF> points[4];
    // The date labels, and how often each date came so far.
    QStringList date_labels;
    QHash<QString, int> repeats;
    date_labels.reserve(static_cast<qsizetype>(runs.size()));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const TInstrumentQualityRun& run = *runs[i];
        const bool ok = run.IsWithinReference(reference, IqMinRatio, IqMaxRatio);
        for (int q = 0; q < 4; ++q) {
            const double ref = q < static_cast<int>(reference.size()) ? reference[q] : 0.0;
            double r = IqPercentOfReference(run.values[q], ref);
            if (r > highest) highest = r;
            else if (r < lowest) lowest = r;
            points[q].append(QPointF(static_cast<double>(i), r));
        }
        // Category labels must differ: a repeated date gets one more
        // invisible character each time (a date text holds none).
        const QString date = DateTimeText(run.qc_date, QStringLiteral("none"), true);
        int& repeated = repeats[date];
        date_labels.append(date + QString(repeated++, QChar(0x200B)));

        const int row = static_cast<int>(i);
        const QString cells[6] = {DateTimeText(run.qc_date, QStringLiteral("none")),
                                  ok ? QStringLiteral("OK") : QStringLiteral("WARNING"),
                                  archive ? QString() : QStringLiteral("Remove"),
                                  ToQString(run.qc_warnings), ToQString(run.qc_filename),
                                  QString::number(reinterpret_cast<quintptr>(runs[i].get()))};
        for (int column = 0; column < 6; ++column) {
            QTableWidgetItem* item = grid->item(row, column);
            if (!item) {
                item = new QTableWidgetItem;
                grid->setItem(row, column, item);
            }
            // A reused cell is set as a new one would be: its text, and only
            // the font, colour and hint its column gives it.
            QString tip;
            if (column == 3 && !cells[column].isEmpty())
                tip = QStringLiteral("<b>Import warnings!</b><br>") +
                      cells[column].toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
            if (column == 4 && !cells[column].isEmpty()) tip = PlainToolTip(cells[column]);
            QVariant font, colour;
            if (column == 2) {
                QFont link;
                link.setUnderline(true);
                font = link;
                colour = QBrush(Qt::blue);
            }
            SetCellData(item, Qt::DisplayRole, cells[column]);
            SetCellData(item, Qt::FontRole, font);
            SetCellData(item, Qt::ForegroundRole, colour);
            SetCellData(item, Qt::ToolTipRole, tip.isEmpty() ? QVariant() : QVariant(tip));
        }
    }
    for (int q = 0; q < 4; ++q) quadrant_series[q]->replace(points[q]);
    date_texts = date_labels;
    date_label_step = 0;
    ShowDateLabels();
    grid->setColumnHidden(5, true);
    if (!runs.empty()) grid->setCurrentCell(0, 0);
    grid->blockSignals(false);

    const double count = static_cast<double>(runs.size());
    date_axis->setRange(-0.5, std::max(0.5, count - 0.5));
    value_axis->setRange(lowest - 15.0, highest + 15.0);
    PlaceHorizontalLines();

    lblIQStatus->setVisible(quality.GetStatus() == iqsWarning);
    const int all_runs = static_cast<int>(quality.GetRuns(false).size());
    lblIQHeader->SetHtml(
        QStringLiteral("Selected instrument quality runs: <B>%1</B>; total runs:<B>%2</B><BR>Reference "
                       "date:<B>%3</B>&nbsp;&nbsp;&nbsp;Last instrument quality run: <B>%4</B>")
            .arg(runs.size())
            .arg(all_runs)
            .arg(DateTimeText(quality.GetQcDateRef(), QStringLiteral("default"), true),
                 DateTimeText(quality.GetLastRunDate(), QStringLiteral("never"), true)));
    ApplyArchiveMode();

    if (!runs.empty()) {
        gridRowUpdate(0, 1);
        pnlBorder->SetHtml(QString());
        chartView->setVisible(true);
        lblRunListHeader->setVisible(true);
        grid->setVisible(true);
        grid->setEnabled(true);
        btReport->setEnabled(true);
    } else {
        pnlBorder->SetHtml(
            QStringLiteral("<BR><BR><FONT SIZE=\"16\"><P ALIGN=\"center\">There are no current quality runs for the "
                           "instrument; import new runs%1 to see the graph results</P></FONT>")
                .arg(quality.HasRuns(false) ? QStringLiteral(" or set another the reference date") : QString()));
        chartView->setVisible(false);
        lblRunListHeader->setVisible(false);
        grid->setVisible(false);
        grid->setEnabled(false);
        btReport->setEnabled(false);
    }
}

void TfrmIQView::gridRowUpdate(int old_row, int new_row)
{
    if (old_row != -1) {
        QLineSeries* first = quadrant_series[0];
        if (first->count() > 0 && new_row - 1 >= 0 && new_row - 1 < first->count()) {
            const double x = first->at(new_row - 1).x();
            vline->replace(QList<QPointF>{{x, value_axis->min()}, {x, value_axis->max()}});
        }
    }
    ApplyArchiveMode();
}

void TfrmIQView::gridAnchorClick(int row, int column, const QString& anchor)
{
    (void)column;
    if (anchor != QStringLiteral("REMOVE_ME") || row <= 0) return;
    QTableWidgetItem* hidden = grid->item(row - 1, 5);
    if (hidden == nullptr) return;
    const quintptr identity = hidden->text().toULongLong();
    TInstrumentQuality& quality = Instrument().quality;
    PTInstrumentQualityRun found;
    for (const PTInstrumentQualityRun& run : quality.GetRuns(false))
        if (reinterpret_cast<quintptr>(run.get()) == identity) found = run;
    if (!found) return;
    if (!AskWarningYesNo(this, QStringLiteral("Remove selected quality run?"),
                         QStringLiteral("Note: Once removed, run data \nwill no longer be available"), QString()))
        return;
    // A removal that fails goes on to the slot's box (the in-use box for
    // another program's lock), the run kept in the history and in the view.
    RunWindowDatabaseWork(L"Deleting", [&](TXProgressIndicator*) { quality.RemoveRun(found); });
    UpdateQualityView();
}

QString TfrmIQView::gridCellBalloon(int column, int row, QString* title) const
{
    QTableWidgetItem* item = row > 0 ? grid->item(row - 1, column) : nullptr;
    if (column != 3 || item == nullptr || item->text().isEmpty()) return QString();
    if (title) *title = QStringLiteral("Import warnings!");
    return item->text();
}

void TfrmIQView::btAddClick()
{
    StartInstrumentQualityWizard(this, instrument_index);
    UpdateQualityView();
}

void TfrmIQView::btSetReferenceClick()
{
    if (SelectQualityReferenceDate(this, instrument_index)) UpdateQualityView();
}

void TfrmIQView::btShowPlateClick()
{
    ShowPlateTool();
}

void TfrmIQView::btReportClick()
{
    RunInstrumentQualityReport(this, Instrument(), chart, QDateTime::currentDateTime(), btReport);
}

void ShowInstrumentQualityView(QWidget* owner, int index)
{
    GuardLauncher([&] {
        auto form = std::make_shared<TfrmIQView>(owner);
        form->instrument_index = index;
        ExecModal(form.get());
    });
}

void InstallQualityLinkWindows()
{
    THtmlListLinkWindows& windows = HtmlListLinkWindows();
    if (!windows.ShowInstrumentQualityView)
        windows.ShowInstrumentQualityView = [](QWidget* owner, int index) { ShowInstrumentQualityView(owner, index); };
    if (!windows.StartInstrumentQualityWizard)
        windows.StartInstrumentQualityWizard = [](QWidget* owner, int index) {
            StartInstrumentQualityWizard(owner, index);
        };
}
