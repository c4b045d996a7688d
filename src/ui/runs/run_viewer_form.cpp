/*
 * Shows one run's samples in a table, except control samples: a sample column plus, in normal mode
 * only, one column per target of the run instrument's standard instrument whose iac_kind is 0,
 * with status icons, cell colours and balloon hints. Fill builds the grid and loads the plate tool
 * window with closures back to PlateSelect and PlateDblClick, so the grid's current row and the
 * plate's highlight follow each other. Grid rows are counted from 1 below the header, while the
 * table widget counts from 0. Opening a row's sample in normal mode rebuilds the grid when the
 * sample viewer returns true. The launchers ShowRun and ShowCalibrationRun create the form, run it
 * modally and rethrow a failure of its first fill.
 */
#include "ui/runs/run_viewer_form.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QHideEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <memory>
#include <utility>

#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/catalogue/std_instrument.h"
#include "core/catalogue/std_target.h"
#include "core/runs/target.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "ui/runs/plate_tool_form.h"
#include "ui/shell/progress_dialog.h"
#include "ui/shell/window_launchers.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/status_images.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/window_room.h"
#include "core/platform/value_format.h"

// One function-local instance for the program; each member that is set replaces the default report
// wizard or sample viewer call in btReportClick, OpenSampleOfRow and OpenSampleViewer.
TRunViewerWindows& RunViewerWindows()
{
    static TRunViewerWindows windows;
    return windows;
}

// Shared by every viewer: the destructor writes it and FormShow applies it only when valid, so the
// first viewer keeps the design size.
QRect TfrmRunViewer::RememberedPlacement;

namespace {

// The sample column stores its sample pointer under this role; SampleOfRow reads it back and
// accepts it only if it is in row_samples.
constexpr int SampleRole = Qt::UserRole + 1;

// Either flag makes a control sample; such samples get no grid row, and the PCR and extraction
// negatives are opened from their own buttons.
bool IsControl(const TSample& sample) { return (sample.flags & (sfPcrNegativeControl | sfExtractionControl)) != 0; }

// Levels 2 through 5 inclusive count as positive for the proportion text of a balloon and for the
// cell colours.
bool IsPositiveLevel(int level) { return level >= 2 && level <= 5; }

// Called when a column number above 0 has no entry in target_of_column, from both the balloon and
// the colour look-up.
void LogMissingTarget(int column)
{
    TXLog::Instance()->Stream() << L"WARNING: Unexpecedly got empty std target for column: " << column << L"\n";
}

// Paints the cells' colours and centres the target icons.
class TRunViewerDelegate : public QStyledItemDelegate {
public:
    // Parented to the viewer, which therefore deletes it and outlives it.
    explicit TRunViewerDelegate(TfrmRunViewer* viewer) : QStyledItemDelegate(viewer), viewer(viewer) {}

protected:
    // Target columns show their status icon centred above the cell, the sample column shows it at
    // the left; the background comes from gridGetCellColor and keeps the style's default when that
    // gives no colour.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() > 0) {
            option->decorationPosition = QStyleOptionViewItem::Top;
            option->decorationAlignment = Qt::AlignCenter;
        } else {
            option->decorationAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        }
        // Rows of the grid start at 1 below its header.
        if (auto colour = viewer->gridGetCellColor(index.column(), index.row() + 1))
            option->backgroundBrush = QBrush(*colour);
    }

private:
    TfrmRunViewer* viewer;
};

// Without focus, the edit is skipped by Tab and shows text only.
QLineEdit* ReadOnlyEdit(QWidget* parent, const char* name, const QString& hint)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
    edit->setToolTip(hint);
    return edit;
}

