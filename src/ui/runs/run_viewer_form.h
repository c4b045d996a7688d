#pragma once
// The run viewer: one stored or just imported run as a grid. Each row is a
// sample that is no control sample; each further column a target of the
// run's kit that is no internal amplification control. Cells carry status
// icons; balloons explain the sample, the target result, its Ct and its
// proportion; cell colours mark the most abundant targets and diluted
// samples. In calibration mode only the sample column is shown, without
// icons, balloons or the controls bar.
#include <QColor>
#include <QRect>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <unordered_set>

#include "core/instruments/instrument.h"
#include "ui/shell/window_launchers.h"
#include "ui/widgets/modal_form.h"

class QComboBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TRun;
class TSample;
class TStdTarget;
class TXProgressIndicator;


// A balloon: its title, text and icon (1 information).
struct TBalloon {
    QString title;
    QString text;
    int icon = 0;
};

class TfrmRunViewer : public TModalForm {
    Q_OBJECT
public:
    enum TMode : unsigned char { rvNormal = 0, rvCalibration = 1 };

    TfrmRunViewer(QWidget* owner, TRun& run, TMode mode, const TStdTargetValueMap* thresholds);
    ~TfrmRunViewer() override;

    // Handlers.
    void FormShow();
    void FormClose();
    void btCloseClick();
    void btReportClick();
    void btShowPlateClick();
    void btShowBlankClick();
    void btShowExtractionBlankClick();
    void cbShowSamplesChange();
    void gridDblClickCell(int row);
    void gridRowChanging(int new_row);
    void gridResize();
    // The width a grid column needs for its header and cells.
    int ColumnNeed(int column);
    // The plate tool's closures.
    void PlateSelect(int position);
    void PlateDblClick(int position);

    // Builds the whole grid (progress optional).
    void Fill(TRun& run, TXProgressIndicator* progress);
    // The text shown in a cell ("Internal error!" for an unresolved sample).
    QString gridGetDisplText(int col, int row) const;
    TBalloon gridCellBalloon(int col, int row);
    // The brush of a cell; none for the grid's default.
    std::optional<QColor> gridGetCellColor(int col, int row);

    // The sample of a grid row; null for the header or an unresolved row.
    TSample* SampleOfRow(int row) const;
    // The first visible row whose sample has the plate sample number; -1.
    int RowOfPosition(int position) const;
    TStdTarget* TargetOfColumn(int column) const;
    bool Filled() const { return filled; }
    TMode Mode() const { return mode; }
    // Throws what ended the first fill, if anything did.
    void RethrowFillFailure();

    QFrame* pnlHeader;
    QFrame* pnlControls;
    QFrame* pnlGrid;
    QLineEdit* edRunName;
    QLineEdit* edRunDate;
    QLineEdit* edRunInstrument;
    QLineEdit* edRunCalibration;
    QPushButton* btClose;
    QComboBox* cbShowSamples;
    QPushButton* btShowBlank;
    QPushButton* btShowExtractionBlank;
    QPushButton* btReport;
    QPushButton* btShowPlate;
    QTableWidget* grid;

    // The placement the last destroyed run viewer had (Left -1 until then).
    static QRect RememberedPlacement;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OpenSampleOfRow(int row);
    // The sample viewer for a sample; true when the user changed its results.
    bool OpenSampleViewer(TRun* owner_run, TSample* sample, bool allow_marking);
    void ClearGrid();

    TRun* run;
    TMode mode;
    const TStdTargetValueMap* thresholds;
    bool filled = false;
    std::exception_ptr fill_failure;
    int remembered_choice = -1;
    std::map<const TStdTarget*, int> column_of_target;
    std::map<int, TStdTarget*> target_of_column;
    std::unordered_set<const TSample*> row_samples;  // samples the rows may refer to
};


