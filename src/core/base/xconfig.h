#pragma once
// Settings: command-line options over values kept by a configuration reader.
#include <boost/tokenizer.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/name_dictionary.h"

// ----- fixed texts -----------------------------------------------------------

inline constexpr wchar_t DatabaseFileName[] = L"sorbeldb.bin";
inline constexpr wchar_t DatabaseKey[] = L"Database";
inline constexpr wchar_t LoadStartupDataKey[] = L"LoadStartupData";
inline constexpr wchar_t MaxLoadedRunsKey[] = L"MaxLoadedRuns";
inline constexpr wchar_t EnableQCKey[] = L"EnableQC";
// Command line: options separated by "/", key and value by ":".
inline constexpr wchar_t CmdLineSeparators[] = L"/";
inline constexpr wchar_t CmdLineKeyValueChar = L':';
// Script lines: options separated by ",", key and value by "=".
inline constexpr wchar_t ScriptSeparators[] = L",";
inline constexpr wchar_t ScriptKeyValueChar = L'=';
// The value of an option written without one.
inline constexpr wchar_t BareKeyValue[] = L"1";

// ----- command arguments ---------------------------------------------------

// Trims white space (blank, tab, line feed, carriage return, vertical tab,
// form feed) at both ends and lowers A to Z, in place; returns a copy.
std::wstring NormalizeArgKey(std::wstring& key);

class TCmdArgs {
public:
    // Normalised key -> value exactly as written.
    TStringStringMap arguments;

    // Every character of `separators` ends one option and begins the next.
    TCmdArgs(const std::wstring& separators, wchar_t key_value_char);

    // Replaces `arguments` by the options of `text`; returns the number of
    // options accepted (the first occurrence of a key wins, later ones are
    // counted too). Options without the key/value character get the value
    // "1" when `allow_bare_keys`, else they are skipped.
    int Parse(const std::wstring& text, bool allow_bare_keys);
    // The same for a program's argument list (without the program's name):
    // an argument that begins with a separator character is one option, split
    // at its first key/value character, so that a value may hold the
    // separator ("/Database:/home/lab/x.bin"); an argument that does not
    // continues the option before it after one blank. Options without a
    // value get "1".
    int ParseArgv(const std::vector<std::wstring>& argv);
    // All keys in map order.
    void GetKeys(std::vector<std::wstring>& keys) const;
    // "Arg map, size = N", then a tab, key, "=" and value per entry.
    void Log() const;

private:
    int ParseTokens(const std::vector<std::wstring>& tokens, bool allow_bare_keys);

    boost::char_separator<wchar_t> separator;
    std::wstring separator_chars;
    wchar_t key_value_char;
};

// ----- configuration readers -----------------------------------------------

class TConfigurationReader {
public:
    virtual bool HasValue(const std::wstring& key) = 0;
    // `value` = the stored value or `default_value`; true when it differs
    // from `default_value`.
    virtual bool GetValue(const std::wstring& key, std::wstring& value, const std::wstring& default_value) = 0;
    virtual void SetValue(const std::wstring& key, const std::wstring& value) = 0;
    // Sets each value in turn; a store kept in a file overrides it to write
    // the file once for all of them.
    virtual void SetValues(const std::vector<std::pair<std::wstring, std::wstring>>& values);
    // The folder of the program's executable, ending in "/": what the
    // program reads of its own. What it writes goes to the data folder.
    virtual std::wstring GetApplicationPath() = 0;
    virtual ~TConfigurationReader();
};

typedef std::shared_ptr<TConfigurationReader> PTConfigurationReader;

// ----- configuration -------------------------------------------------------

class TXConfiguration {
public:
    // Runs whose sample data are held in memory (kept by the run code).
    std::int32_t loaded_runs;

    // Creates the instance from option text ("/key:value /key2"); throws
    // std::logic_error("Configuration already initialized!") when it exists.
    static void Init(PTConfigurationReader reader, const std::wstring& command_line);
    // The same from the program's arguments (argv[1..]).
    static void Init(PTConfigurationReader reader, const std::vector<std::wstring>& argv);
    // Throws std::logic_error("Configuration not initialized!").
    static TXConfiguration* Instance();
    static void Release();

    TXConfiguration(PTConfigurationReader reader, const std::wstring& command_line);
    TXConfiguration(PTConfigurationReader reader, const std::vector<std::wstring>& argv);
    ~TXConfiguration();
    TXConfiguration(const TXConfiguration&) = delete;
    TXConfiguration& operator=(const TXConfiguration&) = delete;

    // Keys are trimmed and lowered; options first, then the reader.
    bool HasValue(const std::wstring& key);
    // Throws std::logic_error("<key> is not set") when found nowhere.
    std::wstring GetValue(const std::wstring& key);
    std::wstring GetValueOrDefault(const std::wstring& key, const std::wstring& default_value);
    // The reader only, `key` as given.
    std::wstring GetStoredValue(const std::wstring& key, const std::wstring& default_value);
    void SetStoredValue(const std::wstring& key, const std::wstring& value);
    // Several values at once, in one write of the store (pairs of key and
    // value, `key` as given).
    void SetStoredValues(const std::vector<std::pair<std::wstring, std::wstring>>& values);
    // Sets an option (key must already be normalised); never stored.
    void SetArgument(const std::wstring& key, const std::wstring& value);
    std::int32_t GetInt(const std::wstring& key, std::int32_t default_value);

    // The "Database" setting when there is one (an empty value stays empty).
    // Else "sorbeldb.bin" in the data folder (GetDataFolderPath), or, while
    // no such file exists there, the "sorbeldb.bin" that lies beside the
    // program from an earlier version. Throws std::logic_error when neither
    // a setting nor a data folder can be found.
    std::wstring GetDatabasePath();
    // Whether the last GetDatabasePath gave the file beside the program.
    bool DatabaseBesideProgram() const { return database_beside_program; }
    void SetDatabasePath(const std::wstring& path);
    bool GetLoadStartupData();
    std::int32_t GetMaxLoadedRuns();
    bool GetEnableQC();

private:
    PTConfigurationReader reader;
    TCmdArgs args;
    std::wstring database_path;
    bool database_beside_program = false;
};
