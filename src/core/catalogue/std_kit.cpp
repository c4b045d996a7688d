/*
 * Loads the STD_KIT and STD_MODEL rows into the database object's kit and model lists, swapping
 * each list in only after all its rows are read. Each kit's short name and each model's name is
 * turned into an enum value by its position in the matching name table, and a row whose text is in
 * no table fails inside rows.Check. Kit names, model names and fixed model aliases are then
 * entered into the name dictionary. Both queries order by id, which lets the instrument loader
 * find each entry at the index equal to its id.
 */
#include "core/catalogue/std_kit.h"

#include <stdexcept>
#include <vector>

#include "core/db/db_row_reader.h"
#include "core/base/name_dictionary.h"
#include "core/db/xdatabase.h"

// Positions must stay in step with TKitShortName, since KitFromShortName casts the matched index
// to that enum.
const std::wstring KitShortNames[KitShortNameCount] = {
    L"plenar12", L"cardo3",    L"plenar16", L"cardo41", L"cardo42",
    L"mollicute", L"cardo43", L"cardo44",  L"invalid"};

const std::wstring ModelNames[ModelNameCount] = {
    L"ZKT4100 v1.4", L"Mx3005P",   L"Chromo4", L"ZKT4100/4100 Fast",
    L"Mx3000P",      L"Orbitrak5", L"INVALID INSTRUMENT TYPE NAME"};

namespace {

// Set by InitModelAliases so the aliases are registered at most once per process.
bool model_aliases_registered = false;

}  // namespace

TStdKit::TStdKit(int id, const std::wstring& name, const std::wstring& short_name, int active)
    : TXDBElemBase(id), name(name), short_name(short_name), active(active)
{
}

TStdInstrumentModel::TStdInstrumentModel(int id, int pri, const std::wstring& name,
                                         const std::wstring& desc, const std::wstring& dfm,
                                         const std::wstring& sfm, const std::wstring& comment)
    : TXDBElemBase(id), pri(pri), name(name), desc(desc), dfm(dfm), sfm(sfm), comment(comment)
{
}

void KitTypeFromString(TStdKit& kit, const std::wstring& text)
{
    // Only the exact text "plenar" gives ktPlenar; any other text, empty included, gives ktCardo.
    kit.kit_type = text == L"plenar" ? ktPlenar : ktCardo;
}

void KitFromShortName(TStdKit& kit, const std::wstring& text)
{
    // Exact, case-sensitive match; the table's last entry "invalid" matches too and yields
    // kitInvalid without throwing.
    for (int i = 0; i < KitShortNameCount; ++i) {
        if (KitShortNames[i] == text) {
            kit.kit = static_cast<TKitShortName>(i);
            return;
        }
    }
    throw std::logic_error("Invalid kit short name!");
}

void ModelFromShortName(TStdInstrumentModel& model, const std::wstring& text)
{
    for (int i = 0; i < ModelNameCount; ++i) {
        if (ModelNames[i] == text) {
            model.model = static_cast<TInstrumentModelId>(i);
            return;
        }
    }
    throw std::logic_error("Invalid model short name!");
}

void RegisterKitNames(const TStdKit& kit)
{
    DictionarySet(kit.short_name, kit.name);
    DictionarySet(kit.name, kit.name);
}

void InitModelAliases()
{
    if (model_aliases_registered)
        return;
    // Maps alternative spellings onto the table's names, for example "Orbi5" onto "Orbitrak5".
    DictionarySet(L"ZKT4100 v1", ModelNames[imZKT4100v14]);
    DictionarySet(L"Mx3000P/Mx3005P", ModelNames[imMx3005P]);
    DictionarySet(L"ZKT4100 v2.0.6", ModelNames[imZKT4100]);
    DictionarySet(L"ZKT4100 v2", ModelNames[imZKT4100]);
    DictionarySet(L"Orbi5", ModelNames[imOrbitrak5]);
    // Indices 0 to 5 cover every model except the invalid entry, each registered under its own
    // name.
    for (int i = imZKT4100v14; i <= imOrbitrak5; ++i)
        DictionarySet(ModelNames[i], ModelNames[i]);
    model_aliases_registered = true;
}

void LoadStdKits()
{
    TXDatabase* db = TXDatabase::Instance();
    TDbRowReader rows(db->GetSession(),
                      "SELECT id, name, short_name, kit_type, active FROM STD_KIT ORDER BY id",
                      "STD_KIT");
    // The list and the dictionary change only once every row has been read.
    std::vector<PTStdKit> kits;
    while (rows.Next()) {
        int active = rows.GetInt(4);
        int id = rows.GetInt(0);
        std::wstring kit_type = rows.GetWString(3);
        std::wstring short_name = rows.GetWString(2);
        std::wstring name = rows.GetWString(1);
        auto kit = std::make_shared<TStdKit>(id, name, short_name, active);
        KitTypeFromString(*kit, kit_type);
        rows.Check(2, [&] {
            KitFromShortName(*kit, short_name);
            return 0;
        });
        kits.push_back(kit);
    }
    for (const PTStdKit& kit : kits)
        RegisterKitNames(*kit);
    db->std_kits.swap(kits);
}

void LoadStdModels()
{
    TXDatabase* db = TXDatabase::Instance();
    TDbRowReader rows(db->GetSession(),
                      "SELECT id,name,desc,dfm,sfm,comment,pri FROM STD_MODEL ORDER BY id",
                      "STD_MODEL");
    std::vector<PTStdInstrumentModel> models;
    while (rows.Next()) {
        int pri = rows.GetInt(6);
        int id = rows.GetInt(0);
        std::wstring name = rows.GetWString(1);
        std::wstring desc = rows.GetWString(2);
        std::wstring dfm = rows.GetWString(3);
        std::wstring sfm = rows.GetWString(4);
        std::wstring comment = rows.GetWString(5);
        auto model = std::make_shared<TStdInstrumentModel>(id, pri, name, desc, dfm, sfm, comment);
        if (model->sfm.empty())
            model->sfm = model->dfm;
        rows.Check(1, [&] {
            // The model name must equal a table entry exactly; an alias such as "ZKT4100 v2" fails
            // here, as the aliases are only dictionary entries.
            ModelFromShortName(*model, model->name);
            return 0;
        });
        models.push_back(model);
    }
    if (!models.empty())
        InitModelAliases();
    db->std_instrument_models.swap(models);
}
