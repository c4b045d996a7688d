#pragma once
// The report template editor: names a template, edits its type and options
// through the report properties frame, saves it or deletes it. Modal
// results: OK after Save, Yes after a deletion, Cancel for Close, Escape or
// the close box.
#include <memory>

#include "core/reports/report.h"
#include "ui/widgets/modal_form.h"

class QLabel;
class QLineEdit;
class QPushButton;
class THtmlLabel;
class TtfrmReportProperties;

class TfrmReportEditor : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmReportEditor(QWidget* owner = nullptr);

    // The template to edit: the very object the caller holds.
    void SetTemplate(const PTReport& report) { edited = report; }
    const PTReport& Template() const { return edited; }

    // Save is enabled exactly when the name is not empty and differs from
    // the template's, or the frame's controls differ from the template.
    void UpdateSaveButton(bool modified);

    // Handlers.
    void FormShow();
    void edNameChange();
    void btSaveClick();
    void lblRemoveTemplateAnchorClick(const QString& anchor);

    QLabel* lblWizardTitle;
    QLineEdit* edName;
    THtmlLabel* lblRemoveTemplate;
    TtfrmReportProperties* frameProps;
    QPushButton* btSave;
    QPushButton* btClose;

protected:
    bool CanClose(int result) override;
    void showEvent(QShowEvent* event) override;

private:
    PTReport edited;
    bool shown = false;
};

// Opens the editor on `report`; an empty pointer makes a new, unsaved
// template ("Unnamed") that the pointer holds afterwards. Returns the
// editor's modal result, 0 when opening it failed (shown in the error box).
int ShowReportTemplateEditor(QWidget* owner, PTReport& report);
