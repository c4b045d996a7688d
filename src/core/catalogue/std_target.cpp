/*
 * Loads STD_TGT rows into the database object's standard-target list, keeping the query's row
 * order and swapping the list in only after every row is read. Naming a target also classifies it:
 * SetName matches the whole name against the IAC table, takes the first match, and leaves iac_kind
 * 0 otherwise.
 */
#include "core/catalogue/std_target.h"

#include <vector>

#include "core/db/db_row_reader.h"
#include "core/base/value_parse.h"
#include "core/db/xdatabase.h"

// IAC5 and plain IAC share kind 1 with IAC1.
const TIacKindEntry IacKindTable[IacKindTableSize] = {
    {L"IAC1", 1}, {L"IAC2", 2}, {L"IAC3", 3}, {L"IAC4", 4}, {L"IAC5", 1}, {L"IAC", 1}};

TStdTarget::TStdTarget() : TXDBElemBase(InvalidRowId)
{
    SetName(std::wstring());
}

void TStdTarget::SetName(const std::wstring& new_name)
{
    name = new_name;
    // Reset first, so renaming a control to an ordinary name clears its kind; a name such as
    // "iac1" or "IAC1 " matches nothing.
    iac_kind = 0;
    for (const TIacKindEntry& entry : IacKindTable) {
        if (name == entry.name) {
            iac_kind = entry.kind;
            break;
        }
    }
}

void TStdTarget::SetColor(const std::wstring& text)
{
    color = ParseColor(text);
}

void TStdTarget::LoadAll()
{
    TXDatabase* db = TXDatabase::Instance();
    TDbRowReader rows(db->GetSession(),
                      "SELECT id, name, desc, short_name, level_PPP, level_PP, level_P, "
                      "level_neg, slope, intercept, color FROM STD_TGT",
                      "STD_TGT");
    std::vector<PTStdTarget> targets;
    while (rows.Next()) {
        auto target = std::make_shared<TStdTarget>();
        target->id = rows.GetInt(0);
        target->SetName(rows.GetWString(1));
        target->desc = rows.GetWString(2);
        target->short_name = rows.GetWString(3);
        target->level_PPP = rows.GetDouble(4);
        target->level_PP = rows.GetDouble(5);
        target->level_P = rows.GetDouble(6);
        target->level_neg = rows.GetDouble(7);
        target->slope = rows.GetDouble(8);
        target->intercept = rows.GetDouble(9);
        target->SetColor(rows.GetWString(10));
        targets.push_back(target);
    }
    db->std_targets.swap(targets);
}
