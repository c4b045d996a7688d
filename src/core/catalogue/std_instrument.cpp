// Standard instruments and their target mappings: loading from STD_INSTR and
// TGT_MAPPING, look-up of a mapping by standard target.
#include "core/catalogue/std_instrument.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/db_row_reader.h"
#include "core/runs/target.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "core/platform/text_encoding.h"

TStdInstrumentTarget::TStdInstrumentTarget(int id, int well, const std::wstring& channel,
                                           double cal_threshold_lvl, const PTStdTarget& std_target)
    : TXDBElemBase(id),
      well(well),
      channel(channel),
      cal_threshold_lvl(cal_threshold_lvl),
      std_target(std_target) {}

TStdInstrument::TStdInstrument(int id, const PTPlateLayout& layout, int active,
                               const PTStdInstrumentModel& model, const PTStdKit& kit)
    : TXDBElemBase(id), layout(layout), active(active), model(model), kit(kit) {}

// Linear scan in mapping order, so when several mappings share a standard target the first wins.
// The returned reference points into targets and is valid only while that vector is not grown.
PTStdInstrumentTarget& TStdInstrument::GetTargetByStdTargetId(int std_target_id) {
    for (PTStdInstrumentTarget& target : targets) {
        if (target->std_target->id == std_target_id) return target;
    }
    throw std::out_of_range("Invalid target");
}

namespace {

// The six ASCII white-space characters; other Unicode spaces are not trimmed.
bool IsChannelSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

}  // namespace

// For example " FAM" followed by a line break, in well 2, is looked up as the key ("FAM", 2).
PTStdInstrumentTarget& TStdInstrument::GetTargetByChannel(const std::wstring& channel, int well) {
    std::size_t first = 0;
    std::size_t last = channel.size();
    while (first < last && IsChannelSpace(channel[first])) ++first;
    while (last > first && IsChannelSpace(channel[last - 1])) --last;
    const std::wstring trimmed = channel.substr(first, last - first);

    // The map is built only while empty, so mappings appended to targets after the first call are
    // never found here. A later mapping with the same channel and well overwrites an earlier one.
    if (channel_map.empty()) {
        TXLog::Instance()->Stream() << L"Creating channel-target map for instrument "
                                    << model->name << L" Kit=" << kit->name << L"\n";
        for (const PTStdInstrumentTarget& target : targets) {
            channel_map[TStringDatePair(target->channel, target->well)] = target;
            TXLog::Instance()->Stream() << L"map[\"" << target->channel << L"\", " << target->well
                                        << L"]=\"" << target->std_target->name << L"\"\n";
        }
    }
    // The look-up uses the trimmed text while the keys hold each channel as stored, so a stored
    // channel with surrounding spaces never matches.
    auto found = channel_map.find(TStringDatePair(trimmed, well));
    if (found == channel_map.end())
        throw std::invalid_argument("Cannot find match for channel \"" + WStringToUtf8(trimmed) +
                                    "\" and well " + std::to_string(well));
    return found->second;
}

std::map<std::wstring, PTStdTarget>::iterator TStdInstrument::FindStdTarget(
    const std::wstring& name) {
    // Built once from the targets present at the first call; among mappings whose standard targets
    // share a name, the last one wins.
    if (name_map.empty()) {
        for (const PTStdInstrumentTarget& target : targets)
            name_map[target->std_target->name] = target->std_target;
    }
    return name_map.find(name);
}

bool TStdInstrument::HasStdTarget(const std::wstring& name) {
    return FindStdTarget(name) != name_map.end();
}

PTStdTarget& TStdInstrument::GetStdTarget(const std::wstring& name) {
    auto found = FindStdTarget(name);
    if (found == name_map.end())
        throw std::invalid_argument("Cannot find target \"" + WStringToUtf8(name));
    return found->second;
}

// The count is cached in iac_count, with -1 meaning not yet counted, so later changes to targets
// do not alter it.
int TStdInstrument::CountIacTargets() {
    if (iac_count == -1) {
        iac_count = static_cast<int>(std::count_if(
            targets.begin(), targets.end(),
            [](const PTStdInstrumentTarget& target) { return target->std_target->iac_kind != 0; }));
    }
    return iac_count;
}

// For example 5 mappings of which 2 are controls give 5 - 2 + 1 = 4.
int TStdInstrument::CountCalibrationTargets() {
    return static_cast<int>(targets.size()) - CountIacTargets() + 1;
}

bool TStdInstrument::MatchesCtMap(const TStdTargetValueMap& reference_cts) {
    if (static_cast<int>(reference_cts.size()) != CountCalibrationTargets()) return false;
    const int iac_targets = CountIacTargets();
    for (const auto& [std_target, ct] : reference_cts) {
        // With 2 controls, only a control of IAC kind 2 may appear; a kind-1 control fails the
        // match.
        if (std_target->iac_kind != 0 && std_target->iac_kind != iac_targets) return false;
        // Written as a negation so that a NaN Ct, for which both comparisons are false, also
        // fails; 12.0 and 37.0 themselves fail too.
        if (!(ct > 12.0 && ct < 37.0)) return false;
    }
    return true;
}

