// Text fit and sibling overlap of a window's widgets.
#include "ui/support/fit_check.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QChart>
#include <QChartView>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QAbstractSeries>
#include <QLegend>
#include <QLegendMarker>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolButton>
#include <QAbstractSpinBox>
#include <QRegion>
#include <QRubberBand>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTreeView>
#include <QLineEdit>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <functional>

#include "ui/widgets/choice_list.h"
#include "ui/widgets/html_list_box.h"

namespace {

QString Name(const QWidget* w)
{
    QString name = w->objectName().isEmpty() ? QStringLiteral("(unnamed)") : w->objectName();
    QString path = name + QLatin1Char(' ') + QLatin1String(w->metaObject()->className());
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (!p->objectName().isEmpty()) {
            path += QStringLiteral(" in ") + p->objectName();
            break;
        }
    }
    return path;
}

// Visible as shown: the widget and every ancestor up to the window are not
// hidden explicitly, and the widget is not clipped away to nothing.
bool ShownInWindow(const QWidget* w, const QWidget* window)
{
    for (const QWidget* p = w; p && p != window; p = p->parentWidget())
        if (p->isHidden()) return false;
    return true;
}

// The size a label's text needs, rich text laid out as Qt lays it out.
QSize LabelNeed(const QLabel* label)
{
    if (!label->pixmap().isNull() || label->text().isEmpty()) return QSize();
    const QMargins m = label->contentsMargins();
    const int frame = 2 * label->frameWidth() + 2 * label->margin();
    const int extra_w = m.left() + m.right() + frame + (label->indent() > 0 ? label->indent() : 0);
    const int extra_h = m.top() + m.bottom() + frame;
    if (label->wordWrap()) {
        // A wrapped label needs the height of its text at its own width.
        const int width = std::max(1, label->width() - extra_w);
        const int height = label->heightForWidth(label->width());
        Q_UNUSED(width);
        return QSize(0, height > 0 ? height - 1 : 0);
    }
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    QSize text;
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        doc.setHtml(label->text());
        text = QSize(int(std::ceil(doc.idealWidth())), int(std::ceil(doc.size().height())));
    } else {
        text = label->fontMetrics().size(Qt::TextShowMnemonic, label->text());
    }
    return QSize(text.width() + extra_w, text.height() + extra_h);
}

// The shape the window shows itself in: its mask, or the region a window
// that the platform cannot shape keeps in its "fitShape" property; empty
// when the window is a plain rectangle.
QRegion WindowShape(const QWidget* window)
{
    if (!window->mask().isEmpty()) return window->mask();
    const QVariant shape = window->property("fitShape");
    return shape.canConvert<QRegion>() ? shape.value<QRegion>() : QRegion();
}

// The width and height a text of one or more lines takes.
QSize TextSize(const QFontMetrics& fm, const QString& text)
{
    return fm.size(Qt::TextShowMnemonic, text);
}

void CheckHeader(QHeaderView* header, QStringList& problems)
{
    QAbstractItemModel* model = header->model();
    if (!model) return;
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const int count = header->count();
    int widest = 0;
    for (int section = 0; section < count; ++section) {
        if (header->isSectionHidden(section)) continue;
        const QString text = model->headerData(section, header->orientation(), Qt::DisplayRole).toString();
        if (text.isEmpty()) continue;
        QFont font = header->font();
        const QVariant font_data = model->headerData(section, header->orientation(), Qt::FontRole);
        if (font_data.canConvert<QFont>()) font = font_data.value<QFont>().resolve(font);
        const QSize text_size = TextSize(QFontMetrics(font), text);
        int need_w = text_size.width() + 2 * margin;
        const QVariant icon = model->headerData(section, header->orientation(), Qt::DecorationRole);
        if (icon.isValid() && !icon.isNull())
            need_w += header->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, header) + margin;
        if (header->isSortIndicatorShown() && header->sortIndicatorSection() == section)
            need_w += header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + margin;
        const int need_h = text_size.height();
        const int size = header->sectionSize(section);
        if (header->orientation() == Qt::Horizontal) {
            if (size < need_w)
                problems << QStringLiteral("%1: header \"%2\" needs %3, has %4").arg(Name(header), text).arg(need_w).arg(size);
            if (header->height() < need_h)
                problems << QStringLiteral("%1: header \"%2\" needs height %3, has %4")
                                .arg(Name(header), text)
                                .arg(need_h)
                                .arg(header->height());
        } else {
            widest = std::max(widest, need_w);
            if (size < need_h)
                problems << QStringLiteral("%1: row header \"%2\" needs height %3, has %4")
                                .arg(Name(header), text)
                                .arg(need_h)
                                .arg(size);
        }
    }
    if (header->orientation() == Qt::Vertical && header->width() < widest)
        problems << QStringLiteral("%1: row headers need width %2, have %3").arg(Name(header)).arg(widest).arg(header->width());
}

