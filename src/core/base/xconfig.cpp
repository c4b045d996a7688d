/*
 * Parses command-line options (TCmdArgs), gives configuration readers a default batched write, and
 * holds the process-wide TXConfiguration singleton. Init builds the one instance from a reader and
 * a command line or argv; Instance must follow Init, and Release ends the instance. Lookups
 * normalise the key and check the parsed options first, so an option shadows a stored value;
 * writes go only to the reader. Typed getters parse the text and fall back to defaults, and
 * GetDatabasePath chooses between a configured path, the data folder and the program folder.
 */
#include "core/base/xconfig.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "core/base/xlog.h"
#include "core/base/name_dictionary.h"
#include "core/base/value_parse.h"
#include "core/platform/files.h"
#include "core/platform/text_encoding.h"

// ----- command arguments ---------------------------------------------------

std::wstring NormalizeArgKey(std::wstring& key)
{
    // Changes the argument in place as well as returning it, so callers may use either.
    key = NormalizeKey(key);
    return key;
}

// The boost separator is built from the same characters. separator_chars keeps them as text for
// ParseArgv's check on each argument's first character.
TCmdArgs::TCmdArgs(const std::wstring& separators, wchar_t key_value_char)
    : separator(separators.c_str()), separator_chars(separators), key_value_char(key_value_char)
{
}

int TCmdArgs::ParseTokens(const std::vector<std::wstring>& tokens, bool allow_bare_keys)
{
    int count = 0;
    for (const std::wstring& token : tokens) {
        // Only the first key_value_char splits the token: "a=b=c" gives key "a" and value "b=c".
        std::size_t split = token.find(key_value_char);
        // When bare keys are not allowed, a token without key_value_char is skipped and not
        // counted.
        if (split == std::wstring::npos && !allow_bare_keys)
            continue;
        std::wstring key = token.substr(0, split);
        NormalizeArgKey(key);
        std::wstring value = split == std::wstring::npos ? std::wstring(BareKeyValue) : token.substr(split + 1);
        arguments.emplace(key, value);  // the first occurrence of a key wins
        // The count includes duplicate keys that emplace ignored, so it can exceed the number of
        // stored arguments.
        ++count;
    }
    return count;
}

int TCmdArgs::Parse(const std::wstring& text, bool allow_bare_keys)
{
    // Each call replaces the earlier arguments rather than merging with them.
    arguments.clear();
    boost::tokenizer<boost::char_separator<wchar_t>, std::wstring::const_iterator, std::wstring> tokenizer(
        text, separator);
    // boost::char_separator drops empty tokens by default, so runs of separators yield no empty
    // token.
    std::vector<std::wstring> tokens(tokenizer.begin(), tokenizer.end());
    return ParseTokens(tokens, allow_bare_keys);
}

int TCmdArgs::ParseArgv(const std::vector<std::wstring>& argv)
{
    arguments.clear();
    std::vector<std::wstring> tokens;
    bool continues = false;
    for (const std::wstring& arg : argv) {
        // An argument that starts with a separator character begins a new option without that
        // character. Following plain arguments are joined to it with a blank: if '-' is a
        // separator, ["-db=my", "file.db"] gives "db=my file.db".
        bool starts_option = !arg.empty() && separator_chars.find(arg[0]) != std::wstring::npos;
        if (starts_option) {
            tokens.push_back(arg.substr(1));
            continues = true;
        } else if (continues) {
            tokens.back() += L" " + arg;
        } else {
            // A plain argument before any option becomes a token of its own, and later plain
            // arguments are appended to it.
            tokens.push_back(arg);
            continues = true;
        }
    }
    // An option that is only a separator, like an empty run between two
    // separators in option text, gives nothing.
    std::vector<std::wstring> non_empty;
    for (std::wstring& token : tokens)
        if (!token.empty())
            non_empty.push_back(std::move(token));
    // ParseArgv always allows bare keys.
    return ParseTokens(non_empty, true);
}

void TCmdArgs::GetKeys(std::vector<std::wstring>& keys) const
{
    keys.clear();
    for (const auto& entry : arguments)
        keys.push_back(entry.first);
}

