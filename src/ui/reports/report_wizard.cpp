#include "ui/reports/report_wizard.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <exception>
#include <memory>
#include <vector>

#include "core/reports/report_builder.h"
#include "core/reports/report_writer.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/db/xdatabase.h"
#include "ui/shell/html_list_frame.h"
#include "ui/shell/progress_dialog.h"
#include "ui/reports/report_properties_frame.h"
#include "ui/shell/window_launchers.h"
#include "ui/widgets/cancellable_wait.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/html_label.h"
#include "ui/widgets/html_list_box.h"
#include "ui/widgets/image_list.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/last_folder.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/wizard.h"
#include "core/platform/dates.h"
#include "ui/widgets/window_parts.h"
#include "ui/widgets/window_room.h"

namespace {

THtmlLabel* PageText(QWidget* page, const char* name, const QString& html)
{
    auto* label = new THtmlLabel(html, ApplicationImageLists().wizardImages24x24, page);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// The size of a node's name, measured once per text and font: fitting the
// names column measures up to a thousand rows, and shaping their text
// again after every move would cost more than the move. A node shows its
// text alone (no icon, no check box), so the text and the font decide its
// size.
class TNameSizes : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (option.font != font) {
            sizes.clear();
            font = option.font;
        }
        const QString text = index.data(Qt::DisplayRole).toString();
        const auto found = sizes.constFind(text);
        if (found != sizes.cend()) return *found;
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        sizes.insert(text, size);
        return size;
    }
    void Forget() { sizes.clear(); }

private:
    mutable QFont font;
    mutable QHash<QString, QSize> sizes;
};

// A tree of run and sample names whose one column is as wide as its
// longest shown name (and at least as wide as the tree), so that the tree
// scrolls sideways to a long name's end instead of cutting it.
// The tree keeps the width every shown node needs (its name and its
// indentation) and how many nodes need each width, and follows the nodes
// added, removed, expanded and collapsed: a change costs only the nodes it
// touches, however many the tree holds, and every shown node counts (the
// view's own measure of a column looks at a thousand rows at most, so a
// long name further away was cut). Changes made between BeginUpdate and
// EndUpdate (a move adds and removes many nodes) resize the column once, at
// the end.
class TNameTree : public QTreeWidget {
public:
    explicit TNameTree(QWidget* parent) : QTreeWidget(parent), names_sizes(new TNameSizes(this))
    {
        setItemDelegate(names_sizes);
        header()->setStretchLastSection(false);
        header()->setSectionResizeMode(0, QHeaderView::Fixed);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setTextElideMode(Qt::ElideNone);
        QAbstractItemModel* names = model();
        connect(names, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex& parent, int first, int last) { RowsInserted(parent, first, last); });
        connect(names, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex& parent, int first, int last) { RowsRemoved(parent, first, last); });
        connect(names, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& first, const QModelIndex& last) { DataChanged(first, last); });
        connect(names, &QAbstractItemModel::modelReset, this, [this] { CountAll(); });
        connect(names, &QAbstractItemModel::layoutChanged, this, [this] { CountAll(); });
        connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) { Expanded(index); });
        connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) { Collapsed(index); });
    }
    // The model empties itself after this tree is gone: it tells nobody.
    ~TNameTree() override { model()->disconnect(this); }

    void BeginUpdate() { ++updating; }
    void EndUpdate()
    {
        if (--updating == 0 && unfitted) FitColumn();
    }

    void FitColumn()
    {
        unfitted = false;
        const int names = widths.empty() ? 0 : widths.rbegin()->first;
        const int width = std::max(viewport()->width(), names);
        if (header()->sectionSize(0) != width) header()->resizeSection(0, width);
    }

protected:
    bool viewportEvent(QEvent* event) override
    {
        const bool handled = QTreeWidget::viewportEvent(event);
        if (event->type() == QEvent::Resize) FitColumn();
        return handled;
    }
    void changeEvent(QEvent* event) override
    {
        QTreeWidget::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            names_sizes->Forget();
            CountAll();
        }
    }