bool TStdInstrument::IsQcEnabled() const { return model->model == imMx3005P; }

// For example values {5, 3, 4, 2, 6} with first 1 and last 3 give a baseline of 2 and become {0,
// 1, 2, 0, 4}; values after last are shifted as well.
void TStdInstrument::SubtractBaseline(TTarget& target, int first, int last) {
    std::vector<double>& values = target.values;
    if (first < 0 || first > last || static_cast<std::size_t>(last) >= values.size())
        throw std::logic_error("Cannot subtract the baseline: the curve has " +
                               std::to_string(values.size()) + " values");
    const double baseline =
        *std::min_element(values.begin() + first, values.begin() + last + 1);
    for (int i = 0; i < first; ++i) values[i] = 0.0;
    for (std::size_t i = static_cast<std::size_t>(first); i < values.size(); ++i)
        values[i] -= baseline;
}

namespace {

// The catalogue lists are ordered by id and a standard instrument names its
// model and kit by position; the entry at that position must carry that id,
// otherwise the catalogue has a gap or lacks the row.
template <typename TList>
const typename TList::value_type& CatalogueEntry(const TList& list, int position, int std_instr_id,
                                                 const char* what) {
    // For example model_id 3 needs a fourth list entry that is non-null and has id 3, so ids must
    // run from 0 without gaps in the id-ordered lists.
    if (position < 0 || static_cast<std::size_t>(position) >= list.size() || !list[position] ||
        list[position]->id != position) {
        throw std::logic_error("Standard instrument " + std::to_string(std_instr_id) +
                               " refers to " + what + " " + std::to_string(position) +
                               ", which is not in the catalogue");
    }
    return list[position];
}

}  // namespace

// Needs the kit and model lists already loaded, since each row's model_id and kit_id are resolved
// against them.
void LoadStdInstruments() {
    TXDatabase* db = TXDatabase::Instance();
    std::vector<PTStdInstrument> std_instruments;
    {
        TDbRowReader rows(db->GetSession(), "SELECT id, model_id, kit_id, layout, active FROM STD_INSTR",
                          "STD_INSTR");
        while (rows.Next()) {
            const int active = rows.GetInt(4);
            const std::wstring layout = rows.GetWString(3);
            const int kit_id = rows.GetInt(2);
            const int model_id = rows.GetInt(1);
            const int id = rows.GetInt(0);

            // Each parsed value is produced inside rows.Check, given the column index it came
            // from: 3 for the layout, 1 for the model, 2 for the kit.
            PTPlateLayout plate =
                rows.Check(3, [&] { return std::make_shared<TPlateLayout>(WStringToUtf8(layout)); });
            const PTStdInstrumentModel model = rows.Check(1, [&] {
                return CatalogueEntry(db->std_instrument_models, model_id, id, "instrument model");
            });
            const PTStdKit kit =
                rows.Check(2, [&] { return CatalogueEntry(db->std_kits, kit_id, id, "kit"); });
            std_instruments.push_back(std::make_shared<TStdInstrument>(id, plate, active, model, kit));
        }
    }
    // Mappings are read after the block holding the STD_INSTR reader has ended, so that reader is
    // gone before any TGT_MAPPING reader is made.
    for (PTStdInstrument& std_instrument : std_instruments) LoadTargetMapping(*std_instrument);
    // The database list is replaced only after every instrument and its mappings have loaded; an
    // exception on the way leaves the previous list in place.
    db->std_instruments.swap(std_instruments);
}

void LoadTargetMapping(TStdInstrument& std_instrument) {
    TXDatabase* db = TXDatabase::Instance();
    TDbRowReader rows(db->GetSession(),
                      "SELECT id, std_tgt_rowid, well, channel, cal_threshold_lvl  FROM "
                      "TGT_MAPPING WHERE std_instr_rowid=?",
                      "TGT_MAPPING");
    rows.Bind(1, std_instrument.id);
    std::vector<PTStdInstrumentTarget> mappings;
    while (rows.Next()) {
        const double cal_threshold_lvl = rows.GetDouble(4);
        const std::wstring channel = rows.GetWString(3);
        const int std_tgt_rowid = rows.GetInt(1);
        const PTStdTarget std_target =
            rows.Check(1, [&] { return db->GetStdTargetByRowid(std_tgt_rowid); });
        const int well = rows.GetInt(2);
        const int id = rows.GetInt(0);
        mappings.push_back(
            std::make_shared<TStdInstrumentTarget>(id, well, channel, cal_threshold_lvl, std_target));
    }
    // Appends rather than replaces, so loading twice for the same instrument duplicates its
    // mappings, and caches built earlier by the look-up methods are not refreshed.
    std_instrument.targets.insert(std_instrument.targets.end(), mappings.begin(), mappings.end());
}
