/*
 * Lets the user choose an instrument's quality-control reference date from its reference runs.
 * Fill puts "Earlier date" (data -1) first, then one item per reference run with its qc_date as
 * data, and preselects the row matching the stored reference. SelectQualityReferenceDate shows the
 * form modally and compares the chosen row with the preselected one. Only when they differ does it
 * log and write the new date through RunWindowDatabaseWork, and its return value says whether that
 * write ran.
 */
#include "ui/instruments/qc_reference_form.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/instruments/instrument_quality.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/platform/dates.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/ui_text.h"
#include "ui/shell/window_database_work.h"

TfrmSelectIQRefDate::TfrmSelectIQRefDate(QWidget* owner) : TModalForm(owner)
{
    setObjectName(QStringLiteral("frmSelectIQRefDate"));
    setWindowTitle(QStringLiteral("Select reference date "));
    // The dialog stays above other windows and offers only a close button in its title bar.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
    resize(416, 229);
    auto* layout = new QVBoxLayout(this);
    lblIQStatus = new THtmlLabel(QStringLiteral("<b>Note:</b> Select the reference date: The date of first quality "
                                                "measurement for the new or serviced instrument.</I>"),
                                 nullptr, this);
    lblIQStatus->setObjectName(QStringLiteral("lblIQStatus"));
    lblIQStatus->setWordWrap(true);
    layout->addWidget(lblIQStatus);
    listbox = new THtmlListBox(this);
    listbox->setObjectName(QStringLiteral("listbox"));
    listbox->SetItemHeight(32);
    listbox->SetImages(ApplicationImageLists().wizardImages16x16);
    layout->addWidget(listbox, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    Button1 = new QPushButton(QStringLiteral("Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    btClose = new QPushButton(QStringLiteral("Close"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    buttons->addWidget(Button1);
    buttons->addWidget(btClose);
    layout->addLayout(buttons);
    SetButtonResult(Button1, mrOk);
    SetButtonResult(btClose, mrCancel);
}

int TfrmSelectIQRefDate::Fill(TInstrument& instrument)
{
    listbox->clear();
    const std::vector<PTInstrumentQualityRun> runs = instrument.quality.GetRuns(false);
    listbox->AddItem(QStringLiteral("Earlier date"), -1);
    int preselected = -1;
    const int reference = instrument.quality.GetQcDateRef();
    for (const PTInstrumentQualityRun& run : runs) {
        // Only runs flagged as reference become items, so position 1 onward are reference dates.
        if (!run->is_reference) continue;
        // AddItem returns the row it added, and the comparison below uses that row as the
        // preselection.
        const int position = listbox->AddItem(ToQString(UnixTimeToText(run->qc_date, L"none", true)), run->qc_date);
        if (run->qc_date == reference) preselected = position;
    }
    // If the stored reference matches no listed run, including when none is set, no row is
    // preselected and -1 is returned.
    if (preselected >= 0) listbox->setCurrentRow(preselected);
    return preselected;
}

int TfrmSelectIQRefDate::ItemValue(int position) const
{
    // Out-of-range positions give -1, the same value that "Earlier date" carries.
    if (position < 0 || position >= listbox->count()) return -1;
    return listbox->ItemData(position);
}

bool SelectQualityReferenceDate(QWidget* owner, int index)
{
    bool changed = false;
    GuardLauncher([&] {
        // at() throws std::out_of_range for an index past the instrument list, before any form is
        // built.
        TInstrument& instrument = *TXDatabase::Instance()->instruments.at(static_cast<std::size_t>(index));
        auto form = std::make_shared<TfrmSelectIQRefDate>(owner);
        const int preselected = form->Fill(instrument);
        if (ExecModal(form.get()) != mrOk) return;
        // A current row that is not also selected counts as no selection (-1).
        const int selected = form->listbox->currentItem() && form->listbox->currentItem()->isSelected()
                                 ? form->listbox->currentRow()
                                 : -1;
        // Re-picking the preselected row writes nothing and leaves `changed` false. Example: with
        // row 2 preselected, picking row 2 returns here, while picking row 0 goes on with date -1.
        // A selection of -1 always goes on, even if nothing was preselected.
        if (selected >= 0 && selected == preselected) return;
        // "Earlier date" and no selection both clear the reference date.
        const int date = selected > 0 ? form->ItemValue(selected) : -1;
        TXLog::Instance()->Stream() << L" Setting QC date for " << instrument.name << L" to "
                                    << UnixTimeToText(date, L"DEFAULT", false) << L"\n";
        // Off the windows' thread: another program's lock is waited for
        // there; a refused write keeps the stored date.
        RunWindowDatabaseWork(L"Saving", [&](TXProgressIndicator*) { instrument.SetQcDateRef(date); });
        // Set only after the save work has run; a cancelled dialog or an unchanged pick leaves it
        // false.
        changed = true;
    });
    return changed;
}
