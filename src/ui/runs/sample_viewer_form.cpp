/*
 * A modal window that shows one sample's amplification curves: a grid of the instrument's non-IAC
 * targets with their Ct, proportion and negative-control Ct, an IAC chart, and a targets chart.
 * TTargetSeries ties one standard target to its curve and threshold line series, to its chart and,
 * for grid targets, to a grid row; each row's name item carries the index of its series. FormShow
 * builds the rows and series once, from the launch sample's instrument. SelectSampleAt and
 * LoadSample then rebuild every series for the chosen sample. The Show check boxes, the target
 * filter and the popup menu switch curves on and off, with updating_checks muting the grid's
 * itemChanged handler while code sets the checks.
 */
#include "ui/shell/window_database_work.h"
#include "ui/runs/sample_viewer_form.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStyle>
#include <QKeyEvent>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QPen>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/base/progress.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/catalogue/std_target.h"
#include "core/runs/target.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/window_launchers.h"
#include "ui/widgets/choice_list.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/status_images.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/window_room.h"
#include "core/platform/value_format.h"

// Called by the Report button with the form and its current sample; while it is empty, the button
// only says that reports are not available.
std::function<void(QWidget* owner, TSample* sample)> SampleReportLauncher;

namespace {

// The grid columns' widths at the design's font; texts may ask for more.
const int DesignColumnWidths[5] = {168, 80, 71, 36, 18};


// Holds, on each row's name item, the index of that row's entry in target_series; SeriesForRow
// reads it back.
constexpr int BindingRole = Qt::UserRole + 1;

// The colour is packed with red in the lowest byte, then green, then blue; e.g. 0x0000FF gives
// QColor(255, 0, 0).
QColor TargetColour(const TStdTarget& std_target)
{
    const std::uint32_t c = std_target.color;
    return QColor(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff));
}

QString ValueText(double value) { return ToQString(FormatValueOrNA(value, DefaultValueFormat)); }

// A Ct of zero or less counts as none: no crossing point on the curves and no negative-control
// value.
bool HasCt(double ct) { return ct > 0.0; }

// The progress indicator of the progress dialog, with its task ended on
// every way out.
class TLoadTask {
public:
    // Starts the named task on construction and ends it in the destructor, so LoadSample's task
    // ends even when loading a target throws.
    TLoadTask() : indicator(CreateProgressDialogIndicator()) { indicator->StartTask(Name); }
    ~TLoadTask() { indicator->EndTask(Name); }
    TXProgressIndicator* operator->() { return indicator.get(); }
    // The same name is given to StartTask and to EndTask, so both calls refer to one task.
    static inline const std::wstring Name = L"Loading sample...";

private:
    std::unique_ptr<TXProgressIndicator> indicator;
};

}  // namespace

// ----- TTargetSeries -------------------------------------------------------------

TTargetSeries::TTargetSeries(const TStdTarget* std_target, QTableWidget* grid, int row, QChart* chart)
    : std_target(std_target), grid(grid), row(row), chart(chart), colour(TargetColour(*std_target))
{
}

// Takes both line series off the chart and deletes them.
TTargetSeries::~TTargetSeries() { DeleteSeries(); }

// The series pointers are moved out and the source's are set to null, so only one object ever
// deletes them; noexcept lets target_series move its elements rather than copy them.
TTargetSeries::TTargetSeries(TTargetSeries&& other) noexcept
    : std_target(other.std_target),
      target(other.target),
      threshold(other.threshold),
      grid(other.grid),
      row(other.row),
      chart(other.chart),
      colour(other.colour),
      curve_series(std::exchange(other.curve_series, nullptr)),
      threshold_series(std::exchange(other.threshold_series, nullptr))
{
}

// Drops this object's own series before taking over the other's pointers.
TTargetSeries& TTargetSeries::operator=(TTargetSeries&& other) noexcept
{
    if (this != &other) {
        DeleteSeries();
        std_target = other.std_target;
        target = other.target;
        threshold = other.threshold;
        grid = other.grid;
        row = other.row;
        chart = other.chart;
        colour = other.colour;
        curve_series = std::exchange(other.curve_series, nullptr);
        threshold_series = std::exchange(other.threshold_series, nullptr);
    }
    return *this;
}

// A series is removed from the chart only while it is still attached to it, and removeSeries hands
// it back to the caller, so the delete that follows is what frees it. Each pointer is reset, which
// makes a second call do nothing (ClearCharts, then CreateSeries, then the destructor).
void TTargetSeries::DeleteSeries()
{
    for (QLineSeries** series : {&curve_series, &threshold_series}) {
        if (*series == nullptr) continue;
        if (chart != nullptr && (*series)->chart() == chart) chart->removeSeries(*series);
        delete *series;
        *series = nullptr;
    }
}