// The cells of a table: each shown text fits its column (and, wrapped, its
// row), measured as the view's delegate measures it for its own sizing.
void CheckCells(QTableView* view, QStringList& problems)
{
    QAbstractItemModel* model = view->model();
    if (!model) return;
    const int rows = std::min(model->rowCount(view->rootIndex()), 500);
    const int columns = model->columnCount(view->rootIndex());
    int reported = 0;
    for (int c = 0; c < columns && reported < 10; ++c) {
        if (view->isColumnHidden(c)) continue;
        const int width = view->columnWidth(c);
        // A column that spans the rest of a cell's row is not measured.
        for (int r = 0; r < rows; ++r) {
            if (view->isRowHidden(r) || view->columnSpan(r, c) != 1) continue;
            const QModelIndex index = model->index(r, c, view->rootIndex());
            const QString text = index.data(Qt::DisplayRole).toString();
            if (text.isEmpty() || view->indexWidget(index) != nullptr) continue;
            // A cell whose hint carries its whole text shows it on hovering.
            QTextDocument tip;
            tip.setHtml(index.data(Qt::ToolTipRole).toString());
            if (tip.toPlainText().simplified().contains(text.simplified())) continue;
            QStyleOptionViewItem option;
            option.initFrom(view);
            option.font = view->font();
            option.fontMetrics = view->fontMetrics();
            option.decorationSize = view->iconSize().isValid()
                                        ? view->iconSize()
                                        : QSize(view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view),
                                                view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view));
            // A shown grid line takes a pixel of the cell (as the view's own
            // sizing to contents counts it).
            const int grid_line = view->showGrid() ? 1 : 0;
            option.rect = QRect(0, 0, width - grid_line, view->rowHeight(r) - grid_line);
            QAbstractItemDelegate* delegate = view->itemDelegateForIndex(index);
            if (!delegate) continue;
            // On one line first; a wrapping view may then take more lines
            // where its row is high enough for them.
            QSize hint = delegate->sizeHint(option, index);
            QFont font = view->font();
            const QVariant font_data = index.data(Qt::FontRole);
            if (font_data.canConvert<QFont>()) font = font_data.value<QFont>().resolve(font);
            int text_h = TextSize(QFontMetrics(font), text).height();
            bool fits = hint.width() + grid_line <= width;
            if (!fits && view->wordWrap()) {
                option.features |= QStyleOptionViewItem::WrapText;
                hint = delegate->sizeHint(option, index);
                // Text too wide for one line takes two at least (the style
                // may measure a line as fitting that it then draws elided).
                text_h = std::max(hint.height(), 2 * QFontMetrics(font).lineSpacing());
                fits = hint.width() + grid_line <= width;
            }
            if (!fits || text_h + grid_line > view->rowHeight(r)) {
                problems << QStringLiteral("%1: cell (%2, %3) \"%4\" needs %5x%6, has %7x%8")
                                .arg(Name(view))
                                .arg(r)
                                .arg(c)
                                .arg(text.left(40))
                                .arg(hint.width())
                                .arg(text_h)
                                .arg(width)
                                .arg(view->rowHeight(r));
                ++reported;
                break;
            }
        }
    }
}

// Whether a hint (plain or rich text) carries `text` whole.
bool HintCarries(const QString& hint, const QString& text)
{
    QTextDocument tip;
    tip.setHtml(hint);
    return tip.toPlainText().simplified().contains(text.simplified()) || hint.contains(text);
}