void TCmdArgs::Log() const
{
    logstream& log = TXLog::Instance()->Stream();
    log << L"Arg map, size = " << arguments.size() << L"\n";
    for (const auto& entry : arguments)
        log << L"\t" << entry.first << L"=" << entry.second << L"\n";
}

// ----- configuration readers -----------------------------------------------

TConfigurationReader::~TConfigurationReader() = default;

// This default is for readers without a batched write: it makes one SetValue per pair. A later
// pair for the same key wins, and a failure partway leaves the earlier pairs stored.
void TConfigurationReader::SetValues(const std::vector<std::pair<std::wstring, std::wstring>>& values)
{
    for (const auto& [key, value] : values)
        SetValue(key, value);
}

// ----- configuration -------------------------------------------------------

namespace {

TXConfiguration* instance = nullptr;

const wchar_t* const AbsentInt = L"-2345678";
constexpr std::int32_t AbsentIntValue = -2345678;

}  // namespace

void TXConfiguration::Init(PTConfigurationReader reader, const std::wstring& command_line)
{
    // A second Init throws instead of replacing the instance, so Release must come before
    // initialising again.
    if (instance != nullptr)
        throw std::logic_error("Configuration already initialized!");
    instance = new TXConfiguration(std::move(reader), command_line);
}

void TXConfiguration::Init(PTConfigurationReader reader, const std::vector<std::wstring>& argv)
{
    if (instance != nullptr)
        throw std::logic_error("Configuration already initialized!");
    instance = new TXConfiguration(std::move(reader), argv);
}

TXConfiguration* TXConfiguration::Instance()
{
    if (instance == nullptr)
        throw std::logic_error("Configuration not initialized!");
    return instance;
}

void TXConfiguration::Release()
{
    // Release with no instance only deletes null. After Release, Instance throws until the next
    // Init.
    delete instance;
    instance = nullptr;
}

TXConfiguration::TXConfiguration(PTConfigurationReader reader, const std::wstring& command_line)
    : loaded_runs(0), reader(std::move(reader)), args(CmdLineSeparators, CmdLineKeyValueChar)
{
    try {
        args.Parse(command_line, true);
        args.Log();
    } catch (...) {
        // The options read so far stay.
    }
}

TXConfiguration::TXConfiguration(PTConfigurationReader reader, const std::vector<std::wstring>& argv)
    : loaded_runs(0), reader(std::move(reader)), args(CmdLineSeparators, CmdLineKeyValueChar)
{
    try {
        args.ParseArgv(argv);
        args.Log();
    } catch (...) {
        // The options read so far stay.
    }
}

TXConfiguration::~TXConfiguration()
{
    // reader is shared. Any other holder still alive at destruction is only logged.
    if (reader.use_count() > 1)
        TXLog::Instance()->Stream() << L"Warning: Configuration Reader has wrong use count(" << reader.use_count()
                                    << L")\n";
}

bool TXConfiguration::HasValue(const std::wstring& key)
{
    std::wstring normalized = key;
    NormalizeArgKey(normalized);
    // Options shadow the store. The reader is asked with the normalised key as well.
    if (args.arguments.count(normalized) != 0)
        return true;
    return reader->HasValue(normalized);
}

std::wstring TXConfiguration::GetValue(const std::wstring& key)
{
    std::wstring normalized = key;
    NormalizeArgKey(normalized);
    auto it = args.arguments.find(normalized);
    if (it != args.arguments.end())
        return it->second;
    // Checking HasValue first makes a missing key throw, with its name, rather than return the
    // reader's empty default.
    if (!reader->HasValue(normalized))
        throw std::logic_error(WStringToUtf8(normalized) + " is not set");
    std::wstring value;
    reader->GetValue(normalized, value, std::wstring());
    return value;
}

std::wstring TXConfiguration::GetValueOrDefault(const std::wstring& key, const std::wstring& default_value)
{
    // Normalises and looks up the key twice: once in HasValue and once in GetValue.
    if (HasValue(key))
        return GetValue(key);
    return default_value;
}

std::wstring TXConfiguration::GetStoredValue(const std::wstring& key, const std::wstring& default_value)
{
    std::wstring value;
    // Unlike GetValue, this skips the options and the normalisation and reads the store alone,
    // with the key as given.
    reader->GetValue(key, value, default_value);
    return value;
}

