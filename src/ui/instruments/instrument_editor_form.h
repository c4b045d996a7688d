#pragma once
// The instrument editor: defines a new instrument (model of the chosen kit
// and name) or edits a stored one (name, quality-control reference date),
// shows its calibration and deletes it. Modal results: OK after Save, Yes
// after a deletion, Cancel for Close, Escape or the close box.
#include <QString>

#include <memory>

#include "ui/widgets/modal_form.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TDateEdit;
class THtmlLabel;
class TInstrument;
class TStdInstrument;
class TStdKit;

// The name shown for an instrument that has none yet.
extern const QString NewInstrumentName;

class TfrmInstrumentEditor : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmInstrumentEditor(QWidget* owner = nullptr);

    // The instrument to edit (null for a new one) and its kit.
    void SetInstrument(const std::shared_ptr<TInstrument>& instrument, TStdKit* kit);
    const std::shared_ptr<TInstrument>& Instrument() const { return instrument; }

    // Handlers.
    void FormShow();
    void edInstrumentTypeChange();
    void edInstrumentNameEnter();
    void edInstrumentNameExit();
    void edInstrumentNameChange();
    void edRefDateChange();
    void btSaveClick();
    void lblAnchorAnchorClick(const QString& anchor);
    void DeleteInstrument();

    void ToggleDetails(bool visible);
    // The standard instrument of the selected model; null when none is.
    TStdInstrument* SelectedStdInstrument() const;
    // -1 when the date is hidden or unchecked, else the picked date.
    int GetRefDate() const;

    QLabel* lblWizardTitle;
    QComboBox* edInstrumentType;
    QLineEdit* edInstrumentName;
    QWidget* edRefDate;          // the check box and the date picker
    QLabel* lblRefDate;
    QCheckBox* edRefDateCheck;
    TDateEdit* edRefDatePicker;
    QLineEdit* edApplication;
    THtmlLabel* lblShowCalibration;
    THtmlLabel* lblDeleteInstrument;
    THtmlLabel* lblShowDetails;
    QGroupBox* pnlItype;
    QLineEdit* edTypeName;
    QLineEdit* edTypeDesc;
    QLineEdit* edDFM;
    QLineEdit* edSFM;
    QLineEdit* edLayout;
    QPushButton* btSave;
    QPushButton* btClose;

protected:
    bool CanClose(int result) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(class QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<TInstrument> instrument;
    TStdKit* kit = nullptr;
    QString stored_name;
    bool shown = false;
};

// Opens the editor for `instrument`, or for a new instrument (null) after
// the kit selection; returns the editor's modal result, 0 when the kit
// selection was cancelled or a failure was shown in the error box.
int ShowInstrumentEditor(QWidget* owner, const std::shared_ptr<TInstrument>& instrument);