// Replaces the curves with those of `new_target`, which must not be null. A threshold of 0 means
// no threshold line is drawn. Grid series also get their row's cells filled.
void TTargetSeries::CreateSeries(TTarget* new_target, double new_threshold, bool calibration_mode)
{
    DeleteSeries();
    target = new_target;
    threshold = new_threshold;
    colour = TargetColour(*std_target);
    const double ct = target->ct;
    const std::vector<double>& values = target->values;
    const int n = static_cast<int>(values.size());

    // Curve title.
    QString title;
    // IAC curves carry their Ct in the title. Outside calibration mode the title is marked
    // "-failed" when the Ct is below the value get_ct_level returns for 4 or above the one it
    // returns for 2.
    if (std_target->iac_kind != 0) {
        title = ToQString(std_target->short_name) + QStringLiteral(" Ct=") + ValueText(ct);
        if (!calibration_mode && (ct < get_ct_level(*target, 4) || ct > get_ct_level(*target, 2)))
            title += QStringLiteral("-failed");
    } else {
        title = ToQString(std_target->name);
    }

    QPen pen(colour);
    pen.setWidth(1);
    curve_series = new QLineSeries();
    curve_series->setName(title);
    curve_series->setPen(pen);

    // The threshold line runs from cycle 1 to the last cycle, with a middle point at the Ct when
    // there is one; e.g. 40 values, Ct 25.3 and threshold 0.1 give (1,0.1), (25.3,0.1), (40,0.1).
    if (threshold != 0.0) {
        threshold_series = new QLineSeries();
        threshold_series->setName(QStringLiteral("Threshold/") + title);
        threshold_series->setPen(pen);
        QList<QPointF> points;
        points.reserve(3);
        points.append(QPointF(1, threshold));
        if (HasCt(ct)) points.append(QPointF(ct, threshold));
        points.append(QPointF(n, threshold));
        threshold_series->replace(points);
    }

    QList<QPointF> points;
    points.reserve(n + 1);
    // Places the point (Ct, threshold) between cycles k-1 and k, so the curve passes through the
    // threshold at the Ct. E.g. Ct 25.3 is inserted just before the point for cycle 26. A
    // whole-number Ct inserts nothing, because both comparisons are strict.
    const bool mark_ct = HasCt(ct) && threshold > 0.0;
    for (int k = 1; k <= n; ++k) {
        if (mark_ct && k - 1 < ct && ct < k) points.append(QPointF(ct, threshold));
        points.append(QPointF(k, values[k - 1]));
    }
    curve_series->replace(points);

    // Once added, the chart draws the series. The threshold's legend markers are hidden so that
    // the legend lists curves only.
    chart->addSeries(curve_series);
    if (threshold_series != nullptr) {
        chart->addSeries(threshold_series);
        for (QLegendMarker* marker : chart->legend()->markers(threshold_series)) marker->setVisible(false);
    }

    // IAC series have no grid row, so their work ends here.
    if (grid == nullptr) return;
    const int r = row - 1;
    grid->item(r, sgcCt)->setText(ValueText(ct));
    // In calibration mode only the Ct is filled in. The proportion and negative-control columns
    // are hidden there, and the Show check is left as it was.
    if (calibration_mode) return;

    grid->item(r, sgcName)->setIcon(GetStatusImageList(16)->Icon(TargetStatusImageIndex(*target)));

    // With the show_proportion configuration value set, any positive proportion shows as a number.
    // Otherwise it is banded: 99.5 gives ">99%", 95 and exactly 99 give ">90%", and 100 or 50 give
    // "-".
    const double proportion = target->proportion;
    QString proportion_text;
    if (proportion > 0 && TXConfiguration::Instance()->HasValue(L"show_proportion"))
        proportion_text = ValueText(proportion);
    else if (proportion > 99 && proportion < 100)
        proportion_text = QStringLiteral(">99%");
    else if (proportion > 90 && proportion <= 99)
        proportion_text = QStringLiteral(">90%");
    else
        proportion_text = QStringLiteral("-");
    grid->item(r, sgcProportion)->setText(proportion_text);

    // Either getter throwing counts as "no value". The extraction value is read only when the run
    // has an extraction blank.
    bool has_pcr = false, has_extraction = false;
    double pcr_ct = 0.0, extraction_ct = 0.0;
    try {
        pcr_ct = target->GetNegativeControlTarget();
        has_pcr = HasCt(pcr_ct);
    } catch (...) {
    }
    TSample& owner = *target->sample;
    if (owner.run != nullptr && owner.run->extraction_blank != nullptr) {
        try {
            extraction_ct = target->GetExtractionControlTarget();
            has_extraction = HasCt(extraction_ct);
        } catch (...) {
        }
    }
    // The lower of the two Cts is shown, and italics mark it as the extraction control's. E.g. PCR
    // 35 and extraction 32 show 32 in italics. When neither exists, -1 goes to ValueText.
    double shown = -1.0;
    if (has_pcr && has_extraction)
        shown = std::min(pcr_ct, extraction_ct);
    else if (has_pcr)
        shown = pcr_ct;
    else if (has_extraction)
        shown = extraction_ct;
    QTableWidgetItem* neg = grid->item(r, sgcNegCtrlCt);
    neg->setText(ValueText(shown));
    QFont font = neg->font();
    font.setItalic(has_extraction && shown == extraction_ct);
    neg->setFont(font);

    // Freshly built curves are shown, and the row's Show box is checked to match.
    SetVisible(true);
}

// Keeps the row's Show check in step with the curve. Changing the check fires the grid's
// itemChanged, which the form ignores only while updating_checks is set.
void TTargetSeries::SetVisible(bool state)
{
    if (curve_series != nullptr) curve_series->setVisible(state);
    if (threshold_series != nullptr) {
        threshold_series->setVisible(state);
        // setVisible brings the legend marker back.
        for (QLegendMarker* marker : chart->legend()->markers(threshold_series)) marker->setVisible(false);
    }
    // Only grid series have a row; for them, row counts from 1.
    if (grid != nullptr && row > 0) {
        QTableWidgetItem* item = grid->item(row - 1, sgcShow);
        const Qt::CheckState wanted = state ? Qt::Checked : Qt::Unchecked;
        if (item != nullptr && item->checkState() != wanted) item->setCheckState(wanted);
    }
}

// A series that was never built, or was deleted, counts as hidden.
bool TTargetSeries::IsVisible() const { return curve_series != nullptr && curve_series->isVisible(); }

// Only a visible series gets the 3-pixel pen; a hidden one is always set back to 1. A pen already
// at the wanted width is left alone.
void TTargetSeries::SetHighlight(bool on)
{
    const int width = (on && IsVisible()) ? 3 : 1;
    for (QLineSeries* series : {curve_series, threshold_series}) {
        if (series == nullptr) continue;
        QPen pen = series->pen();
        if (pen.width() == width) continue;
        pen.setWidth(width);
        series->setPen(pen);
    }
}

// ----- the window -------------------------------------------------------------------