private:
    // The width `node` needs in the column: its name's size and the
    // indentation of its level (the root's decoration included).
    int Need(QTreeWidgetItem* node)
    {
        int level = rootIsDecorated() ? 1 : 0;
        for (const QTreeWidgetItem* up = node->parent(); up != nullptr; up = up->parent()) ++level;
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        return names_sizes->sizeHint(option, indexFromItem(node)).width() + level * indentation();
    }
    void Add(QTreeWidgetItem* node)
    {
        if (counted.contains(node)) return;
        const int width = Need(node);
        counted.insert(node, width);
        ++widths[width];
    }
    void Drop(const QTreeWidgetItem* node)
    {
        const auto found = counted.constFind(node);
        if (found == counted.cend()) return;
        const auto width = widths.find(*found);
        if (--width->second == 0) widths.erase(width);
        counted.erase(found);
    }
    // Counts `node` and its shown descendants.
    void AddShown(QTreeWidgetItem* node)
    {
        Add(node);
        if (node->isExpanded())
            for (int i = 0; i < node->childCount(); ++i) AddShown(node->child(i));
    }
    // Forgets every counted node of the subtrees below `node`.
    void DropBelow(const QTreeWidgetItem* node)
    {
        for (int i = 0; i < node->childCount(); ++i) {
            Drop(node->child(i));
            DropBelow(node->child(i));
        }
    }
    // True when the children of `node` show: it is the root, or a shown
    // node that is expanded.
    bool ChildrenShown(QTreeWidgetItem* node) const
    {
        return node == invisibleRootItem() || (counted.contains(node) && node->isExpanded());
    }
    QTreeWidgetItem* ItemAt(const QModelIndex& index) const
    {
        return index.isValid() ? itemFromIndex(index) : invisibleRootItem();
    }

    void RowsInserted(const QModelIndex& parent, int first, int last)
    {
        QTreeWidgetItem* node = ItemAt(parent);
        if (node == nullptr || !ChildrenShown(node)) return;
        for (int i = first; i <= last && i < node->childCount(); ++i) AddShown(node->child(i));
        Changed();
    }
    void RowsRemoved(const QModelIndex& parent, int first, int last)
    {
        QTreeWidgetItem* node = ItemAt(parent);
        if (node == nullptr) return;
        for (int i = first; i <= last && i < node->childCount(); ++i) {
            Drop(node->child(i));
            DropBelow(node->child(i));
        }
        Changed();
    }
    // A node's text or look changed: it is measured again (its children
    // are not concerned).
    void DataChanged(const QModelIndex& first, const QModelIndex& last)
    {
        QTreeWidgetItem* node = ItemAt(first.parent());
        if (node == nullptr) return;
        bool any = false;
        for (int i = first.row(); i <= last.row() && i < node->childCount(); ++i) {
            QTreeWidgetItem* child = node->child(i);
            if (!counted.contains(child)) continue;
            Drop(child);
            Add(child);
            any = true;
        }
        if (any) Changed();
    }
    void Expanded(const QModelIndex& index)
    {
        QTreeWidgetItem* node = ItemAt(index);
        if (node == nullptr || !ChildrenShown(node)) return;
        for (int i = 0; i < node->childCount(); ++i) AddShown(node->child(i));
        Changed();
    }
    void Collapsed(const QModelIndex& index)
    {
        QTreeWidgetItem* node = ItemAt(index);
        if (node == nullptr) return;
        DropBelow(node);
        Changed();
    }
    // Every shown node counted afresh (the font or the whole model changed).
    void CountAll()
    {
        counted.clear();
        widths.clear();
        QTreeWidgetItem* root = invisibleRootItem();
        for (int i = 0; i < root->childCount(); ++i) AddShown(root->child(i));
        Changed();
    }
    void Changed()
    {
        if (updating > 0) unfitted = true;
        else FitColumn();
    }

    TNameSizes* names_sizes;
    QHash<const QTreeWidgetItem*, int> counted;  // the shown nodes and the width each needs
    std::map<int, int> widths;                   // each needed width and how many nodes need it
    int updating = 0;
    bool unfitted = false;
};

// Holds the column fitting of a name tree (other trees are left alone)
// until the end of the scope.
class TTreeUpdate {
public:
    explicit TTreeUpdate(QTreeWidget* tree) : names(dynamic_cast<TNameTree*>(tree))
    {
        if (names != nullptr) names->BeginUpdate();
    }
    ~TTreeUpdate()
    {
        if (names != nullptr) names->EndUpdate();
    }
    TTreeUpdate(const TTreeUpdate&) = delete;
    TTreeUpdate& operator=(const TTreeUpdate&) = delete;

private:
    TNameTree* names;
};

