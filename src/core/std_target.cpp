/*
 * Loads the standard targets from the STD_TGT table into the database singleton's list. It derives
 * each target's IAC kind from its name and its colour value from text. LoadAll goes through
 * SetName and SetColor, so these derived fields always follow the stored name and colour.
 */
#include "core/std_target.h"

#include <soci/soci.h>

#include "core/db_row_reader.h"
#include "core/sorbel_core_common.h"
#include "core/xdatabase.h"

// Names must match exactly, case included; a name that matches no entry gets kind 0.
const TIacKindEntry IacKindTable[IacKindTableSize] = {
    {L"IAC1", 1}, {L"IAC2", 2}, {L"IAC3", 3}, {L"IAC4", 4}, {L"IAC5", 1}, {L"IAC", 1}};

TStdTarget::TStdTarget() : TXDBElemBase(InvalidRowId)
{
    // Going through SetName also sets iac_kind: the empty name matches no entry, so the kind is 0.
    SetName(std::wstring());
}

void TStdTarget::SetName(const std::wstring& new_name)
{
    name = new_name;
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
    // ParseColor takes six hex digits RRGGBB: "FF8000" gives 0x000080FF, and text of any other
    // length gives 0.
    color = ParseColor(text);
}

void TStdTarget::LoadAll()
{
    TXDatabase* db = TXDatabase::Instance();
    soci::session& sql = db->GetSession();
    soci::rowset<soci::row> rows =
        (sql.prepare << "SELECT id, name, desc, short_name, level_PPP, level_PP, level_P, "
                        "level_neg, slope, intercept, color FROM STD_TGT");
    // The list is cleared first, so each call replaces what an earlier load put there rather than
    // adding to it.
    db->std_targets.clear();
    for (const soci::row& row : rows) {
        auto target = std::make_shared<TStdTarget>();
        // Column positions follow the SELECT list, so any change to its order must be matched in
        // these reads.
        target->id = row.get<int>(0);
        target->SetName(RowGetWString(row, 1));
        target->desc = RowGetWString(row, 2);
        target->short_name = RowGetWString(row, 3);
        target->level_PPP = RowGetDouble(row, 4);
        target->level_PP = RowGetDouble(row, 5);
        target->level_P = RowGetDouble(row, 6);
        target->level_neg = RowGetDouble(row, 7);
        target->slope = RowGetDouble(row, 8);
        target->intercept = RowGetDouble(row, 9);
        target->SetColor(RowGetWString(row, 10));
        db->std_targets.push_back(target);
    }
}
