/*
 * Exercises the argument parser TCmdArgs and the TXConfiguration singleton, using a settings file
 * inside a temporary folder. The parser tests feed command-line text, script text and argv lists,
 * then compare the resulting key map and the count Parse returns. The configuration tests point
 * XDG_DATA_HOME into the temporary folder and redirect the reader's program folder there too. They
 * then check lookups, database-path defaults, switches, integer parsing and logged warnings. Log
 * output goes into a wide string buffer, and each Init must be paired with a Release because a
 * second Init throws.
 */
#include "core/base/xconfig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "core/support/foundation_test_util.h"
#include "core/base/xlog.h"
#include "core/base/config_registry_reader.h"

namespace {

// ----- command arguments ---------------------------------------------------

typedef std::map<std::wstring, std::wstring> Map;

// One input together with the map and return value Parse must give; count can exceed the map's
// size because a repeated key is counted but dropped.
struct ParseCase {
    const wchar_t* text;
    Map expected;
    int count;
};

TEST(CmdArgs, CommandLineText)
{
    // Only the first ':' splits key from value, and the value runs up to the next '/', so "x.bin "
    // keeps its trailing space and "C:/x.bin" splits into two options. Keys are trimmed and
    // lower-cased but keep inner spaces. A bare key gets "1". Text before the first '/' is a key
    // as well. Empty segments between slashes are skipped, but a whitespace-only one becomes an
    // empty key. For a duplicate key the first value wins. Quotes get no special treatment.
    const std::vector<ParseCase> cases = {
        {L"/Database:C:\\data\\x.bin /log_sql", {{L"database", L"C:\\data\\x.bin "}, {L"log_sql", L"1"}}, 2},
        {L"/Database:C:\\data\\x.bin", {{L"database", L"C:\\data\\x.bin"}}, 1},
        {L"/DB:a:b", {{L"db", L"a:b"}}, 1},
        {L"/DATABASE:a /database:b", {{L"database", L"a "}}, 2},
        {L"/ Key One :v", {{L"key one", L"v"}}, 1},
        {L"/a:", {{L"a", L""}}, 1},
        {L"/:v", {{L"", L"v"}}, 1},
        {L"//a:1//", {{L"a", L"1"}}, 1},
        {L"x /a:1", {{L"x", L"1"}, {L"a", L"1"}}, 2},
        {L"/db:C:/x.bin", {{L"db", L"C:"}, {L"x.bin", L"1"}}, 2},
        {L"/a:1/  ", {{L"a", L"1"}, {L"", L"1"}}, 2},
        {L"/\"a/b\":\"c d\"", {{L"\"a", L"1"}, {L"b\"", L"\"c d\""}}, 2},
        {L"", {}, 0},
        {L"///", {}, 0},
        {L"/\tTab\n:v", {{L"tab", L"v"}}, 1},
    };
    for (const ParseCase& c : cases) {
        // The command-line form passes true to Parse and the script form passes false; each case
        // uses a fresh parser.
        TCmdArgs args(CmdLineSeparators, CmdLineKeyValueChar);
        EXPECT_EQ(args.Parse(c.text, true), c.count) << c.text;
        EXPECT_EQ(args.arguments, c.expected) << c.text;
    }
}

TEST(CmdArgs, ScriptLineText)
{
    // Script items are split on ',' and '=', and their surrounding spaces are trimmed. Unlike the
    // command-line form, an item without '=' is dropped and not counted. '/' and ':' are ordinary
    // characters inside a script value.
    const std::vector<ParseCase> cases = {
        {L"name=run 1, file=C:\\a.txt", {{L"name", L"run 1"}, {L"file", L"C:\\a.txt"}}, 2},
        {L"name=x, junk", {{L"name", L"x"}}, 1},
        {L"junk", {}, 0},
        {L",,", {}, 0},
        {L"a=1/2:3", {{L"a", L"1/2:3"}}, 1},
    };
    for (const ParseCase& c : cases) {
        TCmdArgs args(ScriptSeparators, ScriptKeyValueChar);
        EXPECT_EQ(args.Parse(c.text, false), c.count) << c.text;
        EXPECT_EQ(args.arguments, c.expected) << c.text;
    }
}

TEST(CmdArgs, ArgumentList)
{
    struct Case {
        std::vector<std::wstring> argv;
        Map expected;
        int count;
    };
    // An argv element that does not start with '/' is joined to the previous value with a space,
    // so a path split by the shell comes back whole. A leading element without a '/' still becomes
    // a bare key. A lone "/" is neither stored nor counted, and an empty argv yields 0.
    const std::vector<Case> cases = {
        {{L"/Database:/home/lab/x y.bin", L"/log_sql"}, {{L"database", L"/home/lab/x y.bin"}, {L"log_sql", L"1"}}, 2},
        {{L"/Database:/home/lab/x", L"y.bin"}, {{L"database", L"/home/lab/x y.bin"}}, 1},
        {{L"x", L"/a:1"}, {{L"x", L"1"}, {L"a", L"1"}}, 2},
        {{L"/A:1", L"/a:2"}, {{L"a", L"1"}}, 2},
        {{L"/", L"/b:", L"/:v"}, {{L"b", L""}, {L"", L"v"}}, 2},
        {{}, {}, 0},
    };
    for (const Case& c : cases) {
        TCmdArgs args(CmdLineSeparators, CmdLineKeyValueChar);
        EXPECT_EQ(args.ParseArgv(c.argv), c.count);
        EXPECT_EQ(args.arguments, c.expected);
    }
}

TEST(CmdArgs, ParseReplacesThePreviousOptions)
{
    // A second Parse clears the map first, so keys from the first text ("a", "b") must be gone.
    TCmdArgs args(CmdLineSeparators, CmdLineKeyValueChar);
    args.Parse(L"/a:1 /b", true);
    args.Parse(L"/c:3", true);
    EXPECT_EQ(args.arguments, (Map{{L"c", L"3"}}));
}

TEST(CmdArgs, NormalizeArgKeyChangesItsArgument)
{
    // Tab, CR and LF count as whitespace to trim, and the key is lower-cased both in place and in
    // the returned copy.
    std::wstring key = L" \tLog_SQL\r\n";
    EXPECT_EQ(NormalizeArgKey(key), L"log_sql");
    EXPECT_EQ(key, L"log_sql");
}

// Routes TXLog into the buffer; TearDown runs before the fixture's members are destroyed, so the
// log is released while the buffer still exists.
class CmdArgsLogTest : public ::testing::Test {
protected:
    void SetUp() override { TXLog::Instance()->SetStream(new logstream(&buffer)); }
    void TearDown() override { TXLog::Release(); }
    std::wstringbuf buffer;
};

TEST_F(CmdArgsLogTest, KeysAndLogInCodeUnitOrder)
{
    TCmdArgs args(CmdLineSeparators, CmdLineKeyValueChar);
    args.Parse(L"/b /a /Database:C:\\data\\x.bin /log_sql", true);
    // The "stale" entry shows that GetKeys replaces the vector's contents rather than appending to
    // them.
    std::vector<std::wstring> keys = {L"stale"};
    args.GetKeys(keys);
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"a", L"b", L"database", L"log_sql"}));
    args.Log();
    // Log prints the map's size, then one tab-indented key=value line per entry in the same
    // code-unit order as GetKeys; the database value keeps its trailing space.
    EXPECT_EQ(buffer.str(), L"Arg map, size = 4\n\ta=1\n\tb=1\n\tdatabase=C:\\data\\x.bin \n\tlog_sql=1\n");
}

