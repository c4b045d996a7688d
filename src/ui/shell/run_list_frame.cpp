/*
 * Shows the database's runs as a sortable table, with Show, Report and Delete links in the last
 * column, or a centred text panel when no database session is open or it holds no runs.
 * TRunListModel keeps one precomputed TRunListRow per run. TRunLinksDelegate paints the links
 * column from a single rendered picture and finds the link under a point. TframeRunList builds the
 * rows in RefreshRunList, sizes the columns, and turns clicks, keys and link hits into signals or
 * removals. The frame's row numbers count the header as row 0, so model row r is frame row r + 1.
 * A removal asks the user, holds back runs whose samples hold another run's extraction negative
 * control, removes the rest under the progress dialog and then refills the list.
 */
#include "ui/shell/run_list_frame.h"

#include <QAbstractTextDocumentLayout>
#include <QHeaderView>
#include <QStyle>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QSet>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/db/xdatabase.h"
#include "ui/shell/progress_dialog.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/html_text.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/status_images.h"
#include "ui/widgets/ui_text.h"

// Each anchor's HREF is the name gridAnchorClick acts on, and its TITLE becomes the tooltip the
// delegate shows over that link.
const QString TframeRunList::LinksText = QStringLiteral(
    "<B><A HREF=\"Show\" TITLE=\"Show the run\">Show</A>  "
    "<A HREF=\"Report\" TITLE=\"Create report for the run\">Report</A></B>       "
    "<A HREF=\"Delete\" TITLE=\"Remove run from database\">Delete</A>");
// An archive's rows offer only Show and Report, in line with eventFilter ignoring the Delete key
// in archive mode.
const QString TframeRunList::ArchiveLinksText = QStringLiteral(
    "<B><A HREF=\"Show\" TITLE=\"Show the run\">Show</A>  "
    "<A HREF=\"Report\" TITLE=\"Create report for the run\">Report</A></B>");
// Shown in runPanel when a session is open but the database holds no runs.
const QString TframeRunList::NoRunsText = QStringLiteral(
    "<FONTSIZE=\"20\">No runs in the database. Please use <B>\"Import run\"</B> to add them</FONT>");
// Shown when there is no session, followed by not_open_reason when that is set.
const QString TframeRunList::NotOpenText = QStringLiteral("<FONTSIZE=\"20\">The database is not open</FONT>");

namespace {

// Passed to DateTimeText as the text for a calibration or run date that is not set.
const QString NotSetText = QStringLiteral("NOT SET");
// The least width of the links column; gridResize widens it when the measured links need more.
const int LinksColumnWidth = 140;
// Added once to a measured cell text and twice to a measured header text.
const int CellPadding = 12;

// Indexed by column: the header of each column and the text gridResize measures for it. The links
// column has an empty header.
const char* const HeaderTexts[RunListColumnCount] = {"Name",        "Date",    "Instrument ", "Instrument name",
                                                    "Calibration", "Samples", ""};

// One less than the number of samples, as the list has always shown it; a
// run without samples shows 0, never a wrapped-around count.
unsigned SampleCountShown(const TRun& run)
{
    // A run with 5 samples shows 4. The empty check keeps size() - 1 from wrapping to the largest
    // unsigned value.
    return run.samples.empty() ? 0u : static_cast<unsigned>(run.samples.size() - 1);
}

// The runs of `chosen` that may go, in the order chosen: a run goes unless
// another run's extraction negative control is one of its samples (the run
// must not go while another run's results lean on it), a run that goes
// before it in the order not counted. The others are named in `refusal`.
std::vector<PTRun> RunsFreeToRemove(const std::vector<PTRun>& chosen, QString& refusal)
{
    // Who leans on whom, found once: the runs whose control is a sample of
    // each run, in the list's order.
    std::unordered_map<const TRun*, std::vector<PTRun>> users_of;
    // A run whose control is one of its own samples is left out, so it never blocks its own
    // removal; null runs and runs without a control are skipped.
    for (const PTRun& other : TXDatabase::Instance()->runs)
        if (other && other->extraction_blank != nullptr && other->extraction_blank->run != nullptr &&
            other->extraction_blank->run != other.get())
            users_of[other->extraction_blank->run].push_back(other);
    // The runs already accepted in this pass. A user in here no longer blocks. With chosen [B, A]
    // and B's control in A, B goes first and A then goes too; with [A, B], A is refused because B
    // has not gone yet.
    std::unordered_set<const TRun*> going;
    std::vector<PTRun> free;
    for (const PTRun& run : chosen) {
        std::vector<PTRun> users;
        // Only the users that are not already going can hold the run back.
        if (auto found = users_of.find(run.get()); found != users_of.end()) {
            for (const PTRun& user : found->second)
                if (going.count(user.get()) == 0) users.push_back(user);
            // Those that share the run's own control first.
            std::stable_partition(users.begin(), users.end(), [&run](const PTRun& user) {
                // This order only affects how JoinLines lists the users in the refusal text.
                return run->OwnsExtractionBlank() && user->extraction_blank == run->extraction_blank;
            });
        }
        // A run with no remaining users goes, and it counts as going for the runs after it.
        if (users.empty()) {
            going.insert(run.get());
            free.push_back(run);
        } else {
            // Each refused run adds its own paragraph to `refusal`, naming every run that still
            // leans on it.
            refusal += QStringLiteral("Cannot delete run \"") + ToQString(run->name) +
                       QStringLiteral("\" containing extraction negative for:\n") + ToQString(JoinLines(users)) +
                       QStringLiteral("\n");
        }
    }
    // The result may be empty (all refused). `refusal` is only appended to, never cleared.
    return free;
}

}  // namespace