// A drop-down list: its current text shows whole, or shows its start (at
// least the first ChoiceShownLength characters, so that short texts are
// never cut) and its hint carries it whole; its open list is as wide as its
// longest entry, within the screen.
void CheckChoice(QComboBox* combo, QStringList& problems)
{
    const QString text = combo->currentText();
    if (!text.isEmpty()) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        option.subControls = QStyle::SC_All;
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        // The closed text is drawn a pixel in from either side of the field;
        // a text field keeps a margin of its own.
        int room = combo->lineEdit() != nullptr ? combo->lineEdit()->contentsRect().width() - 4 : field.width() - 2;
        const int current = combo->currentIndex();
        if (current >= 0 && !combo->itemIcon(current).isNull()) room -= combo->iconSize().width() + 4;
        const QFontMetrics fm = combo->lineEdit() != nullptr ? combo->lineEdit()->fontMetrics() : combo->fontMetrics();
        const int need = fm.horizontalAdvance(text);
        if (need > room) {
            const QString start = text.left(ChoiceShownLength);
            if (fm.horizontalAdvance(start) > room)
                problems << QStringLiteral("%1: closed text \"%2\" needs %3, has %4")
                                .arg(Name(combo), start)
                                .arg(fm.horizontalAdvance(start))
                                .arg(room);
            else if (!HintCarries(combo->toolTip(), text))
                problems << QStringLiteral("%1: closed text \"%2\" is cut and not in the hint \"%3\"")
                                .arg(Name(combo), text.left(60), combo->toolTip().left(60));
            else if (combo->lineEdit() != nullptr && combo->lineEdit()->cursorPosition() != 0)
                problems << QStringLiteral("%1: closed text \"%2\" does not show its start")
                                .arg(Name(combo), text.left(60));
        }
    }
    if (combo->count() == 0) return;
    // The open list, as it opens (also of a list disabled for now).
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    const int has = view->viewport()->width();
    // Each entry's text in the larger of the list's and the popup's fonts,
    // with its icon and a margin of four pixels either side (the popup's
    // delegate may ask for more, such as a menu's check column, that a
    // list's popup does not draw).
    const QFontMetrics list_fm = combo->fontMetrics();
    const QFontMetrics view_fm = view->fontMetrics();
    int widest = 0;
    int widest_row = 0;
    for (int row = 0; row < combo->count(); ++row) {
        const QString entry = combo->itemText(row);
        int need = std::max(list_fm.horizontalAdvance(entry), view_fm.horizontalAdvance(entry)) + 8;
        if (!combo->itemIcon(row).isNull()) need += combo->iconSize().width() + 4;
        if (need > widest) {
            widest = need;
            widest_row = row;
        }
    }
    const QRect screen = combo->screen() != nullptr ? combo->screen()->availableGeometry() : QRect();
    const int outside = view->window()->width() - has;
    const int bound = screen.isValid() ? screen.width() - outside : widest;
    if (has < std::min(widest, bound))
        problems << QStringLiteral("%1: open list entry \"%2\" needs %3, has %4")
                        .arg(Name(combo), combo->itemText(widest_row).left(60))
                        .arg(widest)
                        .arg(has);
    combo->hidePopup();
}