// ----- configuration -------------------------------------------------------

// The settings file in a folder of the test; the program's folder where the
// test says.
class TProgramFolderReader : public TRegistryReader {
public:
    // The first reader argument is left empty; settings names the file that backs the store.
    TProgramFolderReader(const std::wstring& settings, const std::wstring& program_folder)
        : TRegistryReader(L"", settings), program_folder(program_folder)
    {
    }
    // Replaces the program-folder lookup so tests can put a database "beside the program" inside
    // the temporary folder.
    std::wstring GetApplicationPath() override { return program_folder; }

private:
    std::wstring program_folder;
};

class ConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TXLog::Instance()->SetStream(new logstream(&log));
        settings = folder.WFile("settings");
        // The data folder and the program's folder inside the test's folder.
        const char* xdg = std::getenv("XDG_DATA_HOME");
        // The optional tells an unset variable apart from one set to empty, so TearDown can unset
        // it instead of leaving it empty.
        saved_xdg = xdg != nullptr ? std::optional<std::string>(xdg) : std::nullopt;
        setenv("XDG_DATA_HOME", folder.File("data").c_str(), 1);
        // The default database path expected under the redirected data folder.
        data_file = folder.WFile("data/Sorbelbench/sorbeldb.bin");
        std::filesystem::create_directory(folder.path / "program");
        // The trailing "/" lets tests append a file name directly, as beside_text does.
        program_folder = folder.WFile("program") + L"/";
    }
    void TearDown() override
    {
        // The configuration is released before the log, so warnings written at release (see
        // SharedReaderIsReportedAtRelease) still reach the buffer.
        TXConfiguration::Release();
        TXLog::Release();
        if (saved_xdg)
            setenv("XDG_DATA_HOME", saved_xdg->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    std::shared_ptr<TRegistryReader> Store()
    {
        // Each call builds a new reader over the same settings file, so it sees what earlier
        // readers or the configuration stored; StoredValue relies on this.
        return std::make_shared<TProgramFolderReader>(settings, program_folder);
    }
    // Initialises the configuration over a fresh store holding `stored`.
    TXConfiguration* Init(const std::wstring& command_line, const Map& stored = {})
    {
        auto store = Store();
        for (const auto& entry : stored)
            store->SetValue(entry.first, entry.second);
        TXConfiguration::Init(store, command_line);
        // Init logs the argument map; clearing the buffer leaves only output produced after Init
        // for the test to check.
        log.str(L"");
        return TXConfiguration::Instance();
    }
    std::wstring StoredValue(const std::wstring& key)
    {
        std::wstring value;
        Store()->GetValue(key, value, L"<none>");
        return value;
    }
    TTempFolder folder;
    std::wstring settings;
    std::wstring data_file;       // sorbeldb.bin in the data folder
    std::wstring program_folder;  // ends in "/"
    std::wstringbuf log;
    std::optional<std::string> saved_xdg;
};

TEST_F(ConfigurationTest, InitLogsTheOptionsAndLifecycleErrors)
{
    try {
        // Instance before any Init must throw std::logic_error with this exact text.
        TXConfiguration::Instance();
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Configuration not initialized!");
    }
    // Calls Init directly instead of the helper so the argument-map line it logs is still in the
    // buffer.
    TXConfiguration::Init(Store(), L"/log_sql /EnableQC:1");
    EXPECT_EQ(log.str(), L"Arg map, size = 2\n\tenableqc=1\n\tlog_sql=1\n");
    TXConfiguration* first = TXConfiguration::Instance();
    try {
        // A second Init must throw and keep the first instance, with its options, unchanged;
        // "/other" is never applied.
        TXConfiguration::Init(Store(), L"/other");
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Configuration already initialized!");
    }
    EXPECT_EQ(TXConfiguration::Instance(), first);
    EXPECT_TRUE(first->HasValue(L"log_sql"));
    EXPECT_FALSE(first->HasValue(L"other"));
    EXPECT_EQ(first->loaded_runs, 0);
    TXConfiguration::Release();
    EXPECT_THROW(TXConfiguration::Instance(), std::logic_error);
    // Release on an empty singleton is harmless, and TearDown calls it once more.
    TXConfiguration::Release();  // a second release does nothing
}

TEST_F(ConfigurationTest, DatabasePath)
{
    // The precedence checked here is: /Database on the command line, then a stored "Database",
    // then the default file in the data folder.
    EXPECT_EQ(Init(L"")->GetDatabasePath(), data_file);
    TXConfiguration::Release();

    EXPECT_EQ(Init(L"", {{L"Database", L"/stored.bin"}})->GetDatabasePath(), L"/stored.bin");
    TXConfiguration::Release();

    TXConfiguration* config = Init(L"/Database:E:\\x.bin", {{L"Database", L"/stored.bin"}});
    EXPECT_EQ(config->GetDatabasePath(), L"E:\\x.bin");
    // SetDatabasePath writes to the store only; the command-line value keeps winning for this
    // instance.
    config->SetDatabasePath(L"/new.bin");
    EXPECT_EQ(StoredValue(L"Database"), L"/new.bin");
    EXPECT_EQ(config->GetDatabasePath(), L"E:\\x.bin");
    TXConfiguration::Release();

    // In command-line text the value runs up to the next '/', so its trailing space survives into
    // the path.
    EXPECT_EQ(Init(L"/Database:E:\\x.bin /log_sql")->GetDatabasePath(), L"E:\\x.bin ");
    TXConfiguration::Release();

    // The argv overload keeps the space inside one element; this instance is released by TearDown.
    TXConfiguration::Init(Store(), std::vector<std::wstring>{L"/Database:/home/lab/x y.bin"});
    EXPECT_EQ(TXConfiguration::Instance()->GetDatabasePath(), L"/home/lab/x y.bin");
}

// Without a "Database" setting the data folder's file is used, unless only
// the program's folder holds one (left there by an earlier version). Nothing
// is made, moved or copied by the lookup.
TEST_F(ConfigurationTest, DefaultDatabaseAndTheFileBesideTheProgram)
{
    namespace fs = std::filesystem;
    const fs::path data_folder = folder.path / "data" / "Sorbelbench";
    const fs::path in_data = data_folder / "sorbeldb.bin";
    const fs::path beside = folder.path / "program" / "sorbeldb.bin";
    const std::wstring beside_text = program_folder + L"sorbeldb.bin";
    auto write = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "db";
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const wchar_t* command_line;
        bool expect_beside;
        const wchar_t* expected;  // nullptr: the data folder's or the program folder's file
    };
    // The file beside the program is chosen only when it is a regular file or a link to one and
    // the data folder has no entry. A directory there does not count, and a dangling link in the
    // data folder still wins over it. A /Database setting, even an empty one, overrides both
    // defaults.
    const std::vector<Case> cases = {
        {"no file anywhere", [] {}, L"", false, nullptr},
        {"only beside the program", [&] { write(beside); }, L"", true, nullptr},
        {"in both folders", [&] { write(beside); write(in_data); }, L"", false, nullptr},
        {"only in the data folder", [&] { write(in_data); }, L"", false, nullptr},
        {"a folder beside the program", [&] { fs::create_directories(beside); }, L"", false, nullptr},
        {"a broken link in the data folder",
         [&] {
             write(beside);
             fs::create_directories(data_folder);
             fs::create_symlink(folder.path / "gone.bin", in_data);
         },
         L"", false, nullptr},
        {"a link beside the program",
         [&] {
             write(folder.path / "real.bin");
             fs::create_symlink(folder.path / "real.bin", beside);
         },
         L"", true, nullptr},
        {"a setting names the file", [&] { write(beside); }, L"/Database:E:\\x.bin", false, L"E:\\x.bin"},
        {"an empty setting", [&] { write(beside); }, L"/Database:", false, L""},
    };
    for (const Case& c : cases) {
        // The cases share one temporary folder, so every file or link a case arranged is removed
        // before the next one.
        fs::remove_all(folder.path / "data");
        fs::remove_all(folder.path / "program");
        fs::remove(folder.path / "real.bin");
        fs::create_directory(folder.path / "program");
        c.arrange();
        // Recorded so the test can show that the lookup never creates the data folder.
        const bool data_folder_was_there = fs::exists(data_folder);
        TXConfiguration* config = Init(c.command_line);
        const std::wstring expected =
            c.expected != nullptr ? std::wstring(c.expected) : c.expect_beside ? beside_text : data_file;
        EXPECT_EQ(config->GetDatabasePath(), expected) << c.what;
        EXPECT_EQ(config->DatabaseBesideProgram(), c.expect_beside) << c.what;
        // A second call must give the same answer, so asking for the path changes nothing.
        EXPECT_EQ(config->GetDatabasePath(), expected) << c.what << " (again)";
        EXPECT_EQ(fs::exists(data_folder), data_folder_was_there) << c.what;
        // The lookup writes nothing to the log, whichever file it picks.
        EXPECT_EQ(log.str(), L"") << c.what;
        TXConfiguration::Release();
    }

    // A stored empty value stays empty as well.
    write(beside);
    EXPECT_EQ(Init(L"", {{L"Database", L""}})->GetDatabasePath(), L"");
    TXConfiguration::Release();
    // Removes the stored empty "Database" so the next Init falls back to the defaults.
    fs::remove_all(folder.path / "settings");
    // The file beside the program is used until the data folder has one.
    TXConfiguration* config = Init(L"");
    EXPECT_EQ(config->GetDatabasePath(), beside_text);
    write(in_data);
    // The path is worked out again on every call, not fixed at Init, so a file that appears later
    // in the data folder takes over.
    EXPECT_EQ(config->GetDatabasePath(), data_file);
    EXPECT_FALSE(config->DatabaseBesideProgram());
    // The older file is left where it is; nothing was moved.
    EXPECT_TRUE(fs::exists(beside));
}