// ----- TRunListModel -------------------------------------------------------------

TRunListModel::TRunListModel(QObject* parent) : QAbstractTableModel(parent) {}

// A flat table: a valid parent has no children, as Qt expects of a table model.
int TRunListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int TRunListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : RunListColumnCount;
}

// The raw values used by sorting and CellValue. A row outside the range gives an empty string.
QString TRunListModel::StoredValue(int row, int column) const
{
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return QString();
    const TRunListRow& r = rows[row];
    switch (column) {
    case rcName: return r.name;
    // The date column stores the run key, not a date. Sorting by Date therefore orders by key, and
    // DisplayText reads the date from the run itself.
    case rcDate: return QString::number(r.key);
    case rcModel: return r.model;
    case rcInstrument: return r.instrument;
    case rcCalibration: return r.calibration;
    case rcSamples: return QString::number(r.samples);
    // The same markup for every row, as set by SetLinks.
    case rcLinks: return links;
    default: return QString();
    }
}

// Only the date column differs from StoredValue. A key of 0 (a null run or one without a positive
// id) shows an empty cell.
QString TRunListModel::DisplayText(int row, int column) const
{
    if (column != rcDate)
        return StoredValue(row, column);
    if (row < 0 || row >= static_cast<int>(rows.size()) || rows[row].key == 0)
        return QString();
    // The date is read from the run itself; any failure shows an empty cell.
    try {
        // The row only holds the run weakly; a run that no longer exists shows nothing.
        const PTRun run = rows[row].run.lock();
        if (!run)
            return QString();
        return DateTimeText(run->run_date, NotSetText);
    } catch (...) {
        return QString();
    }
}

QVariant TRunListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        // The links column gets no display text, so the base delegate never draws the markup;
        // TRunLinksDelegate paints it instead.
        return column == rcLinks ? QVariant() : QVariant(DisplayText(row, column));
    case Qt::DecorationRole:
        // A negative image index means the status has no picture.
        if (column == rcName && rows[row].status_image >= 0)
            return ApplicationImageLists().statusImages16->Pixmap(rows[row].status_image);
        return QVariant();
    case Qt::ToolTipRole:
        // The run's status text is the tooltip on the columns from rcDate to rcSamples. The name
        // column carries the status picture instead, and the links column has its own tooltips.
        if (column >= rcDate && column <= rcSamples)
            return rows[row].status_text;
        return QVariant();
    case Qt::TextAlignmentRole:
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

