// Target proportions of a sample: each positive target's share of the summed
// quantities, with the overlapping genus and species targets taken apart by
// their Cts.
#include <cmath>
#include <iomanip>
#include <locale>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
#include "core/base/xlog.h"

namespace {

// Ct windows, in cycles, between a genus target and its species.
constexpr double StaphWindow = 3.0;
// Held in single precision: as a double slightly below 4.6.
constexpr double Plenar16MycoplasmaWindow = static_cast<double>(4.6f);
// Window for kits other than kitPlenar16. Only kitMollicute also has a species list, so in
// practice it is the Mollicute window.
constexpr double MycoplasmaWindow = 5.0;
// Given to "Staphylococcus sp." when it and "Staph. aureus" are the only
// positives and their Cts lie apart; held in single precision.
constexpr double MostAbundantMark = static_cast<double>(99.9f);

// Only rlLow through rlVeryHigh count as positive, so negative and below-cutoff results never do.
// This depends on the level constants being ordered from negative up to very high.
bool IsPositive(const TTarget& target) {
    const int level = target.GetLevel();
    return level >= rlLow && level <= rlVeryHigh;
}

// Follows sample, run, instrument, standard instrument and kit without checking any link, so the
// sample must sit in a run with an instrument.
TKitShortName KitOf(const TSample& sample) {
    return sample.run->instrument->std_instrument->kit->kit;
}

// The Mycoplasma species targets of a kit, in comparison order.
const std::vector<std::wstring>* MycoplasmaSpeciesNames(TKitShortName kit) {
    // Both lists are built once on first use, so the returned pointer stays valid for the whole
    // program. kitPlenar16 has only M. bovis.
    static const std::vector<std::wstring> plenar16 = {MBovisTargetName};
    static const std::vector<std::wstring> mollicute = {MBovisTargetName, MCanadenseTargetName,
                                                        MAlkalescensTargetName,
                                                        MCalifornicumTargetName,
                                                        MBovigenitaliumTargetName};
    if (kit == kitPlenar16) return &plenar16;
    if (kit == kitMollicute) return &mollicute;
    // No other kit has species targets. Callers take nullptr to mean an empty list.
    return nullptr;
}

// printf's "%e " in the classic locale: six digits after the point.
std::wstring ExponentText(long double value) {
    // The classic locale keeps the decimal point a '.' whatever the user locale is. For example,
    // 12345.6 gives "1.234560e+04 " with the trailing space.
    std::wostringstream text;
    text.imbue(std::locale::classic());
    text << std::scientific << std::setprecision(6) << value << L" ";
    return text.str();
}

// A quantity truncated towards zero, in decimal, however large.
std::wstring TruncatedText(double value) {
    std::wostringstream text;
    text.imbue(std::locale::classic());
    // The value is truncated first, then printed in fixed notation with no decimals so large
    // values get no exponent. For example, 1234.9 gives "1234" and -2.7 gives "-2".
    text << std::fixed << std::setprecision(0) << std::trunc(value);
    return text.str();
}

// A double as general text with up to 15 significant digits.
std::wstring GeneralText(double value) {
    std::wostringstream text;
    text.imbue(std::locale::classic());
    // General notation, so 12.5 prints as "12.5" and 100.0/3 prints as "33.3333333333333".
    text << std::setprecision(15) << value;
    return text.str();
}

}  // namespace

int TSample::CompareTargetCts(const std::wstring& a, const std::wstring& b, double below,
                              double above) {
    if (GetPositiveCount() < 2) return 0;
    const TTarget* target_a = nullptr;
    const TTarget* target_b = nullptr;
    // Any std::exception from the look-ups is read as the target being absent, which means there
    // is nothing to compare.
    try {
        target_a = GetTargetByName(a);
        target_b = GetTargetByName(b);
    } catch (const std::exception&) {
        return 0;
    }
    if (!IsPositive(*target_a) || !IsPositive(*target_b)) return 0;
    return target_a->ct - below <= target_b->ct && target_b->ct <= target_a->ct + above ? 1 : 2;
}

int TSample::CompareStaphCts() {
    // Staphylococcus sp. is the reference target. Staph. aureus must lie within 3 cycles of it on
    // either side to count as close.
    return CompareTargetCts(StaphSpTargetName, StaphAureusTargetName, StaphWindow, StaphWindow);
}

