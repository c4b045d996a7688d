/*
 * Fills an HTML list box with instrument or report-template items and turns the user's actions on
 * it into callbacks. Each item is tagged with the database index of its object. Refill rebuilds
 * the items under a filling flag so that row changes made while rebuilding never reach OnSelect.
 * listboxClick reports a row only when it differs from the last one reported, and double-clicks
 * reuse it. Anchor clicks are mapped by name to the closures in the shared HtmlListLinkWindows
 * registry, which fall back to global functions or to an info box when nothing is registered.
 */
#include "ui/shell/html_list_frame.h"

#include <QVBoxLayout>

#include "core/instruments/instrument.h"
#include "core/instruments/instrument_quality.h"
#include "core/reports/report.h"
#include "core/catalogue/std_kit.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "ui/shell/window_launchers.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/last_folder.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/ui_text.h"

// A function-local static, so every frame shares one registry, created on first use.
THtmlListLinkWindows& HtmlListLinkWindows()
{
    static THtmlListLinkWindows windows;
    return windows;
}

namespace {

// Escaping keeps names that contain characters such as < or & as literal text inside the item
// HTML.
QString Escaped(const std::wstring& text) { return ToQString(text).toHtmlEscaped(); }

// An empty closure means no window is registered for the link, so the user gets an info box
// instead of nothing.
void OpenLinkWindow(const std::function<void(QWidget*, int)>& window, QWidget* owner, int index,
                    const QString& caption)
{
    if (window) {
        window(owner, index);
        return;
    }
    ShowInfoMessage(owner, caption, QStringLiteral("\"%1\" is not available yet").arg(caption),
                    QStringLiteral("This window comes with a later release of the program."));
}

}  // namespace

TframeHTMLList::TframeHTMLList(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("frameHTMLList"));
    MarkAsOwner(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    listbox = new THtmlListBox(this);
    listbox->setObjectName(QStringLiteral("listbox"));
    listbox->SetImages(ApplicationImageLists().wizardImages16x16);
    layout->addWidget(listbox);
    connect(listbox, &QListWidget::currentRowChanged, this, Guarded(this, [this] {
                if (!filling) listboxClick();
            }));
    // After a refill the current row is set silently, so a click on that row is the first chance
    // to report it.
    connect(listbox, &QListWidget::clicked, this, Guarded(this, [this] { listboxClick(); }));
    connect(listbox, &QListWidget::doubleClicked, this, Guarded(this, [this] { listboxDblClick(); }));
    connect(listbox, &THtmlListBox::anchorClicked, this,
            Guarded(this, [this](int row, const QString& href) { listboxAnchorClick(row, href); }));
}

QString TframeHTMLList::InstrumentItemHtml(int index, bool with_links)
{
    TXDatabase* db = TXDatabase::Instance();
    // at() throws for an index outside the instrument list.
    TInstrument& instrument = *db->instruments.at(index);
    const TStdInstrument& std_instrument = *instrument.std_instrument;
    QString html = QStringLiteral("<IMG SRC=\"idx:0\" align=\"bottom\"> <B><FONT SIZE=\"12\">");
    html += Escaped(instrument.name) + QStringLiteral(" (") + Escaped(std_instrument.model->name) +
            QStringLiteral("), ") + Escaped(std_instrument.kit->name);
    // The href names written here must match the links table in listboxAnchorClick, or the anchors
    // are ignored.
    html += QStringLiteral("</FONT></B><BR><IND X=\"24\"><B>Calibrated</B>:");
    html += DateTimeText(instrument.cal_date, QStringLiteral("Never"));
    if (!instrument.calibration.empty())
        html += QStringLiteral("&nbsp;&nbsp;&nbsp;<A HREF=\"show_calibration\">Show calibration</A>");
    // Calibrate is left out in archive mode, as is Add QC run below.
    if (with_links && !db->archive_mode) html += QStringLiteral("&nbsp;&nbsp;<A HREF=\"calibrate\">Calibrate</A>");
    // The quality block needs links, quality control enabled in the configuration, and support
    // from the standard instrument.
    if (with_links && TXConfiguration::Instance()->GetEnableQC() && std_instrument.IsQcEnabled()) {
        html += QStringLiteral("<BR><IND X=\"24\"><B>Quality control status:</B><I>");
        html += ToQString(GetIqStatusText(instrument.quality));
        html += QStringLiteral("</I>  <B>Last run:</B> ");
        html += DateTimeText(instrument.quality.GetLastRunDate(), QStringLiteral("Never"));
        html += QStringLiteral("&nbsp;&nbsp;&nbsp;<A HREF=\"show_iq\">Show quality controls</A>");
        if (!db->archive_mode) html += QStringLiteral("&nbsp;&nbsp;<A HREF=\"add_iq\">Add QC run</A>");
    }
    return html;
}

QString TframeHTMLList::ReportTemplateItemHtml(int index)
{
    const TReport& report = *TXDatabase::Instance()->reports.at(index);
    // The two-argument arg fills %1 and %2 in one pass, so a "%" inside a name or summary is not
    // replaced again.
    return QStringLiteral("<IMG SRC=\"idx:0\" align=\"bottom\"> <B><FONT SIZE=\"12\">%1</FONT></B><BR>"
                          "<IND X=\"24\"><B>Options</B>: %2")
        .arg(Escaped(report.GetName()), Escaped(report.OptionsSummary()));
}