QVariant TRunListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display texts come from HeaderTexts; everything else falls back to the base
    // class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < RunListColumnCount)
        return QString::fromLatin1(HeaderTexts[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TRunListModel::sort(int column, Qt::SortOrder order)
{
    // The stored values decide: numbers (run key, sample count) as numbers,
    // texts as texts without regard to case.
    auto less = [column](const TRunListRow& a, const TRunListRow& b) -> bool {
        switch (column) {
        case rcDate: return a.key < b.key;
        case rcSamples: return a.samples < b.samples;
        case rcName: return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
        case rcModel: return a.model.compare(b.model, Qt::CaseInsensitive) < 0;
        case rcInstrument: return a.instrument.compare(b.instrument, Qt::CaseInsensitive) < 0;
        case rcCalibration: return a.calibration.compare(b.calibration, Qt::CaseInsensitive) < 0;
        default: return false;
        }
    };
    // The rows are reordered in place between these two signals, so attached views redraw the new
    // layout instead of resetting.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    if (order == Qt::AscendingOrder)
        std::stable_sort(rows.begin(), rows.end(), less);
    else
        std::stable_sort(rows.begin(), rows.end(),
                         [&less](const TRunListRow& a, const TRunListRow& b) { return less(b, a); });
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// A reset drops every index, so the view loses its selection and current row.
void TRunListModel::SetRows(std::vector<TRunListRow> new_rows)
{
    beginResetModel();
    rows = std::move(new_rows);
    endResetModel();
}

// ----- TRunLinksDelegate -----------------------------------------------------------

TRunLinksDelegate::TRunLinksDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    // With no margin, the links sit exactly at the offsets that paint and AnchorAt both use (4 px
    // from the left, centred vertically).
    document.setDocumentMargin(0);
}

// Converts the markup once into HTML plus a map from anchor to title. Setting the same markup
// again does nothing unless a relayout is already pending. Marking dirty makes the next Prepare
// lay the links out again and drop the cached picture.
void TRunLinksDelegate::SetMarkup(const QString& new_markup)
{
    if (new_markup == markup && !dirty)
        return;
    markup = new_markup;
    const TRichText rich = ConvertHtml(markup);
    titles = rich.titles;
    document.setHtml(rich.html);
    dirty = true;
}

// Const, but it refreshes the layout cache whenever the markup changed or the font differs from
// the one last laid out. A text width of -1 lets the links take their natural width without
// wrapping.
void TRunLinksDelegate::Prepare(const QFont& font) const
{
    if (!dirty && font == cache_font)
        return;
    cache_font = font;
    document.setDefaultFont(font);
    document.setTextWidth(-1);
    dirty = false;
    cache = QPixmap();
}

void TRunLinksDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The hover band covers every column of the row under the mouse, except on a selected row,
    // which keeps its selection colour.
    if (index.row() == hover_row && !(option.state & QStyle::State_Selected))
        painter->fillRect(option.rect, option.palette.color(QPalette::Highlight).lighter(190));
    if (index.column() != rcLinks) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The base delegate paints the cell's background and selection. The text is cleared and an
    // invalid index is passed, so it takes no text or decoration from the model.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    QStyledItemDelegate::paint(painter, background, QModelIndex());
    // The links keep their colour on a selected row: a light band behind them.
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect.adjusted(1, 1, -1, -1), option.palette.color(QPalette::Highlight).lighter(185));
    Prepare(option.font);
    // The links look the same in every row: render them once and copy the
    // picture into each cell.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The picture is rebuilt after Prepare dropped it or when the cell is painted at another pixel
    // ratio. For a 120.4 × 16.2 document at ratio 1.5, it is 181 × 24 device pixels plus 1 each
    // way, so the rounded-off fraction still fits.
    if (cache.isNull() || cache_ratio != ratio) {
        const QSizeF size = document.size();
        cache = QPixmap((size * ratio).toSize() + QSize(1, 1));
        cache.setDevicePixelRatio(ratio);
        cache.fill(Qt::transparent);
        QPainter p(&cache);
        document.drawContents(&p);
        cache_ratio = ratio;
    }
    // Centred on the picture's logical height. A 25-pixel picture at ratio 1.5 is about 16 logical
    // pixels, so in a 22-pixel cell it starts 3 pixels below the top.
    const int y = option.rect.top() + (option.rect.height() - int(cache.height() / ratio)) / 2;
    painter->save();
    painter->setClipRect(option.rect);
    // The 4-pixel left offset must match the subtraction in AnchorAt, or clicks would hit the
    // wrong link.
    painter->drawPixmap(option.rect.left() + 4, y, cache);
    painter->restore();
}

QSize TRunLinksDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.column() != rcLinks)
        return QStyledItemDelegate::sizeHint(option, index);
    Prepare(option.font);
    // The links need their document size plus 8 by 4 pixels for the left offset and some room
    // around them.
    return document.size().toSize() + QSize(8, 4);
}

