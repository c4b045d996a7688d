// Report templates: the option and type tables, the sort groups, the option
// summary, and loading, saving and deleting REPORT rows.
#include "core/reports/report.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <soci/soci.h>

#include "core/db/db_row_reader.h"
#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/platform/text_encoding.h"

// Indexed by option bit: each entry's first field equals its position, which OptionName and
// OptionDescription rely on when they index the array. Both sort groups have a "Name" entry (bit 8
// for samples, bit 11 for targets).
const TReportOptionEntry ReportOptionTable[ReportOptionCount] = {
    {0, L"Negative targets", L"For included samples, show negative bacterial targets to the report"},
    {1, L"Negative samples", L"Include samples with no bacterial targets detected"},
    {2, L"+/- targets", L"Include bacterial targets in quantities below assay's cut off Ct value"},
    {3, L"Ct values", L"Include Ct values for bacterial targets"},
    {4, L"Quality controls", L"Include target quality information"},
    {5, L"Negative control", L"Include negative control sample"},
    {6, L"Always include beta-lactamase result for sample",
     L"When enabled, beta-lactamase results will be shown also for samples with non-positive "
     L"S.aureus and Staph.sp"},
    {7, L"Always include Staphylococcus sp. result for S. aureus",
     L"When enabled, Staph. sp. result will be included to the report even if Ct value difference "
     L"between S. aureus target and Staph. sp. target is less than 3.0 cycles"},
    {8, L"Name", L"Sorts samples in A-Z order"},
    {9, L"Sample location", L"Sorts samples in order of their plate location"},
    {10, L"# of positive targets", L"Samples with more positive targets come first"},
    {11, L"Name", L"Sorts targes in A-Z order "},
    {12, L"Quantity", L"Targets with higher quantity come first"},
    {13, L"Always include Mycoplasma sp. result for Mycoplasma targets",
     L"When enabled, Mycoplasma sp. result will be included to the report even if Mycoplasma "
     L"targets are present in the sample"},
};

// Indexed by report type; only types 0 to ReportTypeCount - 1 have an entry, and TypeEntry throws
// for any other.
const TReportTypeEntry ReportTypeTable[ReportTypeCount] = {
    {0, L"HTML file", L"html", L"Web-page style report"},
    {1, L"Microsoft Excel file", L"xls", L"Spreadsheet"},
    {2, L"Text file", L"txt", L"Tab-separated text file"},
    {3, L"Comma-separated file", L"csv", L"Comma-separated text file"},
};

namespace {

// The two sort groups, in the order their bits are tested.
const int SampleSortBits[] = {roSortSamplesByName, roSortSamplesByLocation,
                              roSortSamplesByPositives};
// Order matters: FirstSet answers with the first set bit of the group, so when several are set the
// earlier one wins.
const int TargetSortBits[] = {roSortTargetsByName, roSortTargetsByQuantity};

// Answers for a group with no bit set: the number after its last member.
constexpr int NoSampleSort = 11;
// LoadReports compares GetSampleSort and GetTargetSort against these values to find a template
// with no sort option in a group.
constexpr int NoTargetSort = 13;

template <std::size_t N>
int FirstSet(const std::bitset<ReportOptionCount>& flags, const int (&bits)[N], int none) {
    // Example: with the second and third bits of a group set, the second is returned.
    for (int bit : bits)
        if (flags.test(static_cast<std::size_t>(bit))) return bit;
    return none;
}

template <std::size_t N>
void SetOnly(std::bitset<ReportOptionCount>& flags, const int (&bits)[N], int option) {
    bool member = false;
    for (int bit : bits) member = member || bit == option;
    // An option from outside the group leaves the flags unchanged.
    if (!member) return;
    // Sets the chosen bit and clears the group's other bits. Example: choosing the second member
    // of the sample group clears the first and third and sets the second, leaving bits outside the
    // group as they were.
    for (int bit : bits) flags.set(static_cast<std::size_t>(bit), bit == option);
}

// The summarised options, in the order and with the labels of the summary.
const struct {
    int bit;
    const wchar_t* label;
} SummaryItems[] = {
    {roNegativeSamples, L" Negative samples:"},
    {roNegativeTargets, L" Negative targets:"},
    {roBelowCutoffTargets, L" +/- targets:"},
    {roCtValues, L" Ct values:"},
    {roQualityControls, L" Quality controls:"},
    {roNegativeControls, L" Negative controls:"},
    {roAlwaysBetaLactamase, L" BlaZ for Staph-negative samples:"},
    {roAlwaysStaphSp, L" Staph.Sp. results when S.aureus and Staph. Sp delta more than 3.0 cycles"},
};

}  // namespace

TReport::TReport(int id, const std::wstring& name, int type, unsigned long flags)
    : TXDBElemBase(id), name(name), type(type), flags(flags & 0x3FFFul) {}

TReport::~TReport() = default;

const std::wstring& TReport::OptionName(int option) {
    if (option < 0 || option >= ReportOptionCount) throw std::logic_error("Invalid option");
    return ReportOptionTable[option].name;
}

