/*
 * Keeps one measured text width and one icon flag per top-level row of the model, in two vectors
 * that follow rows as they are inserted, removed or changed, and rebuilds both from scratch when
 * they disagree with the model or the font or style changes. Settle turns the measures into the
 * widest width and whether any row has an icon. sizeHint widens the combo box's own hint to fit
 * that entry, and painting puts in the current text elided in its middle to the edit field's room.
 */
#include "ui/widgets/name_choice_list.h"

#include <QEvent>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

TNameChoiceList::TNameChoiceList(QWidget* parent) : QComboBox(parent)
{
    QAbstractItemModel* items = model();
    // Entries added, removed or changed are measured one by one: a name
    // typed for one sample costs one measure, however long the list.
    connect(items, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
        if (parent.isValid()) return;
        // The vectors must hold exactly the rows from before the insert, or the incremental update
        // could misplace entries, so a mismatch measures everything again. Example: with 3 stored
        // widths, rows 1 to 2 inserted and count() now 5, two zeros go in at index 1 and only rows
        // 1 and 2 are measured.
        if (int(widths.size()) + (last - first + 1) != count() || first > int(widths.size())) {
            Remeasure();
            return;
        }
        widths.insert(widths.begin() + first, last - first + 1, 0);
        with_icon.insert(with_icon.begin() + first, last - first + 1, false);
        Measure(first, last);
        Settle();
    });
    connect(items, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parent, int first, int last) {
        if (parent.isValid()) return;
        // Same check for removal: the stored size less the removed rows must equal count(), and
        // the range must lie inside the stored rows.
        if (int(widths.size()) - (last - first + 1) != count() || last >= int(widths.size())) {
            Remeasure();
            return;
        }
        widths.erase(widths.begin() + first, widths.begin() + last + 1);
        with_icon.erase(with_icon.begin() + first, with_icon.begin() + last + 1);
        Settle();
    });
    connect(items, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        if (from.parent().isValid()) return;
        // A change keeps the row count, so the vectors are rebuilt whenever their size differs
        // from count().
        if (int(widths.size()) != count()) {
            Remeasure();
            return;
        }
        Measure(from.row(), to.row());
        Settle();
    });
    connect(items, &QAbstractItemModel::modelReset, this, [this] { Remeasure(); });
    connect(items, &QAbstractItemModel::layoutChanged, this, [this] { Remeasure(); });
}

void TNameChoiceList::Measure(int first, int last)
{
    const QFontMetrics fm = fontMetrics();
    // Clamped to the stored rows and the model's rows, so a stale or negative range never indexes
    // past either vector.
    for (int row = std::max(0, first); row <= last && row < count() && row < int(widths.size()); ++row) {
        widths[row] = fm.horizontalAdvance(itemText(row));
        with_icon[row] = !itemIcon(row).isNull();
    }
}

void TNameChoiceList::Settle()
{
    const int was_widest = widest;
    const bool had_icons = icons;
    // An empty list gives width 0.
    widest = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
    icons = std::find(with_icon.begin(), with_icon.end(), true) != with_icon.end();
    // The layout is asked again only when the widest entry changed.
    if (widest != was_widest || icons != had_icons) updateGeometry();
    update();
}

void TNameChoiceList::Remeasure()
{
    widths.assign(std::max(0, count()), 0);
    with_icon.assign(std::max(0, count()), false);
    Measure(0, count() - 1);
    widest = -1;  // asks the layout again
    Settle();
}

void TNameChoiceList::changeEvent(QEvent* event)
{
    QComboBox::changeEvent(event);
    // Widths depend on the font and style, so a change of either measures all rows again, after
    // the base class has handled the event.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) Remeasure();
}

QSize TNameChoiceList::sizeHint() const
{
    QSize hint = QComboBox::sizeHint();
    if (isEditable()) return hint;
    // The widest entry as the closed list draws it: a pixel in from either
    // side of the edit field, after the icon.
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Example: widest 180 px with 16 px icons gives 200; the contents are then 204 wide and at
    // least 16 high, and the style adds its frame and arrow.
    const int text = widest + (icons ? iconSize().width() + 4 : 0);
    const QSize contents(text + 4, std::max(fontMetrics().height(), 14) + 2);
    int width = style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, this).width();
    // Capped to the screen's available width, then never below the combo box's own hint.
    if (const QScreen* shown_on = screen()) width = std::min(width, shown_on->availableGeometry().width());
    hint.setWidth(std::max(hint.width(), width));
    return hint;
}

int TNameChoiceList::TextRoom() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // Example: a 150 px field with a 16 px icon leaves 150 - 2 - 20 = 128 px; the result is never
    // below 0.
    int room = field.width() - 2;
    if (!option.currentIcon.isNull()) room -= option.iconSize.width() + 4;
    return std::max(0, room);
}

QString TNameChoiceList::ShownText() const
{
    // The placeholder stands in only when nothing is selected and a placeholder is set; editable
    // lists get the text unelided, as their line edit draws it.
    const QString text = currentIndex() < 0 && !placeholderText().isEmpty() ? placeholderText() : currentText();
    if (isEditable()) return text;
    return fontMetrics().elidedText(text, Qt::ElideMiddle, TextRoom());
}

void TNameChoiceList::paintEvent(QPaintEvent*)
{
    // As the list paints itself, with the current text cut in its middle
    // where the style would cut off its end.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    }
    // Applied after the placeholder swap, so the placeholder is elided too.
    if (!isEditable()) option.currentText = ShownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
