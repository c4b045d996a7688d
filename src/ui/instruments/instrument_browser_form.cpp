/*
 * Shows the user's instruments in a modal list with an "Add instrument" link. A list item's
 * callback or the link opens the instrument editor through EditInstrumentAt, and the list is read
 * again whenever the editor returns anything but Cancel or the instrument count changed. Each show
 * hides the add link in archive mode and widens the window to fit the items. ShowInstrumentBrowser
 * registers the calibration link launchers, fills the list and runs the form modally.
 */
#include "ui/instruments/instrument_browser_form.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "core/instruments/instrument.h"
#include "core/db/xdatabase.h"
#include "ui/shell/html_list_frame.h"
#include "ui/instruments/instrument_editor_form.h"
#include "ui/shell/window_launchers.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/window_parts.h"

TfrmInstrumentBrowser::TfrmInstrumentBrowser(QWidget* owner) : TModalForm(owner)
{
    setObjectName(QStringLiteral("frmInstrumentBrowser"));
    setWindowTitle(QString());
    setMinimumSize(540, 500);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    lblWizardTitle = NewTitleLabel(QStringLiteral("Instruments"), QStringLiteral("lblWizardTitle"), this);
    layout->addWidget(lblWizardTitle);

    auto* panel = NewWhitePanel(this);
    auto* column = new QVBoxLayout(panel);
    pnlInstrument = new THtmlLabel(
        QStringLiteral("<Font size=\"14\">Select instrument to edit</Font><BR><BR><IMG SRC=\"idx:0\"> Double-click "
                       "on the instrument in the list to edit.<BR><IND X=\"24\"> Click \"Add instrument\" to add "
                       "new instrument"),
        ApplicationImageLists().wizardImages24x24, panel);
    pnlInstrument->setObjectName(QStringLiteral("pnlInstrument"));
    column->addWidget(pnlInstrument);
    lblAddInstrument = new THtmlLabel(
        QStringLiteral("<FONT SIZE=\"12\"><b><IMG SRC=\"IDX:1\" ALIGN=\"MIDDLE> <A HREF=\"new\">Add "
                       "instrument</A></b></FONT>"),
        ApplicationImageLists().wizardImages16x16, panel);  // picture 1: a plus
    lblAddInstrument->setObjectName(QStringLiteral("lblAddInstrument"));
    column->addWidget(lblAddInstrument);
    listFrame = new TframeHTMLList(panel);
    listFrame->setObjectName(QStringLiteral("listFrame"));
    column->addWidget(listFrame, 1);
    layout->addWidget(panel, 1);

    btClose = new QPushButton(QStringLiteral("Close"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    SetButtonResult(btClose, mrOk);
    AddButtonRow(layout, {btClose});

    connect(lblAddInstrument, &THtmlLabel::anchorClicked, this,
            Guarded(this, [this](const QString& anchor) { lblAddInstrumentAnchorClick(anchor); }));
    // The list's callback gives a database index to EditInstrumentAt; the second callback is null.
    listFrame->SetEvents([this](int index) { GuardSlot(this, [&] { EditInstrumentAt(index); }); }, nullptr);
}

// FormShow runs on every show, so archive mode and width are re-checked each time.
void TfrmInstrumentBrowser::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    GuardSlot(this, [this] { FormShow(); });
}

void TfrmInstrumentBrowser::FormShow()
{
    lblAddInstrument->setVisible(!TXDatabase::Instance()->archive_mode);
    // As wide as the items' lines need (within the screen), so that each
    // item's links stand on its own lines.
    THtmlListBox* list = listFrame->listbox;
    // Example: window 540 wide, viewport 500, scroll bar 17 gives around 57; an ideal item width
    // of 700 asks for 757, capped at 9/10 of the screen's width; the window only grows, never
    // shrinks.
    const int around = width() - list->viewport()->width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    int wanted = list->IdealItemWidth() + around;
    if (QScreen* shown_on = screen()) wanted = std::min(wanted, shown_on->availableGeometry().width() * 9 / 10);
    if (wanted > width()) resize(wanted, height());
}

void TfrmInstrumentBrowser::lblAddInstrumentAnchorClick(const QString& anchor)
{
    // The instruments' count is one past the list's end, which EditInstrumentAt treats as a new
    // instrument.
    if (anchor == QStringLiteral("new"))
        EditInstrumentAt(static_cast<int>(TXDatabase::Instance()->instruments.size()));
}

void TfrmInstrumentBrowser::EditInstrumentAt(int index)
{
    TXDatabase* db = TXDatabase::Instance();
    const std::size_t count = db->instruments.size();
    std::shared_ptr<TInstrument> instrument;
    if (index >= 0 && static_cast<std::size_t>(index) < count) instrument = db->instruments[index];
    const int result = ShowInstrumentEditor(this, instrument);
    instrument.reset();
    // A count change also catches an add or delete whose editor result was Cancel, for example a
    // save before Close.
    if (result != mrCancel || db->instruments.size() != count) listFrame->ShowInstruments(false, -1, true);
}

void ShowInstrumentBrowser(QWidget* owner)
{
    GuardLauncher([&] {
        // Registered before the list is filled, so its calibration links have launchers.
        InstallCalibrationLinkWindows();
        auto form = std::make_shared<TfrmInstrumentBrowser>(owner);
        form->listFrame->ShowInstruments(false, -1, true);
        ExecModal(form.get());
    });
}
