#include "ui/widgets/choice_list.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>
#include <vector>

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
        // Entries added, removed or changed are measured one by one: a name
        // typed for one entry costs one measure, however long the list.
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex& parent, int first, int last) {
                    if (parent.isValid()) return;
                    const int added = last - first + 1;
                    if (int(entries.size()) + added != this->list->count() || first > int(entries.size())) {
                        Refit();
                        return;
                    }
                    entries.insert(entries.begin() + first, added, TEntry());
                    Measure(first, last);
                    Apply();
                });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex& parent, int first, int last) {
                    if (parent.isValid()) return;
                    const int removed = last - first + 1;
                    if (int(entries.size()) - removed != this->list->count() || last >= int(entries.size())) {
                        Refit();
                        return;
                    }
                    entries.erase(entries.begin() + first, entries.begin() + last + 1);
                    Apply();
                });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to) {
                    if (from.parent().isValid()) return;
                    if (int(entries.size()) != this->list->count()) {
                        Refit();
                        return;
                    }
                    Measure(from.row(), to.row());
                    Apply();
                });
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

    void Hold(bool on)
    {
        if (held == on) return;
        held = on;
        if (!held) Apply();
    }

    void SetHint(const QString& text)
    {
        hint = text;
        ShowWholeText();
    }

    // Measures every entry again.
    void Refit()
    {
        entries.assign(std::max(0, list->count()), TEntry());
        Measure(0, list->count() - 1);
        Apply();
    }

    // Measures entries first to last again.
    void Measure(int first, int last)
    {
        const QFontMetrics fm = list->fontMetrics();
        for (int row = std::max(0, first); row <= last && row < list->count() && row < int(entries.size()); ++row) {
            TEntry& entry = entries[row];
            entry.closed_text = fm.horizontalAdvance(list->itemText(row).left(ChoiceShownLength));
            entry.open = ChoiceEntryNeed(list, row);
            entry.icon = !list->itemIcon(row).isNull();
        }
    }

    // Sizes the closed and the open list from the widest measures.
    void Apply()
    {
        int closed_text = 0;   // the widest start of an entry
        int open_entries = 0;  // the widest entry in the open list
        bool icons = false;
        for (const TEntry& entry : entries) {
            closed_text = std::max(closed_text, entry.closed_text);
            open_entries = std::max(open_entries, entry.open);
            icons = icons || entry.icon;
        }
        // The closed list: the first ChoiceShownLength characters of every
        // entry, measured as the list draws its current text (a pixel in
        // from either side of the edit field).
        const QFontMetrics fm = list->fontMetrics();
        const int text = closed_text + (icons ? list->iconSize().width() + 4 : 0);
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = list->isEditable();
        option.frame = list->hasFrame();
        const QSize contents(text + 4, std::max(fm.height(), 14) + 2);
        const int closed = list->style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, list).width();
        // A widget made wider than it is grows at once: a held list keeps
        // its width.
        if (!held) list->setMinimumWidth(std::max(design_width, closed));

        // The open list: its longest entry with the list's frame and, when
        // not every entry shows at once, its scroll bar; within the screen.
        QAbstractItemView* view = list->view();
        int open = open_entries + 2 * view->frameWidth();
        if (list->count() > list->maxVisibleItems()) open += view->verticalScrollBar()->sizeHint().width();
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
    bool held = false;
    QString hint;
    // Each entry's measures.
    struct TEntry {
        int closed_text = 0;  // its start in the closed list
        int open = 0;         // the whole entry in the open list
        bool icon = false;
    };
    std::vector<TEntry> entries;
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

void HoldChoiceListWidth(QComboBox* list, bool hold)
{
    if (list == nullptr) return;
    if (TChoiceListFit* fit = FitterOf(list)) fit->Hold(hold);
}

void SetChoiceHint(QComboBox* list, const QString& hint)
{
    if (list == nullptr) return;
    if (TChoiceListFit* fit = FitterOf(list))
        fit->SetHint(hint);
    else
        list->setToolTip(PlainToolTip(hint));
}

int ChoiceEntryNeed(const QComboBox* list, int row)
{
    if (list == nullptr || row < 0 || row >= list->count()) return 0;
    const QAbstractItemView* view = list->view();
    // The text in the larger of the list's and the open list's fonts, with
    // room for the margins the open list draws around its entries.
    const QString text = list->itemText(row);
    int need = std::max(list->fontMetrics().horizontalAdvance(text), view->fontMetrics().horizontalAdvance(text)) +
               2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 8);
    if (!list->itemIcon(row).isNull()) need += list->iconSize().width() + 4;
    return need;
}