QTreeWidget* SampleTree(QWidget* parent, const char* name)
{
    auto* tree = new TNameTree(parent);
    tree->setObjectName(QString::fromLatin1(name));
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setIndentation(19);
    tree->setExpandsOnDoubleClick(false);
    // As tall as the window leaves it (the design's 349 pixels at its size);
    // on a short or scaled screen it gives up rows, down to some ten, so
    // that the page shows whole without scrolling.
    tree->setMinimumSize(220, 10 * tree->fontMetrics().height());
    return tree;
}

QTreeWidgetItem* RunNode(TRun* run)
{
    auto* node = new QTreeWidgetItem(QStringList(ToQString(run->name)));
    node->setData(0, Qt::UserRole, QVariant::fromValue<void*>(run));
    return node;
}

// A sample node never has children: said so, the view's layout of the tree
// does not look for any.
QTreeWidgetItem* SampleNode(const QString& name, const QVariant& sample)
{
    auto* node = new QTreeWidgetItem(QStringList(name));
    node->setData(0, Qt::UserRole, sample);
    node->setFlags(node->flags() | Qt::ItemNeverHasChildren);
    return node;
}

QTreeWidgetItem* SampleNode(TSample* sample)
{
    return SampleNode(ToQString(sample->name), QVariant::fromValue<void*>(sample));
}

// A run node whose sample nodes are still to be made holds, under this
// role, the sample they leave out (null for none).
constexpr int PendingSamplesRole = Qt::UserRole + 1;

// The nodes of the run's samples, in the run's order, but `left_out`.
QList<QTreeWidgetItem*> SampleNodes(TRun* run, const TSample* left_out)
{
    QList<QTreeWidgetItem*> children;
    for (const PTSample& each : run->samples)
        if (each.get() != left_out) children.append(SampleNode(each.get()));
    return children;
}

// Inserts a new sample node (one not yet in a tree) under `run_node`,
// before the first child with a greater plate sample number.
void InsertSampleNode(QTreeWidgetItem* node, QTreeWidgetItem* run_node)
{
    const auto* sample = static_cast<const TSample*>(node->data(0, Qt::UserRole).value<void*>());
    const int plate_sample_no = sample->plate_sample_no;
    int at = run_node->childCount();
    for (int i = 0; i < run_node->childCount(); ++i)
        if (TfrmReportWizard::NodeSample(run_node->child(i))->plate_sample_no > plate_sample_no) {
            at = i;
            break;
        }
    run_node->insertChild(at, node);
}

QTreeWidgetItem* SelectedNode(const QTreeWidget* tree)
{
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

}  // namespace