TEST_F(ConfigurationTest, Switches)
{
    struct Case {
        std::wstring options;  // "K" stands for the key
        std::wstring stored;   // empty: nothing stored
        bool expected;
    };
    // Only an exact "1" or a bare key counts as true. "/K:1 /log_sql" yields "1 " with a trailing
    // space, so it is false, as are "01" and a stored "yes". A command-line "0" overrides a stored
    // "1".
    const std::vector<Case> cases = {
        {L"/K", L"", true},           {L"/k:1", L"", true},  {L"/K:1 /log_sql", L"", false},
        {L"", L"yes", false},         {L"", L"1", true},     {L"", L"", false},
        {L"/K:01", L"", false},       {L"/K:0", L"1", false},
    };
    // Both switches follow the same rule, and each is tried in mixed and lower case.
    for (const std::wstring key : {L"LoadStartupData", L"EnableQC"}) {
        std::wstring lower = key;
        NormalizeArgKey(lower);
        for (const Case& c : cases) {
            std::wstring options = c.options;
            if (options.size() > 1)
                options.replace(1, 1, options[1] == L'K' ? key : lower);
            Map stored;
            if (!c.stored.empty())
                stored[key] = c.stored;
            TXConfiguration* config = Init(options, stored);
            bool value = key == L"EnableQC" ? config->GetEnableQC() : config->GetLoadStartupData();
            EXPECT_EQ(value, c.expected) << options << " stored " << c.stored;
            TXConfiguration::Release();
            // Removes the settings file so one case's stored value cannot leak into the next.
            std::filesystem::remove_all(folder.path / "settings");
        }
    }
}