// The picture is an index into the 24-pixel button image list; the button takes no focus, so the
// grid keeps the keyboard.
QPushButton* GlowButton(QWidget* parent, const char* name, const QString& caption, const QString& hint, int picture)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(hint);
    button->setIcon(ApplicationImageLists().buttonImages24->Icon(picture));
    button->setIconSize(QSize(24, 24));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QLabel* BoldLabel(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

// Grid rows: row r of the design (1-based below the header) is row r - 1 of
// the table widget, whose header row is its horizontal header.

TfrmRunViewer::TfrmRunViewer(QWidget* owner, TRun& shown_run, TMode viewer_mode,
                             const TStdTargetValueMap* calibration_thresholds)
    : TModalForm(owner), run(&shown_run), mode(viewer_mode), thresholds(calibration_thresholds)
{
    setObjectName(QStringLiteral("frmRunViewer"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPointSize(8);
    setFont(tahoma);
    // The design's size where the screen has room for it; the least size
    // is what the layout needs (the grid scrolls).
    resize(QSize(682, 560).boundedTo(WindowRoom(this)));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Row 0 holds run name and date, row 1 instrument and calibration; the Close button spans both
    // rows in column 4.
    pnlHeader = new QFrame(this);
    pnlHeader->setObjectName(QStringLiteral("pnlHeader"));
    pnlHeader->setFixedHeight(57);
    auto* header = new QGridLayout(pnlHeader);
    header->setContentsMargins(8, 4, 8, 4);
    edRunName = ReadOnlyEdit(pnlHeader, "edRunName", QStringLiteral("Run name"));
    edRunDate = ReadOnlyEdit(pnlHeader, "edRunDate", QStringLiteral("Run date"));
    edRunInstrument = ReadOnlyEdit(pnlHeader, "edRunInstrument", QStringLiteral("Instrument"));
    edRunCalibration =
        ReadOnlyEdit(pnlHeader, "edRunCalibration", QStringLiteral("Calibration used for calculation"));
    header->addWidget(BoldLabel(pnlHeader, QStringLiteral("Run")), 0, 0);
    header->addWidget(edRunName, 0, 1);
    header->addWidget(BoldLabel(pnlHeader, QStringLiteral("Date")), 0, 2);
    header->addWidget(edRunDate, 0, 3);
    header->addWidget(BoldLabel(pnlHeader, QStringLiteral("Instrument")), 1, 0);
    header->addWidget(edRunInstrument, 1, 1);
    header->addWidget(BoldLabel(pnlHeader, QStringLiteral("Calibration")), 1, 2);
    header->addWidget(edRunCalibration, 1, 3);
    btClose = GlowButton(pnlHeader, "btClose", QStringLiteral("Close"), QStringLiteral("Closes the form"), 7);
    header->addWidget(btClose, 0, 4, 2, 1, Qt::AlignRight | Qt::AlignTop);
    // The name column gets twice the spare width of the date column.
    header->setColumnStretch(1, 2);
    header->setColumnStretch(3, 1);
    layout->addWidget(pnlHeader);

    // Shown only in normal mode (FormShow); calibration mode has neither filter nor buttons.
    pnlControls = new QFrame(this);
    pnlControls->setObjectName(QStringLiteral("pnlControls"));
    pnlControls->setFixedHeight(38);
    auto* controls = new QHBoxLayout(pnlControls);
    controls->setContentsMargins(12, 2, 12, 2);
    cbShowSamples = new QComboBox(pnlControls);
    cbShowSamples->setObjectName(QStringLiteral("cbShowSamples"));
    // The order matters: cbShowSamplesChange treats index 0 as all samples and any other index as
    // positive samples only.
    cbShowSamples->addItems({QStringLiteral("Show all samples"), QStringLiteral("Show only positive samples")});
    cbShowSamples->setToolTip(QStringLiteral("Controls what samples are shown in the grid below"));
    btShowBlank = GlowButton(pnlControls, "btShowBlank", QStringLiteral("PCR\nnegative"),
                             QStringLiteral("Shows the PCR negative sample"), 10);
    btShowExtractionBlank = GlowButton(pnlControls, "btShowExtractionBlank", QStringLiteral("Extraction\nnegative"),
                                       QStringLiteral("Show the extraction blank sample"), 10);
    btReport = GlowButton(pnlControls, "btReport", QStringLiteral("Report"), QStringLiteral("Create report for the run"), 9);
    btShowPlate = GlowButton(pnlControls, "btShowPlate", QStringLiteral("Plate"), QStringLiteral("Show plate window"), 8);
    controls->addWidget(cbShowSamples);
    controls->addWidget(btShowBlank);
    controls->addWidget(btShowExtractionBlank);
    controls->addWidget(btReport);
    controls->addStretch(1);
    controls->addWidget(btShowPlate);
    layout->addWidget(pnlControls);

    pnlGrid = new QFrame(this);
    pnlGrid->setObjectName(QStringLiteral("pnlGrid"));
    auto* grid_layout = new QVBoxLayout(pnlGrid);
    grid_layout->setContentsMargins(12, 0, 12, 8);
    grid = new QTableWidget(pnlGrid);
    grid->setObjectName(QStringLiteral("grid"));
    // One whole row at a time is current, and its sample is the one opened and highlighted on the
    // plate.
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(18);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setSectionsClickable(true);
    grid->horizontalHeader()->setSortIndicatorShown(true);
    // Index -1 shows no column as sorted until the user clicks a header.
    grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    grid->setIconSize(QSize(16, 16));
    grid->setItemDelegate(new TRunViewerDelegate(this));
    // The viewport filter serves tooltips (balloons); the grid filter catches Return and Enter.
    grid->viewport()->installEventFilter(this);
    grid->installEventFilter(this);
    grid_layout->addWidget(grid);
    layout->addWidget(pnlGrid, 1);

    connect(btClose, &QPushButton::clicked, this, Guarded(this, [this] { btCloseClick(); }));
    connect(btReport, &QPushButton::clicked, this, Guarded(this, [this] { btReportClick(); }));
    connect(btShowPlate, &QPushButton::clicked, this, Guarded(this, [this] { btShowPlateClick(); }));
    connect(btShowBlank, &QPushButton::clicked, this, Guarded(this, [this] { btShowBlankClick(); }));
    connect(btShowExtractionBlank, &QPushButton::clicked, this,
            Guarded(this, [this] { btShowExtractionBlankClick(); }));
    // The user's choice only; a fill sets the item from code without a filter.
    connect(cbShowSamples, &QComboBox::activated, this, Guarded(this, [this] { cbShowSamplesChange(); }));
    // The table's 0-based row becomes the design's 1-based row.
    connect(grid, &QTableWidget::cellDoubleClicked, this,
            Guarded(this, [this](int row, int) { gridDblClickCell(row + 1); }));
    // The signal also fires for column moves in the same row and with row -1 when no cell is
    // current; only a real row change reaches gridRowChanging.
    connect(grid, &QTableWidget::currentCellChanged, this,
            Guarded(this, [this](int row, int, int previous_row, int) {
                if (row != previous_row && row >= 0) gridRowChanging(row + 1);
            }));
    // Sorting stays disabled (Fill), so a header click is the only thing that reorders rows;
    // lookups keep working because each row finds its sample through the item's data, not its
    // index.
    connect(grid->horizontalHeader(), &QHeaderView::sectionClicked, this, Guarded(this, [this](int column) {
                grid->sortItems(column, grid->horizontalHeader()->sortIndicatorOrder());
            }));
}

TfrmRunViewer::~TfrmRunViewer()
{
    // FormDestroy: the next run viewer opens where this one was.
    RememberedPlacement = geometry();
}

void TfrmRunViewer::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    // Only a show made by code fills the grid; a show raised by the window system, as on restoring
    // a minimised window, keeps the current fill.
    if (event->spontaneous()) return;
    // A failure of the first fill ends the viewer; its launcher shows it.
    try {
        FormShow();
    } catch (...) {
        fill_failure = std::current_exception();
        // The close is queued so it runs after showEvent returns; the launcher then calls
        // RethrowFillFailure once ExecModal is back.
        QTimer::singleShot(0, this, [this] { CloseWithResult(mrCancel); });
    }
}

void TfrmRunViewer::RethrowFillFailure()
{
    // The exchange empties the slot, so a second call throws nothing.
    if (fill_failure) std::rethrow_exception(std::exchange(fill_failure, nullptr));
}

void TfrmRunViewer::hideEvent(QHideEvent* event)
{
    // Every way of closing the form hides it (buttons, Escape, close box).
    TModalForm::hideEvent(event);
    // Only a hide made by code runs FormClose, which also hides the plate tool window.
    if (!event->spontaneous()) GuardSlot(this, [this] { FormClose(); });
}

void TfrmRunViewer::resizeEvent(QResizeEvent* event)
{
    TModalForm::resizeEvent(event);
    // Column widths are recomputed for the new viewport width.
    GuardSlot(this, [this] { gridResize(); });
}

void TfrmRunViewer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape closes exactly as the Close button does, with mrCancel.
        btCloseClick();
        return;
    }
    TModalForm::keyPressEvent(event);
}