int TRunLinksDelegate::LinksWidth(const QFont& font) const
{
    Prepare(font);
    // Rounded up, with 12 pixels of room, so the column never cuts off the last link.
    return static_cast<int>(std::ceil(document.size().width())) + 12;
}

// Hit-tests the layout made for the font last prepared, the one last painted, with `point`
// relative to the cell's top left. Where no link lies, it returns an empty anchor, and `title`
// becomes empty too.
QString TRunLinksDelegate::AnchorAt(const QPoint& point, int cell_height, QString* title) const
{
    Prepare(cache_font);
    const QSizeF size = document.size();
    // Undoes paint's placement: the 4-pixel offset and the vertical centring in a cell of
    // `cell_height`.
    const QPointF at(point.x() - 4, point.y() - (cell_height - size.height()) / 2);
    const QString anchor = document.documentLayout()->anchorAt(at);
    if (title != nullptr)
        *title = titles.value(anchor);
    return anchor;
}

// ----- TframeRunList ------------------------------------------------------------------

TframeRunList::TframeRunList(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frameRunList"));
    auto* layout = new QVBoxLayout(this);
    // No top margin, so the panel or grid starts at the top edge of the frame.
    layout->setContentsMargins(8, 0, 8, 8);

    runPanel = new THtmlLabel(this);
    runPanel->setObjectName(QStringLiteral("runPanel"));
    runPanel->setAlignment(Qt::AlignCenter);
    runPanel->setWordWrap(true);
    // The panel stays hidden until RefreshRunList finds nothing to list.
    runPanel->hide();
    layout->addWidget(runPanel);

    grid = new QTableView(this);
    grid->setObjectName(QStringLiteral("grid"));
    model = new TRunListModel(this);
    links = new TRunLinksDelegate(this);
    grid->setModel(model);
    grid->setItemDelegate(links);
    // Whole rows are selected, several at a time, and never edited in place.
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Mouse tracking lets the viewport receive moves without a pressed button, which the hover
    // band needs.
    grid->setMouseTracking(true);
    grid->setWordWrap(false);
    grid->setShowGrid(true);
    grid->setIconSize(QSize(16, 16));
    grid->setContextMenuPolicy(Qt::PreventContextMenu);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A fixed row height of at least 22 pixels, or the font height plus 6 where the font is
    // larger.
    grid->verticalHeader()->setDefaultSectionSize(qMax(22, grid->fontMetrics().height() + 6));
    QHeaderView* header = grid->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    // The date column keeps its width: room for a date and a time.
    header->resizeSection(rcDate, grid->fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00:00 PM")) +
                                      CellPadding);
    // The header starts with the indicator of the initial sort_column and sort_order.
    header->setSortIndicator(sort_column, sort_order);
    layout->addWidget(grid);

    // Clicking a new column sorts it descending first. Clicking the sorted column again flips its
    // order, so Date goes descending, then ascending, then descending.
    connect(header, &QHeaderView::sectionClicked, this, Guarded(this, [this](int column) {
                Qt::SortOrder order = Qt::DescendingOrder;
                if (column == sort_column)
                    order = sort_order == Qt::DescendingOrder ? Qt::AscendingOrder : Qt::DescendingOrder;
                ApplySort(column, order);
            }));
    // A double click anywhere on a row shows its run, whatever the column.
    connect(grid, &QAbstractItemView::doubleClicked, this,
            Guarded(this, [this](const QModelIndex& index) { gridDblClickCell(GridRow(index), index.column()); }));
    // The grid delivers key presses and the viewport delivers resizes, mouse moves, releases and
    // tooltip requests to eventFilter.
    grid->installEventFilter(this);
    grid->viewport()->installEventFilter(this);
}

// Row 0 is the header; any other row r reads model row r - 1.
QString TframeRunList::CellValue(int row, int column) const
{
    if (row == 0)
        return model->headerData(column, Qt::Horizontal).toString();
    return model->StoredValue(row - 1, column);
}

QString TframeRunList::CellText(int row, int column) const
{
    if (row == 0)
        return model->headerData(column, Qt::Horizontal).toString();
    return model->DisplayText(row - 1, column);
}

// The header row and anything above it have no hint.
QString TframeRunList::CellHint(int row, int column) const
{
    if (row <= 0)
        return QString();
    return model->data(model->index(row - 1, column), Qt::ToolTipRole).toString();
}