namespace {

// Both axes belong to the chart. The 0 to 40 cycle range only holds until UpdateAxes sets ranges
// from the loaded points and attaches the series.
QChart* MakeChart(const QString& title, const QString& x_format)
{
    auto* chart = new QChart();
    chart->setTitle(title);
    chart->setBackgroundBrush(Qt::white);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setMargins(QMargins(2, 2, 2, 2));
    auto* x = new QValueAxis(chart);
    x->setTitleText(QStringLiteral("Cycle"));
    x->setTitleVisible(false);
    x->setGridLineVisible(false);
    x->setLabelFormat(x_format);
    x->setRange(0, 40);
    auto* y = new QValueAxis(chart);
    y->setTitleText(QStringLiteral("Fluorescence"));
    y->setTitleVisible(false);
    y->setGridLineVisible(false);
    y->setLabelFormat(QStringLiteral("%.2g"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    return chart;
}

QPushButton* MakeButton(const QString& name, const QString& caption, const QString& hint, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    return button;
}

}  // namespace

// Builds the widgets and connections only; nothing is read from the sample until FormShow.
TfrmSampleView::TfrmSampleView(TRun* run, TSample* sample, bool calibration_mode,
                               const TStdTargetValueMap* thresholds, bool allow_marking, QWidget* owner)
    : TModalForm(owner),
      run(run),
      launch_sample(sample),
      calibration_mode(calibration_mode),
      thresholds(thresholds),
      marking_allowed(allow_marking)
{
    setObjectName(QStringLiteral("frmSampleView"));
    // A dialog with a system menu plus maximise and close buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // The design's size where the screen has room for it; the least size
    // is what the layout needs.
    resize(QSize(1000, 700).boundedTo(WindowRoom(this)));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    // Left pane: sample navigation, header, target grid, IAC chart and the Close row. Right pane:
    // the targets chart.
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter);

    leftPanel = new QFrame(splitter);
    leftPanel->setObjectName(QStringLiteral("leftPanel"));
    auto* left = new QVBoxLayout(leftPanel);
    left->setContentsMargins(0, 0, 0, 0);

    pnlSampleNav = new QFrame(leftPanel);
    pnlSampleNav->setObjectName(QStringLiteral("pnlSampleNav"));
    auto* nav = new QHBoxLayout(pnlSampleNav);
    nav->setContentsMargins(0, 0, 0, 0);
    btPrevSample = MakeButton(QStringLiteral("btPrevSample"), QStringLiteral("<"), QStringLiteral("Previous sample"),
                              pnlSampleNav);
    cbSamples = new QComboBox(pnlSampleNav);
    cbSamples->setObjectName(QStringLiteral("cbSamples"));
    QFont bold = cbSamples->font();
    bold.setBold(true);
    bold.setPixelSize(14);
    cbSamples->setFont(bold);
    // Sample names of one run may differ only in their wells, at the end.
    FitChoiceList(cbSamples);
    btNextSample =
        MakeButton(QStringLiteral("btNextSample"), QStringLiteral(">"), QStringLiteral("Next sample"), pnlSampleNav);
    nav->addWidget(btPrevSample);
    nav->addWidget(cbSamples, 1);
    nav->addWidget(btNextSample);
    left->addWidget(pnlSampleNav);

    pnlHeader = new QFrame(leftPanel);
    pnlHeader->setObjectName(QStringLiteral("pnlHeader"));
    auto* header = new QHBoxLayout(pnlHeader);
    header->setContentsMargins(0, 0, 0, 0);
    imgSampleStatus = new QLabel(pnlHeader);
    imgSampleStatus->setObjectName(QStringLiteral("imgSampleStatus"));
    imgSampleStatus->setFixedSize(32, 32);
    imgSampleStatus->setScaledContents(true);
    imgSampleStatus->setToolTip(QStringLiteral("Status"));
    cbShowTargets = new QComboBox(pnlHeader);
    cbShowTargets->setObjectName(QStringLiteral("cbShowTargets"));
    cbShowTargets->addItems({QStringLiteral("Show all targets"), QStringLiteral("Show positive targets")});
    cbShowTargets->setToolTip(QStringLiteral("Controls what targets are shown in the grid below"));
    btReport = MakeButton(QStringLiteral("btReport"), QStringLiteral("Report"), QStringLiteral("Create report for the run"),
                          pnlHeader);
    btClose = MakeButton(QStringLiteral("btClose"), QStringLiteral("Close"), QStringLiteral("Closes the form"), pnlHeader);
    header->addWidget(imgSampleStatus);
    header->addWidget(cbShowTargets, 1);
    header->addWidget(btReport);
    left->addWidget(pnlHeader);
    // "Close" stays reachable when the header is hidden (calibration mode).
    auto* close_row = new QHBoxLayout();
    // The stretch keeps Close at the right end of its row.
    close_row->addStretch(1);
    close_row->addWidget(btClose);

    grid = new QTableWidget(leftPanel);
    grid->setObjectName(QStringLiteral("grid"));
    grid->setColumnCount(5);
    grid->setHorizontalHeaderLabels({QStringLiteral("Target name"), QStringLiteral("CT"), QStringLiteral("%"),
                                     QStringLiteral("Neg.ctrl CT"), QStringLiteral("Show")});
    grid->verticalHeader()->hide();
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // Designed widths, widened where a header needs more.
    for (int c = 0; c < 5; ++c)
        grid->setColumnWidth(c, std::max(DesignColumnWidths[c], grid->horizontalHeader()->sectionSizeHint(c)));
    // The name column takes whatever width the grid has to spare; FitToContents sets the grid's
    // least width around it.
    grid->horizontalHeader()->setSectionResizeMode(sgcName, QHeaderView::Stretch);
    // Gives each target row a fixed height of 20 pixels.
    grid->verticalHeader()->setDefaultSectionSize(20);
    left->addWidget(grid, 1);

    iacChart = MakeChart(QStringLiteral("Internal Amplification Control"), QStringLiteral("%.0f"));
    iacChartView = new QChartView(iacChart, leftPanel);
    iacChartView->setObjectName(QStringLiteral("iacChart"));
    iacChartView->setToolTip(QStringLiteral("Internal Amplification Control graph"));
    iacChartView->setMinimumHeight(220);
    iacChart->legend()->setVisible(true);
    iacChart->legend()->setAlignment(Qt::AlignTop);
    left->addWidget(iacChartView, 1);
    // The Close row goes below the IAC chart, outside pnlHeader, which is hidden in calibration
    // mode.
    left->addLayout(close_row);

    targetsChartPanel = new QFrame(splitter);
    targetsChartPanel->setObjectName(QStringLiteral("targetsChartPanel"));
    auto* right = new QVBoxLayout(targetsChartPanel);
    right->setContentsMargins(0, 0, 0, 0);
    targetsChart = MakeChart(QStringLiteral("Targets"), QStringLiteral("%.1f"));
    targetsChart->legend()->setVisible(false);
    targetsChartView = new QChartView(targetsChart, targetsChartPanel);
    targetsChartView->setObjectName(QStringLiteral("targetsChart"));
    targetsChartView->setToolTip(QStringLiteral("Graph for selected targets"));
    right->addWidget(targetsChartView);
    // On resize, extra width goes to the targets chart; the grid side keeps its size.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({400, 600});

    mnuGridPopup = new QMenu(this);
    mnuGridPopup->setObjectName(QStringLiteral("mnuGridPopup"));
    mnuHideOthers = mnuGridPopup->addAction(QStringLiteral("Hide other targets"));
    mnuHideOthers->setStatusTip(QStringLiteral("Hides other targets on the graph"));
    mnuShowTarget = mnuGridPopup->addAction(QStringLiteral("Show target"));
    mnuShowTarget->setCheckable(true);
    mnuShowTarget->setStatusTip(QStringLiteral("Shows/hides this target on graph"));
    mnuShowAll = mnuGridPopup->addAction(QStringLiteral("Show all targets"));
    mnuShowAll->setStatusTip(QStringLiteral("Show all targets on graph"));

    // A repeating timer whose timeout closes the form; LoadSample arms it for 10 seconds while
    // building the series and stops it afterwards.
    watchdog = new QTimer(this);
    watchdog->setObjectName(QStringLiteral("watchdog"));
    watchdog->setSingleShot(false);

    connect(watchdog, &QTimer::timeout, this, [this] { close(); });
    connect(btClose, &QPushButton::clicked, this, [this] { close(); });
    connect(btPrevSample, &QPushButton::clicked, this, Guarded(this, [this] { btPrevSampleClick(); }));
    connect(btNextSample, &QPushButton::clicked, this, Guarded(this, [this] { btNextSampleClick(); }));
    connect(btReport, &QPushButton::clicked, this, Guarded(this, [this] { btReportClick(); }));
    connect(cbSamples, &QComboBox::activated, this, Guarded(this, [this] { cbSamplesChange(); }));
    connect(cbShowTargets, &QComboBox::activated, this, Guarded(this, [this] { cbShowTargetsChange(); }));
    // Only checks in the Show column count, and none while updating_checks is set. The row is
    // passed counting from 1, and exceptions from the handler are dropped.
    connect(grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (updating_checks || item->column() != sgcShow) return;
        try {
            gridCheckBoxClick(item->row() + 1, item->checkState() == Qt::Checked);
        } catch (...) {
        }
    });
    connect(grid, &QTableWidget::currentCellChanged, this, Guarded(this, [this] { gridRowUpdate(); }));
    connect(grid, &QWidget::customContextMenuRequested, this,
            Guarded(this, [this](const QPoint& pos) { mnuGridPopupShow(pos); }));
    // Leaves visible only the grid series of the row the menu was opened on; IAC series are
    // untouched.
    connect(mnuHideOthers, &QAction::triggered, this, Guarded(this, [this] {
                for (TTargetSeries& series : target_series)
                    if (series.grid != nullptr) series.SetVisible(series.row == popup_row);
            }));
    connect(mnuShowTarget, &QAction::triggered, this, Guarded(this, [this](bool checked) {
                if (TTargetSeries* series = SeriesForRow(popup_row)) series->SetVisible(checked);
            }));
    // Shows every grid series again; IAC series are untouched.
    connect(mnuShowAll, &QAction::triggered, this, Guarded(this, [this] {
                for (TTargetSeries& series : target_series)
                    if (series.grid != nullptr) series.SetVisible(true);
            }));