bool TfrmRunViewer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == grid && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter opens the current row's sample like a double-click; the key is consumed so the
        // dialog does not handle it too.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            GuardSlot(this, [this] {
                const int row = grid->currentRow() + 1;
                // With no current row, currentRow is -1 and row becomes 0, so nothing opens.
                if (row > 0) gridDblClickCell(row);
            });
            return true;
        }
    }
    if (watched == grid->viewport() && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = grid->indexAt(help->pos());
        if (index.isValid()) {
            GuardSlot(this, [&] {
                const TBalloon balloon = gridCellBalloon(index.column(), index.row() + 1);
                // An empty balloon, as in calibration mode, hides any tooltip shown before.
                if (balloon.title.isEmpty() && balloon.text.isEmpty()) {
                    QToolTip::hideText();
                    return;
                }
                // Title and text are HTML-escaped and the text's line breaks become <br>, so
                // sample and target names show as plain text.
                QToolTip::showText(help->globalPos(),
                                   QStringLiteral("<b>%1</b><br>%2")
                                       .arg(balloon.title.toHtmlEscaped(),
                                            balloon.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))),
                                   grid->viewport());
            });
        }
        // Consumed even over empty viewport space, so only balloons ever appear over the grid.
        return true;
    }
    return TModalForm::eventFilter(watched, event);
}