// A tree: each shown item's text has its whole width in its column (the
// tree scrolls sideways to it), or its hint carries it; the first 500 items.
void CheckTree(QTreeView* view, QStringList& problems)
{
    QAbstractItemModel* model = view->model();
    if (!model) return;
    const int columns = model->columnCount(view->rootIndex());
    int visited = 0;
    int reported = 0;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < model->rowCount(parent) && visited < 500 && reported < 10; ++r) {
            ++visited;
            for (int c = 0; c < columns; ++c) {
                if (view->isColumnHidden(c)) continue;
                const QModelIndex index = model->index(r, c, parent);
                const QString text = index.data(Qt::DisplayRole).toString();
                if (text.isEmpty() || view->indexWidget(index) != nullptr) continue;
                if (HintCarries(index.data(Qt::ToolTipRole).toString(), text)) continue;
                QAbstractItemDelegate* delegate = view->itemDelegateForIndex(index);
                if (delegate == nullptr) continue;
                QStyleOptionViewItem option;
                option.initFrom(view);
                option.font = view->font();
                option.fontMetrics = view->fontMetrics();
                const int need = delegate->sizeHint(option, index).width();
                const int has = view->visualRect(index).width();
                if (has < need) {
                    problems << QStringLiteral("%1: item \"%2\" needs %3, has %4")
                                    .arg(Name(view), text.left(60))
                                    .arg(need)
                                    .arg(has);
                    ++reported;
                }
            }
            const QModelIndex first = model->index(r, 0, parent);
            if (view->isExpanded(first)) walk(first);
        }
    };
    walk(view->rootIndex());
    // Columns wider than the tree are reached by scrolling sideways.
    if (view->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
        view->header()->length() > view->viewport()->width())
        problems << QStringLiteral("%1: columns need %2, have %3 and no sideways scrolling")
                        .arg(Name(view))
                        .arg(view->header()->length())
                        .arg(view->viewport()->width());
}

// A chart's legend laid out in one row (top or bottom): the shown entries'
// markers and whole labels fit its width (the legend shortens labels that it
// cannot give room). Each entry is taken as its label, a marker of the
// font's height and some twelve pixels of spacing, a little less than the
// legend's own layout uses.
void CheckLegend(QChartView* view, QStringList& problems)
{
    QChart* chart = view->chart();
    if (chart == nullptr || chart->legend() == nullptr || !chart->legend()->isVisible()) return;
    QLegend* legend = chart->legend();
    if (!(legend->alignment() & (Qt::AlignTop | Qt::AlignBottom))) return;
    const QFontMetrics fm(legend->font());
    int need = 0;
    QStringList labels;
    for (QLegendMarker* marker : legend->markers()) {
        if (!marker->isVisible() || !marker->series() || !marker->series()->isVisible()) continue;
        need += fm.horizontalAdvance(marker->label()) + fm.height() + 12;
        labels << marker->label();
    }
    const int has = int(legend->contentsRect().width());
    if (!labels.isEmpty() && has < need)
        problems << QStringLiteral("%1: legend \"%2\" needs %3, has %4")
                        .arg(Name(view), labels.join(QStringLiteral(", ")).left(60))
                        .arg(need)
                        .arg(has);
}