    // The filter lets plain F mark a false positive from any of these widgets, and gives the grid
    // its own Return, Enter, Space, F and Escape handling.
    for (QWidget* w : std::initializer_list<QWidget*>{iacChartView, targetsChartView, cbSamples, cbShowTargets,
                                                       btPrevSample, btNextSample, btReport, grid})
        w->installEventFilter(this);
}

TfrmSampleView::~TfrmSampleView()
{
    // The series go before the charts that hold them.
    target_series.clear();
}

// `row` counts from 1. Returns null for a row out of range, a row without a name item, or a
// missing or out-of-range binding. The index can differ from row - 1 because target_series also
// holds the IAC series.
TTargetSeries* TfrmSampleView::SeriesForRow(int row)
{
    if (row < 1 || row > grid->rowCount()) return nullptr;
    QTableWidgetItem* item = grid->item(row - 1, sgcName);
    if (item == nullptr) return nullptr;
    bool ok = false;
    const int index = item->data(BindingRole).toInt(&ok);
    if (!ok || index < 0 || index >= static_cast<int>(target_series.size())) return nullptr;
    return &target_series[index];
}

void TfrmSampleView::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
}

// Must run before the form is shown modally, as both launchers do; shown_once makes later calls do
// nothing. It throws logic_error when the launch sample has no run or instrument, or when a run
// was given and the sample is not among its non-control samples.
void TfrmSampleView::FormShow()
{
    if (shown_once) return;
    shown_once = true;
    TXDatabase* db = TXDatabase::Instance();
    // Marking false positives is always off in database archive mode.
    marking_allowed = marking_allowed && !db->archive_mode;

    pnlSampleNav->setEnabled(run != nullptr);
    pnlHeader->setVisible(!calibration_mode);
    const bool control = (launch_sample->flags & (sfPcrNegativeControl | sfExtractionControl)) != 0;
    // No report for control samples or in calibration mode.
    btReport->setVisible(!calibration_mode && !control);

    TRun* sample_run = launch_sample->run;
    if (sample_run == nullptr || !sample_run->instrument) throw std::logic_error("Internal error.");
    TStdInstrument& std_instrument = *sample_run->instrument->std_instrument;
    // Starts with one row per non-IAC target of the sample, never fewer than zero; the loop below
    // adds a row whenever the instrument has more.
    const int rows = static_cast<int>(launch_sample->targets.size()) - std_instrument.CountIacTargets();
    // Creating the check items fires itemChanged, which this flag keeps from reaching
    // gridCheckBoxClick.
    updating_checks = true;
    grid->setRowCount(std::max(rows, 0));

    // With -1, the next cbShowTargetsChange applies the filter even though the combo's index does
    // not change.
    applied_filter = -1;
    cbShowTargets->setCurrentIndex(0);

    target_series.clear();
    // One series per instrument target, in instrument order. Each series' index is the vector's
    // size just before it is added. E.g. an IAC target first takes index 0, and the first grid
    // target takes index 1 on row 1.
    target_series.reserve(std_instrument.targets.size());
    int next_row = 1;
    for (const PTStdInstrumentTarget& mapping : std_instrument.targets) {
        const TStdTarget* std_target = mapping->std_target.get();
        if (std_target->iac_kind != 0) {
            // IAC targets draw on the IAC chart and get no grid row.
            target_series.emplace_back(std_target, nullptr, 0, iacChart);
            continue;
        }
        if (next_row > grid->rowCount()) grid->setRowCount(next_row);
        const int r = next_row - 1;
        auto* name = new QTableWidgetItem(ToQString(std_target->name));
        name->setData(BindingRole, static_cast<int>(target_series.size()));
        name->setForeground(TargetColour(*std_target));
        grid->setItem(r, sgcName, name);
        for (int c = sgcCt; c <= sgcNegCtrlCt; ++c) {
            auto* item = new QTableWidgetItem(QStringLiteral("-"));
            item->setForeground(TargetColour(*std_target));
            grid->setItem(r, c, item);
        }
        // The Show cell is a user-checkable box with no text to edit.
        auto* check = new QTableWidgetItem();
        check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        check->setCheckState(Qt::Unchecked);
        grid->setItem(r, sgcShow, check);
        target_series.emplace_back(std_target, grid, next_row, targetsChart);
        ++next_row;
    }
    updating_checks = false;
    if (calibration_mode) {
        grid->setColumnHidden(sgcProportion, true);
        grid->setColumnHidden(sgcNegCtrlCt, true);
    }

    int index = -1;
    current_sample = nullptr;
    cbSamples->clear();
    if (run != nullptr) {
        cbSamples->setEditable(false);
        // The combo lists only the run's non-control samples, each carrying its sample pointer as
        // item data. The launch sample's position there becomes the selected index.
        for (const PTSample& sample : run->samples) {
            if ((sample->flags & (sfPcrNegativeControl | sfExtractionControl)) != 0) continue;
            cbSamples->addItem(ToQString(FormatSampleLogName(*sample)),
                               QVariant::fromValue(reinterpret_cast<quintptr>(sample.get())));
            if (sample.get() == launch_sample) index = cbSamples->count() - 1;
        }
        cbSamples->setCurrentIndex(index);
        if (index < 0) throw std::logic_error("Internal error.");
    } else {
        // Without a run, a read-only line names the kind of control sample, and the index stays
        // -1.
        cbSamples->setEditable(true);
        cbSamples->lineEdit()->setReadOnly(true);
        cbSamples->setEditText((launch_sample->flags & sfExtractionControl) != 0 ? QStringLiteral("Extraction negative sample")
                                                                                 : QStringLiteral("PCR negative sample"));
    }
    // With index -1, the launch sample itself is shown and both arrows are disabled.
    SelectSampleAt(index);
}

