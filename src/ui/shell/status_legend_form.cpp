/*
 * Builds a modal legend that pairs each status icon with its description: run, sample and target
 * statuses, plus the quality-control images when the configuration enables QC. The constructor
 * lays out a title, a two-column grid and a Close button. Each show clears the grid and refills it
 * row by row through AddLegendRow, then FitRows sizes the rows to their wrapped text. FitRows runs
 * again whenever the description column changes width. ShowStatusLegend creates the form and runs
 * it modally.
 */
#include "ui/shell/status_legend_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/base/xconfig.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/status_images.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/window_parts.h"

namespace {

// The legend's own wording of the two control warnings.
const QString& MoreThanWarning()
{
    // Built on the first call and shared by every later call; the same holds for the other
    // warning.
    static const QString text = QStringLiteral(
        "Warning: PCR negative control or extraction negative control is positive for the target and is more "
        "than 3 cycles away from the target Ct.");
    return text;
}

const QString& LessThanWarning()
{
    static const QString text = QStringLiteral(
        "Warning: PCR negative control or extraction negative control is positive for the target and is less "
        "than 3 cycles away from the target Ct.");
    return text;
}

// The legend text of target result `status` (0 to 17); empty for the
// results that no target is given.
QString TargetLegendText(int status)
{
    // Statuses 3, 8 and 13 reuse the text of the status one below and append the "more than"
    // warning. Statuses 4, 9 and 14 reuse the text two below and append the "less than" warning.
    // For example, status 9 yields TargetResultText(7) followed by the less-than warning. The six
    // empty cases make FormShow skip those statuses.
    switch (status) {
    case 3:
    case 8:
    case 13:
        return QStringLiteral("%1. %2").arg(ToQString(TargetResultText(status - 1)), MoreThanWarning());
    case 4:
    case 9:
    case 14:
        return QStringLiteral("%1. %2").arg(ToQString(TargetResultText(status - 2)), LessThanWarning());
    case 5:
    case 6:
    case 10:
    case 11:
    case 15:
    case 16:
        return QString();
    default:
        return ToQString(TargetResultText(status));
    }
}

// The order matters: FormShow pairs text i with image index 19 + i, so these ten entries map to
// images 19 to 28.
const char* const QcLegendTexts[10] = {
    "QC sample wells tested in first test quarter of heating block",
    "Empty wells tested in first quarter of heating block",
    "QC sample wells tested in second test quarter of heating block",
    "Empty wells tested in second quarter of heating block",
    "QC sample wells tested in third test quarter of heating block",
    "Empty wells tested in third quarter of heating block",
    "QC sample wells tested in fourth test quarter of heating block",
    "Empty wells tested in fourth quarter of heating block",
    "Upper limit of quality control fluorescense values",
    "Lower limit of quality control fluorescense values",
};

}  // namespace

TfrmStatusIcons::TfrmStatusIcons(QWidget* owner) : TModalForm(owner)
{
    setObjectName(QStringLiteral("frmStatusIcons"));
    setWindowTitle(FormatApplicationCaption());
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    setMinimumSize(480, 450);
    resize(472, 423);

    pnlBackground = AddBackgroundPanel(this);

    auto* layout = new QVBoxLayout(pnlBackground);
    layout->setContentsMargins(8, 8, 8, 8);
    lblEditorTitle = new QLabel(QStringLiteral("Status icons"), pnlBackground);
    lblEditorTitle->setObjectName(QStringLiteral("lblEditorTitle"));
    QFont title_font(QStringLiteral("Tahoma"));
    title_font.setPointSize(14);
    lblEditorTitle->setFont(title_font);
    lblEditorTitle->setFixedHeight(28);
    layout->addWidget(lblEditorTitle);

    grid = new QTableWidget(pnlBackground);
    grid->setObjectName(QStringLiteral("grid"));
    grid->setColumnCount(2);
    grid->setHorizontalHeaderLabels({QStringLiteral("Icon"), QStringLiteral("Description")});
    grid->verticalHeader()->hide();
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setWordWrap(true);
    grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    grid->setColumnWidth(0, 67);
    layout->addWidget(grid, 1);
    // Only width changes of section 1, the stretched description column, rewrap the rows; resizing
    // the fixed icon column does nothing.
    connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int) {
        if (section == 1) GuardSlot(this, [this] { FitRows(); });
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btClose = new QPushButton(QStringLiteral("Close"), pnlBackground);
    btClose->setObjectName(QStringLiteral("btClose"));
    btClose->setFixedSize(75, 25);
    SetButtonResult(btClose, mrCancel);
    buttons->addWidget(btClose);
    layout->addLayout(buttons);
}

