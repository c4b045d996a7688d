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

    std::wstring GetName() const;
    void DeleteFromDb();

    TReport* parent = nullptr;  // not owned
    std::wstring name;
    int type;                   // 0 HTML, 1 spreadsheet, 2 TSV, 3 CSV, 4 the parent's type
    std::bitset<14> flags;
};
typedef std::shared_ptr<TReport> PTReport;

void LoadReports(TXProgressIndicator* progress);