// Null for the header, a row outside the model, a row with key 0, or a run that no longer exists.
PTRun TframeRunList::RunOfRow(int row) const
{
    if (row <= 0 || row > model->rowCount())
        return nullptr;
    const TRunListRow& r = model->Rows()[row - 1];
    if (r.key == 0)
        return nullptr;
    return r.run.lock();
}

// The rows of the selection's ranges, in their order, each once. Read from
// the ranges themselves: Qt's selectedRows() asks every range for every row,
// which takes the better part of a second for a few thousand runs chosen
// one by one at a lab's size. A range that leaves a column out (never so
// while whole rows are chosen) is asked row by row as selectedRows() would.
QVector<int> TframeRunList::SelectedRows() const
{
    QItemSelectionModel* selection = grid->selectionModel();
    const int last_column = model->columnCount() - 1;
    QVector<int> rows;
    QSet<int> seen;
    for (const QItemSelectionRange& range : selection->selection()) {
        // A range over every column, 0 through the last, counts as whole rows without asking the
        // selection model per row.
        const bool whole = range.left() <= 0 && range.right() >= last_column;
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (seen.contains(row) || (!whole && !selection->isRowSelected(row, QModelIndex())))
                continue;
            seen.insert(row);
            // Collected as frame row numbers, each row once, in the order the ranges list them.
            rows.append(GridRow(model->index(row, 0)));
        }
    }
    return rows;
}