void TXConfiguration::SetStoredValue(const std::wstring& key, const std::wstring& value)
{
    reader->SetValue(key, value);
}

void TXConfiguration::SetStoredValues(const std::vector<std::pair<std::wstring, std::wstring>>& values)
{
    // An empty list never reaches the reader.
    if (!values.empty())
        reader->SetValues(values);
}

void TXConfiguration::SetArgument(const std::wstring& key, const std::wstring& value)
{
    // The key is stored unchanged, while lookups normalise theirs, so callers must pass a key that
    // is already normalised.
    args.arguments[key] = value;
}

std::int32_t TXConfiguration::GetInt(const std::wstring& key, std::int32_t default_value)
{
    std::int32_t result = AbsentIntValue;
    try {
        // A missing key yields the sentinel text, which parses to the sentinel number and so gives
        // default_value. A value that fails to parse is logged and also gives the default, and so
        // does a stored value equal to the sentinel number.
        result = ParseInt(WStringToUtf8(GetValueOrDefault(key, AbsentInt)));
    } catch (...) {
        TXLog::Instance()->Stream() << L"core\\xconfig(167):Warning: cannot get value for " << key << L"\n";
        result = AbsentIntValue;
    }
    return result == AbsentIntValue ? default_value : result;
}

namespace {

// Whether something (a file, a folder, a link, even a broken one) has this
// name; a name that cannot be looked at counts as taken.
bool NameTaken(const std::wstring& path)
{
    std::string narrow;
    if (!PathToUtf8(path, narrow))
        return true;
    struct stat info {};
    // lstat does not follow links, so a broken link counts as taken. Only ENOENT and ENOTDIR mean
    // the name is free; any other error counts as taken.
    return ::lstat(narrow.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool IsRegularFile(const std::wstring& path)
{
    std::string narrow;
    struct stat info {};
    // stat follows links, so a link to a regular file counts as one.
    return PathToUtf8(path, narrow) && ::stat(narrow.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::wstring TXConfiguration::GetDatabasePath()
{
    // Reset on every call, so the flag describes only this lookup.
    database_beside_program = false;
    // A configured path, from an option or from the store, is returned as given, without any
    // check.
    if (HasValue(DatabaseKey)) {
        database_path = GetValue(DatabaseKey);
        return database_path;
    }
    const std::wstring in_data_folder = GetDataFolderPath() + L"/" + DatabaseFileName;
    database_path = in_data_folder;
    // A database an earlier version made beside the program stays in use
    // until the data folder holds one; nothing is moved.
    std::wstring program_folder = reader->GetApplicationPath();
    // The program-folder copy is used only when the program path is absolute and nothing at all
    // has the data-folder name. Example: with no entry in the data folder and a regular
    // DatabaseFileName beside the program, the copy beside the program is returned.
    if (!program_folder.empty() && program_folder[0] == L'/' && !NameTaken(in_data_folder)) {
        if (program_folder.back() != L'/')
            program_folder += L'/';
        const std::wstring beside = program_folder + DatabaseFileName;
        if (IsRegularFile(beside)) {
            database_path = beside;
            database_beside_program = true;
        }
    }
    return database_path;
}

void TXConfiguration::SetDatabasePath(const std::wstring& path) { SetStoredValue(DatabaseKey, path); }

// Only the exact text "1" turns this on; "true" or " 1" count as off.
bool TXConfiguration::GetLoadStartupData() { return GetValueOrDefault(LoadStartupDataKey, L"0") == L"1"; }

std::int32_t TXConfiguration::GetMaxLoadedRuns()
{
    try {
        // A missing key gives 0, and a value that fails to parse is logged and also gives 0.
        return ParseInt(WStringToUtf8(GetValueOrDefault(MaxLoadedRunsKey, L"0")));
    } catch (...) {
        TXLog::Instance()->Stream() << L"core\\xconfig(105):Warning: cannot get value for " << MaxLoadedRunsKey
                                    << L"\n";
        return 0;
    }
}

// Only the exact text "1" turns this on, as with the startup-data setting.
bool TXConfiguration::GetEnableQC() { return GetValueOrDefault(EnableQCKey, L"0") == L"1"; }
