#include "ui/widgets/choice_list.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

#include "ui/widgets/ui_text.h"

namespace {

constexpr const char* FitterName = "choiceListFit";

// Keeps one list fitted: it lives as the list's child, follows its model,
// current entry and font.
class TChoiceListFit : public QObject {
public:
    explicit TChoiceListFit(QComboBox* list) : QObject(list), list(list)
    {
        setObjectName(QString::fromLatin1(FitterName));
        list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        list->setMinimumContentsLength(1);
        list->installEventFilter(this);
        QAbstractItemModel* model = list->model();
        connect(model, &QAbstractItemModel::rowsInserted, this, [this] { Refit(); });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { Refit(); });
        connect(model, &QAbstractItemModel::dataChanged, this, [this] { Refit(); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { Refit(); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { Refit(); });
        connect(list, &QComboBox::currentTextChanged, this, [this] { ShowWholeText(); });
        connect(list, &QComboBox::editTextChanged, this, [this] { ShowWholeText(); });
    }

    void SetDesignWidth(int width)
    {
        design_width = width;
        Refit();
    }

    void SetHint(const QString& text)
    {
        hint = text;
        ShowWholeText();
    }

    void Refit()
    {
        // The closed list: the first ChoiceShownLength characters of every
        // entry, measured as the list draws its current text.
        const QFontMetrics fm = list->fontMetrics();
        int text = 0;
        bool icons = false;
        for (int i = 0; i < list->count(); ++i) {
            text = std::max(text, fm.horizontalAdvance(list->itemText(i).left(ChoiceShownLength)));
            icons = icons || !list->itemIcon(i).isNull();
        }
        if (icons) text += list->iconSize().width() + 4;
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = list->isEditable();
        option.frame = list->hasFrame();
        // The label is drawn a pixel in from either side of the edit field.
        const QSize contents(text + 4, std::max(fm.height(), 14) + 2);
        const int closed = list->style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, list).width();
        list->setMinimumWidth(std::max(design_width, closed));

        // The open list: its longest entry, within the screen.
        QAbstractItemView* view = list->view();
        int open = ChoicePopupNeed(list);
        if (const QScreen* screen = list->screen()) open = std::min(open, screen->availableGeometry().width());
        view->setMinimumWidth(open);
        ShowWholeText();
    }

    void ShowWholeText()
    {
        const QString text = list->currentText();
        QString tip = hint;
        if (!text.isEmpty() && !hint.contains(text))
            tip = hint.isEmpty() ? text : text + QLatin1Char('\n') + hint;
        list->setToolTip(PlainToolTip(tip));
        // A read-only text field shows the start of its text, as the closed
        // list does.
        if (list->isEditable() && list->lineEdit() != nullptr && list->lineEdit()->isReadOnly())
            list->lineEdit()->setCursorPosition(0);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == list) {
            switch (event->type()) {
            case QEvent::FontChange:
            case QEvent::StyleChange:
            case QEvent::Polish:
            case QEvent::Show:
                Refit();
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QComboBox* list;
    int design_width = 0;
    QString hint;
};

TChoiceListFit* FitterOf(QComboBox* list)
{
    return list->findChild<TChoiceListFit*>(QString::fromLatin1(FitterName), Qt::FindDirectChildrenOnly);
}

}  // namespace

void FitChoiceList(QComboBox* list, int design_width)
{
    if (list == nullptr) return;
    TChoiceListFit* fit = FitterOf(list);
    if (fit == nullptr) fit = new TChoiceListFit(list);
    fit->SetDesignWidth(design_width);
}

void SetChoiceHint(QComboBox* list, const QString& hint)
{
    if (list == nullptr) return;
    if (TChoiceListFit* fit = FitterOf(list))
        fit->SetHint(hint);
    else
        list->setToolTip(PlainToolTip(hint));
}

int ChoicePopupNeed(const QComboBox* list)
{
    if (list == nullptr) return 0;
    QAbstractItemView* view = list->view();
    // The entries as the open list's delegate sizes them, and at least as
    // the closed list's font measures their texts.
    const int delegate = list->count() > 0 ? view->sizeHintForColumn(list->modelColumn()) : 0;
    const QFontMetrics fm = list->fontMetrics();
    const int margin = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    int text = 0;
    bool icons = false;
    for (int i = 0; i < list->count(); ++i) {
        text = std::max(text, fm.horizontalAdvance(list->itemText(i)) + margin);
        icons = icons || !list->itemIcon(i).isNull();
    }
    if (icons) text += list->iconSize().width() + 4;
    const int entries = std::max(delegate, text);
    int need = entries + 2 * view->frameWidth();
    if (list->count() > list->maxVisibleItems()) need += view->verticalScrollBar()->sizeHint().width();
    return need;
}
