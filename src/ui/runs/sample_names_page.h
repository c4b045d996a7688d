#pragma once
// The import wizard's sample names page: the imported run's samples in a
// grid shaped like the plate, the selected sample's name and dilution, and
// the run's PCR and extraction negative controls. Every change goes into the
// run's objects at once; a change of a control sample or of a dilution marks
// the run for recalculation, which the wizard's last page carries out.
#include <QPoint>
#include <QString>
#include <QStyledItemDelegate>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "ui/widgets/wizard.h"

class QButtonGroup;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QScrollArea;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class THtmlLabel;
class TPlateClosure;
class TRun;
class TSample;
typedef std::shared_ptr<TRun> PTRun;

// Dilution radio items.
enum : int { drNone1 = 0, drOne2 = 1, drOne5 = 2, drOne10 = 3, drCustom = 4 };
// Extraction-negative radio items.
enum : int { xnNone = 0, xnMarkSample = 1, xnOtherRun = 2 };

class TSampleNamesPage : public TWizardPage {
    Q_OBJECT
public:
    // `run` is the wizard's imported run (read at every use).
    explicit TSampleNamesPage(const PTRun& run, QWidget* parent = nullptr);

    // Grid operations; rows and columns count from 1 (0 is the header).
    TSample* SampleAtCell(int row, int column) const;
    void CellOfSample(int sample_no, int& row, int& column) const;
    void ShowSampleProperties(int sample_no);
    void ShapeSampleGrid();
    void ApplyExtractionNegativeChoice(QComboBox* list, int item);
    // The fill of the page from the run.
    void Fill();

    // What the grid shows: the stored text of a cell, its shown text, its
    // colours, and whether it may be selected and edited.
    QString StoredText(int row, int column) const;
    QString DisplayText(int row, int column) const;
    QString HeaderText(int row, int column) const;
    bool CanEditCell(int row, int column) const;
    // Selects a cell as a click does (refused for cells that cannot be
    // selected); true when it is selected.
    bool SelectCell(int row, int column);
    int SelectedRow() const;
    int SelectedColumn() const;
    TSample* SelectedSample() const { return SampleAtCell(0, 0); }
    // Ends editing a cell with `text` (the cell validation).
    bool EditCell(int row, int column, const QString& text);
    // After a cell's editor closed: a sample whose typed name was not taken
    // (the edit cancelled or refused) gets its cell's name back.
    void SettleEditedName(int row, int column);
    int GridRows() const;     // data rows
    int GridColumns() const;  // data columns

    // Setting a radio item from code runs its click handler, as the user's
    // click does.
    void SetDilutionItem(int item);
    void SetExtractionItem(int item);

    // Handlers.
    void pgSampleNamesEnterPage(TWizardPage* from);
    void pgSampleNamesExitPage();
    void btShowPlateClick();
    void sampleGridCellChanging(int row, int column);
    // The selected sample is the one under the grid's cursor, highlighted
    // there; a cursor on no sample selects none (ShowNoSample).
    void FollowGrid();
    void sampleGridEditChange(const QString& text);
    void sampleGridResize();
    void edSampleNameChange();
    void dilutionRGClick();
    void edCustomDilutionChange();
    // The custom dilution's rule for each character that enters it, typed
    // or pasted alike: "." and "," become the locale's decimal separator,
    // every other character stays (a text that is no number is refused as
    // a whole, CustomDilutionRefusal).
    static QChar edCustomDilutionKeyPress(QChar key);
    // A text with that rule applied to each of its characters.
    static QString NormalDilutionText(const QString& text);
    // The dilution a text gives: a number in the locale's notation (either
    // decimal mark, an exponent allowed, no group separators, blanks
    // around it ignored); false when it is none.
    static bool ReadDilution(const QString& text, double& value);
    // Next: refused while the chosen custom dilution is empty or invalid.
    void pgSampleNamesNextButtonClick(bool& stop);
    // Why the custom dilution's text cannot be taken (empty when it can, or
    // when the custom item is not the chosen one): empty, not a number, or
    // not greater than 1.
    QString CustomDilutionRefusal() const;
    // Says why the custom dilution is refused and keeps the focus in its
    // field; false (and nothing shown) when it is not refused.
    bool RefuseCustomDilution();
    void grpExtractionNegativeClick();
    bool grpExtractionNegativeIsEnabled(int item) const;
    void cbXBlankSamplesChange();
    void cbXBlankRunsChange();
    void cbBlankSampleChange();

    // A dilution as the custom edit shows it, as a user writes it: 40,
    // 40.5 (the locale's decimal separator, no trailing zeros).
    static QString DilutionText(double dilution);

    bool NeedsRecalculation() const { return needs_recalculation; }
    void ClearNeedsRecalculation() { needs_recalculation = false; }
    // The sample table (entry n - 1 for plate sample n; null where no sample).
    const std::vector<TSample*>& SampleTable() const { return sample_table; }

    THtmlLabel* pnlText;
    QTableWidget* sampleGrid;
    QPushButton* btShowPlate;
    QGroupBox* grpSampleProperties;
    QLineEdit* edSampleName;
    QGroupBox* dilutionGroup;
    QButtonGroup* dilutionRG;
    QLineEdit* edCustomDilution;
    QGroupBox* grpExtractionNegativeBox;
    QButtonGroup* grpExtractionNegative;
    QComboBox* cbXBlankSamples;
    QComboBox* cbXBlankRuns;
    QGroupBox* grpPcrNegative;
    QComboBox* cbBlankSample;
    THtmlLabel* lblSampleNamesError;
    // Set while a cell editor is open.
    bool grid_editing = false;

