#pragma once
// The sample viewer: one sample of a run with a grid of its bacterial
// targets (Ct, proportion, Ct of the negative controls, a visibility check
// box), their amplification curves and threshold lines in the "Targets"
// chart and the internal amplification controls in their own chart. The
// user steps through the run's samples, filters the grid to positive
// targets and may mark a positive target as a false positive.
#include <QColor>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

#include "core/catalogue/std_instrument.h"
#include "ui/shell/window_launchers.h"
#include "ui/widgets/modal_form.h"

class QChart;
class QChartView;
class QComboBox;
class QFrame;
class QLabel;
class QLineSeries;
class QMenu;
class QAction;
class QPushButton;
class QTableWidget;
class QTimer;
class QKeyEvent;
class TRun;
class TSample;
class TStdTarget;
class TTarget;

// Grid columns.
enum TSampleGridColumn : int { sgcName = 0, sgcCt = 1, sgcProportion = 2, sgcNegCtrlCt = 3, sgcShow = 4 };

// One standard target bound to its curve on one chart and, for bacterial
// targets, to one grid row.
class TTargetSeries {
public:
    TTargetSeries(const TStdTarget* std_target, QTableWidget* grid, int row, QChart* chart);
    ~TTargetSeries();
    TTargetSeries(TTargetSeries&& other) noexcept;
    TTargetSeries& operator=(TTargetSeries&& other) noexcept;
    TTargetSeries(const TTargetSeries&) = delete;
    TTargetSeries& operator=(const TTargetSeries&) = delete;

    // Replaces the chart series by new ones for `target` (see the .cpp).
    // Series are added to the chart but no axis is touched: the window
    // attaches and scales the axes once for all series.
    void CreateSeries(TTarget* target, double threshold, bool calibration_mode);
    void DeleteSeries();
    void SetVisible(bool state);
    bool IsVisible() const;
    void SetHighlight(bool on);

    const TStdTarget* std_target;
    TTarget* target = nullptr;
    double threshold = 0.0;
    QTableWidget* grid;  // null for IAC targets
    int row;             // grid row, 0 for IAC targets
    QChart* chart;
    QColor colour;
    QLineSeries* curve_series = nullptr;      // owned (through the chart)
    QLineSeries* threshold_series = nullptr;  // owned (through the chart); null for threshold 0
};

class TfrmSampleView : public TModalForm {
    Q_OBJECT
public:
    // `run` may be null (a control sample opened on its own); `thresholds`
    // only in calibration mode, may be null.
    TfrmSampleView(TRun* run, TSample* sample, bool calibration_mode, const TStdTargetValueMap* thresholds,
                   bool allow_marking, QWidget* owner);
    ~TfrmSampleView() override;

    bool Changed() const { return changed; }
    bool MarkingAllowed() const { return marking_allowed; }
    TSample* CurrentSample() const { return current_sample; }
    const std::vector<TTargetSeries>& TargetSeries() const { return target_series; }
    // The target series bound to a grid row (1-based data row); null for
    // row < 1 or an unresolvable binding.
    TTargetSeries* SeriesForRow(int row);

    // Builds the grid and the target series and loads the launcher's sample
    // (what showing the window does; the launchers call it before the modal
    // loop, so that its failures reach their error box).
    void FormShow();

    // Actions as the user triggers them.
    void SelectSampleAt(int index);
    // Column widths, the IAC legend's room and the window's least size
    // from the texts shown.
    void FitToContents();
    void MarkFalsePositive();
    void FormKeyPress(int key);

    QFrame* leftPanel;
    QFrame* pnlSampleNav;
    QFrame* pnlHeader;
    QFrame* targetsChartPanel;
    QPushButton* btPrevSample;
    QPushButton* btNextSample;
    QComboBox* cbSamples;
    QLabel* imgSampleStatus;
    QComboBox* cbShowTargets;
    QPushButton* btReport;
    QPushButton* btClose;
    QTableWidget* grid;
    QChartView* iacChartView;
    QChart* iacChart;
    QChartView* targetsChartView;
    QChart* targetsChart;
    QMenu* mnuGridPopup;
    QAction* mnuHideOthers;
    QAction* mnuShowTarget;
    QAction* mnuShowAll;
    QTimer* watchdog;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void LoadSample(TSample* sample);
    void ClearCharts();
    void ClearHighlights();
    void UpdateAxes();
    void gridRowUpdate();
    void gridCheckBoxClick(int row, bool state);
    void gridKeyPress(int key);
    void cbShowTargetsChange();
    void cbSamplesChange();
    void btPrevSampleClick();
    void btNextSampleClick();
    void btReportClick();
    void mnuGridPopupShow(const QPoint& pos);
    void SetRowCheck(int row, bool state);
    QString GridHint(int row, int column);

    TRun* run;
    TSample* launch_sample;
    TSample* current_sample = nullptr;
    bool calibration_mode;
    const TStdTargetValueMap* thresholds;
    bool marking_allowed;
    bool changed = false;
    bool shown_once = false;
    bool updating_checks = false;
    int applied_filter = -1;  // the applied-state marker of cbShowTargets
    int popup_row = 0;
    std::vector<TTargetSeries> target_series;
};


