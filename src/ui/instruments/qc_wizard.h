#pragma once
// The quality-control wizard: the user picks an instrument with quality
// control, the exported quality-control plate and the measurement's date; the
// run is imported and graded at once, and Finish stores it in the
// instrument's quality history.
#include <memory>

#include "core/instruments/instrument_quality_run.h"
#include "ui/shell/window_launchers.h"
#include "ui/widgets/modal_form.h"

class QCheckBox;
class QLabel;
class QToolButton;
class TDateEdit;
class TFileNameEdit;
class THtmlLabel;
class TInstrument;
class TWizard;
class TWizardPage;
class TframeHTMLList;

class TfrmIQWizard : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmIQWizard(QWidget* owner = nullptr);

    void FormShow();
    void SelectInstrument(int index);
    void GoToNextPage();
    bool HasInstrumentChoice() const;
    void btPrevClick();
    void wizardActivePageChanging(TWizardPage* page);
    void pgDataFileEnterPage(TWizardPage* from);
    void edDataFileChange();
    void pgDataFileNextButtonClick(bool& stop);
    void pgLastEnterPage();
    void wizardFinishButtonClick(bool& stop);

    const std::shared_ptr<TInstrument>& Instrument() const { return instrument; }
    const PTInstrumentQualityRun& ImportedRun() const { return run; }

    QLabel* lblWizardTitle;
    QToolButton* btPrev;
    TWizard* wizard;
    TWizardPage* pgError;
    TWizardPage* pgInstrument;
    TWizardPage* pgDataFile;
    TWizardPage* pgLast;
    THtmlLabel* lblErrorText;
    TframeHTMLList* listFrame;
    THtmlLabel* lblDataFileMessage;
    THtmlLabel* lblDataFile;
    TFileNameEdit* edDataFile;
    THtmlLabel* lblImportDate;
    TDateEdit* edImportDate;
    QCheckBox* cbSetRefDate;
    THtmlLabel* lblSetRefDate;
    THtmlLabel* lblImportDone;
    THtmlLabel* lblWarnings;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The error page for a failed import of `path`: the refusal's text, and
    // under it the engine's `reason`, each of its lines escaped on its own.
    void ShowImportError(const QString& path, const QString& reason);

    std::shared_ptr<TInstrument> instrument;
    PTInstrumentQualityRun run;
    TInstrument* prepared_for = nullptr;
    bool shown = false;
};


