#pragma once
// The quality-control view: one instrument's quality-control runs since its
// reference date as a chart of the four quadrant values relative to the
// reference values, with the limit lines, and as a grid; from here runs are
// added, removed, the reference date chosen and the quality report written.
#include <QString>

#include "ui/shell/window_launchers.h"
#include "ui/widgets/modal_form.h"

class QCategoryAxis;
class QChart;
class QChartView;
class QLineSeries;
class QPushButton;
class QTableWidget;
class THtmlLabel;
class TInstrument;

class TfrmIQView : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmIQView(QWidget* owner = nullptr);

    // The instrument's position in the database's instrument list.
    int instrument_index = -1;

    // Handlers.
    void FormShow();
    void UpdateQualityView();
    void btAddClick();
    void btSetReferenceClick();
    void btShowPlateClick();
    void btReportClick();
    // Grid rows as the design counts them: row 0 is the header row.
    void gridRowUpdate(int old_row, int new_row);
    void gridAnchorClick(int row, int column, const QString& anchor);
    // The balloon title and text of a cell (empty for none).
    QString gridCellBalloon(int column, int row, QString* title) const;

    THtmlLabel* lblInstrumentName;
    THtmlLabel* lblIQHeader;
    THtmlLabel* lblIQStatus;
    QPushButton* btShowPlate;
    THtmlLabel* pnlBorder;
    QChartView* chartView;
    QChart* chart;
    THtmlLabel* lblRunListHeader;
    QTableWidget* grid;
    QPushButton* btSetReference;
    QPushButton* btAdd;
    QPushButton* btReport;
    QPushButton* btClose;

    QLineSeries* quadrant_series[4];
    QLineSeries* max_series;
    QLineSeries* min_series;
    QLineSeries* ChartTool1;  // upper limit line
    QLineSeries* ChartTool2;  // lower limit line
    QLineSeries* ChartTool3;  // line at 30, shown when the axis reaches down to it
    QLineSeries* vline;       // selection line
    QCategoryAxis* value_axis;
    QCategoryAxis* date_axis;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TInstrument& Instrument() const;
    void PlaceHorizontalLines();
    // Gives the date axis every date, or every n-th where the plot area has
    // no room for all of them side by side.
    void ShowDateLabels();
    QStringList date_texts;     // one per run, each different
    int date_label_step = 0;    // the n of the labels shown
    void ApplyArchiveMode();
    // The view of a history that could not be read: no chart, no grid, the
    // panel saying so, nothing to report or refer to.
    void ShowUnreadHistory();
    bool shown = false;
};