void TfrmRunViewer::FormShow()
{
    if (RememberedPlacement.isValid()) setGeometry(RememberedPlacement);
    // Keeps gridGetCellColor from colouring cells until Fill has finished.
    filled = false;
    pnlControls->setVisible(mode == rvNormal);
    Fill(*run, nullptr);
}

void TfrmRunViewer::FormClose() { HidePlateTool(); }

void TfrmRunViewer::btCloseClick() { CloseWithResult(mrCancel); }

void TfrmRunViewer::btReportClick()
{
    auto& windows = RunViewerWindows();
    if (windows.StartReportWizardForRun)
        windows.StartReportWizardForRun(this, run);
    else
        StartReportWizardForRun(this, run);
}

void TfrmRunViewer::btShowPlateClick() { ShowPlateTool(); }

void TfrmRunViewer::btShowBlankClick()
{
    // Opened without a run and without marking; the viewer's result is ignored, so the grid is not
    // rebuilt.
    TSample* control = run->GetPcrNegativeControl();
    if (control) OpenSampleViewer(nullptr, control, false);
}

void TfrmRunViewer::btShowExtractionBlankClick()
{
    TSample* control = run->extraction_blank;
    if (control) OpenSampleViewer(nullptr, control, false);
}

void TfrmRunViewer::Fill(TRun& shown_run, TXProgressIndicator* progress)
{
    // The form follows the run passed in, which is also the one later refills and the report use.
    run = &shown_run;
    if (progress) progress->SetStep(L"Preparing form", 2, 4);
    const QString name = ToQString(run->name);
    setWindowTitle(name);
    edRunName->setText(name);
    if (mode == rvNormal) {
        // -1 makes the next activation of the combo always run, and index 0 matches the rows being
        // unhidden below; setCurrentIndex does not emit activated.
        remembered_choice = -1;
        cbShowSamples->setCurrentIndex(0);
        // A run whose status is rsNegative has no positive samples to filter.
        cbShowSamples->setEnabled(run->GetStatus() != rsNegative);
    }
    edRunDate->setText(DateTimeText(run->run_date, QStringLiteral("NOT SET")));
    edRunInstrument->setText(run->instrument ? ToQString(run->instrument->name) : QString());
    edRunCalibration->setText(DateTimeText(run->calibration, QStringLiteral("NOT SET")));

    // Sorting off keeps setItem from moving rows while they are filled.
    grid->setUpdatesEnabled(false);
    grid->setSortingEnabled(false);
    // Held to the end of Fill, so no currentCellChanged reaches gridRowChanging during the
    // rebuild, including from setCurrentCell below.
    const QSignalBlocker block(grid);
    grid->clear();
    column_of_target.clear();
    target_of_column.clear();
    row_samples.clear();

    std::vector<TStdTarget*> columns;
    // Calibration mode and a run without an instrument or standard instrument get only the sample
    // column.
    if (mode == rvNormal && run->instrument && run->instrument->std_instrument) {
        for (const PTStdInstrumentTarget& mapping : run->instrument->std_instrument->targets)
            if (mapping->std_target && mapping->std_target->iac_kind == 0) columns.push_back(mapping->std_target.get());
    }
    int rows = 0;
    for (const PTSample& sample : run->samples)
        if (!IsControl(*sample)) ++rows;
    // Rows of the design below the header.
    grid->setColumnCount(1 + static_cast<int>(columns.size()));
    grid->setRowCount(rows);
    grid->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Sample")));
    // Columns are numbered from 1; both maps let a column find its target and a sample's target
    // find its column.
    for (int c = 1; c <= static_cast<int>(columns.size()); ++c) {
        TStdTarget* target = columns[c - 1];
        grid->setHorizontalHeaderItem(c, new QTableWidgetItem(ToQString(target->name)));
        column_of_target[target] = c;
        target_of_column[c] = target;
    }
    // Rows hidden by the earlier filter stay hidden across clear and setRowCount, so every row is
    // shown again.
    for (int r = 0; r < rows; ++r) grid->setRowHidden(r, false);

    if (progress) progress->SetStep(L"Filling samples", 3, 4);
    TImageList* icons = GetStatusImageList(16);
    const int count = static_cast<int>(run->samples.size());
    int row = 0;
    for (int i = 0; i < count; ++i) {
        // Reached only when count is above 0, so the division is defined; 50 samples at i = 10
        // give 20.
        if (progress) progress->SetPosition(i * 100 / count);
        TSample* sample = run->samples[i].get();
        if (IsControl(*sample)) continue;
        // row_samples is rebuilt on each fill and is what SampleOfRow checks a stored pointer
        // against.
        row_samples.insert(sample);
        auto* item = new QTableWidgetItem(ToQString(sample->name));
        item->setData(SampleRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(sample)));
        if (mode == rvNormal) {
            const int image = SampleStatusImageIndex(*sample);
            // An index of -1 means no icon.
            if (image != -1) item->setIcon(icons->Icon(image));
        }
        grid->setItem(row, 0, item);
        if (mode == rvNormal) {
            for (const PTTarget& target : sample->targets) {
                auto found = column_of_target.find(&target->GetStdTarget());
                // A target whose standard target has no column gets no cell; such cells stay
                // without an item.
                if (found == column_of_target.end()) continue;
                auto* cell = new QTableWidgetItem();
                const int image = TargetStatusImageIndex(*target);
                if (image != -1) cell->setIcon(icons->Icon(image));
                grid->setItem(row, found->second, cell);
            }
        }
        ++row;
    }
    grid->setUpdatesEnabled(true);

    // The plate tool is reloaded on each fill and moved to the screen's corner but not shown; both
    // closures stop being called once this form is gone.
    ShowPlateForSamples(*run, TPlateClosure(this, &TfrmRunViewer::PlateSelect),
                        TPlateClosure(this, &TfrmRunViewer::PlateDblClick), 0, 0);
    if (rows > 0) {
        grid->setCurrentCell(0, 0);
        // Called by hand because the signal blocker swallows the change made by setCurrentCell; it
        // moves the plate highlight to the first row's position.
        gridRowChanging(1);
    }

    if (progress) progress->SetStep(L"Resizing form", 3, 4);
    // Widths are measured after the cells are in place, since ColumnNeed sizes columns to their
    // contents.
    gridResize();
    filled = true;
    // Repaints so the colours held back while filled was false appear.
    grid->viewport()->update();
}