    // While a name is typed, in a cell's editor or into the name box, the
    // page asks for no more room than it had when the typing began and the
    // grid's columns keep their widths, so that nothing moves under the
    // pointer (the window would grow with every key); once the name is
    // taken or dropped (the editor closes, the box's editing ends, another
    // sample is shown) the page asks again, and the window may grow once to
    // show it, within its screen. A click whose press ends the typing (it
    // takes the focus from the name) acts first: while its button is held
    // the page keeps those sizes and the grid its columns, and they fit the
    // name right after the button was released and the click has acted.
    bool TypingName() const { return typing != TTyping::None; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TSampleNameDelegate;
    enum class TTyping { None, Cell, NameBox };
    void BeginTyping(TTyping where);
    void EndTyping();
    // The lists, the grid's columns and the page's room fit what was typed.
    void FitAfterTyping();
    // While on, the page follows the mouse's presses and releases
    // (press_under_way), from a typing's start to the fit after it.
    void WatchClicks(bool on);
    // The click that ended the typing has acted: the page fits.
    void ReleaseHeld();
    std::array<QComboBox*, 3> ControlLists() const;
    // The names file's note at the bottom right beside the control groups,
    // or below them with the page's width.
    void PlaceNote(bool beside);
    // Beside the groups where the window may grow wide enough for the
    // note's lines unwrapped, else below them.
    void FitNote();

    // Gives each sample that stopped being a control the name it will be
    // saved under, in its cell and the name box, and brings every sample's
    // entry in the control lists up to date.
    void ShowSavedNames();
    // A sample's entry in the control lists: its name and its wells.
    static QString EntryText(TSample* sample);
    // Brings the sample's entry in both control lists up to its name; an
    // entry that shows it already is left alone.
    void ShowListEntry(TSample* sample);
    void RepaintGrid();
    // Fits the columns to their names (sampleGridResize) with the view kept
    // where it was, and the cell at `row`, `column` (from 1; 0 for none) in
    // view.
    void FitGridKeepingView(int row, int column);
    void ReloadPlateTool();
    void SelectFirstOrdinaryBefore(TSample* marked);
    // The plate window's selection hook (PlateToolChose outside the fill).
    TPlateClosure PlateToolHook();
    // Shows the sample chosen in the plate window, unless the custom
    // dilution typed for the selected one is refused.
    void PlateToolChose(int sample_no);
    // No sample is selected: nothing highlighted in the grid (its cursor on
    // the cell at `row`, `column` from 1, none for 0) or in the plate
    // window, and the "Selected sample" box emptied and disabled, so that
    // neither a typed key nor a dilution click goes anywhere. A click on an
    // empty position or a control sample comes here.
    void ShowNoSample(int row = 0, int column = 0);
    // Whether a press on the wizard at `where` (in `window`) may take the
    // focus from the custom dilution's field while its text is refused:
    // only the field itself, the other dilution items and the wizard's
    // buttons may (Next judges the field itself).
    bool MayLeaveCustomDilution(QWidget* window, QPoint where) const;
    // Follows the presses on the wizard while the custom dilution's field
    // has the focus, or while a name is typed (WatchClicks).
    void UpdateClickFilter();
    // Makes `sample` the run's extraction negative control (none: no
    // control). The engine sets the dilution of a sample it marks, and of
    // the one that loses the mark, to 1.0; a sample that loses the mark here
    // gets back the dilution it had before the page marked it.
    void SetExtractionBlank(TSample* sample);
    const TRun* Run() const { return run.get(); }

    const PTRun& run;
    QGridLayout* panel_layout = nullptr;
    QHBoxLayout* bottom_row = nullptr;
    QScrollArea* note_area = nullptr;
    bool note_beside = false;
    std::vector<TSample*> sample_table;
    // The dilution each sample of `dilutions_run` had when the page made it
    // the extraction negative control; a new import starts afresh.
    std::map<const TSample*, double> dilutions_before_mark;
    std::weak_ptr<TRun> dilutions_run;
    // The row of each plate sample in both sample lists (-1: none).
    std::vector<int> entry_rows;
    bool filling = false;
    bool needs_recalculation = false;
    bool moving_selection = false;
    int current_row = 0;
    int current_column = 0;
    // Where a name is being typed, and the page's size hints as they were
    // when that began.
    TTyping typing = TTyping::None;
    QSize typing_hint;
    QSize typing_least;
    // The control lists keep their widths (from a typing's start).
    bool lists_held = false;
    // A mouse button pressed and not yet released, seen while watching;
    // the sizes kept after the typing for that click; a fit of the grid's
    // columns that waits for the typing's or the click's end.
    bool watching_clicks = false;
    bool press_under_way = false;
    bool held_for_click = false;
    bool grid_fit_held = false;
    bool click_filter_on = false;
    // While the custom dilution's field has the focus: the sample it was
    // typed for and that sample's dilution when the field got the focus,
    // which the sample keeps while the text is no dilution.
    bool custom_focused = false;
    TSample* custom_sample = nullptr;
    double custom_before = 1.0;
    // A refusal of a press is shown once the press has been handled.
    bool refusal_pending = false;
};

// The grid's editor: reports every keystroke to the page (sampleGridEditChange).
class TSampleNameDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TSampleNameDelegate(TSampleNamesPage* page);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

private:
    TSampleNamesPage* page;
};
