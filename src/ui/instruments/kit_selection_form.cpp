/*
 * Runs the dialog in which the user picks a standard kit. FormCreate fills the list from the
 * database's active kits, sorted case-insensitively by item text. Each item's data word is its
 * index into `kits`, and SelectedKit uses that index to map the current row back to a kit.
 * SelectKit shows the form modally inside GuardLauncher, so a cancel or a caught failure yields
 * null.
 */
#include "ui/instruments/kit_selection_form.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/catalogue/std_kit.h"
#include "core/db/xdatabase.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/window_parts.h"

TfrmSelectKit::TfrmSelectKit(QWidget* owner) : TModalForm(owner)
{
    setObjectName(QStringLiteral("frmSelectKit"));
    setWindowTitle(QStringLiteral("Select an application"));
    setFixedSize(311, 305);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    lblWizardTitle =
        NewTitleLabel(QStringLiteral("Please select Sentiva application"), QStringLiteral("lblWizardTitle"), this, 15);
    layout->addWidget(lblWizardTitle);

    listbox = new THtmlListBox(this);
    listbox->setObjectName(QStringLiteral("listbox"));
    listbox->SetItemHeight(24);
    listbox->SetImages(ApplicationImageLists().wizardImages16x16);
    layout->addWidget(listbox, 1);
    // A double click closes with mrOk, just like Next, so SelectKit reads the double-clicked row.
    connect(listbox, &QListWidget::itemDoubleClicked, this, [this] { CloseWithResult(mrOk); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    Button1 = new QPushButton(QStringLiteral("Next"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    btClose = new QPushButton(QStringLiteral("Close"), this);
    btClose->setObjectName(QStringLiteral("btClose"));
    buttons->addWidget(Button1);
    buttons->addWidget(btClose);
    layout->addLayout(buttons);
    // SelectKit tests for mrOk from Next; every other way of closing, including Close's mrCancel,
    // gives null.
    SetButtonResult(Button1, mrOk);
    SetButtonResult(btClose, mrCancel);

    // The list is filled here in the constructor, so `listbox` must already exist and the items
    // are ready before the form is shown.
    FormCreate();
}

void TfrmSelectKit::FormCreate()
{
    listbox->clear();
    std::vector<std::pair<QString, TStdKit*>> items;
    // Kits whose `active` is zero are never listed.
    for (const PTStdKit& kit : TXDatabase::Instance()->std_kits)
        if (kit->active != 0)
            items.emplace_back(QStringLiteral("<FONT SIZE=\"12\"><B><IMG  SRC=\"IDX:0\">%1</FONT>")
                                   .arg(ToQString(kit->name).toHtmlEscaped()),
                               kit.get());
    // The list is sorted by its item texts, which orders the kits by name.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
    });
    // Data words are assigned only after sorting, so each item's data equals its position in
    // `kits`: the third sorted item gets data 2, and kits[2] holds its kit.
    kits.clear();
    for (const auto& [text, kit] : items) {
        listbox->AddItem(text, static_cast<int>(kits.size()));
        kits.push_back(kit);
    }
}

void TfrmSelectKit::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    // Preselecting row 0 lets Next work at once. With no active kits nothing is selected, and
    // SelectedKit then throws.
    if (listbox->count() > 0) listbox->setCurrentRow(0);
}

void TfrmSelectKit::keyPressEvent(QKeyEvent* event)
{
    // Escape does not close the dialog.
    if (event->key() == Qt::Key_Escape) {
        // Accepting the key keeps the base form from treating Escape as a close.
        event->accept();
        return;
    }
    TModalForm::keyPressEvent(event);
}

TStdKit* TfrmSelectKit::SelectedKit() const
{
    const int row = listbox->currentRow();
    const int data = listbox->ItemData(row);
    // A row of -1 (nothing selected) or a data word outside `kits` throws, and the message
    // includes the row.
    if (row < 0 || data < 0 || data >= static_cast<int>(kits.size()))
        throw std::out_of_range("List index out of bounds (" + std::to_string(row) + ")");
    return kits[static_cast<std::size_t>(data)];
}

TStdKit* SelectKit(QWidget* owner)
{
    return GuardLauncher<TStdKit*>(nullptr, [&]() -> TStdKit* {
        // The shared_ptr keeps the form alive after ExecModal returns, so SelectedKit can still
        // read its list.
        auto form = std::make_shared<TfrmSelectKit>(owner);
        if (ExecModal(form.get()) != mrOk) return nullptr;
        return form->SelectedKit();
    });
}
