#include "ui/runs/sample_names_page.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "core/catalogue/plate_layout.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/catalogue/std_instrument.h"
#include "core/db/xdatabase.h"
#include "ui/runs/plate_tool_form.h"
#include "ui/widgets/choice_list.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/name_choice_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/dilution_colour.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/window_room.h"

namespace {

constexpr int StoredRole = Qt::UserRole + 1;
// The grid's width when its columns need less.
constexpr int MinimumGridWidth = 300;

const QString PageText = QStringLiteral(
    "<FONT SIZE=\"16\" COLOR=\"clWindowText\">Describe plate samples</FONT><BR><IMG SRC=\"idx:0\"> Please inspect and "
    "update the sample names.<BR><IND X=\"25\"> You can see their location on the plate by pressing \"Show Plate\" "
    "button");

bool IsControl(const TSample* sample)
{
    return sample != nullptr && (sample->flags & (sfPcrNegativeControl | sfExtractionControl)) != 0;
}

TSample* ItemSample(const QComboBox* list, int index)
{
    if (index < 0 || index >= list->count()) return nullptr;
    return reinterpret_cast<TSample*>(list->itemData(index).value<quintptr>());
}

int ItemIndex(const QComboBox* list, const TSample* sample)
{
    for (int i = 0; i < list->count(); ++i)
        if (ItemSample(list, i) == sample) return i;
    return -1;
}

QVariant SampleData(TSample* sample) { return QVariant::fromValue(reinterpret_cast<quintptr>(sample)); }

const TPlateLayout& LayoutOf(const TRun& run) { return *run.instrument->std_instrument->layout; }

// The sample grid: it asks for the width its columns need (SetWantedWidth),
// but the page may give it less, down to its minimum width; its columns
// then share what it has (sampleGridResize).
class TSampleGridView : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

    void SetWantedWidth(int width)
    {
        if (width == wanted_width) return;
        wanted_width = width;
        updateGeometry();
    }
    // A typed key edits the selected sample's name (or, with no sample
    // selected, goes nowhere): it never searches the grid for a name that
    // starts with it, which would select another sample and send the next
    // keys into its name.
    void keyboardSearch(const QString&) override {}

    // Called with the cell of a press on a cell that shows no sample that
    // may be selected (an empty position or a control sample).
    std::function<void(int row, int column)> on_refused_press;

protected:
    // Every move of the cursor (arrows, Tab, Home, End, Page Up and Down,
    // and Tab out of a cell's editor) lands on a cell whose sample may be
    // selected: the next one that way, past empty positions and control
    // samples. Where there is none that way the cursor stays where it is.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        const int rows = rowCount();
        const int columns = columnCount();
        if (rows == 0 || columns == 0) return QModelIndex();
        const auto index = [&](int row, int column) { return model()->index(row, column); };
        const auto selectable = [&](int row, int column) {
            const QTableWidgetItem* cell = item(row, column);
            return cell != nullptr && (cell->flags() & Qt::ItemIsSelectable) != 0;
        };
        // The first selectable cell from `row`, `column` on, stepping by
        // `dr`, `dc` (an invalid index when there is none).
        const auto along = [&](int row, int column, int dr, int dc) {
            for (; row >= 0 && row < rows && column >= 0 && column < columns; row += dr, column += dc)
                if (selectable(row, column)) return index(row, column);
            return QModelIndex();
        };
        // The same in reading order (row by row), from cell number `k` to
        // the first or last cell.
        const auto reading = [&](int k, int step) {
            for (; k >= 0 && k < rows * columns; k += step)
                if (selectable(k / columns, k % columns)) return index(k / columns, k % columns);
            return QModelIndex();
        };
        const QModelIndex current = currentIndex();
        const bool backwards = action == MoveUp || action == MoveLeft || action == MovePrevious ||
                               action == MoveEnd || action == MovePageUp;
        if (!current.isValid()) return backwards ? reading(rows * columns - 1, -1) : reading(0, 1);
        const int r = current.row();
        const int c = current.column();
        const auto or_here = [&](const QModelIndex& found) { return found.isValid() ? found : current; };
        const bool control = (modifiers & Qt::ControlModifier) != 0;
        switch (action) {
        case MoveUp: return or_here(along(r - 1, c, -1, 0));
        case MoveDown: return or_here(along(r + 1, c, 1, 0));
        case MoveLeft: return or_here(along(r, c - 1, 0, -1));
        case MoveRight: return or_here(along(r, c + 1, 0, 1));
        case MoveNext: return or_here(reading(r * columns + c + 1, 1));
        case MovePrevious: return or_here(reading(r * columns + c - 1, -1));
        case MoveHome:
            return or_here(control ? reading(0, 1) : along(r, 0, 0, 1));
        case MoveEnd:
            return or_here(control ? reading(rows * columns - 1, -1) : along(r, columns - 1, 0, -1));
        case MovePageUp:
        case MovePageDown: {
            // A page that way, else the sample nearest to it on the way.
            const int to = QTableWidget::moveCursor(action, modifiers).row();
            if (to < 0) return current;
            const int step = action == MovePageUp ? -1 : 1;
            const QModelIndex beyond = along(to, c, step, 0);
            if (beyond.isValid()) return beyond;
            for (int row = to - step; row != r; row -= step)
                if (selectable(row, c)) return index(row, c);
            return current;
        }
        }
        return current;
    }

    // Tab and Shift+Tab go to the next sample that way; past the last
    // sample (before the first) they leave the grid for the page's next
    // (previous) field, as they leave any other field.
    bool focusNextPrevChild(bool next) override
    {
        if (tabKeyNavigation() && state() != EditingState) {
            const QModelIndex to = moveCursor(next ? MoveNext : MovePrevious, Qt::NoModifier);
            if (to.isValid() && to != currentIndex()) {
                setCurrentIndex(to);
                return true;
            }
        }
        return QWidget::focusNextPrevChild(next);
    }
    // Ctrl+Tab and Ctrl+Shift+Tab leave the grid at once.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
            const bool next = event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ShiftModifier) == 0;
            if ((event->modifiers() & Qt::ControlModifier) != 0)
                QWidget::focusNextPrevChild(next);
            else
                focusNextPrevChild(next);
            event->accept();
            return;
        }
        QTableWidget::keyPressEvent(event);
    }
    // Tab out of a cell's editor goes on to the next sample's editor; past
    // the last sample (or with Ctrl held) it leaves the grid, the name taken.
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem) {
            const bool next = hint == QAbstractItemDelegate::EditNextItem;
            const QModelIndex to = moveCursor(next ? MoveNext : MovePrevious, Qt::NoModifier);
            if (!to.isValid() || to == currentIndex() ||
                (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) != 0) {
                QTableWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
                QWidget::focusNextPrevChild(next);
                return;
            }
        }
        QTableWidget::closeEditor(editor, hint);
    }

    // Whatever key is held, a cell is selected whole or not at all: never
    // toggled off (Ctrl) nor left unselected under the cursor.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent*) const override
    {
        const QTableWidgetItem* cell = index.isValid() ? item(index.row(), index.column()) : nullptr;
        if (cell == nullptr || (cell->flags() & Qt::ItemIsSelectable) == 0) return QItemSelectionModel::NoUpdate;
        return QItemSelectionModel::ClearAndSelect;
    }

    // A press on a sample selects it, whatever key is held, and a drag
    // from it selects nothing else; a press on an empty position or a
    // control sample selects no sample (the page is told), and one below
    // the last row or beside the last column changes nothing; a drag from
    // either selects nothing.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (Refused(event)) return;
        QMouseEvent plain = Plain(event);
        QTableWidget::mousePressEvent(&plain);
        event->setAccepted(plain.isAccepted());
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        if (Refused(event)) return;
        QMouseEvent plain = Plain(event);
        QTableWidget::mouseDoubleClickEvent(&plain);
        event->setAccepted(plain.isAccepted());
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (refused_press || event->buttons() != Qt::NoButton) return;
        QTableWidget::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (refused_press) {
            refused_press = false;
            return;
        }
        QMouseEvent plain = Plain(event);
        QTableWidget::mouseReleaseEvent(&plain);
        event->setAccepted(plain.isAccepted());
    }

    QSize sizeHint() const override
    {
        QSize hint = QTableWidget::sizeHint();
        if (wanted_width > 0) hint.setWidth(wanted_width);
        // Every row without scrolling.
        int rows = horizontalHeader()->sizeHint().height() + 2 * frameWidth();
        for (int r = 0; r < rowCount(); ++r) rows += rowHeight(r);
        hint.setHeight(std::max(minimumHeight(), rows));
        return hint;
    }

