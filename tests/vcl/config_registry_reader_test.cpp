/*
 * Checks TRegistryReader, which keeps string values under case-insensitive names in the Common
 * section of an INI-style settings file, either in an explicit folder or in the user's config
 * folder. Each test builds a reader on a fresh log folder from LogFileTest, writes with SetValue
 * and then reads the file bytes back, or a second reader, to see what reached the disk. The tests
 * also cover the cases that break the store: bad key names, a folder standing where the file
 * should be, a file standing where the folder should be, and a read that fails after a write.
 */
#include "vcl/config_registry_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/foundation_test_util.h"
#include "core/xlog.h"

namespace {

// LogFileTest::SetUp runs first because it creates the fresh folder that settings is then built
// from; settings is the folder handed to readers in place of the user's config folder.
class RegistryReaderTest : public LogFileTest {
protected:
    void SetUp() override
    {
        LogFileTest::SetUp();
        settings = folder.WFile("settings");
    }
    std::wstring settings;
};

TEST_F(RegistryReaderTest, KeyNameNamesTheFileInTheConfigFolder)
{
    // The last argument 1 makes setenv replace any value the environment already had. An empty key
    // name gives the default file name, and any other name is used as the file name itself, so
    // both readers write into the same folder.
    setenv("XDG_CONFIG_HOME", folder.File("xdg").c_str(), 1);
    TRegistryReader standard(L"");
    TRegistryReader other(L"Other");
    standard.SetValue(L"Database", L"/data/a.bin");
    other.SetValue(L"Database", L"/data/b.bin");
    EXPECT_EQ(ReadBytes(folder.File("xdg/Sorbelbench.ini")), "[Common]\nDatabase=/data/a.bin\n");
    EXPECT_EQ(ReadBytes(folder.File("xdg/Other")), "[Common]\nDatabase=/data/b.bin\n");

    // With XDG_CONFIG_HOME gone, the reader falls back to HOME plus .config.
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", folder.File("home").c_str(), 1);
    TRegistryReader home(L"");
    EXPECT_EQ(home.GetFilePath(), folder.WFile("home/.config/Sorbelbench.ini"));
}

TEST_F(RegistryReaderTest, BadKeyNamesAreRefused)
{
    // Names that are path steps or contain a slash throw, so a key name can never reach outside
    // the config folder.
    for (const wchar_t* name : {L"..", L".", L"a/b", L"../x"})
        EXPECT_THROW(TRegistryReader(name, settings), std::invalid_argument) << name;
}

TEST_F(RegistryReaderTest, GetValueResultFlag)
{
    TRegistryReader reader(L"", settings);
    std::wstring value = L"junk";
    // The names are looked up without regard to case. For example, "database" finds the entry that
    // was stored as "Database".
    EXPECT_FALSE(reader.HasValue(L"database"));  // no file, no section yet
    EXPECT_FALSE(reader.GetValue(L"Database", value, L"dflt"));
    EXPECT_EQ(value, L"dflt");

    reader.SetValue(L"Database", L"dflt");
    // The flag reports a value that differs from the default, not a value that is present. Use
    // HasValue to test for presence.
    EXPECT_FALSE(reader.GetValue(L"database", value, L"dflt"));  // stored, but equal to the default
    EXPECT_EQ(value, L"dflt");

    reader.SetValue(L"DATABASE", L"/x.bin");
    EXPECT_TRUE(reader.HasValue(L"database"));
    EXPECT_TRUE(reader.GetValue(L"database", value, L"dflt"));
    EXPECT_EQ(value, L"/x.bin");
    // Overwriting keeps one entry with the first spelling of the name.
    EXPECT_EQ(ReadBytes(folder.File("settings/Sorbelbench.ini")), "[Common]\nDatabase=/x.bin\n");
    // Normal reads and writes log nothing.
    EXPECT_EQ(LogText(), "");
}

TEST_F(RegistryReaderTest, ValuesRoundTripExactly)
{
    TRegistryReader writer(L"", settings);
    // Each value tests a different part of the file syntax: blanks, backslashes, line breaks, '='
    // in a value, brackets and ';' in names, and an embedded NUL. The NUL entry is built with an
    // explicit length of 4 because the literal would end at the NUL.
    const std::vector<std::pair<std::wstring, std::wstring>> values = {
        {L"blanks", L"  two blanks around  "},
        {L"path", L"C:\\data\\new\\x.bin"},
        {L"lines", L"first\nsecond\r\nthird\ttab"},
        {L"empty", L""},
        {L"equals", L"a=b=c"},
        {L"unicode", L"K\u00E4se \u20AC \U0001F600"},
        {L"control", std::wstring(L"a\0b\x01", 4)},
        {L"[odd=name] ", L"[x]"},
        {L";comment", L";v"},
        {L"\\s", L"\\x41"},
    };
    for (const auto& entry : values)
        writer.SetValue(entry.first, entry.second);
    // A second reader reads from the file, so each value must survive being written and read back,
    // not just sit in the writer's memory.
    TRegistryReader reader(L"", settings);
    for (const auto& entry : values) {
        std::wstring value;
        EXPECT_TRUE(reader.HasValue(entry.first));
        reader.GetValue(entry.first, value, L"<none>");
        EXPECT_EQ(value, entry.second);
    }
}

TEST_F(RegistryReaderTest, HandWrittenFileKeepsOtherSectionsAndLines)
{
    std::filesystem::create_directories(folder.path / "settings");
    // The file has CRLF line ends, a comment line, another section holding the same key, and the
    // section name spelled " common " with blanks and in lower case.
    WriteBytes(folder.File("settings/Sorbelbench.ini"),
               "; my settings\r\n[Other]\r\nDatabase=wrong\r\n[ common ]\r\nEnableQC=1\r\nNote= kept \r\n");
    TRegistryReader reader(L"", settings);
    std::wstring value;
    EXPECT_TRUE(reader.GetValue(L"enableqc", value, L"0"));
    EXPECT_EQ(value, L"1");
    reader.GetValue(L"note", value, L"");
    EXPECT_EQ(value, L" kept ");
    // The Database entry in [Other] is not seen, because only the common section is searched.
    EXPECT_FALSE(reader.HasValue(L"database"));
    reader.SetValue(L"Database", L"/d.bin");
    // A rewrite turns CRLF into LF, keeps the comment and the other section unchanged, and appends
    // the new key at the end of the common section.
    EXPECT_EQ(ReadBytes(folder.File("settings/Sorbelbench.ini")),
              "; my settings\n[Other]\nDatabase=wrong\n[ common ]\nEnableQC=1\nNote= kept \nDatabase=/d.bin\n");
}

TEST_F(RegistryReaderTest, WritesReplaceTheFileAndLeaveNoTemporaryFiles)
{
    // The missing folders deep/er/settings are created on the first write. The two writes must
    // leave only the settings file behind.
    TRegistryReader reader(L"", folder.WFile("deep/er/settings"));
    reader.SetValue(L"a", L"1");
    reader.SetValue(L"b", L"2");
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path / "deep/er/settings")) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "Sorbelbench.ini");
    }
    EXPECT_EQ(files, 1);
}