TfrmReportWizard::TfrmReportWizard(QWidget* owner) : TModalForm(owner)
{
    setObjectName(QStringLiteral("frmReportWizard"));
    setWindowTitle(QString());
    // The design's size where the screen has room for it.
    resize(QSize(595, 563).boundedTo(WindowRoom(this)));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* top = new QHBoxLayout;
    btPrev = new QToolButton(this);
    btPrev->setObjectName(QStringLiteral("btPrev"));
    btPrev->setFixedSize(33, 33);
    btPrev->setArrowType(Qt::LeftArrow);
    btPrev->setToolTip(QStringLiteral("Click for Menu Options"));
    btPrev->setStyleSheet(QStringLiteral("QToolButton { border-radius: 16px; border: 1px solid #7a96c0; "
                                         "background: #dbe7f7; }"));
    top->addWidget(btPrev);
    lblWizardTitle = NewTitleLabel(QStringLiteral("Create report"), QStringLiteral("lblWizardTitle"), this);
    top->addWidget(lblWizardTitle, 1);
    layout->addLayout(top);

    pnlBorder = new QFrame(this);
    pnlBorder->setObjectName(QStringLiteral("pnlBorder"));
    pnlBorder->setFrameShape(QFrame::StyledPanel);
    auto* border = new QVBoxLayout(pnlBorder);
    border->setContentsMargins(1, 1, 1, 1);
    wizard = new TWizard(pnlBorder);
    wizard->setObjectName(QStringLiteral("wizard"));
    wizard->SetButtonBarHeight(42);
    border->addWidget(wizard);
    layout->addWidget(pnlBorder, 1);

    // Samples page.
    pgSamples = NewWhiteWizardPage("pgSamples");
    {
        auto* column = new QVBoxLayout(pgSamples);
        pnlSamples = PageText(pgSamples, "pnlSamples",
                              QStringLiteral("<FONT SIZE=\"16\" COLOR=\"clWindowText\">Select samples</FONT><BR><BR>"
                                             "<IMG SRC=\"idx:0\">Using the selection buttons, you can select "
                                             "individual samples and the complete runs to report.<BR/>"));
        column->addWidget(pnlSamples);
        auto* trees = new QHBoxLayout;
        auto* left = new QVBoxLayout;
        left->addWidget(new THtmlLabel(QStringLiteral("<B>Available runs/samples</B>"), nullptr, pgSamples));
        srcSamples = SampleTree(pgSamples, "srcSamples");
        left->addWidget(srcSamples, 1);
        auto* middle = new QVBoxLayout;
        middle->addStretch(1);
        btAddSelected = new QPushButton(QStringLiteral(">"), pgSamples);
        btAddSelected->setObjectName(QStringLiteral("btAddSelected"));
        btAddSelected->setFixedSize(39, 25);
        btRemSelected = new QPushButton(QStringLiteral("<"), pgSamples);
        btRemSelected->setObjectName(QStringLiteral("btRemSelected"));
        btRemSelected->setFixedSize(39, 25);
        middle->addWidget(btAddSelected);
        middle->addSpacing(22);
        middle->addWidget(btRemSelected);
        middle->addStretch(1);
        auto* right = new QVBoxLayout;
        right->addWidget(new THtmlLabel(QStringLiteral("<B>Selected runs/samples</B>"), nullptr, pgSamples));
        dstSamples = SampleTree(pgSamples, "dstSamples");
        right->addWidget(dstSamples, 1);
        trees->addLayout(left, 1);
        trees->addLayout(middle);
        trees->addLayout(right, 1);
        column->addLayout(trees, 1);
    }
    pgSamples->SetVisibleButtons(wbNext | wbCancel);
    pgSamples->SetEnabledButtons(wbCancel);
    wizard->AddPage(pgSamples);

    // Template page.
    pgReportTemplate = NewWhiteWizardPage("pgReportTemplate");
    {
        auto* column = new QVBoxLayout(pgReportTemplate);
        pnlReportTemplate = PageText(
            pgReportTemplate, "pnlReportTemplate",
            QStringLiteral("<FONT SIZE=\"16\" COLOR=\"clWindowText\">Select report template</FONT><BR><BR><IMG "
                           "SRC=\"idx:0\" >Please select the report template from the list below<BR><IND "
                           "X=\"24\">You can edit existing templates or create new ones in <B><A "
                           "HREF=\"templates\">Report template editor</A></B>"));
        column->addWidget(pnlReportTemplate);
        listFrame = new TframeHTMLList(pgReportTemplate);
        listFrame->setObjectName(QStringLiteral("listFrame"));
        auto* inset = new QHBoxLayout;
        inset->setContentsMargins(16, 0, 16, 0);
        inset->addWidget(listFrame);
        column->addLayout(inset, 1);
    }
    pgReportTemplate->SetVisibleButtons(wbNext | wbCancel);
    pgReportTemplate->SetEnabledButtons(wbBack | wbNext | wbCancel);
    wizard->AddPage(pgReportTemplate);

    // Parameters page.
    pgReportParameters = NewWhiteWizardPage("pgReportParameters");
    {
        auto* column = new QVBoxLayout(pgReportParameters);
        pnlReportParameters = PageText(
            pgReportParameters, "pnlReportParameters",
            QStringLiteral("<FONT SIZE=\"16\" COLOR=\"clWindowText\">Ready!</FONT><BR><BR><IMG SRC=\"idx:0\" "
                           "ALIGN=\"CENTER\">You can change report parameters here. When  ready, press \"Finish\" "
                           "to create report."));
        column->addWidget(pnlReportParameters);
        frmReportProperties = new TtfrmReportProperties(pgReportParameters);
        frmReportProperties->setObjectName(QStringLiteral("frmReportProperties"));
        auto* inset = new QHBoxLayout;
        inset->setContentsMargins(16, 0, 16, 0);
        inset->addWidget(frmReportProperties);
        column->addLayout(inset, 1);
        cbOpenBrowser = new QCheckBox(QStringLiteral("Open report in application"), pgReportParameters);
        cbOpenBrowser->setObjectName(QStringLiteral("cbOpenBrowser"));
        cbOpenBrowser->setChecked(true);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(cbOpenBrowser);
        column->addLayout(row);
    }
    pgReportParameters->SetVisibleButtons(wbFinish | wbCancel);
    pgReportParameters->SetEnabledButtons(wbBack | wbFinish | wbCancel);
    wizard->AddPage(pgReportParameters);

    dlgSaveReport = new QObject(this);
    dlgSaveReport->setObjectName(QStringLiteral("dlgSaveReport"));

    connect(btPrev, &QToolButton::clicked, this, Guarded(this, [this] { btPrevClick(); }));
    connect(wizard, &TWizard::activePageChanged, this, Guarded(this, [this] { wizardActivePageChanged(); }));
    connect(btAddSelected, &QPushButton::clicked, this, Guarded(this, [this] { btAddSelectedClick(); }));
    connect(btRemSelected, &QPushButton::clicked, this, Guarded(this, [this] { btRemSelectedClick(); }));
    connect(srcSamples, &QTreeWidget::itemSelectionChanged, this, Guarded(this, [this] { dstSamplesChange(); }));
    connect(dstSamples, &QTreeWidget::itemSelectionChanged, this, Guarded(this, [this] { dstSamplesChange(); }));
    for (QTreeWidget* tree : {srcSamples, dstSamples})
        connect(tree, &QTreeWidget::itemExpanded, this,
                Guarded(this, [](QTreeWidgetItem* node) { MakeSampleNodes(node); }));
    connect(srcSamples, &QTreeWidget::itemDoubleClicked, this, Guarded(this, [this] { srcSamplesDblClick(); }));
    connect(dstSamples, &QTreeWidget::itemDoubleClicked, this, Guarded(this, [this] { dstSamplesDblClick(); }));
    connect(pnlReportTemplate, &THtmlLabel::anchorClicked, this,
            Guarded(this, [this](const QString& anchor) { lblTemplatesLinkAnchorClick(anchor); }));
    connect(pgReportParameters, &TWizardPage::enterPage, this,
            Guarded(this, [this] { pgReportParametersEnterPage(); }));
    // Runs inside the wizard's slot guard.
    connect(pgReportParameters, &TWizardPage::finishButtonClick, this,
            [this](bool& stop) { pgReportParametersFinishButtonClick(stop); });
    connect(listFrame->listbox, &QListWidget::currentRowChanged, this,
            Guarded(this, [this] { UpdateTemplatePage(); }));
    listFrame->SetEvents([this](int index) { GuardSlot(this, [&] { ListDoubleClick(index); }); }, nullptr);

    FormCreate();
}