private:
    bool Refused(QMouseEvent* event)
    {
        refused_press = false;
        const QModelIndex index = indexAt(event->position().toPoint());
        const QTableWidgetItem* cell = index.isValid() ? item(index.row(), index.column()) : nullptr;
        if (cell != nullptr && (cell->flags() & Qt::ItemIsSelectable) != 0) return false;
        refused_press = true;
        event->accept();
        // Below the rows or beside the columns: the grid takes the focus,
        // nothing else changes.
        if (cell == nullptr) {
            setFocus(Qt::MouseFocusReason);
            return true;
        }
        if (on_refused_press) on_refused_press(index.row() + 1, index.column() + 1);
        return true;
    }
    // The event without the keys held with it.
    static QMouseEvent Plain(const QMouseEvent* event)
    {
        return QMouseEvent(event->type(), event->position(), event->scenePosition(), event->globalPosition(),
                           event->button(), event->buttons(), Qt::NoModifier, event->pointingDevice());
    }

    int wanted_width = 0;
    bool refused_press = false;
};

// A dilution item: its colour fills its whole row, and a click anywhere on
// the row chooses it (a plain radio button takes only its circle and label).
class TDilutionButton : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// The custom dilution's one rule for what enters it, typed, pasted or
// dropped alike: a comma or a full stop becomes the locale's decimal
// separator, and every other character goes in as it is, so that the
// field shows what was given; a text that is no dilution ("1e" on the way
// to "1e3", "1:20", "2x5") is judged as a whole (ReadDilution), never
// turned into another number by dropping a character.
class TDilutionValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        input = TSampleNamesPage::NormalDilutionText(input);
        return Acceptable;
    }
};

// The note of the names file, at the bottom right beside the control
// groups or below them. Its height is its text's at the width it has (the
// picture's line when empty), so that every warning of a few shows where
// the window has the room; a long list asks for no more than some eleven
// warnings, and a page that gets less than it asks (a short screen) may
// give it no more than the picture, the heading and three; the rest
// scrolls. Beside the groups it asks for the width its lines
// take unwrapped (the window grows to it where its screen has the room);
// where the control lists' long names leave it less, it keeps enough for
// its lines wrapped once (LegibleWidth) and grows higher.
class TNoteArea : public QScrollArea {
public:
    explicit TNoteArea(QWidget* parent) : QScrollArea(parent)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        // A new text lays its label out again: the note's height follows.
        viewport()->installEventFilter(this);
    }

    // Beside the groups: the note keeps `width` (none: 0) whatever the
    // control lists ask for.
    void KeepWidth(int width)
    {
        if (width == kept_width) return;
        kept_width = width;
        updateGeometry();
    }
    // The narrowest width at which the note is at most twice as high as
    // unwrapped (each line wrapped once).
    int LegibleWidth() const
    {
        Measure();
        return std::max(MinimumWidth, legible_width + 2 * frameWidth() + verticalScrollBar()->sizeHint().width());
    }

    QSize sizeHint() const override { return QSize(WantedWidth(), NoteHeight()); }
    QSize minimumSizeHint() const override
    {
        const int line = fontMetrics().lineSpacing();
        const int some = std::max(24, line) + 5 * line + 4;
        return QSize(std::max(MinimumWidth, kept_width), std::min(NoteHeight(), some));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == viewport() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        // Another width may wrap the text on other lines.
        const int before = shown_height;
        if (NoteHeight() != before) updateGeometry();
    }
    // A text given while the page was hidden told no layout: the page
    // asks for the note's room as it shows.
    void showEvent(QShowEvent* event) override
    {
        QScrollArea::showEvent(event);
        updateGeometry();
    }

private:
    // As narrow as the room the row kept for the note before it held one.
    static constexpr int MinimumWidth = 120;

    int WantedWidth() const
    {
        return std::max(MinimumWidth, UnwrappedWidth() + 2 * frameWidth() + verticalScrollBar()->sizeHint().width());
    }

    // The narrowest width at which the note's text wraps no line.
    int UnwrappedWidth() const
    {
        Measure();
        return unwrapped_width;
    }
    void Measure() const
    {
        const QWidget* note = widget();
        if (note == nullptr || !note->hasHeightForWidth()) {
            unwrapped_width = legible_width = 0;
            return;
        }
        const auto* label = qobject_cast<const QLabel*>(note);
        const QString key = (label != nullptr ? label->text() : QString()) + QLatin1Char('\n') + note->font().key();
        if (key == measured_key) return;
        // The narrowest width at which the text is at most `most` high.
        const auto narrowest = [&](int most) {
            int low = 1, high = 4000;
            while (low < high) {
                const int middle = (low + high) / 2;
                if (note->heightForWidth(middle) <= most)
                    high = middle;
                else
                    low = middle + 1;
            }
            return low;
        };
        const int whole = note->heightForWidth(4000);
        measured_key = key;
        unwrapped_width = narrowest(whole);
        legible_width = narrowest(2 * whole);
    }

    // The text's whole height at the note's width (its unwrapped width
    // before it shows), up to the picture's line and fourteen more (the
    // heading and some eleven warnings, or four wrapped once): a longer
    // list scrolls rather than taking the grid's rows.
    int NoteHeight() const
    {
        const int line = fontMetrics().lineSpacing();
        const int least = std::max(24, line) + 4;
        const int most = least + 14 * line;
        const QWidget* note = widget();
        if (note == nullptr) return shown_height = least;
        const int frame = 2 * frameWidth();
        const int across = isVisible() && width() > frame ? width() - frame : UnwrappedWidth();
        const int text = note->hasHeightForWidth() ? note->heightForWidth(across) : note->sizeHint().height();
        return shown_height = std::clamp(text + 4 + frame, least, most);
    }

    int kept_width = 0;
    mutable QString measured_key;
    mutable int unwrapped_width = 0;
    mutable int legible_width = 0;
    mutable int shown_height = -1;
};

}  // namespace

// ----- the grid's editor -----------------------------------------------------------

TSampleNameDelegate::TSampleNameDelegate(TSampleNamesPage* page) : QStyledItemDelegate(page), page(page) {}

QWidget* TSampleNameDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    page->grid_editing = true;
    page->BeginTyping(TSampleNamesPage::TTyping::Cell);
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        connect(line, &QLineEdit::textEdited, page,
                Guarded(page, [p = page](const QString& text) { p->sampleGridEditChange(text); }));
    return editor;
}

void TSampleNameDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    page->grid_editing = false;
    QStyledItemDelegate::destroyEditor(editor, index);
    GuardSlot(page, [&] {
        page->SettleEditedName(index.row() + 1, index.column() + 1);
        page->EndTyping();
    });
}

void TSampleNameDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const
{
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        GuardSlot(page, [&] { page->EditCell(index.row() + 1, index.column() + 1, line->text()); });
}

// ----- the page ----------------------------------------------------------------------