TSample* TfrmRunViewer::SampleOfRow(int row) const
{
    // Row is 1-based; rows out of range, rows without an item and pointers not in row_samples all
    // give null.
    if (row < 1 || row > grid->rowCount()) return nullptr;
    const QTableWidgetItem* item = grid->item(row - 1, 0);
    if (!item) return nullptr;
    auto* sample = reinterpret_cast<TSample*>(item->data(SampleRole).value<quintptr>());
    return row_samples.count(sample) != 0 ? sample : nullptr;
}

TStdTarget* TfrmRunViewer::TargetOfColumn(int column) const
{
    // Column 0 and columns from a cleared map give null.
    auto found = target_of_column.find(column);
    return found == target_of_column.end() ? nullptr : found->second;
}

int TfrmRunViewer::RowOfPosition(int position) const
{
    // Scans visible rows only, so the position of a sample hidden by the filter gives -1 and the
    // grid does not follow the plate; the first match wins.
    for (int row = 1; row <= grid->rowCount(); ++row) {
        if (grid->isRowHidden(row - 1)) continue;
        const TSample* sample = SampleOfRow(row);
        if (sample && sample->plate_sample_no == position) return row;
    }
    return -1;
}

QString TfrmRunViewer::gridGetDisplText(int col, int row) const
{
    if (row < 1 || row > grid->rowCount() || col < 0 || col >= grid->columnCount()) return QString();
    const QTableWidgetItem* item = grid->item(row - 1, col);
    // Target cells are created without text, so they show an empty string.
    if (col != 0) return item ? item->text() : QString();
    if (!item || item->data(SampleRole).isNull()) return QString();
    const TSample* sample = SampleOfRow(row);
    // A row with a stored pointer that is not in row_samples shows "Internal error!".
    return sample ? ToQString(sample->name) : QStringLiteral("Internal error!");
}

