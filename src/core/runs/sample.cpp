// Samples of a run: wells text, target look-ups (by standard target, channel
// and name), default targets, the positive count and the log heading.
#include "core/runs/sample.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/instruments/instrument.h"
#include "core/readers/mxpro_run.h"
#include "core/readers/run_readers.h"
#include "core/base/progress.h"
#include "core/runs/run.h"
#include "core/db/db_row_reader.h"
#include "core/runs/target.h"
#include "core/db/xdatabase.h"
#include "core/platform/text_encoding.h"

TSample::TSample(int id, const std::wstring& name, int plate_sample_no, unsigned flags,
                 double dilution, TRun* run)
    : TXDBElemBase(id),
      name(name),
      plate_sample_no(plate_sample_no),
      flags(flags),
      dilution(dilution),
      run(run) {}

// The text is built once and kept in wells_text. An empty range would be rebuilt on every call.
// The run, its instrument, the standard instrument and its layout are dereferenced without checks,
// so all must be set.
const std::wstring& TSample::GetWellsText() {
    if (!wells_text.empty()) return wells_text;
    const std::string range =
        SampleWellRange(*run->instrument->std_instrument->layout, plate_sample_no);
    std::wstring text;
    text.reserve(range.size());
    // Each byte is widened through unsigned char, so bytes above 127 do not become negative wide
    // characters.
    for (char c : range) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    wells_text = text;
    return wells_text;
}

TTarget* TSample::GetTarget(const TStdTarget* std_target) {
    if (targets.empty()) throw std::logic_error("Error: Targets are not loaded!");
    // The index is built on the first look-up from all targets and is not rebuilt while it is
    // non-empty. A target added after that is not found until target_index is cleared. When two
    // targets share a standard target, the later one in the list wins.
    if (target_index.empty()) {
        for (const PTTarget& target : targets)
            target_index[target->std_instrument_target->std_target.get()] = target.get();
    }
    auto found = target_index.find(std_target);
    if (found == target_index.end()) throw std::invalid_argument("Target not found!");
    return found->second;
}

void TSample::SetDefaultTargets() {
    // Only a sample without targets can take the defaults. It gets one target per mapping, in
    // mapping order.
    if (!targets.empty())
        throw std::logic_error("Cannot set default targets; targets already populated");
    if (run == nullptr || !run->instrument || !run->instrument->std_instrument ||
        run->instrument->std_instrument->targets.empty())
        throw std::logic_error("Invalid instrument!");
    for (const PTStdInstrumentTarget& mapping : run->instrument->std_instrument->targets)
        targets.push_back(std::make_shared<TTarget>(this, mapping));
}

bool TSample::HasFullCurves() const {
    for (const PTTarget& target : targets) {
        // Any target with more or fewer values than MaxCycleCount makes the result false.
        if (target->values.size() != static_cast<std::size_t>(MaxCycleCount())) return false;
    }
    return true;
}

namespace {

// What the standard instrument reads, for the line under a channel that
// matches none of its mappings: its model, its kit and the channel names
// of its mappings, each once, in mapping order.
std::string ExpectedChannelsText(const TStdInstrument& std_instrument) {
    // Each channel is kept once, at its first mapping, so the list keeps mapping order.
    std::vector<std::wstring> channels;
    for (const PTStdInstrumentTarget& mapping : std_instrument.targets)
        if (std::find(channels.begin(), channels.end(), mapping->channel) == channels.end())
            channels.push_back(mapping->channel);
    // A missing model or kit is shown as "?".
    std::wstring text = L"Instrument model: " + (std_instrument.model ? std_instrument.model->name : L"?") +
                        L", kit: " + (std_instrument.kit ? std_instrument.kit->name : L"?") +
                        L". Channels expected for this kit: ";
    for (std::size_t i = 0; i < channels.size(); ++i) text += (i > 0 ? L", " : L"") + channels[i];
    // The text is converted to UTF-8 because it is appended to a narrow exception message.
    return WStringToUtf8(text) + ".";
}

}  // namespace

TTarget* TSample::GetTargetByChannel(const std::wstring& channel, int well) {
    TStdInstrument& std_instrument = *run->instrument->std_instrument;
    const PTStdInstrumentTarget* mapping = nullptr;
    try {
        // Only std::invalid_argument from the look-up gets the added line; other exceptions pass
        // through unchanged.
        mapping = &std_instrument.GetTargetByChannel(channel, well);
    } catch (const std::invalid_argument& error) {
        // A file of another instrument or export: the line below says what
        // the chosen instrument reads.
        throw std::invalid_argument(std::string(error.what()) + "\n" + ExpectedChannelsText(std_instrument));
    }
    // This goes through GetTarget, so a sample whose targets are not loaded still throws
    // std::logic_error here.
    return GetTarget((*mapping)->std_target.get());
}

TTarget* TSample::GetTargetByName(const std::wstring& target_name) {
    // An unknown name fails in GetStdTarget before GetTarget is reached.
    return GetTarget(run->instrument->std_instrument->GetStdTarget(target_name).get());
}

bool TSample::HasTarget(const std::wstring& target_name) {
    // This asks the kit only and does not touch the sample's targets.
    return run->instrument->std_instrument->HasStdTarget(target_name);
}

int TSample::GetPositiveCount() {
    // The count is taken only while positive_count is -1. After that the stored value is returned
    // as is, whatever the targets' levels have become since.
    if (positive_count == -1) {
        positive_count = 0;
        for (const PTTarget& target : targets) {
            // Targets whose standard target has a nonzero iac_kind, the internal amplification
            // controls, are left out of the count.
            if (target->GetStdTarget().iac_kind != 0) continue;
            const int level = target->GetLevel();
            // Only levels from rlLow up to rlVeryHigh, inclusive, count as positive.
            if (level >= rlLow && level <= rlVeryHigh) ++positive_count;
        }
    }
    return positive_count;
}

std::wstring FormatSampleLogName(TSample& sample) {
    // For a sample named S1 on wells A1-A4 this gives "Sample S1(A1-A4)", with no space before the
    // parenthesis.
    return L"Sample " + sample.name + L"(" + sample.GetWellsText() + L")";
}