TSampleNamesPage::TSampleNamesPage(const PTRun& run, QWidget* parent) : TWizardPage(parent), run(run)
{
    setObjectName(QStringLiteral("pgSampleNames"));
    SetVisibleButtons(wbNext | wbCancel);
    SetEnabledButtons(wbBack | wbNext | wbCancel);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("pnlSampleNames"));
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);
    outer->addWidget(panel);
    auto* layout = new QGridLayout(panel);
    layout->setContentsMargins(24, 8, 8, 8);

    pnlText = new THtmlLabel(PageText, ApplicationImageLists().wizardImages24x24, panel);
    pnlText->setObjectName(QStringLiteral("lblSampleNamesText"));
    layout->addWidget(pnlText, 0, 0);

    sampleGrid = new TSampleGridView(panel);
    sampleGrid->setObjectName(QStringLiteral("sampleGrid"));
    // Header and row sizes follow the font; rows that do not fit the grid
    // scroll, and columns grow to show whole names where the grid has the
    // room.
    const int line = sampleGrid->fontMetrics().height();
    sampleGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    sampleGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    sampleGrid->verticalHeader()->setDefaultSectionSize(std::max(20, line + 6));
    sampleGrid->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    sampleGrid->setWordWrap(false);
    sampleGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    sampleGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    sampleGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    sampleGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed);
    sampleGrid->setItemDelegate(new TSampleNameDelegate(this));
    sampleGrid->setStyleSheet(QStringLiteral("QTableWidget::item:focus { font-weight: bold; }"));
    // The grid asks for every row (its size hint); on a short screen it may
    // get no more than its header and three rows, and its rows scroll, so
    // that the controls below it stay in view.
    sampleGrid->setMinimumSize(MinimumGridWidth, 4 * sampleGrid->verticalHeader()->defaultSectionSize() +
                                                     2 * sampleGrid->frameWidth());
    // A name the column has no room for shows its start and its end (names
    // of one series differ at their end), whole in the cell's hint.
    sampleGrid->setTextElideMode(Qt::ElideMiddle);
    // The columns follow the grid's width, however the layout changes it.
    sampleGrid->viewport()->installEventFilter(this);
    layout->addWidget(sampleGrid, 1, 0);

    auto* right = new QVBoxLayout();
    btShowPlate = new QPushButton(QStringLiteral("Show plate"), panel);
    btShowPlate->setObjectName(QStringLiteral("btShowPlate"));
    btShowPlate->setToolTip(QStringLiteral("Show plate window"));
    btShowPlate->setIcon(ApplicationImageLists().buttonImages24->Icon(8));
    // Enter in the name box or the grid takes the name; it opens nothing.
    btShowPlate->setAutoDefault(false);
    right->addWidget(btShowPlate);

    grpSampleProperties = new QGroupBox(QStringLiteral("Selected sample"), panel);
    grpSampleProperties->setObjectName(QStringLiteral("grpSampleProperties"));
    auto* props = new QVBoxLayout(grpSampleProperties);
    props->setContentsMargins(4, 4, 4, 4);
    // The designed width is a starting size: the box is at least as wide as
    // its contents need at the desktop's font (an explicit minimum width
    // would let a wide grid squeeze them).
    props->addItem(new QSpacerItem(173 - 8, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    auto* name_row = new QHBoxLayout();
    name_row->addWidget(new QLabel(QStringLiteral("Name  "), grpSampleProperties));
    edSampleName = new QLineEdit(grpSampleProperties);
    edSampleName->setObjectName(QStringLiteral("edSampleName"));
    name_row->addWidget(edSampleName);
    props->addLayout(name_row);
    dilutionGroup = new QGroupBox(QStringLiteral("Dilution"), grpSampleProperties);
    dilutionGroup->setObjectName(QStringLiteral("dilutionRG"));
    auto* dil = new QGridLayout(dilutionGroup);
    dil->setContentsMargins(4, 4, 4, 4);
    dilutionRG = new QButtonGroup(this);
    const char* texts[5] = {"1:1 (No dilution)", "1:2", "1:5", "1:10", "Custom, 1:"};
    const char* colours[5] = {nullptr, "#7FC3F2", "#9CF576", "#FCFC97", "#F59744"};
    for (int i = 0; i < 5; ++i) {
        auto* button = new TDilutionButton(QString::fromLatin1(texts[i]), dilutionGroup);
        button->setObjectName(QStringLiteral("dilutionRG%1").arg(i));
        if (colours[i] != nullptr)
            button->setStyleSheet(QStringLiteral("QRadioButton { background-color: %1; }").arg(colours[i]));
        dilutionRG->addButton(button, i);
        dil->addWidget(button, i, 0, 1, i == drCustom ? 1 : 2);
    }
    dilutionRG->button(drNone1)->setChecked(true);
    edCustomDilution = new QLineEdit(QStringLiteral("20"), dilutionGroup);
    edCustomDilution->setObjectName(QStringLiteral("edCustomDilution"));
    edCustomDilution->setEnabled(false);
    edCustomDilution->setValidator(new TDilutionValidator(edCustomDilution));
    // Room for a dilution of six digits and a decimal part.
    edCustomDilution->setMinimumWidth(std::max(56, edCustomDilution->fontMetrics().horizontalAdvance(
                                                        QStringLiteral("000000.00")) + 8));
    edCustomDilution->installEventFilter(this);
    dil->addWidget(edCustomDilution, 4, 1);
    dil->setColumnStretch(1, 1);
    props->addWidget(dilutionGroup);
    right->addWidget(grpSampleProperties);
    right->addStretch(1);
    // Beside the page's text and the grid, at the top right.
    layout->addLayout(right, 0, 1, 2, 1);

    // The control lists hold sample and run names of any length, which may
    // differ only at their end: closed, they show the whole name where the
    // page has the room, otherwise its start and end with the middle cut
    // (the whole name in their hint); open, they are as wide as their
    // longest name.
    auto* bottom = new QHBoxLayout();
    grpExtractionNegativeBox = new QGroupBox(QStringLiteral("Extraction negative"), panel);
    grpExtractionNegativeBox->setObjectName(QStringLiteral("grpExtractionNegative"));
    auto* xn = new QGridLayout(grpExtractionNegativeBox);
    // The designed width is a starting size: the group still grows with its
    // lists (an explicit minimum width would hold it to 329 pixels).
    {
        int left = 0, top = 0, right = 0, bottom = 0;
        xn->getContentsMargins(&left, &top, &right, &bottom);
        xn->addItem(new QSpacerItem(std::max(0, 329 - left - right), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                    3, 0, 1, 2);
    }
    grpExtractionNegative = new QButtonGroup(this);
    const char* xn_texts[3] = {"None", "Mark sample:", "Use other run:"};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QRadioButton(QString::fromLatin1(xn_texts[i]), grpExtractionNegativeBox);
        button->setObjectName(QStringLiteral("grpExtractionNegative%1").arg(i));
        grpExtractionNegative->addButton(button, i);
        xn->addWidget(button, i, 0);
    }
    grpExtractionNegative->button(xnNone)->setChecked(true);
    cbXBlankSamples = new TNameChoiceList(grpExtractionNegativeBox);
    cbXBlankSamples->setObjectName(QStringLiteral("cbXBlankSamples"));
    FitChoiceList(cbXBlankSamples, 204);
    xn->addWidget(cbXBlankSamples, 1, 1);
    cbXBlankRuns = new TNameChoiceList(grpExtractionNegativeBox);
    cbXBlankRuns->setObjectName(QStringLiteral("cbXBlankRuns"));
    FitChoiceList(cbXBlankRuns, 204);
    xn->addWidget(cbXBlankRuns, 2, 1);
    xn->setColumnStretch(1, 1);
    bottom->addWidget(grpExtractionNegativeBox);

    grpPcrNegative = new QGroupBox(QStringLiteral("PCR negative"), panel);
    grpPcrNegative->setObjectName(QStringLiteral("grpPcrNegative"));
    auto* pcr = new QVBoxLayout(grpPcrNegative);
    cbBlankSample = new TNameChoiceList(grpPcrNegative);
    cbBlankSample->setObjectName(QStringLiteral("cbBlankSample"));
    FitChoiceList(cbBlankSample, 150);
    pcr->addWidget(cbBlankSample);
    pcr->addStretch(1);
    bottom->addWidget(grpPcrNegative);

    // The note of the names file lists its warnings one a line (PlaceNote).
    auto* scroll = new TNoteArea(panel);
    scroll->setObjectName(QStringLiteral("sbSampleNamesError"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    lblSampleNamesError = new THtmlLabel(QString(), ApplicationImageLists().wizardImages24x24, scroll);
    lblSampleNamesError->setObjectName(QStringLiteral("lblSampleNamesError"));
    lblSampleNamesError->setWordWrap(true);
    lblSampleNamesError->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(lblSampleNamesError);
    layout->addLayout(bottom, 2, 0, 1, 2);
    panel_layout = layout;
    bottom_row = bottom;
    note_area = scroll;
    // Below the groups until the page, in its wizard, knows the room its
    // window may have (FitNote).
    PlaceNote(false);
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(0, 1);

    // Tab goes from the grid (past its last sample) to the selected
    // sample's name and dilution, then to "Show plate" and the controls;
    // Shift+Tab from the name comes back to the grid.
    {
        std::vector<QWidget*> order{sampleGrid, edSampleName};
        for (int i = drNone1; i <= drCustom; ++i) order.push_back(dilutionRG->button(i));
        order.push_back(edCustomDilution);
        order.push_back(btShowPlate);
        for (int i = xnNone; i <= xnOtherRun; ++i) order.push_back(grpExtractionNegative->button(i));
        order.insert(order.end(), {cbXBlankSamples, cbXBlankRuns, cbBlankSample});
        for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    }

    connect(this, &TWizardPage::enterPage, this,
            Guarded(this, [this](TWizardPage* from) { pgSampleNamesEnterPage(from); }));
    connect(this, &TWizardPage::exitPage, this, Guarded(this, [this] { pgSampleNamesExitPage(); }));
    connect(this, &TWizardPage::nextButtonClick, this, [this](bool& stop) {
        if (!GuardSlot(this, [&] { pgSampleNamesNextButtonClick(stop); })) stop = true;
    });
    connect(btShowPlate, &QPushButton::clicked, this, Guarded(this, [this] { btShowPlateClick(); }));
    // The page follows the grid's cursor and its highlight alike, however
    // they changed.
    connect(sampleGrid->selectionModel(), &QItemSelectionModel::currentChanged, this,
            Guarded(this, [this] { FollowGrid(); }));
    connect(sampleGrid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            Guarded(this, [this] { FollowGrid(); }));
    static_cast<TSampleGridView*>(sampleGrid)->on_refused_press = [this](int row, int column) {
        GuardSlot(this, [&] { ShowNoSample(row, column); });
    };
    connect(edSampleName, &QLineEdit::textChanged, this, Guarded(this, [this] { edSampleNameChange(); }));
    // Enter or leaving the box takes the name typed there.
    connect(edSampleName, &QLineEdit::editingFinished, this, Guarded(this, [this] { EndTyping(); }));
    connect(dilutionRG, &QButtonGroup::idClicked, this, Guarded(this, [this] { dilutionRGClick(); }));
    connect(edCustomDilution, &QLineEdit::textChanged, this, Guarded(this, [this] { edCustomDilutionChange(); }));
    connect(grpExtractionNegative, &QButtonGroup::idClicked, this,
            Guarded(this, [this] { grpExtractionNegativeClick(); }));
    connect(cbXBlankSamples, &QComboBox::activated, this, Guarded(this, [this] { cbXBlankSamplesChange(); }));
    connect(cbXBlankRuns, &QComboBox::activated, this, Guarded(this, [this] { cbXBlankRunsChange(); }));
    connect(cbBlankSample, &QComboBox::activated, this, Guarded(this, [this] { cbBlankSampleChange(); }));
}

// ----- grid mapping ----------------------------------------------------------------------

int TSampleNamesPage::GridRows() const { return sampleGrid->rowCount(); }
int TSampleNamesPage::GridColumns() const { return sampleGrid->columnCount(); }

TSample* TSampleNamesPage::SampleAtCell(int row, int column) const
{
    if (row <= 0 || column <= 0) {
        row = current_row;
        column = current_column;
        if (row <= 0 || column <= 0) return nullptr;
    }
    if (!run || !run->instrument) return nullptr;
    try {
        const TPlateLayout& layout = LayoutOf(*run);
        const int well = (row - 1) * layout.GetColumns() + (column - 1) * layout.GetWellsPerSample() + 1;
        const int sample = layout.WellToSample(well);
        if (sample < 1 || sample > static_cast<int>(sample_table.size())) return nullptr;
        return sample_table[sample - 1];
    } catch (...) {
        return nullptr;
    }
}

void TSampleNamesPage::CellOfSample(int sample_no, int& row, int& column) const
{
    const TPlateLayout& layout = LayoutOf(*run);
    const int well = layout.SampleFirstWell(sample_no);
    int plate_row = 0, plate_column = 0;
    layout.WellToRowColumn(well, plate_row, plate_column);
    const int p = layout.GetWellsPerSample();
    row = plate_row;
    column = p == 1 ? plate_column : plate_column / p + 1;
}

void TSampleNamesPage::ShapeSampleGrid()
{
    sampleGrid->clear();
    sampleGrid->setRowCount(0);
    sampleGrid->setColumnCount(0);
    current_row = current_column = 0;
    const TPlateLayout& layout = LayoutOf(*run);
    if (layout.GetWellOrder() == TPlateLayout::ColumnWise)
        throw std::logic_error("Application not prepared for this layout handling");
    const int rows = layout.GetRows();
    const int p = layout.GetWellsPerSample();
    const int columns = layout.GetColumns() / p;
    sampleGrid->setRowCount(rows);
    sampleGrid->setColumnCount(columns);
    QStringList row_labels, column_labels;
    for (int i = 1; i <= rows; ++i) row_labels << QString::fromStdString(layout.RowLabel(i));
    for (int i = 1; i <= columns; ++i) {
        if (p == 1)
            column_labels << QString::fromStdString(layout.ColumnLabel(i));
        else
            column_labels << QString::fromStdString(layout.ColumnLabel((i - 1) * p + 1)) + QStringLiteral("-") +
                                 QString::fromStdString(layout.ColumnLabel(i * p));
    }
    sampleGrid->setVerticalHeaderLabels(row_labels);
    sampleGrid->setHorizontalHeaderLabels(column_labels);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            auto* item = new QTableWidgetItem();
            item->setFlags(Qt::ItemIsEnabled);
            sampleGrid->setItem(r, c, item);
        }
    sampleGridResize();
}

void TSampleNamesPage::sampleGridResize()
{
    const int data_columns = sampleGrid->columnCount();
    if (data_columns < 1) return;
    // What each column's texts need: its header and its cells' texts as
    // shown (control labels included), in bold as the cell with the focus
    // shows them.
    QFont bold_font = sampleGrid->font();
    bold_font.setBold(true);
    const QFontMetrics bold(bold_font);
    std::vector<int> need(data_columns, 10);
    for (int c = 0; c < data_columns; ++c) {
        sampleGrid->resizeColumnToContents(c);
        need[c] = std::max(need[c], sampleGrid->columnWidth(c));
        for (int r = 0; r < sampleGrid->rowCount(); ++r)
            if (const QTableWidgetItem* item = sampleGrid->item(r, c))
                need[c] = std::max(need[c], bold.horizontalAdvance(item->text()) + 8);
    }
    // The grid asks its layout for the width its columns need, so that the
    // window grows to show a control's label (or a long name) where its
    // screen has the room: the row headers, the frame and room for a
    // vertical scroll bar besides. It holds the window to that width only
    // up to three columns of the longest control label, whatever the
    // names, and never to less than every column header.
    const int beside = 2 * sampleGrid->frameWidth() + sampleGrid->verticalHeader()->sizeHint().width() +
                       sampleGrid->verticalScrollBar()->sizeHint().width();
    std::vector<int> header(data_columns, 0);
    int headers = beside;
    for (int c = 0; c < data_columns; ++c) {
        header[c] = std::min(need[c], sampleGrid->horizontalHeader()->sectionSizeHint(c));
        headers += header[c];
    }
    int wanted = beside;
    for (int c = 0; c < data_columns; ++c) wanted += need[c];
    const int label_column = bold.horizontalAdvance(ToQString(ControlSampleName(2))) + 8;
    const int least = std::max({MinimumGridWidth, headers, std::min(wanted, beside + 3 * label_column)});
    if (sampleGrid->minimumWidth() != least) sampleGrid->setMinimumWidth(least);
    static_cast<TSampleGridView*>(sampleGrid)->SetWantedWidth(std::max(wanted, least));

    // The columns share the grid's width, each at least as wide as it
    // needs where they all have the room: columns that need less than an
    // equal share get the same width and the others what they need, so
    // that together they fill the grid. Where the grid is narrower than
    // their needs, a column that needs less than an equal share of the room
    // keeps its need and the others get the same width, their names cut in
    // the middle (whole in the cells' hints): every column stays in view,
    // the control samples' too, and the grid never scrolls sideways.
    const int room = sampleGrid->viewport()->width();
    int total = 0;
    for (int c = 0; c < data_columns; ++c) total += need[c];
    if (total <= room) {
        std::vector<int> sorted = need;
        std::sort(sorted.begin(), sorted.end(), std::greater<int>());
        int share = 0;
        int rest = room;
        for (int k = 0; k < data_columns; ++k) {
            // The k widest columns keep their needs; the others share the rest.
            const int level = rest / (data_columns - k);
            if (level >= sorted[k]) {
                share = level;
                break;
            }
            rest -= sorted[k];
        }
        for (int c = 0; c < data_columns; ++c) sampleGrid->setColumnWidth(c, std::max(need[c], share));
        return;
    }
    std::vector<int> sorted = need;
    std::sort(sorted.begin(), sorted.end());
    int cap = 0;
    int rest = room;
    for (int k = 0; k < data_columns; ++k) {
        // The k narrowest columns keep their needs; the others share the rest.
        const int level = rest / (data_columns - k);
        if (sorted[k] > level) {
            cap = level;
            break;
        }
        rest -= sorted[k];
    }
    for (int c = 0; c < data_columns; ++c) sampleGrid->setColumnWidth(c, std::max(header[c], std::min(need[c], cap)));
}

void TSampleNamesPage::resizeEvent(QResizeEvent* event)
{
    TWizardPage::resizeEvent(event);
    sampleGridResize();
}

QString TSampleNamesPage::HeaderText(int row, int column) const
{
    if (row == 0 && column > 0) {
        QTableWidgetItem* item = sampleGrid->horizontalHeaderItem(column - 1);
        return item != nullptr ? item->text() : QString();
    }
    if (column == 0 && row > 0) {
        QTableWidgetItem* item = sampleGrid->verticalHeaderItem(row - 1);
        return item != nullptr ? item->text() : QString();
    }
    return QString();
}

QString TSampleNamesPage::StoredText(int row, int column) const
{
    QTableWidgetItem* item = sampleGrid->item(row - 1, column - 1);
    return item != nullptr ? item->data(StoredRole).toString() : QString();
}

QString TSampleNamesPage::DisplayText(int row, int column) const
{
    TSample* sample = SampleAtCell(row, column);
    if (sample == nullptr || row < 1 || column < 1) return StoredText(row, column);
    const bool pcr = (sample->flags & sfPcrNegativeControl) != 0;
    const bool extraction = (sample->flags & sfExtractionControl) != 0;
    if (pcr && extraction) return ToQString(ControlSampleName(2));
    if (pcr) return ToQString(ControlSampleName(0));
    if (extraction) return ToQString(ControlSampleName(1));
    return sample->name.empty() ? ToQString(sample->GetWellsText()) : ToQString(sample->name);
}

QString TSampleNamesPage::EntryText(TSample* sample)
{
    return QStringLiteral("%1 (%2)").arg(ToQString(sample->name), ToQString(sample->GetWellsText()));
}

void TSampleNamesPage::ShowListEntry(TSample* sample)
{
    if (sample == nullptr) return;
    const int n = sample->plate_sample_no;
    const int known = n >= 1 && n <= static_cast<int>(entry_rows.size()) ? entry_rows[n - 1] : -1;
    const QString entry = EntryText(sample);
    for (QComboBox* list : {static_cast<QComboBox*>(cbXBlankSamples), static_cast<QComboBox*>(cbBlankSample)}) {
        // Both lists hold the run's samples in the same rows; the search is
        // a fallback.
        const int index = ItemSample(list, known) == sample ? known : ItemIndex(list, sample);
        if (index >= 0 && list->itemText(index) != entry) list->setItemText(index, entry);
    }
}

void TSampleNamesPage::SettleEditedName(int row, int column)
{
    // An edit that was cancelled or refused leaves the cell's name, which is
    // the one saved: the sample, the name box and the lists take it back.
    TSample* sample = SampleAtCell(row, column);
    if (sample == nullptr || IsControl(sample)) return;
    const QString stored = StoredText(row, column);
    if (stored.isEmpty() || ToQString(sample->name) == stored) return;
    sample->name = ToWString(stored);
    if (SampleAtCell(0, 0) == sample) edSampleName->setText(stored);
    ShowListEntry(sample);
}

bool TSampleNamesPage::CanEditCell(int row, int column) const
{
    if (row < 1 || column < 1) return false;
    TSample* sample = SampleAtCell(row, column);
    return sample != nullptr && !IsControl(sample);
}

void TSampleNamesPage::ShowSavedNames()
{
    if (!run) return;
    const bool was_moving = moving_selection;
    moving_selection = true;
    for (TSample* sample : sample_table) {
        if (sample == nullptr) continue;
        // A control's cell shows its label; its name is settled when the run
        // is recalculated.
        if (!IsControl(sample)) {
            const std::wstring before = sample->name;
            run->UpdateControlName(sample);
            if (sample->name != before) {
                const QString name = ToQString(sample->name);
                int row = 0, column = 0;
                CellOfSample(sample->plate_sample_no, row, column);
                if (QTableWidgetItem* item = sampleGrid->item(row - 1, column - 1)) item->setData(StoredRole, name);
                if (SampleAtCell(0, 0) == sample) edSampleName->setText(name);
            }
        }
        ShowListEntry(sample);
    }
    moving_selection = was_moving;
}

void TSampleNamesPage::RepaintGrid()
{
    // A sample that stopped being a control shows the name it will be saved
    // under (its own again, or its wells), not the label it carried.
    ShowSavedNames();
    const bool was_moving = moving_selection;
    moving_selection = true;
    for (int r = 1; r <= sampleGrid->rowCount(); ++r)
        for (int c = 1; c <= sampleGrid->columnCount(); ++c) {
            QTableWidgetItem* item = sampleGrid->item(r - 1, c - 1);
            if (item == nullptr) continue;
            TSample* sample = SampleAtCell(r, c);
            item->setText(DisplayText(r, c));
            // The hint carries the whole text, however narrow the view.
            item->setToolTip(sample != nullptr ? item->text() : QString());
            item->setBackground(DilutionRowColour(sample));
            item->setForeground(IsControl(sample) ? QColor(255, 0, 0) : palette().color(QPalette::WindowText));
            item->setFlags(CanEditCell(r, c) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                                             : Qt::ItemIsEnabled);
        }
    FitGridKeepingView(current_row, current_column);
    moving_selection = was_moving;
}

void TSampleNamesPage::FitGridKeepingView(int row, int column)
{
    // Nothing moves under a click between its press and its release: the
    // press of a click that ends the typing commits the name.
    if (held_for_click || (typing != TTyping::None && press_under_way)) {
        grid_fit_held = true;
        return;
    }
    QScrollBar* horizontal = sampleGrid->horizontalScrollBar();
    QScrollBar* vertical = sampleGrid->verticalScrollBar();
    const int x = horizontal->value();
    const int y = vertical->value();
    sampleGridResize();
    // Columns that grow to their names leave the view where it was, so that
    // the cell under the pointer is still the one the user aims at.
    horizontal->setValue(x);
    vertical->setValue(y);
    if (row < 1 || column < 1 || row > sampleGrid->rowCount() || column > sampleGrid->columnCount()) return;
    const QModelIndex index = sampleGrid->model()->index(row - 1, column - 1);
    if (!sampleGrid->viewport()->rect().intersects(sampleGrid->visualRect(index)))
        sampleGrid->scrollTo(index, QAbstractItemView::EnsureVisible);
}

bool TSampleNamesPage::SelectCell(int row, int column)
{
    if (!CanEditCell(row, column)) return false;
    if (row != current_row || column != current_column) {
        moving_selection = true;
        sampleGrid->setCurrentCell(row - 1, column - 1);
        moving_selection = false;
    }
    sampleGridCellChanging(row, column);
    return true;
}

void TSampleNamesPage::FollowGrid()
{
    if (moving_selection || filling) return;
    QItemSelectionModel* selection = sampleGrid->selectionModel();
    const QModelIndex cursor = sampleGrid->currentIndex();
    const int row = cursor.isValid() ? cursor.row() + 1 : 0;
    const int column = cursor.isValid() ? cursor.column() + 1 : 0;
    // The cursor on a cell whose sample may not be selected (the grid's own
    // moves never put it there), or on none: no sample selected.
    if (!CanEditCell(row, column)) {
        if (current_row != 0 || selection->hasSelection()) ShowNoSample(row, column);
        return;
    }
    // The cursor's sample is the one highlighted, whatever took the
    // highlight from it.
    const QModelIndexList highlighted = selection->selectedIndexes();
    if (highlighted.size() != 1 || highlighted.front() != cursor) {
        moving_selection = true;
        selection->select(cursor, QItemSelectionModel::ClearAndSelect);
        moving_selection = false;
    }
    if (row != current_row || column != current_column) sampleGridCellChanging(row, column);
}

int TSampleNamesPage::SelectedRow() const { return current_row; }
int TSampleNamesPage::SelectedColumn() const { return current_column; }

void TSampleNamesPage::sampleGridCellChanging(int row, int column)
{
    if (typing == TTyping::NameBox) EndTyping();
    current_row = row;
    current_column = column;
    if (filling) return;
    TSample* sample = SampleAtCell(row, column);
    if (sample == nullptr) return;
    SelectPlateToolPosition(sample->plate_sample_no);
    // The plate tool reports the position back; when it did not (already
    // highlighted there), the box is brought up to date here.
    if (edSampleName->property("sample").toInt() != sample->plate_sample_no)
        ShowSampleProperties(sample->plate_sample_no);
}

bool TSampleNamesPage::EditCell(int row, int column, const QString& text)
{
    if (text.isEmpty()) return false;
    TSample* sample = SampleAtCell(row, column);
    if (sample == nullptr || IsControl(sample)) return false;
    sample->name = ToWString(text);
    QTableWidgetItem* item = sampleGrid->item(row - 1, column - 1);
    item->setData(StoredRole, text);
    ShowListEntry(sample);
    if (SampleAtCell(0, 0) == sample) edSampleName->setText(text);
    moving_selection = true;
    item->setText(DisplayText(row, column));
    item->setToolTip(item->text());
    moving_selection = false;
    FitGridKeepingView(row, column);
    return true;
}

void TSampleNamesPage::sampleGridEditChange(const QString& text) { edSampleName->setText(text); }

// ----- the selected sample -------------------------------------------------------------

void TSampleNamesPage::ShowSampleProperties(int sample_no)
{
    if (sample_no < 1 || sample_no > static_cast<int>(sample_table.size())) return;
    TSample* sample = sample_table[sample_no - 1];
    if (sample == nullptr || IsControl(sample)) return;
    if (typing == TTyping::NameBox) EndTyping();
    int row = 0, column = 0;
    CellOfSample(sample_no, row, column);
    if (SampleAtCell(0, 0) != sample) {
        moving_selection = true;
        sampleGrid->setCurrentCell(row - 1, column - 1);
        moving_selection = false;
        current_row = row;
        current_column = column;
    }
    grpSampleProperties->setEnabled(true);
    edSampleName->setProperty("sample", sample_no);
    edSampleName->setText(ToQString(sample->name));
    grpSampleProperties->setTitle(QStringLiteral("Sample ") + ToQString(sample->GetWellsText()));
    const double d = sample->dilution;
    if (d == 1.0)
        SetDilutionItem(drNone1);
    else if (d == 2.0)
        SetDilutionItem(drOne2);
    else if (d == 5.0)
        SetDilutionItem(drOne5);
    else if (d == 10.0)
        SetDilutionItem(drOne10);
    else {
        edCustomDilution->setText(DilutionText(d));
        SetDilutionItem(drCustom);
    }
}

void TSampleNamesPage::edSampleNameChange()
{
    TSample* sample = SampleAtCell(0, 0);
    const QString text = edSampleName->text();
    if (sample == nullptr || text.isEmpty()) return;
    // A key typed into the box (a name set by the page leaves it
    // unmodified): the page and its columns keep their sizes until the name
    // is taken.
    if (!grid_editing && edSampleName->isModified()) BeginTyping(TTyping::NameBox);
    sample->name = ToWString(text);
    ShowListEntry(sample);
    // While a cell's editor is open the cell is left alone: a change of its
    // item would give the editor the item's text again, losing what is being
    // typed; the commit (EditCell) stores the name.
    if (grid_editing) return;
    if (QTableWidgetItem* item = sampleGrid->item(current_row - 1, current_column - 1)) {
        const bool was_moving = moving_selection;
        moving_selection = true;
        item->setData(StoredRole, text);
        item->setText(DisplayText(current_row, current_column));
        item->setToolTip(item->text());
        moving_selection = was_moving;
        if (typing != TTyping::NameBox) FitGridKeepingView(current_row, current_column);
    }
}

// ----- typing a name ---------------------------------------------------------------

void TSampleNamesPage::BeginTyping(TTyping where)
{
    if (typing == where) return;
    EndTyping();
    // Sizes kept for a click still under way are the ones the page shows.
    if (!held_for_click) {
        typing_hint = TWizardPage::sizeHint();
        typing_least = TWizardPage::minimumSizeHint();
    }
    typing = where;
    lists_held = true;
    WatchClicks(true);
    // The control lists show the name as it is typed, and a list asks for
    // the room of its longest entry: the lists keep their widths meanwhile
    // (a list narrower than its entry shows the entry's start and end), so
    // that the bottom row neither moves nor spills out of its groups.
    for (QComboBox* list : ControlLists()) {
        HoldChoiceListWidth(list, true);
        if (list->isVisible()) list->setFixedWidth(list->width());
    }
}

std::array<QComboBox*, 3> TSampleNamesPage::ControlLists() const
{
    return {cbXBlankSamples, cbXBlankRuns, cbBlankSample};
}

void TSampleNamesPage::EndTyping()
{
    if (typing == TTyping::None) return;
    // The box's name is taken: its column grows to it.
    if (typing == TTyping::NameBox) grid_fit_held = true;
    typing = TTyping::None;
    // The press of a click took the focus from the name: the click acts
    // where it was aimed, then the page fits.
    if (press_under_way) {
        held_for_click = true;
        return;
    }
    FitAfterTyping();
}

void TSampleNamesPage::FitAfterTyping()
{
    if (lists_held) {
        lists_held = false;
        for (QComboBox* list : ControlLists()) {
            list->setMinimumWidth(0);
            list->setMaximumWidth(QWIDGETSIZE_MAX);
            HoldChoiceListWidth(list, false);
        }
    }
    if (grid_fit_held) {
        grid_fit_held = false;
        FitGridKeepingView(current_row, current_column);
    }
    WatchClicks(false);
    // The lists' names may leave the note another room beside them.
    FitNote();
    // The page asks for its room again (the wizard grows the window to it).
    updateGeometry();
    if (layout() != nullptr) layout()->invalidate();
}

void TSampleNamesPage::WatchClicks(bool on)
{
    if (on == watching_clicks) return;
    watching_clicks = on;
    press_under_way = false;
    UpdateClickFilter();
}

void TSampleNamesPage::UpdateClickFilter()
{
    const bool on = watching_clicks || custom_focused;
    if (on == click_filter_on) return;
    click_filter_on = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

void TSampleNamesPage::ReleaseHeld()
{
    if (!held_for_click) return;
    held_for_click = false;
    // A name typed meanwhile keeps the sizes until its own end.
    if (typing == TTyping::None) FitAfterTyping();
}

QSize TSampleNamesPage::sizeHint() const
{
    return typing != TTyping::None || held_for_click ? typing_hint : TWizardPage::sizeHint();
}

QSize TSampleNamesPage::minimumSizeHint() const
{
    return typing != TTyping::None || held_for_click ? typing_least : TWizardPage::minimumSizeHint();
}

// ----- dilution ---------------------------------------------------------------------

namespace {

// The locale's numbers without group separators: a dilution of 1000 shows
// as "1000" (a separator would read as a decimal point), and a text with
// one is no number.
QLocale DilutionLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

}  // namespace

QString TSampleNamesPage::DilutionText(double dilution)
{
    // As the user writes it: 40, 40.5 (no trailing zeros, no exponent).
    return DilutionLocale().toString(dilution, 'f', QLocale::FloatingPointShortest);
}

QString TSampleNamesPage::NormalDilutionText(const QString& text)
{
    QString normal = text;
    for (QChar& c : normal) c = edCustomDilutionKeyPress(c);
    return normal;
}

bool TSampleNamesPage::ReadDilution(const QString& text, double& value)
{
    bool ok = false;
    value = DilutionLocale().toDouble(NormalDilutionText(text).trimmed(), &ok);
    return ok && std::isfinite(value);
}

void TSampleNamesPage::SetDilutionItem(int item)
{
    dilutionRG->button(item)->setChecked(true);
    dilutionRGClick();
}

void TSampleNamesPage::dilutionRGClick()
{
    const int item = dilutionRG->checkedId();
    edCustomDilution->setEnabled(item == drCustom);
    TSample* sample = SampleAtCell(0, 0);
    if (sample == nullptr) return;
    double value = -1.0;
    switch (item) {
    case drNone1: value = 1.0; break;
    case drOne2: value = 2.0; break;
    case drOne5: value = 5.0; break;
    case drOne10: value = 10.0; break;
    case drCustom: {
        double custom = 0;
        if (ReadDilution(edCustomDilution->text(), custom) && custom > 1) value = custom;
        break;
    }
    default: break;
    }
    if (value < 1) return;
    if (sample->dilution != value) {
        // The dilution enters the quantities and so the levels.
        sample->dilution = value;
        needs_recalculation = true;
    }
    RepaintGrid();
}

void TSampleNamesPage::edCustomDilutionChange()
{
    // The text is never changed here: what is typed next goes where the
    // user put the cursor. A text that is no dilution (empty while a number
    // is typed anew, "1", ".") is judged when the field is left or Next is
    // pressed; meanwhile the sample keeps the dilution it had when its
    // typing began, not one of the numbers typed on the way.
    TSample* sample = SampleAtCell(0, 0);
    if (sample == nullptr) return;
    double value = 0;
    if (!ReadDilution(edCustomDilution->text(), value) || !(value > 1)) {
        if (!custom_focused || custom_sample != sample) return;
        value = custom_before;
    }
    if (sample->dilution != value) {
        sample->dilution = value;
        needs_recalculation = true;
        RepaintGrid();
    }
}

QString TSampleNamesPage::CustomDilutionRefusal() const
{
    if (dilutionRG->checkedId() != drCustom || !edCustomDilution->isEnabled() || SampleAtCell(0, 0) == nullptr)
        return QString();
    const QString text = edCustomDilution->text();
    if (text.trimmed().isEmpty()) return QStringLiteral("The custom dilution is empty");
    double value = 0;
    if (!ReadDilution(text, value)) return QStringLiteral("\"%1\" is not a number").arg(text);
    if (!(value > 1)) return QStringLiteral("The custom dilution must be greater than 1");
    return QString();
}

bool TSampleNamesPage::RefuseCustomDilution()
{
    const QString reason = CustomDilutionRefusal();
    if (reason.isEmpty()) return false;
    TSample* sample = SampleAtCell(0, 0);
    ShowErrorMessage(window(), QStringLiteral("Custom dilution"), reason,
                     QStringLiteral("Type the dilution after \"Custom, 1:\" as a number greater than 1 (20 for "
                                    "1:20), or choose another dilution. Sample %1 keeps the dilution 1:%2.")
                         .arg(ToQString(sample->GetWellsText()), DilutionText(sample->dilution)));
    edCustomDilution->setFocus(Qt::OtherFocusReason);
    return true;
}

void TSampleNamesPage::pgSampleNamesNextButtonClick(bool& stop)
{
    if (RefuseCustomDilution()) stop = true;
}

bool TSampleNamesPage::MayLeaveCustomDilution(QWidget* window, QPoint where) const
{
    QWidget* hit = window->childAt(where);
    if (hit == nullptr) return true;
    // The widget the press gives the focus to, as the application finds it:
    // the first enabled one from the widget under the pointer up that takes
    // the focus on a click; none when the press keeps it where it is.
    QWidget* taker = nullptr;
    for (QWidget* w = hit; w != nullptr; w = w->parentWidget()) {
        if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
            taker = w->focusProxy() != nullptr ? w->focusProxy() : w;
            break;
        }
        if (w->hasFocus() || w->isWindow()) break;
    }
    if (taker == nullptr || taker == edCustomDilution) return true;
    for (int item : {drNone1, drOne2, drOne5, drOne10})
        if (taker == dilutionRG->button(item)) return true;
    if (Wizard() != nullptr)
        for (TWizardButton button : {wbNext, wbCancel})
            if (taker == Wizard()->Button(button)) return true;
    return false;
}

QChar TSampleNamesPage::edCustomDilutionKeyPress(QChar key)
{
    if (key == QLatin1Char('.') || key == QLatin1Char(',')) {
        const QString point = QLocale().decimalPoint();
        return point.isEmpty() ? QChar(QLatin1Char('.')) : point.at(0);
    }
    return key;
}

bool TSampleNamesPage::eventFilter(QObject* watched, QEvent* event)
{
    // A press that would take the focus from a custom dilution that is no
    // dilution (to a sample's cell, the name, a control list) does not
    // act: the field keeps the focus and says why (another dilution item,
    // Next and Cancel act).
    if (custom_focused && watched->isWindowType() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QObject*>(window()->windowHandle()) == watched && !CustomDilutionRefusal().isEmpty() &&
        !MayLeaveCustomDilution(window(), static_cast<QMouseEvent*>(event)->position().toPoint())) {
        if (!refusal_pending) {
            refusal_pending = true;
            QTimer::singleShot(0, this, Guarded(this, [this] {
                refusal_pending = false;
                RefuseCustomDilution();
            }));
        }
        return true;
    }
    // The mouse's presses and releases as the window system gives them,
    // before a press gives the focus to what it lands on.
    if (watching_clicks && watched->isWindowType()) {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            press_under_way = true;
        } else if (type == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) {
            press_under_way = false;
            // The click acts on this release; the page fits once it has.
            if (held_for_click) QTimer::singleShot(0, this, Guarded(this, [this] { ReleaseHeld(); }));
        }
    }
    if (watched == sampleGrid->viewport() && event->type() == QEvent::Resize) {
        sampleGridResize();
        return false;
    }
    if (watched == edCustomDilution && event->type() == QEvent::FocusIn) {
        custom_focused = true;
        custom_sample = SampleAtCell(0, 0);
        custom_before = custom_sample != nullptr ? custom_sample->dilution : 1.0;
        UpdateClickFilter();
    } else if (watched == edCustomDilution && event->type() == QEvent::FocusOut) {
        custom_focused = false;
        custom_sample = nullptr;
        UpdateClickFilter();
    }
    if (watched == edCustomDilution && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Tab leaves the field only with a dilution in it.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
            bool refused = false;
            GuardSlot(this, [&] { refused = RefuseCustomDilution(); });
            if (refused) return true;
        }
    }
    return TWizardPage::eventFilter(watched, event);
}

