#pragma once
// The report properties frame: shows and edits one report template's output
// type and its fourteen option bits (three of which pick the sample order and
// two the target order). It reads the template when bound, writes its
// controls back only on ApplyToReport, and after every click on one of its
// controls tells an optional observer whether the controls now differ from
// the template.
#include <QFrame>

#include <functional>
#include <memory>
#include <vector>

#include "core/reports/report.h"

class QCheckBox;
class QGroupBox;
class QRadioButton;

class TtfrmReportProperties : public QFrame {
    Q_OBJECT
public:
    using TChangeObserver = std::function<void(bool modified)>;

    // One bound control.
    struct CheckSetterGetter {
        QCheckBox* check = nullptr;     // null for a radio button binding
        QRadioButton* radio = nullptr;  // null for a check box binding
        int option = ReportOptionCount; // ReportOptionCount: a type binding
        int type = ReportTypeCount;     // the type a type radio button selects
        PTReport report;
    };

    explicit TtfrmReportProperties(QWidget* parent = nullptr);

    // Binds the frame to `report`; an empty pointer gets a new, unsaved
    // template ("Unnamed", HTML, every option set) that is stored into it.
    void BindReportOptions(PTReport& report, TChangeObserver observer);
    // Writes every control's state into the bound template (not stored).
    void ApplyToReport();
    // Change detection after a click on any bound control.
    void OptionControlClick(QObject* sender);

    bool Modified() const { return modified; }
    const PTReport& Report() const { return report; }
    const std::vector<CheckSetterGetter>& Bindings() const { return bindings; }

    // The template's type, or its parent's when its own is 4.
    static int EffectiveType(const TReport& report);

    QFrame* pnlReportParameters;
    QGroupBox* cgMainOptions;
    QGroupBox* cgAdvancedOptions;
    QGroupBox* rgReportType;
    QGroupBox* rgSampleSort;
    QGroupBox* rgTargetSort;
    QCheckBox* AdvOfficeCheckBox[9];     // AdvOfficeCheckBox1..9
    QRadioButton* AdvOfficeRadioButton[9];  // AdvOfficeRadioButton1..9

private:
    bool Differs(const CheckSetterGetter& binding) const;

    TChangeObserver observer;
    PTReport report;
    bool modified = false;
    std::vector<CheckSetterGetter> bindings;
    bool clicks_connected = false;
};
