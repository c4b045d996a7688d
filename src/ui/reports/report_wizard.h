#pragma once
// The report wizard: the user picks samples from one or more stored runs, a
// report template, may adjust the template's type and options for this
// report only (on a working copy; stored templates never change), chooses
// the output file; the engine writes the report, which is then opened in
// the desktop's application.
#include <QString>

#include <memory>
#include <vector>

#include "core/reports/report.h"
#include "ui/shell/window_launchers.h"
#include "ui/widgets/modal_form.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TRun;
class TSample;
class THtmlLabel;
class TframeHTMLList;
class TtfrmReportProperties;
class TWizard;
class TWizardPage;

class TfrmReportWizard : public TModalForm {
    Q_OBJECT
public:
    explicit TfrmReportWizard(QWidget* owner = nullptr);

    // Appends a run node to `tree`: with `sample`, only that sample below it;
    // otherwise every sample of the run but its PCR negative control.
    static void AddRunToTree(QTreeWidget* tree, TRun* run, TSample* sample);
    // Appends a run node per run, in list order, each standing for every
    // sample of its run but its PCR negative control as AddRunToTree's are;
    // a node's sample nodes are made when first needed (the node expanded,
    // moved, or its samples read), so that thousands of runs open at once.
    static void AddRunsToTree(QTreeWidget* tree, const std::vector<std::shared_ptr<TRun>>& runs);
    // Gives a node of AddRunsToTree its sample nodes, once; other nodes are
    // left as they are.
    static void MakeSampleNodes(QTreeWidgetItem* node);
    // Moves a run or sample node to `destination`, under `destination_run`
    // or under the destination's node of the same run (made in run row id
    // order when there is none); samples stay in plate sample number order.
    static void MoveTreeNode(QTreeWidgetItem* node, QTreeWidget* source, QTreeWidget* destination,
                             QTreeWidgetItem* destination_run);
    static TRun* NodeRun(const QTreeWidgetItem* node);
    static TSample* NodeSample(const QTreeWidgetItem* node);

    // The proposed file name (without folder) of the selected samples.
    QString DefaultFileName() const;
    const PTReport& WorkingCopy() const { return copy; }

    // Handlers.
    void FormCreate();
    void FormShow();
    void btPrevClick();
    void wizardActivePageChanged();
    void btAddSelectedClick();
    void btRemSelectedClick();
    void dstSamplesChange();
    void srcSamplesDblClick();
    void dstSamplesDblClick();
    void lblTemplatesLinkAnchorClick(const QString& anchor);
    void pgReportParametersEnterPage();
    void pgReportParametersFinishButtonClick(bool& stop);
    void ListDoubleClick(int index);
    // Ctrl+Enter: Next on the samples and template pages.
    void CtrlEnter();
    // Next on the template page only while a template is selected.
    void UpdateTemplatePage();

    QToolButton* btPrev;
    QLabel* lblWizardTitle;
    QFrame* pnlBorder;
    TWizard* wizard;
    TWizardPage* pgSamples;
    TWizardPage* pgReportTemplate;
    TWizardPage* pgReportParameters;
    THtmlLabel* pnlSamples;
    QTreeWidget* srcSamples;
    QTreeWidget* dstSamples;
    QPushButton* btAddSelected;
    QPushButton* btRemSelected;
    THtmlLabel* pnlReportTemplate;
    TframeHTMLList* listFrame;
    THtmlLabel* pnlReportParameters;
    TtfrmReportProperties* frmReportProperties;
    QCheckBox* cbOpenBrowser;
    // Holds the save dialog's remembered folder (dlgSaveReport).
    QObject* dlgSaveReport;

    // The save dialog's state: folder, file name and filter (windows' form
    // "Name (*.ext)|*.ext").
    QString saveFolder;
    QString saveFileName;
    QString saveFilter;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(class QKeyEvent* event) override;

private:
    void MoveSelected(QTreeWidget* source, QTreeWidget* destination);
    // The template of the list's selected item; null when none is selected.
    PTReport SelectedTemplate() const;

    PTReport copy;         // the working copy
    PTReport copy_parent;  // the template it was made from (kept alive)
    bool shown = false;
};