// ----- controls ------------------------------------------------------------------------

bool TSampleNamesPage::grpExtractionNegativeIsEnabled(int item) const
{
    return item != xnOtherRun || cbXBlankRuns->count() > 0;
}

void TSampleNamesPage::SetExtractionItem(int item)
{
    grpExtractionNegative->button(item)->setChecked(true);
    grpExtractionNegativeClick();
}

void TSampleNamesPage::grpExtractionNegativeClick()
{
    const int item = grpExtractionNegative->checkedId();
    cbXBlankSamples->setEnabled(item == xnMarkSample);
    cbXBlankRuns->setEnabled(item == xnOtherRun);
    if (item == xnNone) {
        SetExtractionBlank(nullptr);
        ReloadPlateTool();
    } else if (item == xnMarkSample) {
        ApplyExtractionNegativeChoice(cbXBlankSamples, xnMarkSample);
    } else if (item == xnOtherRun) {
        ApplyExtractionNegativeChoice(cbXBlankRuns, xnOtherRun);
    }
    needs_recalculation = true;
    RepaintGrid();
    ReloadPlateTool();
}

void TSampleNamesPage::ApplyExtractionNegativeChoice(QComboBox* list, int item)
{
    if (list->currentIndex() < 0 || !list->isEnabled()) return;
    if (grpExtractionNegative->checkedId() != item) {
        SetExtractionItem(item);
        return;
    }
    TSample* sample = ItemSample(list, list->currentIndex());
    if (sample == nullptr || sample == run->extraction_blank) return;
    SetExtractionBlank(sample);
    ReloadPlateTool();
    if (SampleAtCell(0, 0) == sample) SelectFirstOrdinaryBefore(sample);
    needs_recalculation = true;
    RepaintGrid();
    ReloadPlateTool();
}

