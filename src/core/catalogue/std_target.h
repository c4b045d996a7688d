#pragma once
// Standard targets of the catalogue (STD_TGT).
#include <cstdint>
#include <memory>
#include <string>

#include "core/db/db_elem.h"

// Names of internal amplification controls and their kinds, searched in
// this order.
struct TIacKindEntry {
    const wchar_t* name;
    int kind;
};
constexpr int IacKindTableSize = 6;
extern const TIacKindEntry IacKindTable[IacKindTableSize];

class TStdTarget : public TXDBElemBase {
public:
    TStdTarget();

    static void LoadAll();
    void SetName(const std::wstring& name);
    void SetColor(const std::wstring& text);

    std::wstring name;  // written only through SetName, which also sets iac_kind
    std::wstring short_name;
    std::wstring desc;
    double level_neg = 0.0;
    double level_P = 0.0;
    double level_PP = 0.0;
    double level_PPP = 0.0;
    double slope = 0.0;
    double intercept = 0.0;
    std::uint32_t color = 0;  // red in the low byte, then green, then blue
    int iac_kind = 0;         // 0 pathogen or gene target, 1..4 internal amplification control
};
typedef std::shared_ptr<TStdTarget> PTStdTarget;