TEST_F(ConfigurationTest, MaxLoadedRuns)
{
    struct Case {
        const wchar_t* command_line;
        std::int32_t expected;
        bool warning;
    };
    // A trailing space (from the following "/log_sql") or non-numeric text gives 0 with a warning;
    // a negative number is accepted; an absent key gives 0 silently.
    for (const Case& c : std::vector<Case>{
             {L"/MaxLoadedRuns:5", 5, false},
             {L"/MaxLoadedRuns:5 /log_sql", 0, true},
             {L"/MaxLoadedRuns:-3", -3, false},
             {L"/MaxLoadedRuns:abc", 0, true},
             {L"", 0, false},
         }) {
        TXConfiguration* config = Init(c.command_line);
        EXPECT_EQ(config->GetMaxLoadedRuns(), c.expected) << c.command_line;
        EXPECT_EQ(log.str(), c.warning ? L"core\\xconfig(105):Warning: cannot get value for MaxLoadedRuns\n" : L"")
            << c.command_line;
        TXConfiguration::Release();
    }
}

TEST_F(ConfigurationTest, Lookups)
{
    // "shared" exists both as an argument and in the store, which lets the test show which source
    // each lookup uses.
    TXConfiguration* config = Init(L"/log_sql /shared:from args", {{L"OnlyStored", L"stored text"},
                                                                  {L"shared", L"from store"},
                                                                  {L"LogFile", L"/tmp/x.log"}});
    // Lookups normalise the key the same way Parse does, so case and surrounding spaces don't
    // matter.
    for (const wchar_t* key : {L"LOG_SQL", L" log_sql ", L"log_sql"})
        EXPECT_TRUE(config->HasValue(key)) << key;
    EXPECT_EQ(config->GetValue(L"onlystored"), L"stored text");
    EXPECT_EQ(config->GetValue(L" LogFile "), L"/tmp/x.log");
    // GetValue checks the arguments before the store, so the argument value wins.
    EXPECT_EQ(config->GetValue(L"Shared"), L"from args");
    // GetStoredValue ignores the arguments and falls back to its default when the store lacks the
    // key.
    EXPECT_EQ(config->GetStoredValue(L"shared", L"d"), L"from store");
    EXPECT_EQ(config->GetStoredValue(L"absent", L"d"), L"d");
    EXPECT_EQ(config->GetValueOrDefault(L"absent", L"d"), L"d");
    EXPECT_EQ(config->GetValueOrDefault(L"SHARED", L"d"), L"from args");
    try {
        // A missing key throws; the message holds the trimmed, lower-cased key, with its non-ASCII
        // character in UTF-8 in the narrow what() text.
        config->GetValue(L" Missing\u00C4 ");
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "missing\xC3\x84 is not set");
    }

    // The stored key keeps its mixed case and can be read back under it; arguments such as log_sql
    // are never written to the store.
    config->SetStoredValue(L"frmX.edFile", L"/home/lab");
    EXPECT_EQ(StoredValue(L"frmX.edFile"), L"/home/lab");
    EXPECT_FALSE(Store()->HasValue(L"log_sql"));

    EXPECT_FALSE(config->HasValue(L"show_proportion"));
    // SetArgument adds to the arguments only, and an empty value still counts as set.
    config->SetArgument(L"show_proportion", L"");
    EXPECT_TRUE(config->HasValue(L"Show_Proportion"));
    EXPECT_FALSE(Store()->HasValue(L"show_proportion"));
}