void TSampleNamesPage::SetExtractionBlank(TSample* sample)
{
    if (dilutions_run.lock() != run) {
        dilutions_before_mark.clear();
        dilutions_run = run;
    }
    TSample* previous = run->OwnsExtractionBlank() ? run->extraction_blank : nullptr;
    if (sample != nullptr && sample != previous && sample->run == run.get())
        dilutions_before_mark[sample] = sample->dilution;
    run->SetExtractionBlank(sample);
    if (previous == nullptr || previous == run->extraction_blank) return;
    const auto kept = dilutions_before_mark.find(previous);
    if (kept == dilutions_before_mark.end()) return;
    previous->dilution = kept->second;
    dilutions_before_mark.erase(kept);
}

void TSampleNamesPage::SelectFirstOrdinaryBefore(TSample* marked)
{
    TSample* before = nullptr;
    TSample* after = nullptr;
    bool passed = false;
    for (TSample* sample : sample_table) {
        if (sample == marked) {
            passed = true;
            continue;
        }
        if (sample == nullptr || IsControl(sample)) continue;
        if (!passed)
            before = sample;
        else if (after == nullptr)
            after = sample;
    }
    TSample* target = before != nullptr ? before : after;
    if (target == nullptr) {
        ShowNoSample();
        return;
    }
    ShowSampleProperties(target->plate_sample_no);
}

