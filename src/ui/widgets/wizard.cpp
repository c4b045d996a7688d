#include "ui/widgets/wizard.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>


#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/modal_form.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/window_room.h"

namespace {

// Button order in the bar and their captions.
const struct {
    TWizardButton button;
    const char* caption;
    const char* name;
} ButtonTable[7] = {
    {wbHelp, "&Help", "btHelp"},          {wbStart, "To &Start Page", "btStart"}, {wbLast, "To &Last Page", "btLast"},
    {wbBack, "< &Back", "btBack"},        {wbNext, "&Next >", "btNext"},          {wbFinish, "&Finish", "btFinish"},
    {wbCancel, "Cancel", "btCancel"},
};

int Slot(TWizardButton button)
{
    for (int i = 0; i < 7; ++i)
        if (ButtonTable[i].button == button) return i;
    return 0;
}

// The scroll area a page lies in: it asks for the page's whole size (a
// plain scroll area asks for no more than some lines of text), and lets the
// window be as small as a few lines of the page; the page, laid out at
// least at its own least size, scrolls in it.
class TPageScrollArea : public QScrollArea {
public:
    explicit TPageScrollArea(TWizardPage* page) : page(page)
    {
        setObjectName(page->objectName() + QStringLiteral("Scroll"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setWidget(page);
    }

    QSize sizeHint() const override
    {
        return page->sizeHint().expandedTo(page->minimumSizeHint()).expandedTo(QSize(0, 0));
    }

    QSize minimumSizeHint() const override
    {
        // Room for the scroll bars and a few lines of the page beside them.
        const int line = fontMetrics().height();
        const QSize least(24 * line, 8 * line);
        return page->minimumSizeHint().expandedTo(QSize(0, 0)).boundedTo(least);
    }

private:
    TWizardPage* page;
};

// A control on a page that a user types or chooses in: not a label (a
// heading with links takes the focus too), not a push or tool button (a
// key would press it), not a plain scroll area holding other controls.
bool IsField(const QWidget* widget)
{
    return qobject_cast<const QLabel*>(widget) == nullptr && qobject_cast<const QPushButton*>(widget) == nullptr &&
           qobject_cast<const QToolButton*>(widget) == nullptr && qobject_cast<const QScrollArea*>(widget) == nullptr;
}

}  // namespace

TWizardPage::TWizardPage(QWidget* parent) : QWidget(parent) {}

void TWizardPage::SetVisibleButtons(TWizardButtons buttons)
{
    visible_buttons = buttons;
    if (wizard) wizard->UpdateButtons();
}

void TWizardPage::SetEnabledButtons(TWizardButtons buttons)
{
    enabled_buttons = buttons;
    if (wizard) wizard->UpdateButtons();
}

TWizard::TWizard(QWidget* parent) : QWidget(parent), stack(new QStackedWidget(this)), bar(new QWidget(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(stack, 1);
    column->addWidget(bar);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    for (int i = 0; i < 7; ++i) {
        buttons[i] = new QPushButton(tr(ButtonTable[i].caption), bar);
        buttons[i]->setObjectName(ButtonTable[i].name);
        buttons[i]->setAutoDefault(false);
        buttons[i]->setDefault(false);
        row->addWidget(buttons[i]);
        if (i == 0) row->addStretch(1);
    }
    SetButtonBarHeight(42);
    connect(Button(wbNext), &QPushButton::clicked, this, Guarded(this, [this] { Next(); }));
    connect(Button(wbBack), &QPushButton::clicked, this, Guarded(this, [this] { Back(); }));
    connect(Button(wbFinish), &QPushButton::clicked, this, Guarded(this, [this] { Finish(); }));
    connect(Button(wbCancel), &QPushButton::clicked, this, Guarded(this, [this] { Cancel(); }));
    connect(Button(wbStart), &QPushButton::clicked, this, Guarded(this, [this] { ToStartPage(); }));
    connect(Button(wbLast), &QPushButton::clicked, this, Guarded(this, [this] { ToLastPage(); }));
    connect(Button(wbHelp), &QPushButton::clicked, this, Guarded(this, [this] {
        if (active && Allowed(wbHelp)) emit active->helpButtonClick();
    }));
    UpdateButtons();
}

void TWizard::AddPage(TWizardPage* page)
{
    page->wizard = this;
    pages.append(page);
    stack->addWidget(new TPageScrollArea(page));
    // A page that asks for more room (filled, or at a larger font) may
    // grow the window.
    page->installEventFilter(this);
    if (!active) {
        active = page;
        stack->setCurrentIndex(pages.size() - 1);
        UpdateButtons();
    }
}

int TWizard::PageCount() const
{
    return pages.size();
}

TWizardPage* TWizard::Page(int index) const
{
    return index >= 0 && index < pages.size() ? pages[index] : nullptr;
}

int TWizard::PageIndex(const TWizardPage* page) const
{
    return pages.indexOf(const_cast<TWizardPage*>(page));
}

bool TWizard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest && watched == active) GrowForPages();
    // A key held with Alt that no shortcut took (the shortcut of a hidden
    // button, such as Alt+B for Back, or none at all) types no letter into
    // a field of the wizard's window, nor picks a list entry by it. Alt
    // with Ctrl is left alone: some keyboards type characters with it
    // (AltGr).
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers held = key->modifiers();
        if ((held & Qt::AltModifier) && !(held & Qt::ControlModifier) && !key->text().isEmpty() &&
            key->text().at(0).isPrint() && static_cast<QWidget*>(watched)->window() == window())
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TWizard::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (alt_filter_on) qApp->removeEventFilter(this);
    alt_filter_on = false;
}

void TWizard::GrowForPages()
{
    QWidget* top = window();
    if (top == nullptr || top == this || active == nullptr) return;
    // The page's scroll area stands between the page's layout and the
    // window's: the layouts from the scroll area up forget the sizes they
    // kept, so that the window's size hint follows the page's present one.
    for (QWidget* w = stack->widget(PageIndex(active)); w != nullptr && w != top; w = w->parentWidget()) {
        w->updateGeometry();
        if (QWidget* parent = w->parentWidget(); parent != nullptr && parent->layout() != nullptr)
            parent->layout()->invalidate();
    }
    // What the window's layout asks for with the pages shown whole, never
    // less than the window has (the user may have made it larger), never
    // more than its screen has room for.
    const QSize wanted = top->size().expandedTo(top->sizeHint()).boundedTo(WindowRoom(top));
    if (wanted.width() > top->width() || wanted.height() > top->height())
        top->resize(wanted.expandedTo(top->size()));
}

void TWizard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The keys typed in the wizard's window pass the Alt filter above.
    if (!alt_filter_on) qApp->installEventFilter(this);
    alt_filter_on = true;
    // The first page was made active before its controls were added.
    FocusActivePage();
}