void TfrmSampleView::FitToContents()
{
    // The value columns follow their headers and values; the name column
    // takes the rest of the grid's width, at least its names' width.
    int need = 2 * grid->frameWidth() + grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
    // Each visible value column is fitted to its contents but never made narrower than its design
    // width. The total adds the frame and the scroll bar's room.
    for (int c = sgcCt; c <= sgcShow; ++c) {
        if (grid->isColumnHidden(c)) continue;
        grid->resizeColumnToContents(c);
        grid->setColumnWidth(c, std::max(grid->columnWidth(c), DesignColumnWidths[c]));
        need += grid->columnWidth(c);
    }
    // The names measured as the view measures them (header included).
    grid->horizontalHeader()->setSectionResizeMode(sgcName, QHeaderView::Interactive);
    grid->resizeColumnToContents(sgcName);
    const int names = grid->columnWidth(sgcName);
    grid->horizontalHeader()->setSectionResizeMode(sgcName, QHeaderView::Stretch);
    need += names;
    grid->setMinimumWidth(need);
    // The IAC chart's legend shows its entries side by side, each whole.
    const QFontMetrics legend(iacChart->legend()->font());
    int legend_need = 0;
    for (QLegendMarker* marker : iacChart->legend()->markers())
        if (marker->isVisible()) legend_need += legend.horizontalAdvance(marker->label()) + legend.height() + 16;
    iacChartView->setMinimumWidth(legend_need + 40);
    // The targets chart keeps room for its cycle labels side by side (a
    // chart cuts labels it has no room for to "...") and its left labels;
    // long target names widen the grid beside it.
    if (auto* cycles = qobject_cast<QValueAxis*>(targetsChart->axes(Qt::Horizontal).value(0))) {
        const QFontMetrics labels(cycles->labelsFont());
        // One label's room is the widest cycle label at one decimal (e.g. "40.0") plus two average
        // characters; the chart needs one such room per tick, plus the width of "-0.5" for its
        // left labels, plus 60.
        const int label = labels.horizontalAdvance(QString::number(cycles->max(), 'f', 1)) + 2 * labels.averageCharWidth();
        targetsChartView->setMinimumWidth(cycles->tickCount() * label + labels.horizontalAdvance(QStringLiteral("-0.5")) +
                                          60);
    }
    // The window grows only when it is smaller than the layout's least size, and is then kept on
    // its screen.
    const QSize least = layout()->minimumSize();
    if (width() < least.width() || height() < least.height()) resize(size().expandedTo(least));
    KeepWithinScreen(this);
}