void TSampleNamesPage::ShowNoSample(int row, int column)
{
    if (typing == TTyping::NameBox) EndTyping();
    const bool was_moving = moving_selection;
    moving_selection = true;
    // The grid's cursor stays on the cell given (the arrows go on from
    // there), with nothing highlighted.
    const QModelIndex cell = sampleGrid->model()->index(row - 1, column - 1);
    if (cell.isValid())
        sampleGrid->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::Clear);
    else
        sampleGrid->setCurrentCell(-1, -1);
    sampleGrid->clearSelection();
    current_row = current_column = 0;
    edSampleName->setProperty("sample", 0);
    edSampleName->clear();
    grpSampleProperties->setTitle(QStringLiteral("Selected sample"));
    grpSampleProperties->setEnabled(false);
    moving_selection = was_moving;
    SelectPlateToolPosition(-1);
}

void TSampleNamesPage::cbXBlankSamplesChange() { ApplyExtractionNegativeChoice(cbXBlankSamples, xnMarkSample); }

void TSampleNamesPage::cbXBlankRunsChange() { ApplyExtractionNegativeChoice(cbXBlankRuns, xnOtherRun); }

void TSampleNamesPage::cbBlankSampleChange()
{
    const int index = cbBlankSample->currentIndex();
    if (index < 0) return;
    TSample* sample = ItemSample(cbBlankSample, index);
    if (sample != nullptr && (sample->flags & sfPcrNegativeControl) == 0) {
        run->SetPcrNegativeControl(sample);
        needs_recalculation = true;
        if (SampleAtCell(0, 0) == sample) SelectFirstOrdinaryBefore(sample);
        ReloadPlateTool();
    }
    RepaintGrid();
}