void CheckWidget(QWidget* w, const QWidget* window, QStringList& problems)
{
    auto report = [&](const QString& what, const QSize& need) {
        problems << QStringLiteral("%1: %2 needs %3x%4, has %5x%6")
                        .arg(Name(w), what)
                        .arg(need.width())
                        .arg(need.height())
                        .arg(w->width())
                        .arg(w->height());
    };
    // Text outside the window's own shape is not seen.
    auto check_shape = [&](const QString& text) {
        const QRegion shape = WindowShape(window);
        if (shape.isEmpty()) return;
        const QRect rect(w->mapTo(window, QPoint(0, 0)), w->size());
        if (shape.intersected(rect) != QRegion(rect))
            problems << QStringLiteral("%1: \"%2\" reaches outside the window's shape").arg(Name(w), text.left(40));
    };
    if (auto* label = qobject_cast<QLabel*>(w)) {
        const QSize need = LabelNeed(label);
        if (need.isValid() && (label->width() < need.width() || label->height() < need.height()))
            report(QStringLiteral("text \"%1\"").arg(label->text().left(40)), need);
        if (need.isValid()) check_shape(label->text());
        return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (button->text().isEmpty()) return;
        QSize need;
        if (qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button)) {
            // Push buttons keep a style minimum size; only text and icon count,
            // with the frame and a pixel either side.
            const QSize text = TextSize(button->fontMetrics(), button->text());
            int icon = 0;
            if (!button->icon().isNull()) icon = button->iconSize().width() + 4;
            need = QSize(text.width() + icon + 6, text.height());
        } else {
            // Radio buttons and check boxes: indicator, spacing and text.
            need = button->sizeHint();
            need.setHeight(std::min(need.height(), TextSize(button->fontMetrics(), button->text()).height()));
        }
        if (button->width() < need.width() || button->height() < need.height())
            report(QStringLiteral("text \"%1\"").arg(button->text()), need);
        check_shape(button->text());
        return;
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) {
        if (group->title().isEmpty()) return;
        const int need = group->fontMetrics().horizontalAdvance(group->title()) + 16 +
                         (group->isCheckable() ? group->style()->pixelMetric(QStyle::PM_IndicatorWidth) : 0);
        if (group->width() < need) report(QStringLiteral("title \"%1\"").arg(group->title()), QSize(need, 0));
        return;
    }
    if (auto* list = qobject_cast<THtmlListBox*>(w)) {
        // Each item's text within its row: not wider than the list (no
        // sideways scrolling hides a link) and not higher than the row.
        const int width = list->viewport()->width() - 2 * THtmlListBox::ItemPadding;
        for (int row = 0; row < list->count(); ++row) {
            QTextDocument doc;
            list->LayoutItem(row, doc);
            const QSize need(int(std::ceil(doc.size().width())),
                             int(std::ceil(doc.size().height())) + THtmlListBox::ItemPadding / 2);
            const QRect rect = list->visualItemRect(list->item(row));
            if (need.width() > width + 1 || need.height() > rect.height())
                problems << QStringLiteral("%1: item %2 needs %3x%4, has %5x%6")
                                .arg(Name(w))
                                .arg(row)
                                .arg(need.width() + 2 * THtmlListBox::ItemPadding)
                                .arg(need.height())
                                .arg(width + 2 * THtmlListBox::ItemPadding)
                                .arg(rect.height());
        }
        return;
    }
    if (auto* header = qobject_cast<QHeaderView*>(w)) {
        CheckHeader(header, problems);
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        CheckChoice(combo, problems);
        return;
    }
    if (auto* tree = qobject_cast<QTreeView*>(w)) CheckTree(tree, problems);
    if (auto* table = qobject_cast<QTableView*>(w)) CheckCells(table, problems);
    if (auto* chart = qobject_cast<QChartView*>(w)) CheckLegend(chart, problems);
}

// Widgets that Qt places on top of others or outside their parent itself.
bool PlacedByQt(const QWidget* w)
{
    return qobject_cast<const QSizeGrip*>(w) != nullptr || qobject_cast<const QScrollBar*>(w) != nullptr ||
           qobject_cast<const QRubberBand*>(w) != nullptr || w->inherits("QFocusFrame") ||
           w->inherits("QToolBarExtension") || w->inherits("QTabBar") || w->inherits("QDockWidgetTitleButton");
}

// A picture without text (a backdrop or a picture on it).
bool IsPicture(const QWidget* w)
{
    auto* label = qobject_cast<const QLabel*>(w);
    return label != nullptr && label->text().isEmpty();
}

void CheckOverlaps(QWidget* parent, const QWidget* window, QStringList& problems)
{
    QList<QWidget*> shown;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow() || !ShownInWindow(w, window) || PlacedByQt(w)) continue;
        if (w->geometry().isEmpty()) continue;
        shown << w;
        // A child that reaches past its parent is cut off.
        const QRect inside = parent->rect().adjusted(-1, -1, 1, 1);
        if (!inside.contains(w->geometry()))
            problems << QStringLiteral("%1 is cut off by its parent (%2,%3 %4x%5 in %6x%7)")
                            .arg(Name(w))
                            .arg(w->x())
                            .arg(w->y())
                            .arg(w->width())
                            .arg(w->height())
                            .arg(parent->width())
                            .arg(parent->height());
    }
    for (int i = 0; i < shown.size(); ++i)
        for (int j = i + 1; j < shown.size(); ++j) {
            const QRect a = shown[i]->geometry(), b = shown[j]->geometry();
            if (!a.intersects(b)) continue;
            const QRect both = a.intersected(b);
            if (both.width() <= 1 || both.height() <= 1) continue;
            // Pictures and texts laid on a picture (a plate's wells and
            // labels on its image) are placed there on purpose.
            if (IsPicture(shown[i]) || IsPicture(shown[j])) continue;
            problems << QStringLiteral("%1 overlaps %2").arg(Name(shown[i]), Name(shown[j]));
        }
}

