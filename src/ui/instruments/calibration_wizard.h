#pragma once
// The calibration wizard: the user picks an instrument, imports a
// calibration data file (a run of three calibration samples) exported by it,
// the thresholds are computed at once from the averaged curves, and Finish
// stores them with a comment as the instrument's calibration.
#include <QString>

#include <memory>

#include "core/catalogue/std_instrument.h"
#include "ui/shell/window_launchers.h"
#include "ui/widgets/modal_form.h"

class QLabel;
class QLineEdit;
class QToolButton;
class TFileNameEdit;
class THtmlLabel;
class TInstrument;
class TRun;
class TWizard;
class TWizardPage;
class TframeHTMLList;

class TfrmCalibrationWizard : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmCalibrationWizard(QWidget* owner = nullptr);
    ~TfrmCalibrationWizard() override;

    // Handlers.
    void FormShow();
    // Remembers the data file's folder, once: at Finish, else when the
    // wizard closes or goes.
    void FormDestroy();
    void wizardActivePageChanged();
    void pgDataFileEnterPage(TWizardPage* from);
    void pgErrorEnterPage();
    void pgDataFileNextButtonClick(bool& stop);
    void pgLastFinishButtonClick(bool& stop);
    void pgCTCancelButtonClick(bool& stop);
    void edDataFileChange();
    void btPrevClick();
    void lblShowRunAnchorClick(const QString& anchor);
    // The list's selection: the instrument whose database index list item
    // `position` carries; -1 for none.
    void SelectInstrument(int position);

    // What the wizard holds.
    const std::shared_ptr<TRun>& CalibrationRun() const { return calibration_run; }
    const std::shared_ptr<TInstrument>& Instrument() const { return instrument; }
    const TStdTargetValueMap& Thresholds() const { return thresholds; }

    QWidget* pnlBackground;
    QLabel* lblWizardTitle;
    QToolButton* btPrev;
    QWidget* pnlBorder;
    TWizard* wizard;
    TWizardPage* pgInstrument;
    TWizardPage* pgDataFile;
    TWizardPage* pgLast;
    TWizardPage* pgError;
    TframeHTMLList* listFrame;
    THtmlLabel* lblDataFile;
    TFileNameEdit* edDataFile;
    QLineEdit* edCalibrationName;
    THtmlLabel* lblLinks;
    THtmlLabel* lblFinalWarning;
    THtmlLabel* lblFinalWarningDetails;
    THtmlLabel* lblShowRun;
    THtmlLabel* lblErrorText;

protected:
    bool CanClose(int result) override;
    void done(int result) override;
    void showEvent(QShowEvent* event) override;

private:
    // Computes the thresholds from the held run and shows the last page or,
    // when the calibration failed, the error page.
    void Calculate();
    bool ConfirmExit();

    std::shared_ptr<TRun> calibration_run;
    std::shared_ptr<TInstrument> instrument;
    TStdTargetValueMap ct_map;
    TStdTargetValueMap thresholds;
    TInstrument* prepared_for = nullptr;  // the instrument the data-file page was last prepared for
    bool may_close = false;
    bool shown = false;
    bool folder_saved = false;
};


