#pragma once
// The calibration threshold table: a small modal window listing one
// threshold per standard target of a calibration, under a heading that names
// the instrument and a line with the calibration date and notes. It only
// displays.
#include <QString>

#include "core/catalogue/std_instrument.h"
#include "ui/shell/window_launchers.h"
#include "ui/widgets/modal_form.h"

class QLabel;
class QPushButton;
class QTableWidget;
class TInstrument;
class THtmlLabel;

class TfrmInstrumentTable : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmInstrumentTable(QWidget* owner = nullptr);

    // Fills the grid and the headings; the table is read once.
    void Fill(const TStdTargetValueMap& thresholds, const QString& title, int cal_date, const QString& notes);

    // The texts of the two headings for these arguments.
    static QString FormTitleText(const QString& title);
    static QString DateLineHtml(int cal_date, const QString& notes);

    QLabel* lblFormTitle;
    QWidget* pnlInstrument;
    THtmlLabel* lblTitle;
    QTableWidget* grid;
    QPushButton* btClose;

protected:
    void keyPressEvent(class QKeyEvent* event) override;
};

// Shows the thresholds modally; the date is in Unix seconds, -1 for none.
// Failures are shown in the application error box.
void ShowInstrumentCalibrationTable(QWidget* owner, const TStdTargetValueMap& thresholds, const QString& title,
                                    int cal_date, const QString& notes);

