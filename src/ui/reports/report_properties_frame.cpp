/*
 * Shows and edits one template through nine check boxes and nine radio buttons placed in five
 * group boxes. The BindingRows table ties each control either to a report type or to one option
 * bit, and binding, captioning, writing back and change detection all walk that one table.
 * BindReportOptions copies the template's state into the controls and connects the clicks on its
 * first call only. Each later click recomputes whether any control differs from the template and
 * calls the observer when that answer flips. ApplyToReport writes the controls back into the
 * template, which the caller then stores or uses.
 */
#include "ui/reports/report_properties_frame.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/widgets/slot_guard.h"
#include "ui/widgets/ui_text.h"

namespace {

// A row whose option is ReportOptionCount binds a type. A row whose type is ReportTypeCount binds
// an option bit. Radio rows 5 to 9 are option bits too: the sort orders live in the flags, one bit
// per radio button.
struct TBindingRow {
    bool radio;  // a radio button, else a check box
    int control; // 1-based control number
    int option;  // ReportOptionCount for a type binding
    int type;    // ReportTypeCount for an option binding
};

// Binding order, which is also the order of Apply and change detection.
const TBindingRow BindingRows[] = {
    {true, 1, ReportOptionCount, rtHtml},
    {true, 2, ReportOptionCount, rtExcel},
    {true, 3, ReportOptionCount, rtText},
    {true, 4, ReportOptionCount, rtCsv},
    {true, 5, roSortSamplesByName, ReportTypeCount},
    {true, 6, roSortSamplesByLocation, ReportTypeCount},
    {true, 7, roSortSamplesByPositives, ReportTypeCount},
    {true, 8, roSortTargetsByName, ReportTypeCount},
    {true, 9, roSortTargetsByQuantity, ReportTypeCount},
    {false, 1, roNegativeTargets, ReportTypeCount},
    {false, 2, roNegativeSamples, ReportTypeCount},
    {false, 3, roBelowCutoffTargets, ReportTypeCount},
    {false, 4, roCtValues, ReportTypeCount},
    {false, 5, roQualityControls, ReportTypeCount},
    {false, 6, roNegativeControls, ReportTypeCount},
    {false, 7, roAlwaysBetaLactamase, ReportTypeCount},
    {false, 8, roAlwaysStaphSp, ReportTypeCount},
    {false, 9, roAlwaysMycoplasmaSp, ReportTypeCount},
};

// A group box whose controls stand in a grid.
QGroupBox* GroupBox(QWidget* parent, const char* name, const char* caption)
{
    auto* box = new QGroupBox(QString::fromLatin1(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    // This grid becomes the box's layout. Control and EndGroup cast box->layout() back to
    // QGridLayout, which holds only for boxes made here.
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(16);
    return box;
}

template <class T>
T* Control(QGroupBox* box, const QString& name, int row, int column)
{
    auto* control = new T(box);
    control->setObjectName(name);
    static_cast<QGridLayout*>(box->layout())->addWidget(control, row, column);
    return control;
}

// Keeps a group's controls at its top when it is stretched.
void EndGroup(QGroupBox* box)
{
    auto* grid = static_cast<QGridLayout*>(box->layout());
    // Example: three controls in rows 0 to 2 give rowCount 3, and row 3 takes the spare height.
    grid->setRowStretch(grid->rowCount(), 1);
}

// Checks or unchecks a radio button from code: no click, and checking it
// unchecks the other radio buttons of its group box. Auto-exclusivity is off
// meanwhile, so that a radio button can also be unchecked.
void SetRadio(QRadioButton* radio, bool checked)
{
    radio->setAutoExclusive(false);
    radio->setChecked(checked);
    // Only direct children of the same parent are unchecked, which is one group box. Example:
    // checking the Excel radio while HTML is checked turns HTML off with exclusivity briefly
    // lifted, then restores exclusivity on both.
    if (checked && radio->parentWidget() != nullptr) {
        for (QRadioButton* other : radio->parentWidget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
            if (other != radio && other->isChecked()) {
                other->setAutoExclusive(false);
                other->setChecked(false);
                other->setAutoExclusive(true);
            }
    }
    radio->setAutoExclusive(true);
}

// Gives the control of `row` its caption and tip; returns the control.
QAbstractButton* Caption(TtfrmReportProperties& frame, const TBindingRow& row)
{
    // Control numbers are 1-based, so control 1 is array element 0.
    QAbstractButton* control = row.radio ? static_cast<QAbstractButton*>(frame.AdvOfficeRadioButton[row.control - 1])
                                         : static_cast<QAbstractButton*>(frame.AdvOfficeCheckBox[row.control - 1]);
    if (row.option == ReportOptionCount) {
        control->setText(ToQString(TReport::TypeName(row.type)));
        control->setToolTip(ToQString(TReport::TypeDescription(row.type)));
    } else {
        control->setText(ToQString(TReport::OptionName(row.option)));
        control->setToolTip(ToQString(TReport::OptionDescription(row.option)));
    }
    return control;
}

}  // namespace

TtfrmReportProperties::TtfrmReportProperties(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("frmReportProperties"));
    resize(553, 320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pnlReportParameters = new QFrame(this);
    pnlReportParameters->setObjectName(QStringLiteral("pnlReportParameters"));
    pnlReportParameters->setAutoFillBackground(true);
    QPalette palette = pnlReportParameters->palette();
    palette.setColor(QPalette::Window, Qt::white);
    pnlReportParameters->setPalette(palette);
    layout->addWidget(pnlReportParameters);

    // Options on the left, the two sort orders on the right; the groups
    // grow with their captions.
    QWidget* panel = pnlReportParameters;
    cgMainOptions = GroupBox(panel, "cgMainOptions", "Include in report");
    cgAdvancedOptions = GroupBox(panel, "cgAdvancedOptions", "Advanced options");
    rgReportType = GroupBox(panel, "rgReportType", "Report type");
    rgSampleSort = GroupBox(panel, "rgSampleSort", "Sort samples by");
    rgTargetSort = GroupBox(panel, "rgTargetSort", "Sort targets by");
    auto* groups = new QGridLayout(panel);
    groups->setContentsMargins(0, 0, 0, 0);
    groups->addWidget(cgMainOptions, 0, 0);
    groups->addWidget(cgAdvancedOptions, 1, 0);
    groups->addWidget(rgReportType, 2, 0);
    groups->addWidget(rgSampleSort, 0, 1);
    groups->addWidget(rgTargetSort, 1, 1);
    // Row 3 is empty and takes the spare height. The option column gets twice the width of the
    // sort column.
    groups->setRowStretch(3, 1);
    groups->setColumnStretch(0, 2);
    groups->setColumnStretch(1, 1);

    auto check = [](int n) { return QStringLiteral("AdvOfficeCheckBox%1").arg(n); };
    auto radio = [](int n) { return QStringLiteral("AdvOfficeRadioButton%1").arg(n); };
    // Six main options fill three rows by two columns: i = 4 lands in row 1, column 1. Object
    // names are numbered i + 1 to match the table's control numbers.
    for (int i = 0; i < 6; ++i)
        AdvOfficeCheckBox[i] = Control<QCheckBox>(cgMainOptions, check(i + 1), i % 3, i / 3);
    for (int i = 0; i < 3; ++i) AdvOfficeCheckBox[6 + i] = Control<QCheckBox>(cgAdvancedOptions, check(7 + i), i, 0);
    // The four type radios form a 2 by 2 grid: i = 3 lands in row 1, column 1.
    for (int i = 0; i < 4; ++i)
        AdvOfficeRadioButton[i] = Control<QRadioButton>(rgReportType, radio(i + 1), i % 2, i / 2);
    for (int i = 0; i < 3; ++i)
        AdvOfficeRadioButton[4 + i] = Control<QRadioButton>(rgSampleSort, radio(5 + i), i, 0);
    for (int i = 0; i < 2; ++i)
        AdvOfficeRadioButton[7 + i] = Control<QRadioButton>(rgTargetSort, radio(8 + i), i, 0);
    for (QGroupBox* box : {cgMainOptions, cgAdvancedOptions, rgReportType, rgSampleSort, rgTargetSort}) EndGroup(box);
    // The captions are known before any template is bound, so that the
    // frame is laid out for them from the start.
    for (const TBindingRow& row : BindingRows) Caption(*this, row);
}


int TtfrmReportProperties::EffectiveType(const TReport& report)
{
    // A parent-typed template shows and compares its parent's type. Without a parent its own value
    // is returned, and a type radio is checked only if it selects that value.
    if (report.type == rtParent && report.parent != nullptr) return report.parent->type;
    return report.type;
}

void TtfrmReportProperties::BindReportOptions(PTReport& owner_report, TChangeObserver change_observer)
{
    // A new template gets every option bit set, HTML output and no row id. It is stored into the
    // caller's pointer, so the caller keeps it after binding.
    if (!owner_report) {
        std::bitset<ReportOptionCount> all;
        all.set();
        owner_report = std::make_shared<TReport>(InvalidRowId, L"Unnamed", rtHtml, all.to_ulong());
    }
    report = owner_report;
    // The bindings are rebuilt on every bind, while the click connections are made once. Because
    // each click handler captures its control rather than its binding, it still works after
    // rebinding, and rebinding does not stack duplicate slots.
    bindings.clear();
    for (const TBindingRow& row : BindingRows) {
        CheckSetterGetter binding;
        binding.option = row.option;
        binding.type = row.type;
        binding.report = report;
        QAbstractButton* control = Caption(*this, row);
        if (row.radio) {
            binding.radio = AdvOfficeRadioButton[row.control - 1];
            const bool checked = row.option == ReportOptionCount ? EffectiveType(*report) == row.type
                                                                 : report->flags.test(row.option);
            // Set from code, so no click fires. If two sort bits of one group are set, the later
            // row in the table ends up checked, since checking it unchecks its siblings.
            SetRadio(binding.radio, checked);
        } else {
            binding.check = AdvOfficeCheckBox[row.control - 1];
            // setChecked emits no clicked signal, so binding never calls the observer.
            binding.check->setChecked(report->flags.test(row.option));
        }
        bindings.push_back(binding);
        if (!clicks_connected)
            connect(control, &QAbstractButton::clicked, this,
                    Guarded(this, [this, control] { OptionControlClick(control); }));
    }
    clicks_connected = true;
    // An empty observer is allowed. The clicks then still update Modified, but nobody is told.
    observer = std::move(change_observer);
}

void TtfrmReportProperties::ApplyToReport()
{
    if (!report) return;
    for (const CheckSetterGetter& binding : bindings) {
        if (binding.option == ReportOptionCount) {
            // Only the checked type radio writes the type. With none checked, the template's type,
            // for example a parent type, stays as it was.
            if (binding.radio->isChecked()) report->type = binding.type;
        } else {
            // Sort radios write their bit as well, so an unchecked sort radio clears its bit.
            const bool checked = binding.check != nullptr ? binding.check->isChecked() : binding.radio->isChecked();
            report->flags.set(binding.option, checked);
        }
    }
}

bool TtfrmReportProperties::Differs(const CheckSetterGetter& binding) const
{
    if (binding.option == ReportOptionCount)
        return binding.radio->isChecked() != (EffectiveType(*report) == binding.type);
    const bool checked = binding.check != nullptr ? binding.check->isChecked() : binding.radio->isChecked();
    return checked != report->flags.test(binding.option);
}

void TtfrmReportProperties::OptionControlClick(QObject*)
{
    if (!report) return;
    const bool old_modified = modified;
    // Recomputed from scratch on each click and stopped at the first difference. Example: ticking
    // one option reports true; unticking it again reports false. A second differing click that
    // keeps the answer true reports nothing.
    modified = false;
    for (const CheckSetterGetter& binding : bindings)
        if (Differs(binding)) {
            modified = true;
            break;
        }
    if (modified != old_modified && observer) observer(modified);
}