void TfrmReportWizard::FormCreate()
{
    saveFolder = LoadLastFolder(dlgSaveReport);
    saveFilter.clear();
}

void TfrmReportWizard::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    if (shown) return;
    shown = true;
    GuardSlot(this, [this] { FormShow(); });
}

void TfrmReportWizard::FormShow()
{
    wizard->SetActivePage(dstSamples->topLevelItemCount() > 0 ? pgReportTemplate : pgSamples);
    listFrame->ShowReportTemplates();
    UpdateTemplatePage();
    dstSamplesChange();
    wizardActivePageChanged();
}

TRun* TfrmReportWizard::NodeRun(const QTreeWidgetItem* node)
{
    if (node->parent() != nullptr) node = node->parent();
    return static_cast<TRun*>(node->data(0, Qt::UserRole).value<void*>());
}

TSample* TfrmReportWizard::NodeSample(const QTreeWidgetItem* node)
{
    if (node->parent() == nullptr) return nullptr;
    return static_cast<TSample*>(node->data(0, Qt::UserRole).value<void*>());
}

void TfrmReportWizard::AddRunToTree(QTreeWidget* tree, TRun* run, TSample* sample)
{
    QTreeWidgetItem* run_node = RunNode(run);
    if (sample != nullptr) {
        run_node->addChild(SampleNode(sample));
    } else {
        run_node->addChildren(SampleNodes(run, run->GetPcrNegativeControl()));
    }
    tree->addTopLevelItem(run_node);
}

void TfrmReportWizard::AddRunsToTree(QTreeWidget* tree, const std::vector<PTRun>& runs)
{
    QList<QTreeWidgetItem*> nodes;
    nodes.reserve(static_cast<qsizetype>(runs.size()));
    for (const PTRun& run : runs) {
        QTreeWidgetItem* run_node = RunNode(run.get());
        TSample* pcr_control = run->GetPcrNegativeControl();
        const bool offers_any = std::any_of(run->samples.begin(), run->samples.end(),
                                            [pcr_control](const PTSample& each) { return each.get() != pcr_control; });
        if (offers_any) {
            run_node->setData(0, PendingSamplesRole, QVariant::fromValue<void*>(pcr_control));
            run_node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        }
        nodes.append(run_node);
    }
    tree->addTopLevelItems(nodes);
}