void Walk(QWidget* w, const QWidget* window, QStringList& problems)
{
    if (!ShownInWindow(w, window)) return;
    CheckWidget(w, window, problems);
    // The insides of composite controls are laid out by Qt itself; a scroll
    // area's viewport and bars lie on top of it by design, and what its
    // viewport holds may reach past it (it scrolls).
    if (qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w)) return;
    const bool scroll = qobject_cast<QAbstractScrollArea*>(w) != nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
    const bool viewport = area != nullptr && area->viewport() == w;
    if (!scroll && !viewport) CheckOverlaps(w, window, problems);
    for (QObject* o : w->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (child && !child->isWindow()) Walk(child, window, problems);
    }
}

}  // namespace

QStringList FindFitProblems(QWidget* window)
{
    QStringList problems;
    if (!window) return problems;
    window->ensurePolished();
    if (QLayout* layout = window->layout()) layout->activate();
    Walk(window, window, problems);
    return problems;
}

QStringList FindCutChartTexts(QWidget* window)
{
    QStringList problems;
    for (QChartView* view : window->findChildren<QChartView*>()) {
        if (!view->isVisibleTo(window)) continue;
        for (QGraphicsItem* item : view->scene()->items()) {
            auto* text = dynamic_cast<QGraphicsTextItem*>(item);
            if (text && text->isVisible() && text->toPlainText().contains(QStringLiteral("...")))
                problems << QStringLiteral("%1 shows \"%2\"").arg(view->objectName(), text->toPlainText());
        }
    }
    return problems;
}

QStringList FindScreenFitProblems(QWidget* window, const QRect& room)
{
    QStringList problems;
    if (window == nullptr) return problems;
    auto settle = [] {
        // A changed size hint resizes its window a parent per pass.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    settle();
    const auto text = [](const QRect& r) { return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); };
    const QSize frame = window->isVisible() ? window->frameGeometry().size() - window->size() : QSize(0, 0);
    auto check_size = [&](const QString& what) {
        const QSize framed = window->size() + frame;
        if (framed.width() > room.width() || framed.height() > room.height())
            problems << QStringLiteral("%1: %2 %3x%4 (with its frame) does not fit %5x%6")
                            .arg(window->objectName(), what)
                            .arg(framed.width())
                            .arg(framed.height())
                            .arg(room.width())
                            .arg(room.height());
    };
    // Where it lies: with its frame within the room, its title bar (the
    // frame's top) on the screen.
    auto check_place = [&](const QString& what) {
        if (!window->isVisible()) return;
        const QRect outer = window->frameGeometry();
        if (!room.contains(outer))
            problems << QStringLiteral("%1: %2 lies at %3 (with its frame), not within %4")
                            .arg(window->objectName(), what, text(outer), text(room));
        const QScreen* screen = window->screen();
        if (screen != nullptr && !screen->geometry().contains(QPoint(outer.center().x(), outer.top())))
            problems << QStringLiteral("%1: %2 has its title bar off its screen (%3)").arg(window->objectName(), what, text(outer));
    };
    check_size(QStringLiteral("as it stands"));
    check_place(QStringLiteral("as it stands"));
    // The least size the window allows: what its minimum size and its
    // layout leave of a request for none.
    const QSize was = window->size();
    window->resize(1, 1);
    settle();
    check_size(QStringLiteral("at its least size"));
    // Grown back to its size, it lies within the room still.
    window->resize(was);
    settle();
    check_place(QStringLiteral("grown back to its size"));
    return problems;
}

QStringList FindOutOfView(QWidget* window, const QList<QWidget*>& widgets)
{
    QStringList problems;
    for (QWidget* w : widgets) {
        if (w == nullptr || !w->isVisibleTo(window)) {
            problems << QStringLiteral("%1: not shown").arg(w != nullptr ? Name(w) : QStringLiteral("(none)"));
            continue;
        }
        const QRect own(QPoint(0, 0), w->size());
        bool shown = QRect(QPoint(0, 0), window->size()).contains(QRect(w->mapTo(window, QPoint(0, 0)), w->size()));
        for (QWidget* p = w->parentWidget(); shown && p != nullptr && p != window; p = p->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget());
            if (area != nullptr && area->viewport() == p)
                shown = p->rect().contains(QRect(w->mapTo(p, QPoint(0, 0)), own.size()));
        }
        if (!shown)
            problems << QStringLiteral("%1 (%2x%3) is out of view in %4x%5")
                            .arg(Name(w))
                            .arg(w->width())
                            .arg(w->height())
                            .arg(window->width())
                            .arg(window->height());
    }
    return problems;
}