TBalloon TfrmRunViewer::gridCellBalloon(int col, int row)
{
    TBalloon balloon;
    // Calibration mode shows no balloons; eventFilter hides the tooltip for an empty one.
    if (mode == rvCalibration) return balloon;
    TSample* sample = row > 0 ? SampleOfRow(row) : nullptr;
    balloon.icon = 1;
    TStdTarget* target = nullptr;
    if (col > 0) {
        target = TargetOfColumn(col);
        if (!target) LogMissingTarget(col);
    }
    if (sample && target) {
        TTarget* result = sample->GetTarget(target);
        balloon.title = QString::fromLatin1("%1, sample %2 (%3)")
                            .arg(ToQString(target->name), ToQString(sample->name), ToQString(sample->GetWellsText()));
        const QString hint = ToQString(result->GetHint(L"\n"));
        // A ct of -1 shows only the result's hint; any other ct is formatted before it.
        if (result->ct == -1.0) {
            balloon.text = hint;
        } else {
            QString proportion;
            // The proportion note is added only for a positive level under 100: with the
            // show_proportion setting the number itself, else 95 gives ">90%", 99.5 gives ">99%"
            // and 85 gives none.
            if (IsPositiveLevel(result->GetLevel()) && result->proportion < 100) {
                if (TXConfiguration::Instance()->HasValue(L"show_proportion"))
                    proportion = QString::asprintf("\n Proportion = %2.2f", result->proportion);
                else if (result->proportion > 99)
                    proportion = QStringLiteral("\n Most abundant target: >99%");
                else if (result->proportion > 90)
                    proportion = QStringLiteral("\n Most abundant target: >90%");
            }
            balloon.text = QStringLiteral("ct=%1 : %2%3")
                               .arg(ToQString(FormatValueOrNA(result->ct, DefaultValueFormat)), hint, proportion);
        }
    } else if (sample) {
        balloon.title = ToQString(FormatSampleLogName(*sample));
        balloon.text = ToQString(sample->GetStatusText(ssOwnStatus));
        // Only a dilution other than 1 is noted; a dilution of 10 reads "Diluted 1:10.0".
        if (sample->dilution != 1.0) balloon.text += QString::asprintf("\nDiluted 1:%1.1f", sample->dilution);
    } else if (target) {
        balloon.title = QStringLiteral("Target");
        balloon.text = ToQString(target->name);
    } else if (row <= 0) {
        balloon.title = QStringLiteral("Samples and targets for Run");
        balloon.text = QStringLiteral("Run name:") + edRunName->text() + QStringLiteral("\nRun date:") + edRunDate->text();
    }
    return balloon;
}