const std::wstring& TReport::OptionDescription(int option) {
    if (option < 0 || option >= ReportOptionCount) throw std::logic_error("Invalid opton");
    return ReportOptionTable[option].description;
}

namespace {

// The one range check shared by TypeName, TypeExtension and TypeDescription.
const TReportTypeEntry& TypeEntry(int type) {
    if (type < 0 || type >= ReportTypeCount) throw std::logic_error("Invalid report type");
    return ReportTypeTable[type];
}

}  // namespace

const std::wstring& TReport::TypeName(int type) { return TypeEntry(type).name; }

const std::wstring& TReport::TypeExtension(int type) { return TypeEntry(type).extension; }

const std::wstring& TReport::TypeDescription(int type) { return TypeEntry(type).description; }

void TReport::SetSampleSort(int option) { SetOnly(flags, SampleSortBits, option); }

void TReport::SetTargetSort(int option) { SetOnly(flags, TargetSortBits, option); }

int TReport::GetSampleSort() const { return FirstSet(flags, SampleSortBits, NoSampleSort); }

int TReport::GetTargetSort() const { return FirstSet(flags, TargetSortBits, NoTargetSort); }

std::wstring TReport::OptionsSummary() const {
    std::wstring summary;
    // Only these eight options appear; the sort options and bit 13 are left out. Each item ends
    // with ";", the last included, giving for example " Negative samples:Yes; Negative
    // targets:No;...".
    for (const auto& item : SummaryItems) {
        summary += item.label;
        summary += flags.test(static_cast<std::size_t>(item.bit)) ? L"Yes" : L"No";
        summary += L";";
    }
    return summary;
}

std::wstring TReport::GetName() const {
    if (!name.empty() || parent == nullptr) return name;
    // Only the parent's own name is used, not its GetName, so the fallback goes one level up.
    return parent->name;
}

void TReport::SaveToDb() {
    // The 14 option bits always fit in an int.
    int flags_value = static_cast<int>(flags.to_ulong());
    // soci::use binds references, so the values are held in locals that outlive the statement.
    std::string name_utf8 = WStringToUtf8(name);
    int type_value = type;
    TXDatabase* db = TXDatabase::Instance();
    PTTransactionWatcher watcher = std::make_shared<TTransactionWatcher>();
    try {
        watcher->Begin();
        soci::session& session = db->GetSession();
        // A template still holding InvalidRowId has no row yet and is inserted; any other id is
        // updated.
        if (id == InvalidRowId) {
            session << "INSERT INTO REPORT (name,type,flags) VALUES(:name,:type,:flags)",
                soci::use(name_utf8), soci::use(type_value), soci::use(flags_value);
            // Read inside the transaction, straight after the insert, so it is the id of this row.
            const int new_id = static_cast<int>(db->GetLastRowId());
            watcher->Commit();
            // Taken only now: a template whose insert rolled back stays new.
            id = new_id;
            return;
        }
        int id_value = id;
        // An id with no REPORT row updates nothing and raises no error.
        session << "UPDATE REPORT SET name=:name, type=:type, flags=:flags WHERE id=:id",
            soci::use(name_utf8), soci::use(type_value), soci::use(flags_value), soci::use(id_value);
        watcher->Commit();
    } catch (...) {
        // A file locked by another program, or moved away, is named so.
        RethrowWriteFailure();
    }
}

void TReport::DeleteFromDb() {
    PTTransactionWatcher watcher = std::make_shared<TTransactionWatcher>();
    try {
        watcher->Begin();
        int id_value = id;
        // The id is bound as a parameter rather than spliced into the SQL text.
        TXDatabase::Instance()->GetSession() << "DELETE FROM REPORT WHERE id=:id", soci::use(id_value);
        watcher->Commit();
    } catch (...) {
        RethrowWriteFailure();
    }
}

void LoadReports(TXProgressIndicator* /*progress*/) {
    TXDatabase* db = TXDatabase::Instance();
    TDbRowReader rows(db->GetSession(), "SELECT id,name,type,flags FROM REPORT", "REPORT");
    std::vector<PTReport> reports;
    while (rows.Next()) {
        const int id = rows.GetInt(0, 0);
        // The option bits: a value beyond them is no set of options.
        const unsigned long flags = static_cast<unsigned long>(rows.GetInt(3, 0, 0x3FFF));
        const int type = rows.GetInt(2);
        const std::wstring name = rows.GetWString(1);
        PTReport report = std::make_shared<TReport>(id, name, type, flags);
        // The sort defaults are set in memory only; they reach the database only when SaveToDb
        // runs. A row stored with flags 0 comes back sorting targets and samples by name.
        if (report->GetTargetSort() == NoTargetSort) report->SetTargetSort(roSortTargetsByName);
        if (report->GetSampleSort() == NoSampleSort) report->SetSampleSort(roSortSamplesByName);
        reports.push_back(report);
    }
    // The list is built locally and swapped in whole, so a failure while reading leaves the
    // previous list in place.
    db->reports.swap(reports);
}