void TfrmReportWizard::MakeSampleNodes(QTreeWidgetItem* node)
{
    if (node == nullptr || node->parent() != nullptr) return;
    const QVariant pending = node->data(0, PendingSamplesRole);
    if (!pending.isValid()) return;
    node->setData(0, PendingSamplesRole, QVariant());
    node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    node->addChildren(SampleNodes(NodeRun(node), static_cast<const TSample*>(pending.value<void*>())));
}

void TfrmReportWizard::MoveTreeNode(QTreeWidgetItem* node, QTreeWidget* source, QTreeWidget* destination,
                                    QTreeWidgetItem* destination_run)
{
    const TTreeUpdate source_update(source);
    const TTreeUpdate destination_update(destination);
    const bool is_run = node->parent() == nullptr;
    if (destination_run == nullptr) {
        TRun* run = NodeRun(node);
        int at = destination->topLevelItemCount();
        for (int i = 0; i < destination->topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = destination->topLevelItem(i);
            if (NodeRun(top) == run) {
                destination_run = top;
                break;
            }
            if (NodeRun(top)->id > run->id) {
                at = i;
                break;
            }
        }
        if (destination_run == nullptr) {
            destination_run = RunNode(run);
            destination->insertTopLevelItem(at, destination_run);
        }
        destination_run->setExpanded(true);
    }
    MakeSampleNodes(destination_run);
    if (!is_run) {
        // A copy: same text and data.
        InsertSampleNode(SampleNode(node->text(0), node->data(0, Qt::UserRole)), destination_run);
        if (source == nullptr) return;  // a child of a moved run node
        QTreeWidgetItem* parent = node->parent();
        if (parent->childCount() == 1) delete parent;
        else delete node;
        return;
    }
    const QVariant pending = node->data(0, PendingSamplesRole);
    if (pending.isValid()) {
        // Sample nodes never made here are made in the destination only.
        const auto* left_out = static_cast<const TSample*>(pending.value<void*>());
        for (QTreeWidgetItem* sample_node : SampleNodes(NodeRun(node), left_out))
            InsertSampleNode(sample_node, destination_run);
    } else {
        for (int i = 0; i < node->childCount(); ++i)
            MoveTreeNode(node->child(i), nullptr, destination, destination_run);
    }
    delete node;
}

void TfrmReportWizard::MoveSelected(QTreeWidget* source, QTreeWidget* destination)
{
    QTreeWidgetItem* node = SelectedNode(source);
    if (node == nullptr) return;
    const TTreeUpdate source_update(source);
    const TTreeUpdate destination_update(destination);
    // The node that follows the moved one, else the one before it, among
    // the nodes that stay.
    QTreeWidgetItem* next = nullptr;
    QTreeWidgetItem* previous = nullptr;
    if (node->parent() == nullptr) {
        const int index = source->indexOfTopLevelItem(node);
        next = source->topLevelItem(index + 1);
        previous = index > 0 ? source->topLevelItem(index - 1) : nullptr;
    } else {
        QTreeWidgetItem* parent = node->parent();
        const int index = parent->indexOfChild(node);
        const int parent_index = source->indexOfTopLevelItem(parent);
        next = index + 1 < parent->childCount() ? parent->child(index + 1) : source->topLevelItem(parent_index + 1);
        if (index > 0) previous = parent->child(index - 1);
        else if (parent->childCount() > 1) previous = parent;
        else if (parent_index > 0) {
            // The run node goes too: the node before it on the screen.
            previous = source->topLevelItem(parent_index - 1);
            MakeSampleNodes(previous);
            if (previous->childCount() > 0) previous = previous->child(previous->childCount() - 1);
        }
    }
    MoveTreeNode(node, source, destination, nullptr);
    QTreeWidgetItem* select = next != nullptr ? next : previous;
    source->clearSelection();
    if (select != nullptr) {
        source->setCurrentItem(select);
        select->setSelected(true);
    }
    dstSamplesChange();
}

void TfrmReportWizard::btAddSelectedClick()
{
    MoveSelected(srcSamples, dstSamples);
}

void TfrmReportWizard::btRemSelectedClick()
{
    MoveSelected(dstSamples, srcSamples);
}

