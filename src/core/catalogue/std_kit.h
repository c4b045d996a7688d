#pragma once
// Standard kits and instrument models of the catalogue (STD_KIT, STD_MODEL).
#include <memory>
#include <string>

#include "core/db/db_elem.h"

// Kit family from STD_KIT.kit_type.
enum TKitType : int { ktPlenar = 0, ktCardo = 1 };

// Kit identity: position of STD_KIT.short_name in the kit short-name table.
enum TKitShortName : int {
    kitPlenar12 = 0,
    kitCardo3 = 1,
    kitPlenar16 = 2,
    kitCardo41 = 3,
    kitCardo42 = 4,
    kitMollicute = 5,
    kitCardo43 = 6,
    kitCardo44 = 7,
    kitInvalid = 8
};

// Model identity: position of STD_MODEL.name in the model name table.
enum TInstrumentModelId : int {
    imZKT4100v14 = 0,
    imMx3005P = 1,
    imChromo4 = 2,
    imZKT4100 = 3,
    imMx3000P = 4,
    imOrbitrak5 = 5,
    imInvalid = 6
};

class TStdKit : public TXDBElemBase {
public:
    TStdKit(int id, const std::wstring& name, const std::wstring& short_name, int active);

    std::wstring name;
    std::wstring short_name;
    TKitType kit_type = ktCardo;
    TKitShortName kit = kitInvalid;
    int active;
};
typedef std::shared_ptr<TStdKit> PTStdKit;

class TStdInstrumentModel : public TXDBElemBase {
public:
    TStdInstrumentModel(int id, int pri, const std::wstring& name, const std::wstring& desc,
                        const std::wstring& dfm, const std::wstring& sfm,
                        const std::wstring& comment);

    TInstrumentModelId model = imInvalid;
    int pri;
    std::wstring name;
    std::wstring desc;
    std::wstring dfm;
    std::wstring sfm;
    std::wstring comment;
};
typedef std::shared_ptr<TStdInstrumentModel> PTStdInstrumentModel;

// The kit short-name table (by TKitShortName) and the model name table (by
// TInstrumentModelId).
constexpr int KitShortNameCount = 9;
constexpr int ModelNameCount = 7;
extern const std::wstring KitShortNames[KitShortNameCount];
extern const std::wstring ModelNames[ModelNameCount];

void LoadStdKits();
void LoadStdModels();
void KitTypeFromString(TStdKit& kit, const std::wstring& text);
void KitFromShortName(TStdKit& kit, const std::wstring& text);
void ModelFromShortName(TStdInstrumentModel& model, const std::wstring& text);
void RegisterKitNames(const TStdKit& kit);
void InitModelAliases();
