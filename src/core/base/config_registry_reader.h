#pragma once
// The settings store: named text values in the section [Common] of a settings
// file. The file is named after the key name ("Sorbelbench.ini" by default)
// and lives in $XDG_CONFIG_HOME (else ~/.config).
#include <string>
#include <utility>
#include <vector>

#include "core/base/xconfig.h"

class TRegistryReader : public TConfigurationReader {
public:
    // `key_name` names the settings file; empty means "Sorbelbench.ini".
    // Throws std::invalid_argument for a key name that is not a plain file
    // name, std::logic_error when no settings folder can be found.
    explicit TRegistryReader(const std::wstring& key_name);
    // The same with the settings file in `folder`.
    TRegistryReader(const std::wstring& key_name, const std::wstring& folder);
    ~TRegistryReader() override;

    // Names match without regard to case. Never throws.
    bool HasValue(const std::wstring& key) override;
    // Never throws; a value that cannot be read is logged and gives
    // `default_value`.
    bool GetValue(const std::wstring& key, std::wstring& value, const std::wstring& default_value) override;
    // Creates or overwrites the value. Only the line of that value changes
    // (or one line is added, with a [Common] header when there is none); all
    // other bytes stay as they were. The file (the target of a symbolic
    // link) is replaced atomically (TAtomicFile) and keeps its mode; its
    // folder is created when needed. A write removes the marked temporary
    // files that killed writes left beside it, and never a file without the
    // program's mark ("Sorbelbench.ini.backup" stays). Throws
    // std::logic_error on failure (a file the user may not write, a folder
    // missing on a link's way, which the message names). Writes of the
    // settings run one at a time, from any thread; one started on a thread
    // while its own write waits for the disk (from a window's event) fails
    // with std::logic_error rather than undo the other.
    void SetValue(const std::wstring& key, const std::wstring& value) override;
    // Sets every value as SetValue does (in order: a later value of the same
    // name wins), in one replacement of the file.
    void SetValues(const std::vector<std::pair<std::wstring, std::wstring>>& values) override;
    // The folder of the running executable with a trailing "/".
    std::wstring GetApplicationPath() override;

    // The settings file's path.
    const std::wstring& GetFilePath() const { return file_path; }

private:
    void SetLocation(const std::wstring& key_name, const std::wstring& folder);
    // SetValues' work, once no other write runs.
    void StoreValues(const std::vector<std::pair<std::wstring, std::wstring>>& values);

    std::wstring file_path;
    std::wstring application_path;
};