void TfrmReportWizard::dstSamplesChange()
{
    btAddSelected->setEnabled(SelectedNode(srcSamples) != nullptr);
    btRemSelected->setEnabled(SelectedNode(dstSamples) != nullptr);
    pgSamples->SetEnabledButtons(dstSamples->topLevelItemCount() > 0 ? (wbNext | wbCancel) : wbCancel);
}

void TfrmReportWizard::srcSamplesDblClick()
{
    if (btAddSelected->isEnabled()) btAddSelected->click();
}

void TfrmReportWizard::dstSamplesDblClick()
{
    if (btRemSelected->isEnabled()) btRemSelected->click();
}

void TfrmReportWizard::wizardActivePageChanged()
{
    btPrev->setEnabled((wizard->ActivePage()->EnabledButtons() & wbBack) != 0);
}

void TfrmReportWizard::btPrevClick()
{
    if (wizard->ActivePage() == pgReportParameters) wizard->SetActivePage(pgReportTemplate);
    else if (wizard->ActivePage() == pgReportTemplate) wizard->SetActivePage(pgSamples);
}

PTReport TfrmReportWizard::SelectedTemplate() const
{
    const int index = listFrame->GetItemData(listFrame->listbox->currentRow());
    const auto& reports = TXDatabase::Instance()->reports;
    if (index < 0 || static_cast<std::size_t>(index) >= reports.size()) return nullptr;
    return reports[index];
}

void TfrmReportWizard::UpdateTemplatePage()
{
    // Without a chosen template the parameters page cannot be entered.
    pgReportTemplate->SetEnabledButtons(SelectedTemplate() ? (wbBack | wbNext | wbCancel) : (wbBack | wbCancel));
}

void TfrmReportWizard::CtrlEnter()
{
    if (wizard->ActivePage() == pgSamples || wizard->ActivePage() == pgReportTemplate) wizard->Next();
}

void TfrmReportWizard::ListDoubleClick(int)
{
    CtrlEnter();
}

void TfrmReportWizard::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & Qt::ControlModifier)) {
        GuardSlot(this, [this] { CtrlEnter(); });
        return;
    }
    TModalForm::keyPressEvent(event);
}

void TfrmReportWizard::lblTemplatesLinkAnchorClick(const QString&)
{
    ShowReportBrowser(this);
    listFrame->ShowReportTemplates();
    UpdateTemplatePage();
}

QString TfrmReportWizard::DefaultFileName() const
{
    QTreeWidgetItem* first = dstSamples->topLevelItem(0);
    if (first == nullptr) return QString();
    MakeSampleNodes(first);
    // A run node without samples gives its own run's date.
    TRun* run = first->childCount() > 0 ? NodeSample(first->child(0))->run : NodeRun(first);
    QString text = ToQString(UnixTimeToText(run->run_date, L"NOT SET", false));
    for (QChar& c : text)
        if (c == QLatin1Char(' ') || c == QLatin1Char(':') || c == QLatin1Char('/') || c == QLatin1Char('\\') ||
            c == QLatin1Char('.'))
            c = QLatin1Char('-');
    return QStringLiteral("SorbelPCR_") + text;
}

void TfrmReportWizard::pgReportParametersEnterPage()
{
    const PTReport chosen = SelectedTemplate();
    if (!chosen) return;  // not reachable: Next needs a chosen template
    if (!copy || copy_parent != chosen) {
        copy = std::make_shared<TReport>(InvalidRowId, L"", chosen->type, chosen->flags.to_ulong());
        copy->parent = chosen.get();
        copy_parent = chosen;
    }
    saveFileName = DefaultFileName();
    frmReportProperties->BindReportOptions(copy, nullptr);
}