// Index -1 shows the launch sample with both arrows disabled. Otherwise the combo is synced and
// the arrows are enabled by position: with 5 entries, index 4 disables Next and index 0 disables
// Previous. Either way the window is refitted to the loaded sample.
void TfrmSampleView::SelectSampleAt(int index)
{
    TSample* sample = nullptr;
    if (index == -1) {
        sample = launch_sample;
        btPrevSample->setEnabled(false);
        btNextSample->setEnabled(false);
    } else {
        sample = reinterpret_cast<TSample*>(cbSamples->itemData(index).value<quintptr>());
        if (cbSamples->currentIndex() != index) cbSamples->setCurrentIndex(index);
        btNextSample->setEnabled(index < cbSamples->count() - 1);
        btPrevSample->setEnabled(index > 0);
    }
    if (sample != nullptr) LoadSample(sample);
    FitToContents();
}

// Deletes every curve, unhides every row (LoadSample reapplies the filter) and clears the rows'
// status icons.
void TfrmSampleView::ClearCharts()
{
    for (TTargetSeries& series : target_series) series.DeleteSeries();
    for (int r = 0; r < grid->rowCount(); ++r) {
        grid->setRowHidden(r, false);
        if (QTableWidgetItem* item = grid->item(r, sgcName)) item->setIcon(QIcon());
    }
}

// Clears the charts, then sets the caption and the status image, then builds each target's series
// under the watchdog, then sets the axes, reapplies the target filter and highlights the current
// row.
void TfrmSampleView::LoadSample(TSample* sample)
{
    current_sample = sample;
    TLoadTask task;
    task->SetStep(L"Preparing form", 1, 3);
    // Painting waits until every series is in place, also when a target
    // fails (the watchdog then stays armed, as designed).
    setUpdatesEnabled(false);
    // On every way out, exceptions included, checks are no longer muted and painting is enabled
    // again.
    struct TRestore {
        TfrmSampleView* form;
        ~TRestore()
        {
            form->updating_checks = false;
            form->setUpdatesEnabled(true);
        }
    } restore{this};
    ClearCharts();

    const QString name = ToQString(sample->name);
    QString caption;
    // A dilution wins over the control kinds in the caption. The "%1.1f" format prints one
    // decimal, so sample A diluted 40 is captioned "Sample A (Diluted 1:40.0)".
    if (sample->dilution != 1.0)
        caption = QStringLiteral("Sample %1 (Diluted 1:%2)").arg(name, QString::asprintf("%1.1f", sample->dilution));
    else if ((sample->flags & sfExtractionControl) != 0)
        caption = QStringLiteral("Extraction negative, sample \"%1\" from run \"%2\"")
                      .arg(name, sample->run != nullptr ? ToQString(sample->run->name) : QString());
    else if ((sample->flags & sfPcrNegativeControl) != 0)
        caption = QStringLiteral("PCR negative, sample %1").arg(name);
    else
        caption = QStringLiteral("Sample %1").arg(name);
    setWindowTitle(caption);

    const bool control = (sample->flags & (sfPcrNegativeControl | sfExtractionControl)) != 0;
    if (calibration_mode) {
        imgSampleStatus->hide();
    } else {
        // A control sample with a run shows its run's status image and text; any other sample
        // shows its own. A negative image index hides the image.
        const int image = (control && sample->run != nullptr) ? RunStatusImageIndex(*sample->run)
                                                              : SampleStatusImageIndex(*sample);
        if (image < 0) {
            imgSampleStatus->hide();
        } else {
            imgSampleStatus->setPixmap(GetStatusImageList(48)->Pixmap(image));
            imgSampleStatus->setToolTip(PlainToolTip(control && sample->run != nullptr
                                                         ? ToQString(sample->run->GetStatusText(rsOwnStatus))
                                                         : ToQString(sample->GetStatusText(ssOwnStatus))));
            imgSampleStatus->show();
        }
    }

    const QString status = ToQString(sample->GetStatusText(ssOwnStatus));
    QPalette palette = cbSamples->palette();
    // Diluted samples are tinted cyan in the sample combo, and the dilution is added to its hint.
    if (sample->dilution == 1.0) {
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Button, Qt::white);
        SetChoiceHint(cbSamples, QStringLiteral("Sample %1\n%2").arg(name, status));
    } else {
        palette.setColor(QPalette::Base, Qt::cyan);
        palette.setColor(QPalette::Button, Qt::cyan);
        SetChoiceHint(cbSamples, QStringLiteral("Sample %1\n%2\nDiluted 1:%3")
                                     .arg(name, status, QString::asprintf("%1.1f", sample->dilution)));
    }
    cbSamples->setPalette(palette);

    watchdog->setInterval(10000);
    watchdog->start();
    task->SetStep(L"Preparing graph", 2, 3);
    updating_checks = true;
    const int n = static_cast<int>(target_series.size());
    for (int i = 0; i < n; ++i) {
        TTargetSeries& series = target_series[i];
        // Outside calibration mode, the threshold comes from the sample's own target. In
        // calibration mode it comes from the given map, or is 0 (no line) when there is no map or
        // no entry for the target.
        TTarget* target = sample->GetTarget(series.std_target);
        double threshold = 0.0;
        if (!calibration_mode) {
            threshold = target->GetThreshold();
        } else if (thresholds != nullptr) {
            auto it = thresholds->find(series.std_target);
            threshold = it != thresholds->end() ? it->second : 0.0;
        }
        series.CreateSeries(target, threshold, calibration_mode);
        if (series.grid != nullptr) {
            QTableWidgetItem* item = grid->item(series.row - 1, sgcName);
            // The target's name shows as written.
            item->setToolTip(PlainToolTip(GridHint(series.row, sgcName)));
        }
        // E.g. 8 series put the task at 50 when i reaches 4.
        task->SetPosition(i * 100 / std::max(n, 1));
    }
    updating_checks = false;
    // Runs after every series has been added, because it attaches the axes to series that have
    // none.
    UpdateAxes();
    watchdog->stop();

    task->SetStep(L"Final touch", 3, 3);
    // Selects the first row. While the header is visible, the filter is reset and reapplied;
    // "positive targets" can be kept and chosen only for a positive sample.
    if (grid->rowCount() > 0) grid->selectRow(0);
    if (!pnlHeader->isHidden()) {
        applied_filter = -1;
        const bool positive = (sample->flags & sfPositive) != 0;
        if (cbShowTargets->currentIndex() == 1 && !positive) cbShowTargets->setCurrentIndex(0);
        cbShowTargetsChange();
        cbShowTargets->setEnabled(positive);
    }
    gridRowUpdate();
}