void TfrmStatusIcons::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    // Runs on every show, after the base class has handled the event, so the legend is rebuilt
    // each time the form appears.
    GuardSlot(this, [&] { FormShow(); });
}

void TfrmStatusIcons::AddLegendRow(int& row, int image_index, const QString& text)
{
    // A status whose image index is -1 gets no row, and `row` is not advanced, so the following
    // rows close up with no gap.
    if (image_index == -1) return;
    // The grid grows one row at a time; `row` is always the next free row and advances only when a
    // row is actually filled.
    if (row >= grid->rowCount()) grid->setRowCount(row + 1);
    auto* icon = new QLabel;
    icon->setAlignment(Qt::AlignCenter);
    // With no image list the label stays blank; the index is stored in the "imageIndex" property
    // in either case.
    if (images != nullptr) icon->setPixmap(images->Pixmap(image_index));
    icon->setProperty("imageIndex", image_index);
    grid->setCellWidget(row, 0, icon);
    auto* description = new QTableWidgetItem(text);
    description->setToolTip(text);
    grid->setItem(row, 1, description);
    ++row;
}

void TfrmStatusIcons::FormShow()
{
    // Clearing first stops a second show from adding every row twice.
    grid->setRowCount(0);
    images = GetStatusImageList(24);
    grid->verticalHeader()->setDefaultSectionSize(30);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    int row = 0;  // the grid's header row is its own
    for (int status = 0; status <= 5; ++status)
        AddLegendRow(row, RunStatusToImageIndex(status), ToQString(RunStatusText(status)));
    for (int status = 0; status <= 3; ++status)
        AddLegendRow(row, SampleStatusToImageIndex(status), ToQString(SampleStatusText(status)));
    // Target statuses run from 0 to 17; the statuses that TargetLegendText leaves empty add no
    // row.
    for (int status = 0; status <= 17; ++status) {
        const QString text = TargetLegendText(status);
        if (!text.isEmpty()) AddLegendRow(row, TargetStatusToImageIndex(status), text);
    }
    // The ten QC rows appear only when QC is enabled; otherwise the legend ends with the target
    // rows.
    if (TXConfiguration::Instance()->GetEnableQC())
        for (int i = 0; i < 10; ++i) AddLegendRow(row, 19 + i, QString::fromLatin1(QcLegendTexts[i]));
    FitRows();
}

void TfrmStatusIcons::FitRows()
{
    // Each row shows its whole description, wrapped at the column's width;
    // the design's 30 pixels are the least.
    for (int r = 0; r < grid->rowCount(); ++r) {
        grid->resizeRowToContents(r);
        // A row whose text fits in 18 pixels is raised to 30; a row that needs 45 pixels keeps 45.
        grid->setRowHeight(r, std::max(30, grid->rowHeight(r)));
    }
}

void ShowStatusLegend(QWidget* owner)
{
    GuardLauncher([&] {
        // The shared pointer is the only owner shown, so the form goes out of scope once ExecModal
        // returns.
        auto form = std::make_shared<TfrmStatusIcons>(owner);
        ExecModal(form.get());
    });
}
