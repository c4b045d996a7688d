#pragma once
// Report templates (REPORT): output type, option bits and their tables.
#include <bitset>
#include <memory>
#include <string>

#include "core/db/db_elem.h"

class TXProgressIndicator;

// The option bits of a template; bit n is entry n of ReportOptionTable.
// Bits 8..10 form the sample-sort group and 11..12 the target-sort group:
// the setters keep at most one bit of a group set.
enum TReportOption : int {
    roNegativeTargets = 0,
    roNegativeSamples = 1,
    roBelowCutoffTargets = 2,
    roCtValues = 3,
    roQualityControls = 4,
    roNegativeControls = 5,
    roAlwaysBetaLactamase = 6,
    roAlwaysStaphSp = 7,
    roSortSamplesByName = 8,
    roSortSamplesByLocation = 9,
    roSortSamplesByPositives = 10,
    roSortTargetsByName = 11,
    roSortTargetsByQuantity = 12,
    roAlwaysMycoplasmaSp = 13
};
constexpr int ReportOptionCount = 14;

// Output types; 4 stands for the parent template's type.
enum TReportType : int {
    rtHtml = 0,
    rtExcel = 1,
    rtText = 2,
    rtCsv = 3,
    rtParent = 4
};
constexpr int ReportTypeCount = 4;

struct TReportOptionEntry {
    int id;  // equals the position; never read
    std::wstring name;
    std::wstring description;
};

struct TReportTypeEntry {
    int id;  // equals the position; never read
    std::wstring name;
    std::wstring extension;  // without the dot
    std::wstring description;
};

// The names and descriptions that the template windows show for each option
// (caption and hint) and each output type.
extern const TReportOptionEntry ReportOptionTable[ReportOptionCount];
extern const TReportTypeEntry ReportTypeTable[ReportTypeCount];

class TReport : public TXDBElemBase {
public:
    TReport(int id, const std::wstring& name, int type, unsigned long flags);
    virtual ~TReport();

    // Entries of the option table: std::logic_error "Invalid option"
    // (OptionName) or "Invalid opton" (OptionDescription) outside 0..13.
    static const std::wstring& OptionName(int option);
    static const std::wstring& OptionDescription(int option);
    // Entries of the type table: std::logic_error "Invalid report type"
    // outside 0..3 (type 4 has no entry).
    static const std::wstring& TypeName(int type);
    static const std::wstring& TypeExtension(int type);
    static const std::wstring& TypeDescription(int type);

    // Sets `option` as the only bit of its group (8..10 for samples, 11..12
    // for targets); any other option leaves the template unchanged.
    void SetSampleSort(int option);
    void SetTargetSort(int option);
    // The set bit of the group, the first when several are set; with none
    // set, 11 for samples and 13 for targets.
    int GetSampleSort() const;
    int GetTargetSort() const;

    // The content and column options (bits 1, 0, 2..7) as one line, e.g.
    // " Negative samples:No; Negative targets:Yes; ...".
    std::wstring OptionsSummary() const;

    // The own name, or the parent's own name when the own name is empty.
    std::wstring GetName() const;
    // Inserts the REPORT row of a new template (taking its row id once the
    // transaction committed) or updates the row of a stored one.
    void SaveToDb();
    // Deletes the REPORT row in one transaction; the template keeps its id.
    void DeleteFromDb();

    TReport* parent = nullptr;  // not owned
    std::wstring name;
    int type;                   // TReportType
    std::bitset<ReportOptionCount> flags;
};
typedef std::shared_ptr<TReport> PTReport;

// Refills the database object's report list from REPORT. A template without
// a sample-sort option gets "Name" (bit 8), one without a target-sort option
// "Name" (bit 11), in memory only. `progress` is not used.
void LoadReports(TXProgressIndicator* progress);
