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
    // Entries added one by one are measured one by one.
    connect(items, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
        if (parent.isValid()) return;
        Measure(first, last);
        updateGeometry();
    });
    connect(items, &QAbstractItemModel::rowsRemoved, this, [this] { Remeasure(); });
    connect(items, &QAbstractItemModel::dataChanged, this, [this] { Remeasure(); });
    connect(items, &QAbstractItemModel::modelReset, this, [this] { Remeasure(); });
    connect(items, &QAbstractItemModel::layoutChanged, this, [this] { Remeasure(); });
}

void TNameChoiceList::Measure(int first, int last)
{
    const QFontMetrics fm = fontMetrics();
    for (int row = std::max(0, first); row <= last && row < count(); ++row) {
        widest = std::max(widest, fm.horizontalAdvance(itemText(row)));
        icons = icons || !itemIcon(row).isNull();
    }
}

void TNameChoiceList::Remeasure()
{
    widest = 0;
    icons = false;
    Measure(0, count() - 1);
    updateGeometry();
    update();
}

void TNameChoiceList::changeEvent(QEvent* event)
{
    QComboBox::changeEvent(event);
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
    const int text = widest + (icons ? iconSize().width() + 4 : 0);
    const QSize contents(text + 4, std::max(fontMetrics().height(), 14) + 2);
    int width = style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, this).width();
    if (const QScreen* shown_on = screen()) width = std::min(width, shown_on->availableGeometry().width());
    hint.setWidth(std::max(hint.width(), width));
    return hint;
}

int TNameChoiceList::TextRoom() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    int room = field.width() - 2;
    if (!option.currentIcon.isNull()) room -= option.iconSize.width() + 4;
    return std::max(0, room);
}

QString TNameChoiceList::ShownText() const
{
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
    if (!isEditable()) option.currentText = ShownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