void TframeHTMLList::Refill(const std::function<void()>& add_items)
{
    // The position, not the database index, is what is kept. For example, previous row 5 with a
    // new count of 3 selects row 0. An empty list selects nothing.
    const int previous = listbox->currentRow();
    filling = true;
    // The guard clears filling even when add_items throws, so later row changes reach OnSelect
    // again.
    struct TEndFill {
        bool& flag;
        ~TEndFill() { flag = false; }
    } end_fill{filling};
    listbox->clear();
    add_items();
    if (listbox->count() > 0) listbox->setCurrentRow(previous >= 0 && previous < listbox->count() ? previous : 0);
}

void TframeHTMLList::ShowInstruments(bool only_calibrated, int index, bool with_links)
{
    Refill([&] {
        const auto& instruments = TXDatabase::Instance()->instruments;
        // A given index shows that instrument alone, whatever only_calibrated says.
        if (index >= 0) {
            listbox->AddItem(InstrumentItemHtml(index, with_links), index);
            return;
        }
        // Item data stays the database index, so positions and indices part when items are
        // skipped. For example, instruments 0 and 2 sit at positions 0 and 1 with data 0 and 2.
        for (int i = 0; i < static_cast<int>(instruments.size()); ++i) {
            if (only_calibrated && instruments[i]->calibration.empty()) continue;
            listbox->AddItem(InstrumentItemHtml(i, with_links), i);
        }
    });
}

void TframeHTMLList::ShowQcInstruments(int index)
{
    Refill([&] {
        const auto& instruments = TXDatabase::Instance()->instruments;
        if (index >= 0) {
            listbox->AddItem(InstrumentItemHtml(index, false), index);
            return;
        }
        // Instruments without a standard instrument are skipped here.
        for (int i = 0; i < static_cast<int>(instruments.size()); ++i)
            if (instruments[i]->std_instrument && instruments[i]->std_instrument->IsQcEnabled())
                listbox->AddItem(InstrumentItemHtml(i, false), i);
    });
}

void TframeHTMLList::ShowReportTemplates()
{
    Refill([&] {
        const int count = static_cast<int>(TXDatabase::Instance()->reports.size());
        for (int i = 0; i < count; ++i) listbox->AddItem(ReportTemplateItemHtml(i), i);
    });
}

int TframeHTMLList::GetItemData(int position) const
{
    // currentRow is -1 on an empty list, which gives -1 here rather than a lookup.
    if (position < 0 || position >= listbox->count()) return -1;
    return listbox->ItemData(position);
}

void TframeHTMLList::SetEvents(TIndexEvent on_dbl_click, TIndexEvent on_select)
{
    OnDblClick = std::move(on_dbl_click);
    OnSelect = std::move(on_select);
}

void TframeHTMLList::listboxClick()
{
    const int index = listbox->currentRow();
    // tag holds a list position. A repeated click on the same row does not call OnSelect again.
    if (index == tag) return;
    tag = index;
    if (OnSelect) OnSelect(GetItemData(index));
}

void TframeHTMLList::listboxDblClick()
{
    // Updating the selection first means OnDblClick gets the clicked row's data. OnSelect fires
    // before it when the row is new.
    listboxClick();
    if (OnDblClick) OnDblClick(GetItemData(tag));
}

void TframeHTMLList::listboxAnchorClick(int position, const QString& anchor)
{
    static const QString links[] = {QStringLiteral("show_calibration"), QStringLiteral("calibrate"),
                                    QStringLiteral("show_iq"), QStringLiteral("add_iq")};
    int link = -1;
    // The matching position in links picks the case below. An anchor not in the table is ignored.
    for (int n = 0; n < 4; ++n)
        if (anchor == links[n]) link = n;
    if (link < 0) return;
    const int i = GetItemData(position);
    // The index is checked against the current list, because the database may have changed since
    // the items were built.
    if (i < 0 || i >= static_cast<int>(TXDatabase::Instance()->instruments.size())) return;
    THtmlListLinkWindows& windows = HtmlListLinkWindows();
    switch (link) {
    case 0:
        // A registered closure gets the index. Otherwise the global function is given the
        // instrument itself.
        if (windows.ShowInstrumentThresholdsForListItem)
            windows.ShowInstrumentThresholdsForListItem(this, i);
        else
            ::ShowInstrumentThresholdsForListItem(this, *TXDatabase::Instance()->instruments[i]);
        break;
    case 1:
        if (windows.RunCalibrationWizard)
            windows.RunCalibrationWizard(this, i);
        else
            ::RunCalibrationWizard(this, i);
        // A new calibration date and links show at once.
        if (i < static_cast<int>(TXDatabase::Instance()->instruments.size()) && position < listbox->count())
            listbox->SetItemHtml(position, InstrumentItemHtml(i, true));
        break;
    case 2:
        // The quality windows have no global fallback: an empty closure ends in the "not available
        // yet" box.
        OpenLinkWindow(windows.ShowInstrumentQualityView, this, i, QStringLiteral("Show quality controls"));
        break;
    case 3:
        OpenLinkWindow(windows.StartInstrumentQualityWizard, this, i, QStringLiteral("Add QC run"));
        break;
    }
}
