#pragma once
// The run list of the main window: one row per stored run of the open
// database (status icon and name, date, instrument model, instrument name,
// calibration date, sample count, and the Show / Report / Delete links).
//
// The list is a view over the database's run list: it is refilled entirely
// by RefreshRunList and keeps, for each row, only the run's key (its row id),
// which leads back to the database's run. Row 0 is the header row, as in the
// grid the rows are numbered after; data rows are 1 .. RowCount() - 1.
#include <QAbstractTableModel>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextDocument>
#include <QVector>
#include <QWidget>

#include <memory>
#include <vector>

#include "core/runs/run.h"

class THtmlLabel;
class TImageList;

// Grid columns.
enum TRunListColumn : int {
    rcName = 0,
    rcDate = 1,
    rcModel = 2,
    rcInstrument = 3,
    rcCalibration = 4,
    rcSamples = 5,
    rcLinks = 6,
    RunListColumnCount = 7
};

// The stored values of one row.
struct TRunListRow {
    qint64 key = 0;  // the run's row id; 0 once the row leads to no run
    QString name;
    int status_image = -1;
    QString model;
    QString instrument;
    QString calibration;
    unsigned samples = 0;
    QString status_text;
    std::weak_ptr<TRun> run;
};

// The rows behind the grid; the links column holds the links' markup.
class TRunListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRunListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void SetRows(std::vector<TRunListRow> rows);
    std::vector<TRunListRow>& Rows() { return rows; }
    const std::vector<TRunListRow>& Rows() const { return rows; }
    void SetLinks(const QString& markup) { links = markup; }
    const QString& Links() const { return links; }
    // The stored value of a cell (model row, column), as the grid keeps it.
    QString StoredValue(int row, int column) const;
    // The text the grid shows in the cell.
    QString DisplayText(int row, int column) const;

private:
    std::vector<TRunListRow> rows;
    QString links;
};

// Paints the links column from one cached rendering of the links' markup
// (one for the normal and one for the archive text) and finds the anchor
// under a point.
class TRunLinksDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TRunLinksDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    void SetMarkup(const QString& markup);
    // The width the links take in `font`, with the cell's margins.
    int LinksWidth(const QFont& font) const;
    // The row under the mouse (model row; -1 for none), drawn highlighted.
    void SetHoverRow(int row) { hover_row = row; }
    int HoverRow() const { return hover_row; }
    // The HREF of the link at `point` (relative to the cell's top left), empty
    // when there is none; `title` receives its TITLE.
    QString AnchorAt(const QPoint& point, int cell_height, QString* title = nullptr) const;

private:
    void Prepare(const QFont& font) const;

    QString markup;
    QHash<QString, QString> titles;
    int hover_row = -1;
    mutable QTextDocument document;
    mutable QPixmap cache;
    mutable qreal cache_ratio = 0;
    mutable QFont cache_font;
    mutable bool dirty = true;
};

class TframeRunList : public QWidget {
    Q_OBJECT
public:
    explicit TframeRunList(QWidget* parent = nullptr);

    // Refills the list from the database's run list (or shows the no-runs
    // message), sorts it on the run keys, newest first, and focuses it.
    // While no database is open, the list says so with the reason given to
    // SetNotOpenReason, never that the database holds no runs.
    void RefreshRunList();
    // Why no database is open (plain text, shown under NotOpenText while
    // none is); empty for no such line.
    void SetNotOpenReason(const QString& reason) { not_open_reason = reason; }
    // Writes data row `row` (1-based) for `run`.
    void FillRunRow(int row, const PTRun& run);

    // Header row included, as the grid counts them.
    int RowCount() const { return model->rowCount() + 1; }
    // The stored value / shown text of a cell; row 0 is the header row.
    QString CellValue(int row, int column) const;
    QString CellText(int row, int column) const;
    // The hint of a cell (the run's status text for columns 1 to 5).
    QString CellHint(int row, int column) const;
    // The run of a row (null for the header row, a row without run or one
    // whose run has left the database).
    PTRun RunOfRow(int row) const;
    // The grid's data rows that are selected, in the order of the selection.
    QVector<int> SelectedRows() const;
    // Selects the given rows (1-based), in that order.
    void SelectRows(const QVector<int>& rows);
    // The links' markup in force (without Delete in archive mode).
    QString LinksMarkup() const { return model->Links(); }

    // Grid handlers.
    // A link was clicked in `row`; true when the click was handled.
    bool gridAnchorClick(int row, const QString& anchor);
    void gridDblClickCell(int row, int column);
    // Enter or Space: acts as a double click on the first selected row.
    void gridKeyPress(int key);
    // Asks and deletes the selected runs (refusing runs whose extraction
    // negative control another run uses); true when the user said Yes. The
    // runs to delete are those selected as the user answers, whatever the
    // list shows later; they go off the windows' thread
    // (TXDatabase::RemoveRuns). However the deletion ends the list is
    // refilled, before a box tells how it went, and a deletion that failed
    // part way says how many runs went.
    bool gridCanDeleteRow();
    // Refreshes the list after a deletion, unless the deletion's handler
    // has filled it again already: the list is filled once a deletion.
    void gridAutoDeleteRow();
    // Column widths: the links 140 px, the others to their contents, the
    // name column taking what is left.
    void gridResize();
    // The name column's width from name_width and the room left.
    void FitNameColumn();

    THtmlLabel* runPanel;  // the no-runs message
    QTableView* grid;

    // The texts of the links column.
    static const QString LinksText;
    static const QString ArchiveLinksText;
    static const QString NoRunsText;
    static const QString NotOpenText;

signals:
    // The Show link or a double click on a row.
    void showRun(TRun* run);
    // The Report link.
    void reportForRun(TRun* run);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the name column needs for its header and names.
    int name_width = 0;
    QString not_open_reason;
    int GridRow(const QModelIndex& index) const { return index.row() + 1; }
    // Sorts the rows as the header's click does, and shows it.
    void ApplySort(int column, Qt::SortOrder order);
    // The header shows the rows sorted on `column` in `order`.
    void ShowSort(int column, Qt::SortOrder order);

    TRunListModel* model;
    TRunLinksDelegate* links;
    int sort_column = rcDate;
    Qt::SortOrder sort_order = Qt::DescendingOrder;
    // gridCanDeleteRow filled the list again since the last deletion's
    // refresh (gridAutoDeleteRow).
    bool filled_after_removal = false;
};
