#include "core/base/xconfig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "core/support/foundation_test_util.h"
#include "core/base/xlog.h"
#include "core/base/config_registry_reader.h"

namespace {

// ----- command arguments ---------------------------------------------------

typedef std::map<std::wstring, std::wstring> Map;

struct ParseCase {
    const wchar_t* text;
    Map expected;
    int count;
};

TEST(CmdArgs, CommandLineText)
{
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
        TCmdArgs args(CmdLineSeparators, CmdLineKeyValueChar);
        EXPECT_EQ(args.Parse(c.text, true), c.count) << c.text;
        EXPECT_EQ(args.arguments, c.expected) << c.text;
    }
}

TEST(CmdArgs, ScriptLineText)
{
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
    TCmdArgs args(CmdLineSeparators, CmdLineKeyValueChar);
    args.Parse(L"/a:1 /b", true);
    args.Parse(L"/c:3", true);
    EXPECT_EQ(args.arguments, (Map{{L"c", L"3"}}));
}

TEST(CmdArgs, NormalizeArgKeyChangesItsArgument)
{
    std::wstring key = L" \tLog_SQL\r\n";
    EXPECT_EQ(NormalizeArgKey(key), L"log_sql");
    EXPECT_EQ(key, L"log_sql");
}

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
    std::vector<std::wstring> keys = {L"stale"};
    args.GetKeys(keys);
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"a", L"b", L"database", L"log_sql"}));
    args.Log();
    EXPECT_EQ(buffer.str(), L"Arg map, size = 4\n\ta=1\n\tb=1\n\tdatabase=C:\\data\\x.bin \n\tlog_sql=1\n");
}

// ----- configuration -------------------------------------------------------

class ConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TXLog::Instance()->SetStream(new logstream(&log));
        settings = folder.WFile("settings");
    }
    void TearDown() override
    {
        TXConfiguration::Release();
        TXLog::Release();
    }
    std::shared_ptr<TRegistryReader> Store()
    {
        return std::make_shared<TRegistryReader>(L"", settings);
    }
    // Initialises the configuration over a fresh store holding `stored`.
    TXConfiguration* Init(const std::wstring& command_line, const Map& stored = {})
    {
        auto store = Store();
        for (const auto& entry : stored)
            store->SetValue(entry.first, entry.second);
        TXConfiguration::Init(store, command_line);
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
    std::wstringbuf log;
};

TEST_F(ConfigurationTest, InitLogsTheOptionsAndLifecycleErrors)
{
    try {
        TXConfiguration::Instance();
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Configuration not initialized!");
    }
    TXConfiguration::Init(Store(), L"/log_sql /EnableQC:1");
    EXPECT_EQ(log.str(), L"Arg map, size = 2\n\tenableqc=1\n\tlog_sql=1\n");
    TXConfiguration* first = TXConfiguration::Instance();
    try {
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
    TXConfiguration::Release();  // a second release does nothing
}

TEST_F(ConfigurationTest, DatabasePath)
{
    auto reader = Store();
    std::wstring app = reader->GetApplicationPath();
    EXPECT_EQ(Init(L"")->GetDatabasePath(), app + L"sorbeldb.bin");
    TXConfiguration::Release();

    EXPECT_EQ(Init(L"", {{L"Database", L"/stored.bin"}})->GetDatabasePath(), L"/stored.bin");
    TXConfiguration::Release();

    TXConfiguration* config = Init(L"/Database:E:\\x.bin", {{L"Database", L"/stored.bin"}});
    EXPECT_EQ(config->GetDatabasePath(), L"E:\\x.bin");
    config->SetDatabasePath(L"/new.bin");
    EXPECT_EQ(StoredValue(L"Database"), L"/new.bin");
    EXPECT_EQ(config->GetDatabasePath(), L"E:\\x.bin");
    TXConfiguration::Release();

    EXPECT_EQ(Init(L"/Database:E:\\x.bin /log_sql")->GetDatabasePath(), L"E:\\x.bin ");
    TXConfiguration::Release();

    TXConfiguration::Init(Store(), std::vector<std::wstring>{L"/Database:/home/lab/x y.bin"});
    EXPECT_EQ(TXConfiguration::Instance()->GetDatabasePath(), L"/home/lab/x y.bin");
}

TEST_F(ConfigurationTest, Switches)
{
    struct Case {
        std::wstring options;  // "K" stands for the key
        std::wstring stored;   // empty: nothing stored
        bool expected;
    };
    const std::vector<Case> cases = {
        {L"/K", L"", true},           {L"/k:1", L"", true},  {L"/K:1 /log_sql", L"", false},
        {L"", L"yes", false},         {L"", L"1", true},     {L"", L"", false},
        {L"/K:01", L"", false},       {L"/K:0", L"1", false},
    };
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
    TXConfiguration* config = Init(L"/log_sql /shared:from args", {{L"OnlyStored", L"stored text"},
                                                                  {L"shared", L"from store"},
                                                                  {L"LogFile", L"/tmp/x.log"}});
    for (const wchar_t* key : {L"LOG_SQL", L" log_sql ", L"log_sql"})
        EXPECT_TRUE(config->HasValue(key)) << key;
    EXPECT_EQ(config->GetValue(L"onlystored"), L"stored text");
    EXPECT_EQ(config->GetValue(L" LogFile "), L"/tmp/x.log");
    EXPECT_EQ(config->GetValue(L"Shared"), L"from args");
    EXPECT_EQ(config->GetStoredValue(L"shared", L"d"), L"from store");
    EXPECT_EQ(config->GetStoredValue(L"absent", L"d"), L"d");
    EXPECT_EQ(config->GetValueOrDefault(L"absent", L"d"), L"d");
    EXPECT_EQ(config->GetValueOrDefault(L"SHARED", L"d"), L"from args");
    try {
        config->GetValue(L" Missing\u00C4 ");
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "missing\xC3\x84 is not set");
    }

    config->SetStoredValue(L"frmX.edFile", L"/home/lab");
    EXPECT_EQ(StoredValue(L"frmX.edFile"), L"/home/lab");
    EXPECT_FALSE(Store()->HasValue(L"log_sql"));

    EXPECT_FALSE(config->HasValue(L"show_proportion"));
    config->SetArgument(L"show_proportion", L"");
    EXPECT_TRUE(config->HasValue(L"Show_Proportion"));
    EXPECT_FALSE(Store()->HasValue(L"show_proportion"));
}

TEST_F(ConfigurationTest, UnreadableStoredValueIsEmpty)
{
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
    EXPECT_EQ(config->GetInt(L"twelve", 99), 12);
    EXPECT_EQ(config->GetInt(L"neg", 99), -7);
    EXPECT_EQ(config->GetInt(L"stored", 99), 42);
    EXPECT_EQ(config->GetInt(L"absent", 99), 99);
    EXPECT_EQ(config->GetInt(L"sentinel", 99), 99);
    EXPECT_EQ(log.str(), L"");
    EXPECT_EQ(config->GetInt(L"Bad", 99), 99);
    EXPECT_EQ(log.str(), L"core\\xconfig(167):Warning: cannot get value for Bad\n");
    log.str(L"");
    EXPECT_EQ(config->GetInt(L"spaced", 99), 99);
    EXPECT_EQ(log.str(), L"core\\xconfig(167):Warning: cannot get value for spaced\n");
}

TEST_F(ConfigurationTest, SharedReaderIsReportedAtRelease)
{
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