std::optional<QColor> TfrmRunViewer::gridGetCellColor(int col, int row)
{
    // Nothing is coloured while a fill is under way or for rows without a sample.
    if (row < 1 || !filled) return std::nullopt;
    TSample* sample = SampleOfRow(row);
    if (!sample) return std::nullopt;
    // Target cells are coloured only for samples with at least two positive targets: proportion
    // 99.5 gives black, 95 gives grey, 100 or 85 leave the default.
    if (col > 0 && sample->GetPositiveCount() >= 2) {
        TStdTarget* target = TargetOfColumn(col);
        if (!target) {
            LogMissingTarget(col);
            return std::nullopt;
        }
        const TTarget* result = nullptr;
        try {
            result = sample->GetTarget(target);
        } catch (const std::exception&) {
            return std::nullopt;  // painting never throws; the balloon shows the failure
        }
        if (IsPositiveLevel(result->GetLevel()) && result->proportion < 100) {
            if (result->proportion > 99) return QColor(0, 0, 0);
            if (result->proportion > 90) return QColor(0x80, 0x80, 0x80);
        }
        return std::nullopt;
    }
    // The sample column of a diluted sample is cyan, matching the dilution note in its balloon.
    if (col == 0 && sample->dilution != 1.0) return QColor(0x00, 0xFF, 0xFF);
    return std::nullopt;
}

void TfrmRunViewer::gridResize()
{
    const int columns = grid->columnCount();
    const int width = grid->viewport()->width();
    if (columns < 1) return;
    if (columns < 2) {
        // A lone sample column fills the viewport unless its contents need more.
        grid->setColumnWidth(0, std::max(width, ColumnNeed(0)));
        return;
    }
    // The target columns share the width, each at least as wide as its
    // header and cells need; the sample column takes the rest. When the
    // targets need more than there is, the grid scrolls sideways.
    const int sample_need = ColumnNeed(0);
    // Example: viewport 600, sample need 100, three target columns: share is 500 / 3 = 166;
    // columns needing less get 166, used is 498 and the sample column gets max(100, 102) = 102.
    const int share = (width - sample_need) / (columns - 1);
    int used = 0;
    for (int c = 1; c < columns; ++c) {
        grid->setColumnWidth(c, std::max(share, ColumnNeed(c)));
        used += grid->columnWidth(c);
    }
    // When the targets take more than the viewport, the sample column keeps its need and the grid
    // scrolls sideways.
    grid->setColumnWidth(0, std::max(sample_need, width - used));
}

int TfrmRunViewer::ColumnNeed(int column)
{
    // The view's own measure: the widest of header and cells.
    grid->resizeColumnToContents(column);
    // Resizing to contents sets the column's width as a side effect; gridResize then sets the
    // final width.
    return grid->columnWidth(column);
}

void TfrmRunViewer::cbShowSamplesChange()
{
    const int choice = cbShowSamples->currentIndex();
    // The same choice twice does nothing; Fill resets the remembered choice to -1.
    if (choice == remembered_choice) return;
    remembered_choice = choice;
    if (choice == 0) {
        for (int r = 0; r < grid->rowCount(); ++r) grid->setRowHidden(r, false);
        return;
    }
    std::vector<int> hidden;
    for (int row = 1; row <= grid->rowCount(); ++row) {
        TSample* sample = SampleOfRow(row);
        // Rows with no positive target are hidden; rows without a sample stay visible.
        if (sample && sample->GetPositiveCount() == 0) hidden.push_back(row);
    }
    for (int row : hidden) grid->setRowHidden(row - 1, true);
}

void TfrmRunViewer::gridDblClickCell(int row) { OpenSampleOfRow(row); }

void TfrmRunViewer::OpenSampleOfRow(int row)
{
    TSample* sample = SampleOfRow(row);
    if (!sample) return;
    // Calibration mode opens the viewer with the thresholds and never rebuilds the grid.
    if (mode == rvCalibration) {
        auto& windows = RunViewerWindows();
        if (windows.ShowSampleViewer)
            windows.ShowSampleViewer(run, sample, this, thresholds);
        else
            ShowSampleViewer(run, sample, this, thresholds);
        return;
    }
    // An archive offers no change: no false positives are marked there.
    const bool allow_marking = !TXDatabase::Instance()->archive_mode;
    // A false result means nothing changed, so the grid is kept.
    if (!OpenSampleViewer(run, sample, allow_marking)) return;
    std::unique_ptr<TProgressDlgIndicator> progress(CreateProgressDialogIndicator());
    // Icons, target maps and the plate tool are dropped before the refill reloads them.
    ClearGrid();
    progress->StartTask(L"Reloading run");
    Fill(*run, progress.get());
    progress->EndTask(L"Reloading run");
}