// The list is cached in species_targets and reused until UnloadTargets clears it. For a kit
// without a list the cache stays empty and each call ends early at the null check.
const std::vector<TTarget*>& TSample::GetMycoplasmaSpeciesTargets() {
    if (!species_targets.empty()) return species_targets;
    const std::vector<std::wstring>* names = MycoplasmaSpeciesNames(KitOf(*this));
    if (names == nullptr) return species_targets;
    // Gathered apart, so that a failing look-up leaves no partial list.
    std::vector<TTarget*> found;
    for (const std::wstring& species : *names) found.push_back(GetTargetByName(species));
    // The cache is filled only once every look-up has succeeded. If GetTargetByName throws,
    // species_targets stays empty and the next call tries again.
    species_targets.swap(found);
    return species_targets;
}

// Counts the positive species into positives, then compares the Mycoplasma sp. Ct with the
// earliest (lowest Ct) positive species. The result uses CompareTargetCts' 0/1/2 meaning.
int TSample::CompareMycoplasmaCts(int& positives) {
    positives = 0;
    const TTarget* earliest = nullptr;
    for (const TTarget* target : GetMycoplasmaSpeciesTargets()) {
        if (!IsPositive(*target)) continue;
        ++positives;
        // The strict comparison keeps the first target in list order when Cts tie.
        if (earliest == nullptr || target->ct < earliest->ct) earliest = target;
    }
    // With no positive species the result is 0 and positives is left at 0.
    if (earliest == nullptr) return 0;
    const double window =
        KitOf(*this) == kitPlenar16 ? Plenar16MycoplasmaWindow : MycoplasmaWindow;
    return CompareTargetCts(MycoplasmaSpTargetName, earliest->GetStdTarget().name, window, window);
}

