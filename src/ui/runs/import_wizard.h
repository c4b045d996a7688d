#pragma once
// The import wizard: pick a calibrated instrument, import and calculate the
// run from the instrument's data file, optionally apply a sample-names file,
// describe the samples and controls (sample_names_page.h), name the run and
// save it to the database.
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "ui/widgets/modal_form.h"

class QLabel;
class QLineEdit;
class QToolButton;
class THtmlLabel;
class TframeHTMLList;
class TFileNameEdit;
class TInstrument;
class TRun;
class TSampleNamesPage;
class TWizard;
class TWizardPage;
typedef std::shared_ptr<TInstrument> PTInstrument;
typedef std::shared_ptr<TRun> PTRun;

class TfrmImportWizard : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmImportWizard(QWidget* owner = nullptr);
    ~TfrmImportWizard() override;

    // Fills the instrument list with the calibrated instruments (index of
    // the database's list as each item's data); the first item is selected.
    void ShowInstruments();
    int InstrumentCount() const;

    // Handlers, named as the form binds them.
    void FormShow();
    void InstrumentSelection(int index);
    void pgDataFileEnterPage(TWizardPage* from);
    void edDataFileChange();
    void pgDataFileNextButtonClick(bool& stop);
    void pgSamplesFileEnterPage(TWizardPage* from);
    void pgSamplesFileNextButtonClick(bool& stop);
    void pgLastEnterPage();
    void pgLastFinishButtonClick(bool& stop);
    void edRunNameChange();
    void lblShowRunAnchorClick(const QString& href);
    void btPrevClick();
    void wizardActivePageChanged();

    const PTRun& ImportedRun() const { return imported_run; }
    const PTInstrument& SelectedInstrument() const { return selected_instrument; }
    TWizardPage* ActivePage() const;

    QLabel* lblWizardTitle;
    QToolButton* btPrev;
    TWizard* wizard;
    TWizardPage* pgInstrument;
    TframeHTMLList* listFrame;
    TWizardPage* pgDataFile;
    THtmlLabel* lblDataFile;
    TFileNameEdit* edDataFile;
    TWizardPage* pgSamplesFile;
    THtmlLabel* lblSamplesFile;
    TFileNameEdit* edSamplesFile;
    TSampleNamesPage* pgSampleNames;
    TWizardPage* pgLast;
    QLineEdit* edRunName;
    THtmlLabel* lblShowRun;
    TWizardPage* pgError;
    THtmlLabel* lblErrorText;

protected:
    bool CanClose(int result) override;
    void done(int result) override;

private:
    TWizardPage* MakePage(const QString& name, const QString& text, THtmlLabel** panel);
    // A Cancel pressed while a file was read: the wizard's Cancel runs once
    // the step that read has returned.
    void CancelAfterRead();
    // Remembers the folders of the chosen files, in one write of the
    // settings, once: at Finish, else when the wizard closes.
    void SaveFolders();

    PTInstrument selected_instrument;
    PTRun imported_run;
    const void* data_page_tag;
    const void* samples_edit_tag = nullptr;
    // The names file last read for the imported run (the path as given),
    // and the names of the run's samples, in their order, right after it
    // was read: kept when the same file cannot be read again.
    const TRun* names_read_run = nullptr;
    QString names_read_path;
    std::vector<std::wstring> names_read;
    bool folders_saved = false;
};

// Opens the import wizard; 1 after a run was saved, 2 when cancelled (or
// when no instrument is calibrated), 0 when the wizard failed.
int RunImportWizard(QWidget* owner);