bool TfrmRunViewer::OpenSampleViewer(TRun* owner_run, TSample* sample, bool allow_marking)
{
    auto& windows = RunViewerWindows();
    // The hook, when set, replaces the default viewer call and its result decides the refill.
    if (windows.ShowSampleViewerForControl) return windows.ShowSampleViewerForControl(owner_run, sample, this, allow_marking);
    return ShowSampleViewerForControl(owner_run, sample, this, allow_marking);
}

void TfrmRunViewer::ClearGrid()
{
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c)
            if (QTableWidgetItem* item = grid->item(r, c)) item->setIcon(QIcon());
    // Pending paints run with the icons gone, before the target maps are cleared.
    ProcessPaintAndTimerEvents();
    column_of_target.clear();
    target_of_column.clear();
    HidePlateTool();
    ProcessPaintAndTimerEvents();
}

void TfrmRunViewer::gridRowChanging(int new_row)
{
    if (new_row <= 0) return;
    const TSample* sample = SampleOfRow(new_row);
    // A row without a sample sends -1, which removes the plate highlight.
    SelectPlateToolPosition(sample ? sample->plate_sample_no : -1);
}

void TfrmRunViewer::PlateSelect(int position)
{
    // -1 means no position and leaves the grid as it is.
    if (position == -1) return;
    const int row = RowOfPosition(position);
    // A position with no visible row or whose row is already current changes nothing.
    if (row < 1 || grid->currentRow() == row - 1) return;
    // The move reaches gridRowChanging, which highlights the same position again; SelectPosition
    // reports only a position not already highlighted, which stops the loop there.
    grid->setCurrentCell(row - 1, grid->currentColumn() < 0 ? 0 : grid->currentColumn());
}

void TfrmRunViewer::PlateDblClick(int position)
{
    if (position == -1) return;
    // The row is made current before the sample opens, so grid and plate agree while the viewer is
    // up.
    PlateSelect(position);
    const int row = RowOfPosition(position);
    if (row > 0) OpenSampleOfRow(row);
}

// ----- launchers ------------------------------------------------------------------------

namespace {

void SetExtractionBlankButton(TfrmRunViewer& viewer, TRun& run)
{
    TSample* blank = run.extraction_blank;
    // A run without an extraction blank gets a disabled button.
    if (!blank) {
        viewer.btShowExtractionBlank->setEnabled(false);
        return;
    }
    viewer.btShowExtractionBlank->setEnabled(true);
    QString origin = QStringLiteral("this run");
    // A blank owned by another run names that run in the tooltip.
    if (!run.OwnsExtractionBlank())
        origin = QStringLiteral("run \"%1\"").arg(blank->run ? ToQString(blank->run->name) : QString());
    viewer.btShowExtractionBlank->setToolTip(
        PlainToolTip(QStringLiteral("Shows extraction negative sample, originating from ") + origin));
}

}  // namespace

void ShowRun(TRun& run, QWidget* owner)
{
    GuardLauncher([&] {
        bool loaded_here = false;
        // Sample data is loaded only when missing, under a progress dialog.
        if (!run.samples_loaded) {
            std::unique_ptr<TProgressDlgIndicator> progress(CreateProgressDialogIndicator());
            run.LoadSampleData(progress.get());
            loaded_here = true;
        }
        // Unloads only what this call loaded, also when the viewer, its modal run or the rethrown
        // fill failure ends the lambda by exception.
        struct TUnload {
            TRun& run;
            bool active;
            ~TUnload()
            {
                if (active) run.UnloadSampleData();
            }
        } unload{run, loaded_here};
        // Declared after the unloader, so the viewer is destroyed before the sample data is
        // unloaded.
        auto viewer = std::make_unique<TfrmRunViewer>(owner, run, TfrmRunViewer::rvNormal, nullptr);
        SetExtractionBlankButton(*viewer, run);
        ExecModal(viewer.get());
        // A failure of the first fill closed the form; it is thrown here, inside GuardLauncher.
        viewer->RethrowFillFailure();
    });
}

void ShowCalibrationRun(TRun& run, const TStdTargetValueMap* thresholds, QWidget* owner)
{
    GuardLauncher([&] {
        // No sample data is loaded here and the extraction button is not set up, since calibration
        // mode hides the control panel.
        auto viewer = std::make_unique<TfrmRunViewer>(owner, run, TfrmRunViewer::rvCalibration, thresholds);
        ExecModal(viewer.get());
        viewer->RethrowFillFailure();
    });
}
