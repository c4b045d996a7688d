#pragma once
// The wizard control of the import, calibration, quality-control and report
// wizards: stacked pages under a button bar (Back, Next, Finish, Cancel, and
// the rarely shown To Start Page, To Last Page, Help).
//
// Next calls the active page's nextButtonClick(stop); unless a handler sets
// stop, the wizard moves to the first enabled page after the page that is
// active at that moment (a handler may have changed the active page itself);
// a page whose EnableJumpToPage is off is never reached this way. Back does
// the same backwards. Changing the active page emits exitPage(to) on the
// page left, enterPage(from) on the page entered, then activePageChanged().
// Finish calls finishButtonClick(stop) and, unless stopped, closes the form
// with mrOk (1); Cancel calls cancelButtonClick(stop) and, unless stopped,
// closes it with mrCancel (2). The form is closed through
// TModalForm::CloseWithResult when the wizard stands on one (so the form's
// close query still decides), else through QDialog::done; finished(result)
// is emitted either way. Each page has a set of visible and a set of
// enabled buttons, which may change at any time. A button's handler runs
// inside the slot guard.
//
// The keys typed on a page go to the page's first field (an edit, a list,
// a grid, a choice) as soon as the page is shown, else to Next, else to
// Finish, else to the page itself: never to Cancel, which gets the focus
// only when the user moves it there. A focused button that its page hides
// or disables hands the focus on the same way. No button of the bar is a
// default button: Return presses none of them. A key held with Alt that no
// shortcut takes (Alt+B where Back is hidden) types nothing into a field of
// the wizard's window.
//
// Each page lies in a scroll area of its own: a page larger than the room
// the window has scrolls, so that no page holds the window larger than its
// screen. The window grows to show the active page whole when the page
// asks for more room (as it opens, or filled with longer names), within its
// screen.
#include <QList>
#include <QWidget>

class QPushButton;
class QStackedWidget;
class TWizard;

enum TWizardButton : unsigned {
    wbStart = 0x01,
    wbLast = 0x02,
    wbBack = 0x04,
    wbNext = 0x08,
    wbFinish = 0x10,
    wbCancel = 0x20,
    wbHelp = 0x40
};
typedef unsigned TWizardButtons;

class TWizardPage : public QWidget {
    Q_OBJECT
public:
    explicit TWizardPage(QWidget* parent = nullptr);

    TWizardButtons VisibleButtons() const { return visible_buttons; }
    void SetVisibleButtons(TWizardButtons buttons);
    TWizardButtons EnabledButtons() const { return enabled_buttons; }
    void SetEnabledButtons(TWizardButtons buttons);
    // Off: Next, Back, To Start and To Last Page never land on this page.
    bool EnableJumpToPage() const { return jump_enabled; }
    void SetEnableJumpToPage(bool on) { jump_enabled = on; }
    // The page's own enabled flag (a disabled page is skipped like one
    // without jumping).
    bool PageEnabled() const { return !testAttribute(Qt::WA_Disabled); }

    TWizard* Wizard() const { return wizard; }

signals:
    void enterPage(TWizardPage* from);
    void exitPage(TWizardPage* to);
    void nextButtonClick(bool& stop);
    void backButtonClick(bool& stop);
    void finishButtonClick(bool& stop);
    void cancelButtonClick(bool& stop);
    void helpButtonClick();

private:
    friend class TWizard;
    TWizard* wizard = nullptr;
    TWizardButtons visible_buttons = wbBack | wbNext | wbFinish | wbCancel;
    TWizardButtons enabled_buttons = wbBack | wbNext | wbFinish | wbCancel;
    bool jump_enabled = true;
};

class TWizard : public QWidget {
    Q_OBJECT
public:
    explicit TWizard(QWidget* parent = nullptr);

    // Appends the page (the wizard takes it over); the first page added
    // becomes active without enter or exit signals.
    void AddPage(TWizardPage* page);
    int PageCount() const;
    TWizardPage* Page(int index) const;
    int PageIndex(const TWizardPage* page) const;

    TWizardPage* ActivePage() const { return active; }
    // Makes `page` active (nothing when it already is or is not a page of
    // this wizard), with the exit and enter signals.
    void SetActivePage(TWizardPage* page);

    // What the buttons do; each acts only while its button is visible and
    // enabled on the active page.
    void Next();
    void Back();
    void Finish();
    void Cancel();
    void ToStartPage();
    void ToLastPage();

    QPushButton* Button(TWizardButton button) const;
    void SetButtonBarHeight(int height);
    // Re-reads the active page's button sets (done by the pages themselves).
    void UpdateButtons();
    // Where the active page's keys go when it is shown (see above).
    QWidget* FocusTarget() const;

signals:
    void activePageChanged();
    // Finish (mrOk) or Cancel (mrCancel) that was not stopped.
    void finished(int result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Gives the focus to FocusTarget().
    void FocusActivePage();
    // Grows the window towards the room its pages ask for, within its screen.
    void GrowForPages();
    bool Allowed(TWizardButton button) const;
    // The first page from `from` (exclusive) in `step` direction that can be
    // jumped to; null when there is none.
    TWizardPage* FindPage(int from, int step) const;
    void Close(int result);

    QStackedWidget* stack;
    QList<TWizardPage*> pages;  // in their order, each in its scroll area
    QWidget* bar;
    QPushButton* buttons[7];
    TWizardPage* active = nullptr;
    bool alt_filter_on = false;
};