void TfrmReportWizard::pgReportParametersFinishButtonClick(bool& stop)
{
    if (!copy) {
        stop = true;
        return;
    }
    frmReportProperties->ApplyToReport();
    const int type = TtfrmReportProperties::EffectiveType(*copy);
    const QString type_name = ToQString(TReport::TypeName(type));
    const QString extension = ToQString(TReport::TypeExtension(type));
    saveFilter = QStringLiteral("%1 (*.%2)|*.%2").arg(type_name, extension);

    TFileDialogRequest request;
    request.parent = this;
    request.save = true;
    request.title = QStringLiteral("Save report as");
    // The remembered folder while it exists, else the documents folder; never
    // the folder the program was started from.
    request.folder = UsableFolder(saveFolder, DocumentsFolder());
    request.fileName = saveFileName;
    request.filter = QStringLiteral("%1 (*.%2)").arg(type_name, extension);
    request.pathMustExist = true;
    request.overwritePrompt = true;
    QString path = DialogHook().FileDialog(request);
    if (path.isEmpty()) {
        stop = true;
        return;
    }
    // The default suffix is the chosen type's extension.
    if (QFileInfo(path).suffix().isEmpty()) path += QLatin1Char('.') + extension;

    std::vector<TSample*> samples;
    for (int r = 0; r < dstSamples->topLevelItemCount(); ++r) {
        QTreeWidgetItem* run_node = dstSamples->topLevelItem(r);
        MakeSampleNodes(run_node);
        for (int s = 0; s < run_node->childCount(); ++s) samples.push_back(NodeSample(run_node->child(s)));
    }
    const std::shared_ptr<TProgressDlgIndicator> progress(CreateProgressDialogIndicator());
    // The report and then the settings are synced on a thread of their own
    // while the window keeps painting; input meanwhile reaches no control.
    // Cancel (Escape, the close box) while the report is synced drops it if
    // it has not yet taken its name: the earlier file of that name stays as
    // it was and the wizard closes as Cancel closes it. Once the report is
    // in place, the wizard finishes: a Cancel noted too late for the report
    // drops nothing after it.
    TCancellableSync sync(this, wizard->Button(wbCancel));
    try {
        CreateReport(*copy, ToWString(path), samples, progress.get());
    } catch (const TReportCancelled&) {
        stop = true;
        wizard->Cancel();
        return;
    } catch (const std::exception& e) {
        // The engine's message, a file's failure with its reason on the line
        // under it; its texts and paths are UTF-8.
        ShowErrorMessage(this, QStringLiteral("Error creating report"),
                         QStringLiteral("There was an error creating report.\nPlease change the paremeters and try "
                                        "again"),
                         QString::fromUtf8(e.what()));
        stop = true;
        return;
    }
    // The report is in place: nothing is left for a Cancel to drop.
    sync.SetCancelling(false);
    if (cbOpenBrowser->isChecked() && !OpenDocument(path)) {
        ShowInfoMessage(this, QStringLiteral("Cannot start the application"),
                        QStringLiteral("Cannot start application to view the report\nPlease save the file to "
                                       "different location and try again\n"),
                        QStringLiteral("Error starting report viewer"));
        stop = true;
        return;
    }
    // The report is saved whatever the settings do: a folder that cannot be
    // remembered goes to the log.
    TLastFolders folders;
    folders.Add(path, dlgSaveReport);
    folders.SaveOrLog();
}

bool CheckReportsConfigured()
{
    if (!TXDatabase::Instance()->reports.empty()) return true;
    ShowErrorMessage(nullptr, QStringLiteral("Error: No reports configured"),
                     QStringLiteral("Before starting the wizard, please configure at least one report"),
                     QStringLiteral("Use \"Reports\" to add and edit your reports"));
    return false;
}

namespace {

template <class F>
void LaunchReportWizard(QWidget* owner, F fill)
{
    GuardLauncher([&] {
        if (!CheckReportsConfigured()) return;
        auto form = std::make_shared<TfrmReportWizard>(owner);
        fill(*form);
        ExecModal(form.get());
    });
}

}  // namespace

void StartReportWizard(QWidget* owner)
{
    LaunchReportWizard(owner, [](TfrmReportWizard& form) {
        TfrmReportWizard::AddRunsToTree(form.srcSamples, TXDatabase::Instance()->runs);
    });
}

void StartReportWizardForRun(QWidget* owner, TRun* run)
{
    LaunchReportWizard(owner, [run](TfrmReportWizard& form) {
        TfrmReportWizard::AddRunToTree(form.dstSamples, run, nullptr);
    });
}

void StartReportWizardForSample(QWidget* owner, TSample* sample)
{
    LaunchReportWizard(owner, [sample](TfrmReportWizard& form) {
        TfrmReportWizard::AddRunToTree(form.dstSamples, sample->run, sample);
    });
}

void InstallReportWizardLaunchers()
{
    RunViewerWindows().StartReportWizardForRun = [](QWidget* owner, TRun* run) {
        StartReportWizardForRun(owner, run);
    };
    SampleReportLauncher = [](QWidget* owner, TSample* sample) { StartReportWizardForSample(owner, sample); };
}