// For each chart, x runs from 0 to the highest cycle (at least 1), and y spans the points with 5%
// padding on each side. E.g. y from 0 to 2 gives -0.1 to 2.1. A chart with no points, or a flat
// curve, gets a y span of 1.
void TfrmSampleView::UpdateAxes()
{
    for (QChart* chart : {targetsChart, iacChart}) {
        double max_x = 0, min_y = 0, max_y = 0;
        bool any = false;
        const auto all = chart->series();
        for (QAbstractSeries* abstract : all) {
            auto* series = static_cast<QLineSeries*>(abstract);
            const QList<QPointF> points = series->points();
            for (const QPointF& p : points) {
                max_x = std::max(max_x, p.x());
                if (!any) min_y = max_y = p.y();
                min_y = std::min(min_y, p.y());
                max_y = std::max(max_y, p.y());
                any = true;
            }
        }
        if (max_y <= min_y) max_y = min_y + 1.0;
        const double pad = (max_y - min_y) * 0.05;
        QAbstractAxis* x = chart->axes(Qt::Horizontal).value(0);
        QAbstractAxis* y = chart->axes(Qt::Vertical).value(0);
        for (QAbstractSeries* series : all) {
            if (series->attachedAxes().isEmpty()) {
                series->attachAxis(x);
                series->attachAxis(y);
            }
        }
        static_cast<QValueAxis*>(x)->setRange(0, std::max(max_x, 1.0));
        static_cast<QValueAxis*>(y)->setRange(min_y - pad, max_y + pad);
    }
}

void TfrmSampleView::ClearHighlights()
{
    for (TTargetSeries& series : target_series)
        if (series.curve_series != nullptr) series.SetHighlight(false);
}

// The current row's curve becomes thick and every other curve thin; with no current row, nothing
// is highlighted.
void TfrmSampleView::gridRowUpdate()
{
    ClearHighlights();
    if (TTargetSeries* series = SeriesForRow(grid->currentRow() + 1)) series->SetHighlight(true);
}

// Mutes itemChanged while SetVisible changes the check, so that the change does not come back as a
// click.
void TfrmSampleView::SetRowCheck(int row, bool state)
{
    if (TTargetSeries* series = SeriesForRow(row)) {
        updating_checks = true;
        series->SetVisible(state);
        updating_checks = false;
    }
}

// `row` counts from 1. The clicked row becomes the current one and its curve is highlighted.
void TfrmSampleView::gridCheckBoxClick(int row, bool state)
{
    SetRowCheck(row, state);
    if (grid->currentRow() != row - 1) grid->selectRow(row - 1);
    gridRowUpdate();
}

// Return, Enter and Space flip the current row's Show check; any other key reaching here (F,
// Escape) is passed to FormKeyPress.
void TfrmSampleView::gridKeyPress(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        const int row = grid->currentRow() + 1;
        TTargetSeries* series = SeriesForRow(row);
        if (series == nullptr) return;
        try {
            gridCheckBoxClick(row, grid->item(row - 1, sgcShow)->checkState() != Qt::Checked);
        } catch (...) {
        }
        return;
    }
    FormKeyPress(key);
}

// Does nothing when the chosen filter is already applied. "Positive targets" hides the rows and
// curves of negative and below-cutoff targets, and moves to row 0 when the current row was hidden.
// "All" unhides every row and shows every series, IAC ones included.
void TfrmSampleView::cbShowTargetsChange()
{
    const int selected = cbShowTargets->currentIndex();
    if (selected == applied_filter) return;
    applied_filter = selected;
    updating_checks = true;
    if (selected == 1) {
        for (TTargetSeries& series : target_series) {
            if (series.grid == nullptr || series.target == nullptr) continue;
            const int level = series.target->GetLevel();
            if (level == rlNegative || level == rlBelowCutoff) {
                series.SetHighlight(false);
                series.SetVisible(false);
                grid->setRowHidden(series.row - 1, true);
            }
        }
        if (grid->currentRow() < 0 || grid->isRowHidden(grid->currentRow())) grid->selectRow(0);
    } else {
        const int current = grid->currentRow();
        for (int r = 0; r < grid->rowCount(); ++r) grid->setRowHidden(r, false);
        if (current >= 0) grid->selectRow(current);
        for (TTargetSeries& series : target_series) series.SetVisible(true);
    }
    updating_checks = false;
}

// Ignored until a sample has been loaded, and when the combo's choice is the sample already shown.
void TfrmSampleView::cbSamplesChange()
{
    if (current_sample == nullptr) return;
    const int index = cbSamples->currentIndex();
    if (index < 0) return;
    if (reinterpret_cast<TSample*>(cbSamples->itemData(index).value<quintptr>()) == current_sample) return;
    SelectSampleAt(index);
}

