/*
 * A QListWidget whose items carry their markup and an integer in two item-data roles. The delegate
 * paints and sizes each item from a QTextDocument that LayoutItem fills. AnchorAt rebuilds the
 * same document with the same Padding offsets for hit tests, so painting and hit testing must keep
 * those offsets in step. Mouse moves switch to a pointing cursor over links, and a left-button
 * release on a link emits anchorClicked.
 */
#include "ui/widgets/html_list_box.h"

#include <QAbstractTextDocumentLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

#include "ui/widgets/html_text.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"

namespace {

const int MarkupRole = Qt::UserRole + 1;
const int DataRole = Qt::UserRole;
const int Padding = THtmlListBox::ItemPadding;

// The integer holds red in its low byte and blue in its high byte: 15465983 (0xEBFDFF) gives red
// 255, green 253, blue 235.
QColor VclColour(int bgr)
{
    return QColor(bgr & 0xff, (bgr >> 8) & 0xff, (bgr >> 16) & 0xff);
}

}  // namespace

class THtmlItemDelegate : public QStyledItemDelegate {
public:
    explicit THtmlItemDelegate(THtmlListBox* list) : QStyledItemDelegate(list), list(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        const QRect r = option.rect;
        painter->fillRect(r, option.palette.base());
        if (option.state & QStyle::State_Selected) {
            // Light yellow to orange, the lower half mirrored a shade deeper.
            QLinearGradient gradient(r.topLeft(), r.bottomLeft());
            gradient.setColorAt(0.0, VclColour(15465983));
            gradient.setColorAt(0.5, VclColour(11267071));
            // Two stops almost on top of each other give a hard edge at the middle instead of a
            // blend.
            gradient.setColorAt(0.5001, VclColour(6936319));
            gradient.setColorAt(1.0, VclColour(9889023));
            // Shrunk by one pixel so the one-pixel border that follows fits inside the item's
            // rectangle.
            painter->fillRect(r.adjusted(0, 0, -1, -1), gradient);
            painter->setPen(QColor(192, 192, 192));
            painter->drawRect(r.adjusted(0, 0, -1, -1));
        }
        QTextDocument document;
        list->LayoutItem(index.row(), document);
        // The right padding is clipped off, so long lines under a fixed item height are cut before
        // it.
        painter->setClipRect(r.adjusted(0, 0, -Padding, 0));
        // The text starts Padding from the left and Padding/2 (2 pixels) from the top; AnchorAt
        // subtracts the same offsets.
        painter->translate(r.left() + Padding, r.top() + Padding / 2);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = option.palette;
        // Black text, so it stays readable over the selection gradient too.
        context.palette.setColor(QPalette::Text, Qt::black);
        document.documentLayout()->draw(painter, context);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (list->item_height > 0) return QSize(option.rect.width(), list->item_height);
        QTextDocument document;
        list->LayoutItem(index.row(), document);
        // The height is the document's height rounded up plus Padding, for 2 pixels above and 2
        // below: 17.3 gives 18 + 4 = 22.
        return QSize(list->viewport()->width(), int(std::ceil(document.size().height())) + Padding);
    }

private:
    THtmlListBox* list;
};

THtmlListBox::THtmlListBox(QWidget* parent) : QListWidget(parent)
{
    setItemDelegate(new THtmlItemDelegate(this));
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setUniformItemSizes(false);
    // Items wrap at the viewport width instead of scrolling sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void THtmlListBox::SetImages(TImageList* new_images)
{
    images = new_images;
    viewport()->update();
}

void THtmlListBox::SetItemHeight(int height)
{
    item_height = height;
    // Item sizes come from the delegate's sizeHint, so a new height needs a fresh layout.
    doItemsLayout();
}

int THtmlListBox::AddItem(const QString& markup, int data)
{
    auto* item = new QListWidgetItem(this);
    item->setData(MarkupRole, markup);
    item->setData(DataRole, data);
    // The new item is appended, so its row is the last one.
    return row(item);
}

void THtmlListBox::SetItemHtml(int row, const QString& markup)
{
    // Rows outside the list are ignored, here and in SetItemData.
    if (QListWidgetItem* it = item(row)) it->setData(MarkupRole, markup);
}

QString THtmlListBox::ItemHtml(int row) const
{
    const QListWidgetItem* it = item(row);
    return it ? it->data(MarkupRole).toString() : QString();
}

int THtmlListBox::ItemData(int row) const
{
    const QListWidgetItem* it = item(row);
    return it ? it->data(DataRole).toInt() : -1;
}

void THtmlListBox::SetItemData(int row, int data)
{
    if (QListWidgetItem* it = item(row)) it->setData(DataRole, data);
}

void THtmlListBox::LayoutItem(int row, QTextDocument& document) const
{
    document.setDocumentMargin(0);
    document.setDefaultFont(font());
    document.setHtml(HtmlToRichText(ItemHtml(row), images));
    // Text wraps only when items size to their text; the width is kept at least 1 on a very narrow
    // viewport.
    if (item_height == 0) document.setTextWidth(std::max(1, viewport()->width() - 2 * Padding));
}

int THtmlListBox::IdealItemWidth() const
{
    int widest = 0;
    for (int row = 0; row < count(); ++row) {
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(font());
        document.setHtml(HtmlToRichText(ItemHtml(row), images));
        // Without a text width set, idealWidth measures the unwrapped lines.
        widest = std::max(widest, int(std::ceil(document.idealWidth())));
    }
    return widest + 2 * Padding;
}

QString THtmlListBox::AnchorAt(const QPoint& pos, int* row_out) const
{
    const QModelIndex index = indexAt(pos);
    // Written before the validity check, so callers get -1 when `pos` misses every item.
    if (row_out) *row_out = index.isValid() ? index.row() : -1;
    if (!index.isValid()) return QString();
    const QRect r = visualRect(index);
    QTextDocument document;
    LayoutItem(index.row(), document);
    // Maps into document coordinates: pos (50,30) on an item whose top left is (0,20) gives
    // (46,8).
    const QPointF at = QPointF(pos - r.topLeft()) - QPointF(Padding, Padding / 2);
    return document.documentLayout()->anchorAt(at);
}

void THtmlListBox::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    // Wrapped items change their height with the width.
    if (item_height == 0 && event->size().width() != event->oldSize().width()) scheduleDelayedItemsLayout();
}

void THtmlListBox::mouseMoveEvent(QMouseEvent* event)
{
    QListWidget::mouseMoveEvent(event);
    viewport()->setCursor(AnchorAt(event->position().toPoint()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void THtmlListBox::mouseReleaseEvent(QMouseEvent* event)
{
    QListWidget::mouseReleaseEvent(event);
    // Only a left-button release on a link inside an item emits anchorClicked.
    if (event->button() != Qt::LeftButton) return;
    int row = -1;
    const QString href = AnchorAt(event->position().toPoint(), &row);
    if (!href.isEmpty() && row >= 0) GuardSlot(this, [&] { emit anchorClicked(row, href); });
}
