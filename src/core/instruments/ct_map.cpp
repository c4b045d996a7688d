// Reference-Ct maps and the reference-Ct files they are read from.
#include "core/instruments/ct_map.h"

#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/readers/text_file.h"
#include "core/base/value_parse.h"
#include "core/base/xlog.h"
#include "core/platform/text_encoding.h"

// Clearing first means that entries from an earlier load never remain.
void LoadCtMap(TStdInstrument* std_instrument, TStdTargetValueMap& map, const std::wstring& path) {
    map.clear();
    const int iac_targets = std_instrument->CountIacTargets();
    for (const PTStdInstrumentTarget& mapping : std_instrument->targets) {
        const int iac_kind = mapping->std_target->iac_kind;
        // Among the controls, only the one whose kind equals the control count is calibrated. For
        // example, with two controls, the kind-2 control gets an entry and the kind-1 control gets
        // none.
        if (iac_kind == 0 || iac_kind == iac_targets) map[mapping->std_target.get()] = 0.0;
    }
    // Without a path, every entry stays at 0.0.
    if (!path.empty()) LoadCtMapFile(std_instrument, map, path);
}

namespace {

// The fields of a data line: the texts between commas, empty ones dropped.
std::vector<std::wstring> SplitFields(const std::wstring& line) {
    std::vector<std::wstring> fields;
    std::size_t start = 0;
    // start may reach one past the end, so the last field is taken even without a trailing comma.
    // For example, "3,,FAM,24.1" gives "3", "FAM" and "24.1". A dropped empty field shifts the
    // later fields one place to the left.
    while (start <= line.size()) {
        std::size_t end = line.find(L',', start);
        if (end == std::wstring::npos) end = line.size();
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

}  // namespace

void LoadCtMapFile(TStdInstrument* std_instrument, TStdTargetValueMap& map, const std::wstring& path) {
    std::unique_ptr<TTextFileReader> file;
    try {
        file = std::make_unique<TTextFileReader>(path);
    } catch (const std::invalid_argument&) {
        throw std::logic_error("Cannot open CT file " + WStringToUtf8(path));
    }
    TXLog::Instance()->Stream() << L"Loading Ct map from " << path << L"\n";

    std::wostringstream errors;
    errors.imbue(std::locale::classic());
    int line_number = 1;
    std::wstring line;
    // The header's content is never looked at.
    file->ReadLine(line);  // the header
    while (file->ReadLine(line)) {
        int well = 0;
        const TStdTarget* target = nullptr;
        try {
            const std::vector<std::wstring> fields = SplitFields(line);
            // Only the first three fields are read; any further fields are ignored.
            for (std::size_t index = 0; index < fields.size() && index < 3; ++index) {
                const std::wstring& field = fields[index];
                if (index == 0) {
                    // The well is parsed first, because the channel look-up in the next field
                    // needs it.
                    well = ParseInt(WStringToUtf8(field));
                } else if (index == 1) {
                    try {
                        target = std_instrument->GetTargetByChannel(field, well)->std_target.get();
                        // A target outside the map leaves the target null, so this line's Ct is
                        // ignored.
                        if (map.find(target) == map.end()) target = nullptr;
                    } catch (const std::invalid_argument&) {
                        errors << L"On line " << line_number << L": Invalid channel \"" << field
                               << L"\"\n";
                        target = nullptr;
                    }
                } else if (target != nullptr) {
                    const double ct = ParseDouble(WStringToUtf8(field));
                    map[target] = ct;
                    TXLog::Instance()->Stream()
                        << L"Loaded: target " << target->name << L" ct=" << ct << L"\n";
                }
            }
        } catch (const std::exception& error) {
            errors << L"On line " << line_number << L": " << FromUtf8(error.what()) << L"\n";
        }
        ++line_number;
    }
    // Errors are thrown only after the whole file has been read, so every valid line has already
    // set its Ct in the map.
    if (!errors.str().empty()) throw std::logic_error(WStringToUtf8(errors.str()));
}