// Steps back only from an index above 0.
void TfrmSampleView::btPrevSampleClick()
{
    const int index = cbSamples->currentIndex();
    if (index > 0) SelectSampleAt(index - 1);
}

// Steps forward only when a later entry exists.
void TfrmSampleView::btNextSampleClick()
{
    const int index = cbSamples->currentIndex();
    if (index >= 0 && index < cbSamples->count() - 1) SelectSampleAt(index + 1);
}

void TfrmSampleView::btReportClick()
{
    if (SampleReportLauncher)
        SampleReportLauncher(this, current_sample);
    else
        ShowInfoMessage(this, QStringLiteral("Report"), QStringLiteral("Reports are not available"), QString());
}

// The menu acts on the current row, recorded in popup_row, and not on the row under the click.
// "Show target" is checked to match that row's Show box.
void TfrmSampleView::mnuGridPopupShow(const QPoint& pos)
{
    popup_row = grid->currentRow() + 1;
    TTargetSeries* series = SeriesForRow(popup_row);
    mnuShowTarget->setChecked(series != nullptr && grid->item(popup_row - 1, sgcShow)->checkState() == Qt::Checked);
    mnuGridPopup->popup(grid->viewport()->mapToGlobal(pos));
}

// `row` counts from 1; the header and the Show column get no hint. Any exception gives "No target
// information". A proportion of 99.5 adds ">99%", and 95 adds ">90%".
QString TfrmSampleView::GridHint(int row, int column)
{
    if (row < 1 || column == sgcShow) return QString();
    try {
        TTargetSeries* series = SeriesForRow(row);
        if (series == nullptr) return QStringLiteral("No target information");
        QString hint = ToQString(series->std_target->name);
        if (!calibration_mode && series->target != nullptr) {
            hint += QStringLiteral(":") + ToQString(series->target->GetHint(L"\n"));
            const double p = series->target->proportion;
            if (p > 90 && p < 100)
                hint += QStringLiteral("\nMost abundant target: ") + (p > 99 ? QStringLiteral(">99%") : QStringLiteral(">90%"));
        }
        return hint;
    } catch (...) {
        return QStringLiteral("No target information");
    }
}

// Works only when marking is allowed, a run was given, and the current row's target has a curve
// and is not negative. After the user confirms, the run saves the mark through a database work
// window. `changed` is what the control launcher returns, and the sample is reloaded to show its
// new results.
void TfrmSampleView::MarkFalsePositive()
{
    if (!marking_allowed || run == nullptr) return;
    TTargetSeries* series = SeriesForRow(grid->currentRow() + 1);
    if (series == nullptr || series->curve_series == nullptr || series->target == nullptr) return;
    TTarget* target = series->target;
    if (target->GetLevel() == rlNegative) return;
    const QString content =
        QStringLiteral("Current target status: %1\nCurrent ct=%2\nNOTE: To return to the original values, the data "
                       "needs to be imported to the system again ")
            .arg(ToQString(target->GetResultText(target->GetResultIndex())), ValueText(target->ct));
    if (!AskQuestionYesNo(this, QStringLiteral("Mark target as false positive?"),
                          QStringLiteral("Mark target \"%1\" as false positive?").arg(ToQString(series->std_target->name)),
                          content))
        return;
    TRun* const marked_run = run;
    RunWindowDatabaseWork(L"Saving", [&](TXProgressIndicator*) { marked_run->SetFalsePositive(target); });
    changed = true;
    LoadSample(current_sample);
}

// Escape closes the form, and F marks the current target as a false positive.
void TfrmSampleView::FormKeyPress(int key)
{
    if (key == Qt::Key_Escape)
        close();
    else if (key == Qt::Key_F)
        MarkFalsePositive();
}

// The grid keeps its five keys, with any modifiers, for gridKeyPress. Every other watched widget
// takes only plain F. Handled keys are consumed.
bool TfrmSampleView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int code = key->key();
        if (watched == grid) {
            if (code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_Space || code == Qt::Key_F ||
                code == Qt::Key_Escape) {
                GuardSlot(this, [&] { gridKeyPress(code); });
                return true;
            }
        } else if (code == Qt::Key_F && key->modifiers() == Qt::NoModifier) {
            GuardSlot(this, [&] { FormKeyPress(code); });
            return true;
        }
    }
    return TModalForm::eventFilter(watched, event);
}

// Plain F also marks a false positive while the form itself has the focus.
void TfrmSampleView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F && event->modifiers() == Qt::NoModifier) {
        GuardSlot(this, [&] { FormKeyPress(Qt::Key_F); });
        return;
    }
    TModalForm::keyPressEvent(event);
}

// ----- launchers -------------------------------------------------------------------

bool ShowSampleViewerForControl(TRun* run, TSample* sample, QWidget* owner, bool allow_marking)
{
    // Opens the viewer outside calibration mode and returns whether a target was marked false
    // positive during the visit.
    return GuardLauncher(false, [&] {
        auto form = std::make_unique<TfrmSampleView>(run, sample, false, nullptr, allow_marking, owner);
        form->FormShow();
        ExecModal(form.get());
        return form->Changed();
    });
}

void ShowSampleViewer(TRun* run, TSample* sample, QWidget* owner, const TStdTargetValueMap* thresholds)
{
    GuardLauncher([&] {
        // Opens the viewer in calibration mode, with the given thresholds and marking off.
        auto form = std::make_unique<TfrmSampleView>(run, sample, true, thresholds, false, owner);
        form->FormShow();
        ExecModal(form.get());
    });
}

// Makes both launchers reachable through RunViewerWindows.
void InstallSampleViewer()
{
    RunViewerWindows().ShowSampleViewerForControl = ShowSampleViewerForControl;
    RunViewerWindows().ShowSampleViewer = ShowSampleViewer;
}