// Takes frame row numbers and skips the header and rows outside the model. The first row, when
// valid, becomes current without changing the selection.
void TframeRunList::SelectRows(const QVector<int>& rows)
{
    QItemSelectionModel* selection = grid->selectionModel();
    selection->clearSelection();
    for (int row : rows) {
        if (row <= 0 || row > model->rowCount())
            continue;
        selection->select(model->index(row - 1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    if (!rows.isEmpty() && rows.first() > 0 && rows.first() <= model->rowCount())
        selection->setCurrentIndex(model->index(rows.first() - 1, 0), QItemSelectionModel::NoUpdate);
}

// The row is first reset to defaults, so nothing from the run that used it before survives. Unlike
// RefreshRunList, this path shares no texts with other rows.
void TframeRunList::FillRunRow(int row, const PTRun& run)
{
    if (row <= 0 || row > model->rowCount() || !run)
        return;
    TRunListRow& r = model->Rows()[row - 1];
    r = TRunListRow();
    // An id of 0 or below is stored as key 0, so RunOfRow and DisplayText treat the row as having
    // no run.
    r.key = run->id > 0 ? run->id : 0;
    r.run = run;
    r.name = ToQString(run->name);
    r.status_image = RunStatusImageIndex(*run);
    r.status_text = ToQString(run->GetStatusText(rsOwnStatus));
    if (run->instrument) {
        r.instrument = ToQString(run->instrument->name);
        if (run->instrument->std_instrument && run->instrument->std_instrument->model)
            r.model = ToQString(run->instrument->std_instrument->model->name);
    }
    r.calibration = DateTimeText(run->calibration, NotSetText);
    r.samples = SampleCountShown(*run);
    // The whole row is reported changed, so every column repaints.
    emit model->dataChanged(model->index(row - 1, 0), model->index(row - 1, RunListColumnCount - 1));
}

void TframeRunList::RefreshRunList()
{
    TXDatabase* database = TXDatabase::Instance();
    const std::vector<PTRun>& runs = database->runs;
    // The model and the delegate must get the same markup: the model reports it, and the delegate
    // paints and hit-tests it.
    const QString markup = database->archive_mode ? ArchiveLinksText : LinksText;
    model->SetLinks(markup);
    links->SetMarkup(markup);
    // No session: the file's runs are not known, not absent.
    const bool open = database->session != nullptr;
    // The grid is emptied as well as hidden, so no stale row stays reachable through RunOfRow.
    if (!open || runs.empty()) {
        model->SetRows({});
        runPanel->SetHtml(open ? NoRunsText
                               : NotOpenText + (not_open_reason.isEmpty()
                                                    ? QString()
                                                    : QStringLiteral("<BR><BR>") + HtmlEscaped(not_open_reason)));
        runPanel->show();
        grid->hide();
        return;
    }
    runPanel->SetHtml(QString());
    runPanel->hide();

    // The rows are made in the order they show, newest key first (runs of
    // the same key in the list's order): sorting made rows would move every
    // text of theirs, and sorting the model would have the grid follow.
    std::vector<std::pair<qint64, std::size_t>> order;
    order.reserve(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i)
        order.emplace_back(runs[i] && runs[i]->id > 0 ? runs[i]->id : 0, i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Texts that many runs share are converted once.
    std::unordered_map<const TInstrument*, std::pair<QString, QString>> instruments;
    std::unordered_map<int, QString> dates;
    QString status_texts[RunStatusCount];
    // Sized for every run; a null run leaves a default row with key 0 in its place.
    std::vector<TRunListRow> rows(runs.size());
    for (std::size_t shown = 0; shown < order.size(); ++shown) {
        const PTRun& run = runs[order[shown].second];
        if (!run)
            continue;
        TRunListRow& r = rows[shown];
        r.key = run->id > 0 ? run->id : 0;
        r.run = run;
        r.name = ToQString(run->name);
        // Each status value's text is taken from the first run with that status and reused for
        // later runs with the same status. Statuses outside the range get no text.
        const int status = run->GetStatus();
        r.status_image = RunStatusToImageIndex(status);
        if (status >= 0 && status < RunStatusCount) {
            if (status_texts[status].isEmpty())
                status_texts[status] = ToQString(run->GetStatusText(rsOwnStatus));
            r.status_text = status_texts[status];
        }
        // Runs on the same instrument share its model and name texts, looked up by the
        // instrument's address.
        if (const TInstrument* instrument = run->instrument.get()) {
            auto found = instruments.find(instrument);
            if (found == instruments.end()) {
                QString model_name;
                if (instrument->std_instrument && instrument->std_instrument->model)
                    model_name = ToQString(instrument->std_instrument->model->name);
                found = instruments.emplace(instrument, std::make_pair(model_name, ToQString(instrument->name)))
                            .first;
            }
            r.model = found->second.first;
            r.instrument = found->second.second;
        }
        // Runs with the same calibration value share one converted date text.
        auto date = dates.find(run->calibration);
        if (date == dates.end())
            date = dates.emplace(run->calibration, DateTimeText(run->calibration, NotSetText)).first;
        r.calibration = date->second;
        r.samples = SampleCountShown(*run);
    }
    // Filled anew, the grid has nothing selected.
    model->SetRows(std::move(rows));
    grid->show();
    // The rows are already in descending key order, so only the indicator and the remembered sort
    // are set; the model is not sorted again.
    ShowSort(rcDate, Qt::DescendingOrder);
    gridResize();
    grid->setFocus();
}

void TframeRunList::ApplySort(int column, Qt::SortOrder order)
{
    // The sort moves rows without moving persistent indexes, so a kept selection would mark other
    // runs. It is cleared first.
    grid->selectionModel()->clearSelection();
    model->sort(column, order);
    ShowSort(column, order);
}

void TframeRunList::ShowSort(int column, Qt::SortOrder order)
{
    // Remembered so that the next header click knows which column is sorted and how.
    sort_column = column;
    sort_order = order;
    grid->horizontalHeader()->setSortIndicator(column, order);
}

void TframeRunList::gridResize()
{
    QHeaderView* header = grid->horizontalHeader();
    // 140 px, or the width of the links where the font needs more, so that
    // Delete is never cut off.
    header->resizeSection(rcLinks, std::max(LinksColumnWidth, links->LinksWidth(grid->font())));
    // Columns sized to their contents, measured once per distinct text: the
    // models, instruments and calibration dates repeat from run to run.
    const QFontMetrics text_metrics = grid->fontMetrics();
    const QFontMetrics header_metrics = header->fontMetrics();
    // Each column starts as wide as its header text plus twice the padding.
    for (int column : {rcModel, rcInstrument, rcCalibration, rcSamples}) {
        int width = header_metrics.horizontalAdvance(QString::fromLatin1(HeaderTexts[column])) + 2 * CellPadding;
        // The rows share one copy of each such text: a text whose copy was
        // measured is not measured again (an equal text of another copy is,
        // to the same width).
        std::unordered_set<const QChar*> seen;
        unsigned most_samples = 0;
        for (const TRunListRow& r : model->Rows()) {
            if (column == rcSamples) {
                most_samples = std::max(most_samples, r.samples);
                continue;
            }
            const QString& text = column == rcModel ? r.model : column == rcInstrument ? r.instrument : r.calibration;
            // The set holds the addresses of the texts' shared data, so a text shared by many rows
            // is measured once.
            if (!seen.insert(text.constData()).second)
                continue;
            width = std::max(width, text_metrics.horizontalAdvance(text) + CellPadding);
        }
        if (column == rcSamples)
            width = std::max(width, text_metrics.horizontalAdvance(QString::number(most_samples)) + CellPadding);
        header->resizeSection(column, width);
    }
    // The name column: its header and the longest names (by characters; the
    // widest name is among them), with room for the status picture.
    std::vector<const QString*> names;
    names.reserve(model->Rows().size());
    for (const TRunListRow& r : model->Rows()) names.push_back(&r.name);
    // At most 200 names are measured. With 5000 rows, only the 200 longest by character count are
    // passed to the font metrics.
    const std::size_t measured = std::min<std::size_t>(names.size(), 200);
    std::partial_sort(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(measured), names.end(),
                      [](const QString* a, const QString* b) { return a->size() > b->size(); });
    name_width = header_metrics.horizontalAdvance(QString::fromLatin1(HeaderTexts[rcName])) + 2 * CellPadding;
    // Room for the sort arrow, so the header text of a sorted name column is not cut off.
    if (header->isSortIndicatorShown())
        name_width += grid->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + CellPadding;
    for (std::size_t i = 0; i < measured; ++i)
        name_width = std::max(name_width, text_metrics.horizontalAdvance(*names[i]) + grid->iconSize().width() + 2 * CellPadding);
    FitNameColumn();
}

void TframeRunList::FitNameColumn()
{
    // The name column takes the room the other columns leave, and at least
    // what its names need (the grid scrolls sideways then).
    QHeaderView* header = grid->horizontalHeader();
    int others = 0;
    for (int column = 0; column < RunListColumnCount; ++column)
        if (column != rcName && !header->isSectionHidden(column)) others += header->sectionSize(column);
    // With a 900-pixel viewport, 600 pixels of other columns and a name_width of 250, the name
    // column gets 300; with a name_width of 350, it gets 350 and the grid scrolls sideways.
    header->resizeSection(rcName, std::max(name_width, grid->viewport()->width() - others));
}

// Returns true when the anchor is one it knows and the row holds a run, so that eventFilter
// consumes the click. Unknown anchors return false.
bool TframeRunList::gridAnchorClick(int row, const QString& anchor)
{
    if (row < 0)
        return false;
    const PTRun run = RunOfRow(row);
    if (!run)
        return false;
    if (anchor == QLatin1String("Show")) {
        emit showRun(run.get());
    } else if (anchor == QLatin1String("Report")) {
        emit reportForRun(run.get());
    } else if (anchor == QLatin1String("Delete")) {
        // The refill is skipped when the user declines; a removal that ran has already refilled
        // the list.
        if (gridCanDeleteRow())
            gridAutoDeleteRow();
    } else {
        return false;
    }
    return true;
}

void TframeRunList::gridDblClickCell(int row, int)
{
    gridAnchorClick(row, QStringLiteral("Show"));
}

void TframeRunList::gridKeyPress(int key)
{
    // Only Return, Enter and Space act, just as a double click on the row would.
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space)
        return;
    const QVector<int> selected = SelectedRows();
    // Only the first selected row acts, and only when it is below the header.
    if (RowCount() > 1 && !selected.isEmpty() && selected.first() > 0)
        gridDblClickCell(selected.first(), 0);
}

bool TframeRunList::gridCanDeleteRow()
{
    // The only false return is when the user answers No. Every attempted removal, even one that
    // fails or refuses runs, returns true.
    if (!AskWarningYesNo(window(), QStringLiteral("Remove selected run(s)?"),
                         QStringLiteral("Note: Once removed, run data \nwill no longer be available"), QString()))
        return false;
    // The runs to remove are fixed now, as the user answered, by what they
    // are: not by their rows, which a refill of the list would give to other
    // runs.
    std::vector<PTRun> chosen;
    for (int row : SelectedRows())
        if (PTRun run = RunOfRow(row)) chosen.push_back(std::move(run));
    QString refusal;
    const std::vector<PTRun> going = RunsFreeToRemove(chosen, refusal);
    // Only `going` keeps references to the runs during the removal.
    chosen.clear();
    std::size_t removed = 0;
    QString failure;
    try {
        // One indicator and one task for the whole removal.
        std::unique_ptr<TProgressDlgIndicator> indicator(CreateProgressDialogIndicator());
        // `removed` counts runs as they go, so it is still valid for the message when RemoveRuns
        // throws. The indicator is destroyed at the end of the try block in both cases, before the
        // list is refilled.
        TXDatabase::Instance()->RemoveRuns(going, indicator.get(), &removed);
    } catch (...) {
        failure = CurrentExceptionMessage();
    }
    // However the removal ended, the list shows the runs the database holds,
    // before any box says how it went: filled again here once, not again by
    // gridAutoDeleteRow.
    RefreshRunList();
    // Tells the next gridAutoDeleteRow that the list is already up to date.
    filled_after_removal = true;
    if (!failure.isEmpty()) {
        // For example: "3 of the 5 runs to remove were removed before; the others are kept." The
        // refusal list is not shown in this case.
        ShowSlotException(window(), SlotExceptionText(failure) +
                                        QStringLiteral("\n\n%1 of the %2 runs to remove were removed before; the "
                                                       "others are kept.")
                                            .arg(removed)
                                            .arg(going.size()));
        return true;
    }
    // Refused runs are reported only when the removal itself did not fail.
    if (!refusal.isEmpty())
        ShowErrorMessage(window(), QStringLiteral("Error deleting runs"),
                         QStringLiteral("Cannot delete runs containing extraction negative. Please delete runs "
                                        "that are using this extraction negative first."),
                         refusal);
    return true;
}

void TframeRunList::gridAutoDeleteRow()
{
    // Skips one refill after gridCanDeleteRow has already refilled. The flag is cleared, so any
    // later call refills again.
    if (filled_after_removal) {
        filled_after_removal = false;
        return;
    }
    RefreshRunList();
}

bool TframeRunList::eventFilter(QObject* watched, QEvent* event)
{
    // A resize is not consumed: the name column is refitted and the event still reaches the
    // viewport.
    if (watched == grid->viewport() && event->type() == QEvent::Resize) GuardSlot(this, [this] { FitNameColumn(); });
    if (watched == grid && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Delete is always consumed, even in an archive where it removes nothing.
        if (key->key() == Qt::Key_Delete) {
            // An opened archive is only browsed: the Delete key removes
            // nothing there, as its rows offer no Delete link.
            if (!TXDatabase::Instance()->archive_mode)
                GuardSlot(this, [this] {
                    if (gridCanDeleteRow())
                        gridAutoDeleteRow();
                });
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
            // Capturing by reference is fine here, since GuardSlot runs the lambda before the
            // event ends.
            GuardSlot(this, [&] { gridKeyPress(key->key()); });
            return true;
        }
    }
    if (watched == grid->viewport()) {
        // Leaving the viewport clears the hover row (-1). The viewport repaints only when the row
        // under the mouse changes.
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::Leave) {
            int row = -1;
            if (event->type() == QEvent::MouseMove)
                row = grid->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).row();
            if (row != links->HoverRow()) {
                links->SetHoverRow(row);
                grid->viewport()->update();
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint pos = mouse->position().toPoint();
            const QModelIndex index = grid->indexAt(pos);
            // Only a left-button release on the links cell is tested; other releases pass on to
            // the grid.
            if (mouse->button() == Qt::LeftButton && index.isValid() && index.column() == rcLinks) {
                const QRect cell = grid->visualRect(index);
                const QString anchor = links->AnchorAt(pos - cell.topLeft(), cell.height());
                if (!anchor.isEmpty()) {
                    bool handled = false;
                    const int row = GridRow(index);
                    GuardSlot(this, [&] { handled = gridAnchorClick(row, anchor); });
                    // A release that hits no known link passes on, so the grid's normal selection
                    // handling still applies.
                    if (handled)
                        return true;
                }
            }
        } else if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const QModelIndex index = grid->indexAt(help->pos());
            // Over the links cell, the tooltip is the title of the link under the mouse, and it
            // disappears once the mouse leaves the cell. The event is consumed, so no other
            // tooltip shows there.
            if (index.isValid() && index.column() == rcLinks) {
                const QRect cell = grid->visualRect(index);
                QString title;
                links->AnchorAt(help->pos() - cell.topLeft(), cell.height(), &title);
                if (title.isEmpty())
                    QToolTip::hideText();
                else
                    QToolTip::showText(help->globalPos(), title, grid->viewport(), cell);
                return true;
            }
        }
    }
    // Every event not consumed above reaches its target as usual.
    return QWidget::eventFilter(watched, event);
}
