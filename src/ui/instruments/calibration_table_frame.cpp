/*
 * Builds and fills a modal, read-only window listing an instrument's calibration threshold for
 * each standard target. The constructor lays out a wrapping heading, a white panel with an HTML
 * date-and-notes line and a two-column table, and a Close button. Fill then writes the rows, the
 * heading and the notes line, and widens the threshold column. ShowInstrumentCalibrationTable
 * creates the form, fills it and runs it modally. ShowInstrumentThresholdsForListItem derives the
 * title and notes from a TInstrument before calling it.
 */
#include "ui/instruments/calibration_table_frame.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "core/instruments/calibration.h"
#include "core/instruments/instrument.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/window_parts.h"

TfrmInstrumentTable::TfrmInstrumentTable(QWidget* owner) : TModalForm(owner)
{
    setObjectName(QStringLiteral("frmInstrumentTable"));
    setWindowTitle(FormatApplicationCaption());
    setMinimumSize(540, 500);
    resize(532, 521);
    // The heading may take more lines at a narrower width.
    KeepHeightForWidth(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    lblFormTitle = NewTitleLabel(QString(), QStringLiteral("lblFormTitle"), this);
    // The heading holds the instrument's name: shown as typed, whole, on as
    // many lines as the window's width needs.
    lblFormTitle->setTextFormat(Qt::PlainText);
    lblFormTitle->setWordWrap(true);
    layout->addWidget(lblFormTitle);

    pnlInstrument = new QFrame(this);
    pnlInstrument->setObjectName(QStringLiteral("pnlInstrument"));
    static_cast<QFrame*>(pnlInstrument)->setFrameShape(QFrame::StyledPanel);
    pnlInstrument->setAutoFillBackground(true);
    QPalette palette = pnlInstrument->palette();
    palette.setColor(QPalette::Window, Qt::white);
    pnlInstrument->setPalette(palette);
    auto* panel_layout = new QVBoxLayout(pnlInstrument);
    lblTitle = new THtmlLabel(pnlInstrument);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    panel_layout->addWidget(lblTitle);
    grid = new QTableWidget(pnlInstrument);
    grid->setObjectName(QStringLiteral("grid"));
    grid->setColumnCount(2);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // No edit triggers plus row selection keep the table for viewing only; cells are never edited
    // in place.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(22);
    grid->horizontalHeader()->setFixedHeight(22);
    QFont header_font = grid->horizontalHeader()->font();
    header_font.setBold(true);
    grid->horizontalHeader()->setFont(header_font);
    grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Interactive);
    // 68 px is the threshold column's floor, and Fill reapplies it as the lower bound.
    grid->setColumnWidth(1, 68);
    panel_layout->addWidget(grid);
    layout->addWidget(pnlInstrument, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btClose = new QPushButton(QStringLiteral("Close"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    // Close ends the dialog with mrOk, while Escape in keyPressEvent ends it with mrCancel.
    SetButtonResult(btClose, mrOk);
    buttons->addWidget(btClose);
    layout->addLayout(buttons);
}

QString TfrmInstrumentTable::FormTitleText(const QString& title)
{
    // An empty title gives "Calibration thresholds for: Unnamed instrument".
    return QStringLiteral("Calibration thresholds for: %1").arg(title.isEmpty() ? QStringLiteral("Unnamed instrument") : title);
}

QString TfrmInstrumentTable::DateLineHtml(int cal_date, const QString& notes)
{
    // A cal_date of -1 shows "Never". The notes are HTML-escaped because the line is set as HTML
    // on lblTitle, and empty notes show "None".
    const QString date = cal_date == -1 ? QStringLiteral("Never") : DateTimeText(cal_date, QString());
    return QStringLiteral("<B>Calibrated:</B>: %1<BR><B>Notes</B>: %2")
        .arg(date, notes.isEmpty() ? QStringLiteral("None") : HtmlEscaped(notes));
}

void TfrmInstrumentTable::Fill(const TStdTargetValueMap& thresholds, const QString& title, int cal_date,
                               const QString& notes)
{
    // clear() also removes the header items, so the column count and header labels are set again
    // before rows are added.
    grid->clear();
    grid->setColumnCount(2);
    grid->setHorizontalHeaderLabels({QStringLiteral("Target"), QStringLiteral("Threshold")});
    // The row count is set up front from the map's size, and the loop then fills rows 0 to size-1
    // in target order.
    grid->setRowCount(static_cast<int>(thresholds.size()));
    int row = 0;
    // The same order at every start: the map's own follows where its
    // targets lie in memory.
    for (const auto& [target, threshold] : ThresholdsInTargetOrder(thresholds)) {
        grid->setItem(row, 0, new QTableWidgetItem(ToQString(target->short_name)));
        // QString::asprintf formats in the C locale.
        auto* value = new QTableWidgetItem(QString::asprintf("%.2f", threshold));
        value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->setItem(row, 1, value);
        ++row;
    }
    const QString heading = FormTitleText(title);
    // The tooltip carries the whole heading as plain text.
    lblFormTitle->setToolTip(PlainToolTip(heading));
    lblFormTitle->setText(heading);
    lblTitle->SetHtml(DateLineHtml(cal_date, notes));
    // The threshold column: at least its designed width, wide enough for
    // its bold header and its values.
    grid->resizeColumnToContents(1);
    const QHeaderView* header = grid->horizontalHeader();
    // For example, header text 60 px wide with a 4 px header margin gives 60 + 2*4 + 4 = 72, so
    // the column is at least 72 px even when the values are narrower.
    const int header_width = header->fontMetrics().horizontalAdvance(QStringLiteral("Threshold")) +
                             2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 4;
    grid->setColumnWidth(1, std::max({68, header_width, grid->columnWidth(1)}));
}

void TfrmInstrumentTable::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape closes with mrCancel directly; every other key goes to TModalForm.
        CloseWithResult(mrCancel);
        return;
    }
    TModalForm::keyPressEvent(event);
}

void ShowInstrumentCalibrationTable(QWidget* owner, const TStdTargetValueMap& thresholds, const QString& title,
                                    int cal_date, const QString& notes)
{
    GuardLauncher([&] {
        // The shared_ptr owns the form, which is destroyed when the lambda returns after
        // ExecModal.
        auto form = std::make_shared<TfrmInstrumentTable>(owner);
        form->Fill(thresholds, title, cal_date, notes);
        ExecModal(form.get());
    });
}

void ShowInstrumentThresholdsForListItem(QWidget* owner, const TInstrument& instrument)
{
    GuardLauncher([&] {
        // Empty calibration comments are replaced by NotCalibratedText, so DateLineHtml's "None"
        // never appears on this path.
        const QString notes =
            instrument.cal_comments.empty() ? ToQString(NotCalibratedText) : ToQString(instrument.cal_comments);
        ShowInstrumentCalibrationTable(owner, instrument.calibration,
                                       FormatForInstrument(QStringLiteral("%s (%s)"), instrument),
                                       instrument.cal_date, notes);
    });
}