void TWizard::SetActivePage(TWizardPage* page)
{
    if (!page || page == active || PageIndex(page) < 0) return;
    TWizardPage* from = active;
    if (from) emit from->exitPage(page);
    active = page;
    stack->setCurrentIndex(PageIndex(page));
    UpdateButtons();
    emit page->enterPage(from);
    GrowForPages();
    emit activePageChanged();
    // The page that is active after the handlers (one may have moved on).
    if (active == page) FocusActivePage();
}

QWidget* TWizard::FocusTarget() const
{
    if (active == nullptr) return nullptr;
    // The page's first field in the order Tab goes through them.
    int left = 100000;
    for (QWidget* widget = active->nextInFocusChain(); widget != nullptr && widget != active && left > 0;
         widget = widget->nextInFocusChain(), --left) {
        if (!active->isAncestorOf(widget)) continue;
        if ((widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || !widget->isEnabled() ||
            !widget->isVisibleTo(active))
            continue;
        if (IsField(widget)) return widget;
    }
    if (Allowed(wbNext)) return Button(wbNext);
    if (Allowed(wbFinish)) return Button(wbFinish);
    return active;
}

void TWizard::FocusActivePage()
{
    if (QWidget* target = FocusTarget()) target->setFocus(Qt::OtherFocusReason);
}

bool TWizard::Allowed(TWizardButton button) const
{
    return active && (active->VisibleButtons() & button) && (active->EnabledButtons() & button);
}

TWizardPage* TWizard::FindPage(int from, int step) const
{
    for (int i = from + step; i >= 0 && i < PageCount(); i += step) {
        TWizardPage* page = Page(i);
        if (page && page->EnableJumpToPage() && page->PageEnabled()) return page;
    }
    return nullptr;
}

void TWizard::Next()
{
    if (!Allowed(wbNext)) return;
    bool stop = false;
    emit active->nextButtonClick(stop);
    if (stop) return;
    if (TWizardPage* page = FindPage(PageIndex(active), +1)) SetActivePage(page);
}

void TWizard::Back()
{
    if (!Allowed(wbBack)) return;
    bool stop = false;
    emit active->backButtonClick(stop);
    if (stop) return;
    if (TWizardPage* page = FindPage(PageIndex(active), -1)) SetActivePage(page);
}

void TWizard::Finish()
{
    if (!Allowed(wbFinish)) return;
    bool stop = false;
    emit active->finishButtonClick(stop);
    if (!stop) Close(mrOk);
}

void TWizard::Cancel()
{
    if (!Allowed(wbCancel)) return;
    bool stop = false;
    emit active->cancelButtonClick(stop);
    if (!stop) Close(mrCancel);
}

void TWizard::ToStartPage()
{
    if (!Allowed(wbStart)) return;
    if (TWizardPage* page = FindPage(-1, +1)) SetActivePage(page);
}

void TWizard::ToLastPage()
{
    if (!Allowed(wbLast)) return;
    if (TWizardPage* page = FindPage(PageCount(), -1)) SetActivePage(page);
}

void TWizard::Close(int result)
{
    emit finished(result);
    if (auto* form = qobject_cast<TModalForm*>(window()))
        form->CloseWithResult(result);
    else if (auto* dialog = qobject_cast<QDialog*>(window()))
        dialog->done(result);
}

QPushButton* TWizard::Button(TWizardButton button) const
{
    return buttons[Slot(button)];
}

void TWizard::SetButtonBarHeight(int height)
{
    bar->setFixedHeight(height);
}

void TWizard::UpdateButtons()
{
    QWidget* const had = window()->focusWidget();
    for (int i = 0; i < 7; ++i) {
        const TWizardButton b = ButtonTable[i].button;
        buttons[i]->setVisible(active && (active->VisibleButtons() & b));
        buttons[i]->setEnabled(active && (active->EnabledButtons() & b));
    }
    // A button with the focus that went away hands it on as a page does,
    // not along the bar to Cancel.
    bool lost = false;
    for (QPushButton* button : buttons)
        if (had == button && (button->isHidden() || !button->isEnabled())) lost = true;
    QWidget* const now = window()->focusWidget();
    if (lost || (now != had && now == Button(wbCancel))) FocusActivePage();
}