// ----- plate tool ------------------------------------------------------------------

void TSampleNamesPage::ReloadPlateTool()
{
    if (!run) return;
    const bool was_filling = filling;
    // The reload highlights position 1 and reports it; that is no choice of
    // the user's, so the page's selection stays.
    filling = true;
    ShowPlateForSamples(*run, PlateToolHook(), TPlateClosure(), 0, 0);
    filling = was_filling;
    if (!filling) {
        TSample* sample = SampleAtCell(0, 0);
        SelectPlateToolPosition(sample != nullptr ? sample->plate_sample_no : -1);
    }
}

TPlateClosure TSampleNamesPage::PlateToolHook()
{
    // What the plate window reports while the page fills is no choice of
    // the user's.
    return TPlateClosure(this, [this](int n) {
        if (!filling) PlateToolChose(n);
    });
}

void TSampleNamesPage::PlateToolChose(int sample_no)
{
    // Another sample chosen in the plate window while the custom dilution
    // is refused: the plate window shows the selected sample again, and the
    // wizard says why, with the focus in the field; the selected sample
    // reported back leaves the field as it was typed.
    TSample* shown = SampleAtCell(0, 0);
    if (shown != nullptr && !CustomDilutionRefusal().isEmpty()) {
        if (shown->plate_sample_no == sample_no) return;
        SelectPlateToolPosition(shown->plate_sample_no);
        window()->activateWindow();
        RefuseCustomDilution();
        return;
    }
    ShowSampleProperties(sample_no);
}