TEST_F(RegistryReaderTest, UnreadableStoreGivesDefaultsAndFailedWriteThrows)
{
    // A folder in place of the settings file cannot be read, even by root.
    std::filesystem::create_directories(folder.path / "settings/Sorbelbench.ini");
    TRegistryReader reader(L"", settings);
    std::wstring value;
    EXPECT_FALSE(reader.HasValue(L"database"));
    EXPECT_FALSE(reader.GetValue(L"database", value, L"dflt"));
    EXPECT_EQ(value, L"dflt");
    // Reading the blocked store gives the default without any error, but a write throws
    // logic_error.
    EXPECT_THROW(reader.SetValue(L"Database", L"/y.bin"), std::logic_error);

    // A file in place of the settings folder cannot be written to.
    WriteBytes(folder.File("plain"), "x");
    TRegistryReader blocked(L"", folder.WFile("plain/sub"));
    try {
        blocked.SetValue(L"Database", L"/y.bin");
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        // The error message must name the folder that could not be written, so the user can find
        // it.
        EXPECT_NE(std::string(e.what()).find(folder.File("plain/sub")), std::string::npos) << e.what();
    }
    EXPECT_EQ(LogText(), "");
}

TEST_F(RegistryReaderTest, ReadFailureIsLogged)
{
    // The write succeeds, but the read that follows fails. The failed read returns the default and
    // writes one log line that names the key.
    VanishingReader reader(L"", settings);
    reader.SetValue(L"Database", L"/x.bin");
    std::wstring value;
    EXPECT_FALSE(reader.GetValue(L"database", value, L"dflt"));
    EXPECT_EQ(value, L"dflt");
    EXPECT_EQ(LogText(), "vcl\\config_registry_reader(57):Error reading registry key database\n");
}

TEST_F(RegistryReaderTest, ApplicationPathIsTheExecutableFolder)
{
    TRegistryReader reader(L"", settings);
    // The path is asked for twice so the test can check that repeated calls give the same value.
    std::wstring first = reader.GetApplicationPath();
    std::wstring second = reader.GetApplicationPath();
    EXPECT_EQ(first, second);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), L'/');
    // The executable's folder, read from the link at /proc/self/exe, is widened byte by byte,
    // which matches only when the path is ASCII.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(first, std::wstring(exe.begin(), exe.end()));
}

}  // namespace
