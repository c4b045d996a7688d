// Report templates: loading and deleting REPORT rows.
#include "core/report.h"

#include <memory>
#include <string>
#include <vector>

#include <soci/soci.h>

#include "core/db_row_reader.h"
#include "core/xdatabase.h"

namespace {

// Option bits of the two sort groups; each group has at most one bit set.
const std::size_t SampleSortBits[] = {8, 9, 10};
const std::size_t TargetSortBits[] = {11, 12};

template <std::size_t N>
bool AnySet(const std::bitset<14>& flags, const std::size_t (&bits)[N]) {
    for (std::size_t bit : bits)
        if (flags.test(bit)) return true;
    return false;
}

}  // namespace

TReport::TReport(int id, const std::wstring& name, int type, unsigned long flags)
    : TXDBElemBase(id), name(name), type(type), flags(flags & 0x3FFFul) {}

TReport::~TReport() = default;

std::wstring TReport::GetName() const {
    if (!name.empty() || parent == nullptr) return name;
    return parent->name;
}

void TReport::DeleteFromDb() {
    PTTransactionWatcher watcher = std::make_shared<TTransactionWatcher>();
    watcher->Begin();
    TXDatabase::Instance()->GetSession() << "DELETE FROM REPORT WHERE id=" + std::to_string(id);
    watcher->Commit();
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
        if (!AnySet(report->flags, TargetSortBits)) report->flags.set(11);
        if (!AnySet(report->flags, SampleSortBits)) report->flags.set(8);
        reports.push_back(report);
    }
    db->reports.swap(reports);
}