void TSampleNamesPage::btShowPlateClick() { ShowPlateTool(); }

void TSampleNamesPage::pgSampleNamesExitPage()
{
    EndTyping();
    HidePlateTool();
}

// ----- the fill ----------------------------------------------------------------------

void TSampleNamesPage::PlaceNote(bool beside)
{
    if (beside == note_beside && note_area->parentWidget() != nullptr &&
        (panel_layout->indexOf(note_area) >= 0 || bottom_row->indexOf(note_area) >= 0))
        return;
    panel_layout->removeWidget(note_area);
    bottom_row->removeWidget(note_area);
    note_beside = beside;
    // The room the row kept at the groups' right for the note goes (the
    // note itself takes it, or none is needed below).
    for (int i = bottom_row->count() - 1; i >= 0; --i)
        if (QSpacerItem* spacer = bottom_row->itemAt(i)->spacerItem()) {
            bottom_row->removeItem(spacer);
            delete spacer;
        }
    if (beside)
        bottom_row->addWidget(note_area, 1, Qt::AlignTop);
    else
        panel_layout->addWidget(note_area, 3, 0, 1, 2);
    // The groups keep their widths; below them the row keeps its room at
    // their right, beside them the room the note leaves (none at least).
    bottom_row->addItem(
        new QSpacerItem(120, 0, beside ? QSizePolicy::Expanding : QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
}

void TSampleNamesPage::FitNote()
{
    // Beside the groups, so that the page asks for no more height than they
    // take, where the window may grow wide enough for its lines unwrapped;
    // else below them with the page's width. Once beside, names typed that
    // widen the control lists do not squeeze it: the lists give way down
    // to their least, and the note keeps at least the width at which each
    // line wraps once (it grows higher); only with less room does it go
    // below.
    QWidget* top = window();
    if (top == nullptr || top == this) return;
    auto* note = static_cast<TNoteArea*>(note_area);
    const int spacing = std::max(0, bottom_row->spacing());
    int left = 0, right = 0, unused = 0;
    panel_layout->getContentsMargins(&left, &unused, &right, &unused);
    const auto least = [](QWidget* group) { return std::max(group->minimumWidth(), group->minimumSizeHint().width()); };
    const int groups = left + right + grpExtractionNegativeBox->sizeHint().width() +
                       grpPcrNegative->sizeHint().width() + 2 * spacing;
    const int groups_least = left + right + least(grpExtractionNegativeBox) + least(grpPcrNegative) + 2 * spacing;
    // Less the page's vertical scroll bar, which a screen too short for
    // the page shows beside it.
    const int room = WindowRoom(top).width() - std::max(0, top->width() - width()) -
                     style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int unwrapped = note->sizeHint().width();
    if (groups + unwrapped <= room) {
        note->KeepWidth(unwrapped);
        PlaceNote(true);
    } else if (note_beside && groups_least + note->LegibleWidth() <= room) {
        note->KeepWidth(std::min(unwrapped, room - groups_least));
        PlaceNote(true);
    } else {
        note->KeepWidth(0);
        PlaceNote(false);
    }
}

void TSampleNamesPage::pgSampleNamesEnterPage(TWizardPage* from)
{
    FitNote();
    const QString source = from != nullptr ? from->objectName() : QString();
    const bool fill = source == QLatin1String("pgSamplesFile") || source == QLatin1String("pgLast") ||
                      (source == QLatin1String("pgDataFile") && run && run->DataFileHasSampleNames());
    if (fill) {
        Fill();
        // The lists hold the run's names now.
        FitNote();
    }
}

void TSampleNamesPage::Fill()
{
    if (!run) return;
    filling = true;
    struct TClearFilling {
        bool& flag;
        ~TClearFilling() { flag = false; }
    } clear_filling{filling};

    EndTyping();
    const TPlateLayout& layout = LayoutOf(*run);
    sample_table.assign(layout.GetSampleCount(), nullptr);
    needs_recalculation = false;
    cbXBlankSamples->clear();
    cbXBlankRuns->clear();
    cbBlankSample->clear();
    entry_rows.assign(sample_table.size(), -1);
    edSampleName->setProperty("sample", 0);
    ShapeSampleGrid();

    for (const PTSample& sample : run->samples) {
        const int n = sample->plate_sample_no;
        if (n < 1 || n > static_cast<int>(sample_table.size())) continue;
        sample_table[n - 1] = sample.get();
        const QString text = EntryText(sample.get());
        entry_rows[n - 1] = cbBlankSample->count();
        cbXBlankSamples->addItem(text, SampleData(sample.get()));
        cbBlankSample->addItem(text, SampleData(sample.get()));
        if ((sample->flags & sfPcrNegativeControl) != 0) cbBlankSample->setCurrentIndex(cbBlankSample->count() - 1);
        int row = 0, column = 0;
        CellOfSample(n, row, column);
        if (QTableWidgetItem* item = sampleGrid->item(row - 1, column - 1))
            item->setData(StoredRole, sample->name.empty() ? ToQString(sample->GetWellsText()) : ToQString(sample->name));
    }

    const PTStdKit& kit = run->instrument->std_instrument->kit;
    for (const PTRun& stored : TXDatabase::Instance()->runs) {
        if (!stored || stored.get() == run.get() || !stored->OwnsExtractionBlank()) continue;
        if (!stored->instrument || !stored->instrument->std_instrument ||
            stored->instrument->std_instrument->kit != kit)
            continue;
        TSample* control = stored->extraction_blank;
        cbXBlankRuns->addItem(QStringLiteral("%1 (%2)").arg(ToQString(stored->name), ToQString(control->GetWellsText())),
                              SampleData(control));
    }
    if (cbXBlankSamples->count() > 0) cbXBlankSamples->setCurrentIndex(0);
    if (cbXBlankRuns->count() > 0) cbXBlankRuns->setCurrentIndex(0);
    grpExtractionNegative->button(xnOtherRun)->setEnabled(grpExtractionNegativeIsEnabled(xnOtherRun));

    TSample* blank = run->extraction_blank;
    int item = xnNone;
    if (blank != nullptr) {
        QComboBox* list = blank->run == run.get() ? cbXBlankSamples : cbXBlankRuns;
        item = blank->run == run.get() ? xnMarkSample : xnOtherRun;
        if (list->count() == 0) {
            item = xnNone;
            SetExtractionBlank(nullptr);
        } else {
            for (int i = 0; i < list->count(); ++i)
                if (ItemSample(list, i) == blank) list->setCurrentIndex(i);
        }
    }
    grpExtractionNegative->button(item)->setChecked(true);
    grpExtractionNegativeClick();

    ShowPlateForSamples(*run, PlateToolHook(), TPlateClosure(), 0, 0);
    needs_recalculation = false;
    filling = false;
    RepaintGrid();
    // The first sample that may be selected, whatever well it is in, so
    // that what is typed as the page opens names it.
    for (TSample* sample : sample_table) {
        if (sample == nullptr || IsControl(sample)) continue;
        int row = 0, column = 0;
        CellOfSample(sample->plate_sample_no, row, column);
        if (SelectCell(row, column)) return;
    }
    ShowNoSample();
}