QStringList FindMissingFrames(QWidget* window, const QList<QFrame*>& views)
{
    QStringList problems;
    const QImage shot = window->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    // The device pixels whose centres lie in [from, to) logical pixels.
    const auto pixels = [ratio](int from, int to) {
        const int first = int(std::ceil(from * ratio - 0.5));
        const int last = int(std::ceil(to * ratio - 0.5)) - 1;
        return std::make_pair(first, last);
    };
    for (QFrame* view : views) {
        if (view == nullptr || !view->isVisibleTo(window) || view->frameWidth() == 0) continue;
        const QRect r(view->mapTo(window, QPoint(0, 0)), view->size());
        const QColor base = view->palette().color(QPalette::Base);
        const struct {
            const char* name;
            QPoint middle;     // in the view, on the side's line
            bool across_x;     // the side's line runs down (its pixels lie across x)
            int line;          // the line's logical coordinate in the window
            int along;         // the middle's logical coordinate along the line
        } sides[4] = {
            {"top", QPoint(r.width() / 2, 0), false, r.top(), r.left() + r.width() / 2},
            {"bottom", QPoint(r.width() / 2, r.height() - 1), false, r.bottom(), r.left() + r.width() / 2},
            {"left", QPoint(0, r.height() / 2), true, r.left(), r.top() + r.height() / 2},
            {"right", QPoint(r.width() - 1, r.height() / 2), true, r.right(), r.top() + r.height() / 2},
        };
        for (const auto& side : sides) {
            // A side scrolled out of view or covered is not looked at.
            if (!view->visibleRegion().contains(side.middle)) continue;
            const auto [first, last] = pixels(side.line, side.line + 1);
            const int at = int(std::floor((side.along + 0.5) * ratio));
            bool drawn = false;
            for (int p = first; p <= last && !drawn; ++p) {
                const QPoint device = side.across_x ? QPoint(p, at) : QPoint(at, p);
                if (shot.rect().contains(device) && shot.pixelColor(device).rgb() != base.rgb()) drawn = true;
            }
            if (!drawn)
                problems << QStringLiteral("%1: no frame on its %2 side (device pixels %3..%4 at %5, scale %6)")
                                .arg(Name(view), QLatin1String(side.name))
                                .arg(first)
                                .arg(last)
                                .arg(at)
                                .arg(ratio);
        }
    }
    return problems;
}

QStringList FindMissingFrames(QWidget* window)
{
    QStringList problems;
    const QSize was = window->size();
    for (int grown = 0; grown < 4; ++grown) {
        if (grown > 0) {
            window->resize(was + QSize(grown, grown));
            // A changed size lays out a parent per pass.
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        }
        QList<QFrame*> views;
        for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>())
            if (ShownInWindow(view, window) && view->frameWidth() > 0) views << view;
        for (const QString& problem : FindMissingFrames(window, views)) {
            const QString line = grown == 0 ? problem
                                            : problem + QStringLiteral(" (the window %1x%2)")
                                                            .arg(window->width())
                                                            .arg(window->height());
            if (!problems.contains(line)) problems << line;
        }
    }
    window->resize(was);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return problems;
}

bool InTestPart(int index)
{
    const QStringList part = qEnvironmentVariable("SORBEL_TEST_PART").split(QLatin1Char('/'));
    bool part_ok = false;
    bool parts_ok = false;
    const int k = part.size() == 2 ? part[0].toInt(&part_ok) : 0;
    const int n = part.size() == 2 ? part[1].toInt(&parts_ok) : 0;
    if (!part_ok || !parts_ok || k < 1 || k > n) return true;
    return index % n == k - 1;
}