// Every proportion is first reset to zero. The positive count is then adjusted for BlaZ and the
// Mycoplasma-only case, and the two-positive Staph and Mycoplasma cases are settled. Otherwise
// each counted target gets its share of a total from which the overlapping genus or species
// quantity is taken out. Targets are saved only if some proportion or mark changed.
void TSample::CalculateProportions() {
    const int staph = CompareStaphCts();
    int species_positives = 0;
    const int mycoplasma = CompareMycoplasmaCts(species_positives);
    int positives = GetPositiveCount();

    TXLog::Instance()->Stream() << L"Calculating proportion, " << FormatSampleLogName(*this)
                                << L"\n";
    bool changed = false;
    // Zeroing first means every target skipped or excluded below ends with proportion 0.
    for (const PTTarget& target : targets) {
        if (target->proportion != 0) {
            target->proportion = 0;
            changed = true;
        }
    }

    // HasTarget is checked first so GetTargetByName is not called for kits without BlaZ. BlaZ is
    // not counted as an organism.
    if (HasTarget(BetaLactamaseTargetName) && IsPositive(*GetTargetByName(BetaLactamaseTargetName))) {
        --positives;
        TXLog::Instance()->Stream()
            << L"\t Sample contains BlaZ, reducing # positives. Current positives = " << positives
            << L"\n";
    }
    // A result of 2 needs Mycoplasma sp. itself to be positive, so this test means the genus plus
    // its species are the only positives. For example, M. sp., M. bovis and M. canadense give
    // positives 3 and species_positives 2, and the case is turned into the two-positive special
    // calculation.
    if (mycoplasma == 2 && positives == species_positives + 1) {
        TXLog::Instance()->Stream()
            << L"\t Only Mycoplasma targets and m.sp are present. Using special calculation \n";
        positives = 2;
    }

    bool calculate = positives >= 2;
    if (positives == 2) {
        // With close Staph Cts every proportion stays 0.
        if (staph == 1) {
            TXLog::Instance()->Stream()
                << L"\t Staph aureus and Staph sp CTs are close. Not calculating proportions\n";
            calculate = false;
        } else if (staph == 2) {
            // When the Cts lie apart, Staphylococcus sp. gets the fixed mark and all other targets
            // stay 0.
            GetTargetByName(StaphSpTargetName)->proportion = MostAbundantMark;
            changed = true;
            calculate = false;
            TXLog::Instance()->Stream() << L"\t Staph aureus and Staph sp CTs are apart. Staph sp "
                                           L"is most abundant. Not calculating proportions\n";
        }
        if (mycoplasma == 1) {
            calculate = false;
            TXLog::Instance()->Stream()
                << L"\t Only Mycoplasma.sp and " << species_positives
                << L" of M.* targets  are positive. CT is in range. NOT calculating proportions\n";
        } else if (mycoplasma == 2) {
            TXLog::Instance()->Stream()
                << L"\t Only Mycoplasma.sp and " << species_positives
                << L" of M.* targets  are positive. CT is out of range. Using special algoritm\n";
            // The genus proportion is the percentage of the Mycoplasma sp. quantity not covered by
            // the positive species. For example, a genus quantity of 1000 with species totalling
            // 300 gives 70.
            TTarget* genus = GetTargetByName(MycoplasmaSpTargetName);
            const double genus_quantity = genus->GetQuantity();
            double remaining = genus_quantity;
            for (const TTarget* species : GetMycoplasmaSpeciesTargets()) {
                if (IsPositive(*species)) remaining -= species->GetQuantity();
            }
            genus->proportion = 100 * remaining / genus_quantity;
            // The value goes negative when the species quantities add up to more than the genus,
            // and it is clamped to 0.
            if (genus->proportion < 0) {
                TXLog::Instance()->Stream()
                    << L"ERROR: mycoplasma.sp quantity is LESS than 0. Ignoring... \n";
                genus->proportion = 0;
            }
            TXLog::Instance()->Stream()
                << L"\t Mycoplasma sp proportion is " << GeneralText(genus->proportion) << L"\n";
            changed = true;
            calculate = false;
        }
    }

    if (calculate) {
        std::set<const TTarget*> excluded;
        long double total = 0;
        TXLog::Instance()->Stream() << L"\t Calculating proportions\n";
        // The total covers only positive, non-BlaZ targets with iac_kind 0. Every other target
        // goes into excluded and keeps the zero set above.
        for (const PTTarget& target : targets) {
            if (target->GetStdTarget().name != BetaLactamaseTargetName && IsPositive(*target) &&
                target->GetStdTarget().iac_kind == 0)
                total += target->GetQuantity();
            else
                excluded.insert(target.get());
        }
        TXLog::Instance()->Stream() << L"\t Calculating proportions. Total quantity ="
                                    << ExponentText(total) << L"\n";
        // With close Cts, the Staph. sp. quantity is taken out of the total and Staph. sp. gets no
        // proportion, while Staph. aureus keeps its share.
        if (staph == 1) {
            const TTarget* genus = GetTargetByName(StaphSpTargetName);
            const double quantity = genus->GetQuantity();
            total -= quantity;
            excluded.insert(genus);
            TXLog::Instance()->Stream() << L"\t Sample contains S.aureus, "
                                        << L"Removing Staph. sp, staph.sp quantity ="
                                        << TruncatedText(quantity) << L"\n";
        } else if (staph == 2) {
            const double quantity = GetTargetByName(StaphAureusTargetName)->GetQuantity();
            total -= quantity;
            TXLog::Instance()->Stream() << L"\t Sample contains bot S.aureus and staph sp, "
                                        << L"Removing S.aureus quantity ="
                                        << TruncatedText(quantity) << L"\n";
        }
        // With close Cts the genus is dropped from both the total and the shares. With Cts apart
        // the species quantities leave the total and the genus is still counted.
        if (mycoplasma == 1) {
            const TTarget* genus = GetTargetByName(MycoplasmaSpTargetName);
            total -= genus->GetQuantity();
            excluded.insert(genus);
        } else if (mycoplasma == 2) {
            for (const TTarget* species : GetMycoplasmaSpeciesTargets()) {
                if (IsPositive(*species)) total -= species->GetQuantity();
            }
        }
        TXLog::Instance()->Stream() << L"\t Actually calculating proportions. Total quantity="
                                    << ExponentText(total) << L"\n";
        for (const PTTarget& target : targets) {
            // CalculateProportion stores the share in the target and returns it. Since
            // old_proportion was reset to 0 above, any nonzero share marks a change.
            if (excluded.count(target.get()) != 0) continue;
            const double old_proportion = target->proportion;
            const double new_proportion = target->CalculateProportion(total);
            if (new_proportion != old_proportion) changed = true;
            TXLog::Instance()->Stream() << L"\t Target: " << target->GetStdTarget().name
                                        << L": New proportion=" << new_proportion
                                        << L" Old proportion=" << old_proportion << L"\n";
        }
    }

    // SaveTargets writes every target of the sample, not only those that changed.
    if (changed) SaveTargets();
}