TEST_F(ConfigurationTest, UnreadableStoredValueIsEmpty)
{
    // VanishingReader is used as shown here. The test drops its own reference after Init, and the
    // stored value the configuration then can't read back comes out as an empty string, not the
    // not-set exception.
    auto store = std::make_shared<VanishingReader>(L"", settings);
    store->SetValue(L"Key", L"value");
    TXConfiguration::Init(store, L"");
    store.reset();
    EXPECT_EQ(TXConfiguration::Instance()->GetValue(L"key"), L"");
}

TEST_F(ConfigurationTest, GetInt)
{
    TXConfiguration* config =
        Init(L"/twelve:12", {{L"stored", L"42"},
                             {L"neg", L"-7"},
                             {L"bad", L"x"},
                             {L"sentinel", L"-2345678"},
                             {L"spaced", L" 5"}});
    // Argument values are parsed as well as stored ones, including negative numbers.
    EXPECT_EQ(config->GetInt(L"twelve", 99), 12);
    EXPECT_EQ(config->GetInt(L"neg", 99), -7);
    EXPECT_EQ(config->GetInt(L"stored", 99), 42);
    EXPECT_EQ(config->GetInt(L"absent", 99), 99);
    // The stored -2345678 also yields the default, with no warning.
    EXPECT_EQ(config->GetInt(L"sentinel", 99), 99);
    EXPECT_EQ(log.str(), L"");
    EXPECT_EQ(config->GetInt(L"Bad", 99), 99);
    // Text that fails to parse gives the default and a warning naming the key as the caller passed
    // it.
    EXPECT_EQ(log.str(), L"core\\xconfig(167):Warning: cannot get value for Bad\n");
    log.str(L"");
    // A leading space makes the value unparseable, so GetInt returns the default and warns.
    EXPECT_EQ(config->GetInt(L"spaced", 99), 99);
    EXPECT_EQ(log.str(), L"core\\xconfig(167):Warning: cannot get value for spaced\n");
}

TEST_F(ConfigurationTest, SharedReaderIsReportedAtRelease)
{
    // The test keeps its own reference, so Release sees a use count of 2 and warns; in the second
    // round only the configuration holds the reader, so nothing is logged.
    auto store = Store();
    TXConfiguration::Init(store, L"");
    log.str(L"");
    TXConfiguration::Release();
    EXPECT_EQ(log.str(), L"Warning: Configuration Reader has wrong use count(2)\n");
    log.str(L"");
    TXConfiguration::Init(Store(), L"");
    log.str(L"");
    TXConfiguration::Release();
    EXPECT_EQ(log.str(), L"");
}

}  // namespace
