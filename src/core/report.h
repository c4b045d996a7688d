#pragma once
// Report templates (REPORT).
#include <bitset>
#include <memory>
#include <string>

#include "core/db_elem.h"

class TXProgressIndicator;

class TReport : public TXDBElemBase {
public:
    TReport(int id, const std::wstring& name, int type, unsigned long flags);
    virtual ~TReport();

    // The own name, or the parent's own name when the own name is empty.
    std::wstring GetName() const;
    // Deletes the REPORT row in one transaction; the template keeps its id.
    void DeleteFromDb();

    TReport* parent = nullptr;  // not owned
    std::wstring name;
    int type;                   // 0 HTML, 1 spreadsheet, 2 TSV, 3 CSV, 4 the parent's type
    std::bitset<14> flags;
};
typedef std::shared_ptr<TReport> PTReport;

// Refills the database object's report list from REPORT. A template without
// a sample-sort option gets "Name" (bit 8), one without a target-sort option
// "Name" (bit 11), in memory only. `progress` is not used.
void LoadReports(TXProgressIndicator* progress);
