#include "core/base/config_registry_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/support/foundation_test_util.h"
#include "core/support/sync_gate.h"
#include "core/support/unprivileged_child.h"
#include "core/base/xlog.h"
#include "core/platform/atomic_file.h"
#include "core/platform/text_encoding.h"

namespace {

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
    setenv("XDG_CONFIG_HOME", folder.File("xdg").c_str(), 1);
    TRegistryReader standard(L"");
    TRegistryReader other(L"Other");
    standard.SetValue(L"Database", L"/data/a.bin");
    other.SetValue(L"Database", L"/data/b.bin");
    EXPECT_EQ(ReadBytes(folder.File("xdg/Sorbelbench.ini")), "[Common]\nDatabase=/data/a.bin\n");
    EXPECT_EQ(ReadBytes(folder.File("xdg/Other")), "[Common]\nDatabase=/data/b.bin\n");

    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", folder.File("home").c_str(), 1);
    TRegistryReader home(L"");
    EXPECT_EQ(home.GetFilePath(), folder.WFile("home/.config/Sorbelbench.ini"));
}

TEST_F(RegistryReaderTest, BadKeyNamesAreRefused)
{
    for (const wchar_t* name : {L"..", L".", L"a/b", L"../x"})
        EXPECT_THROW(TRegistryReader(name, settings), std::invalid_argument) << name;
}

TEST_F(RegistryReaderTest, GetValueResultFlag)
{
    TRegistryReader reader(L"", settings);
    std::wstring value = L"junk";
    EXPECT_FALSE(reader.HasValue(L"database"));  // no file, no section yet
    EXPECT_FALSE(reader.GetValue(L"Database", value, L"dflt"));
    EXPECT_EQ(value, L"dflt");

    reader.SetValue(L"Database", L"dflt");
    EXPECT_FALSE(reader.GetValue(L"database", value, L"dflt"));  // stored, but equal to the default
    EXPECT_EQ(value, L"dflt");

    reader.SetValue(L"DATABASE", L"/x.bin");
    EXPECT_TRUE(reader.HasValue(L"database"));
    EXPECT_TRUE(reader.GetValue(L"database", value, L"dflt"));
    EXPECT_EQ(value, L"/x.bin");
    // Overwriting keeps one entry with the first spelling of the name.
    EXPECT_EQ(ReadBytes(folder.File("settings/Sorbelbench.ini")), "[Common]\nDatabase=/x.bin\n");
    EXPECT_EQ(LogText(), "");
}

TEST_F(RegistryReaderTest, ValuesRoundTripExactly)
{
    TRegistryReader writer(L"", settings);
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
    WriteBytes(folder.File("settings/Sorbelbench.ini"),
               "; my settings\r\n[Other]\r\nDatabase=wrong\r\n[ common ]\r\nEnableQC=1\r\nNote= kept \r\n");
    TRegistryReader reader(L"", settings);
    std::wstring value;
    EXPECT_TRUE(reader.GetValue(L"enableqc", value, L"0"));
    EXPECT_EQ(value, L"1");
    reader.GetValue(L"note", value, L"");
    EXPECT_EQ(value, L" kept ");
    EXPECT_FALSE(reader.HasValue(L"database"));
    reader.SetValue(L"Database", L"/d.bin");
    EXPECT_EQ(ReadBytes(folder.File("settings/Sorbelbench.ini")),
              "; my settings\r\n[Other]\r\nDatabase=wrong\r\n[ common ]\r\nEnableQC=1\r\nNote= kept \r\n"
              "Database=/d.bin\r\n");
}

TEST_F(RegistryReaderTest, ByteOrderMarkIsSkippedAndKept)
{
    std::filesystem::create_directories(folder.path / "settings");
    WriteBytes(folder.File("settings/Sorbelbench.ini"), "\xEF\xBB\xBF[Common]\nDatabase=/d.bin\n");
    TRegistryReader reader(L"", settings);
    std::wstring value;
    EXPECT_TRUE(reader.GetValue(L"database", value, L""));
    EXPECT_EQ(value, L"/d.bin");
    reader.SetValue(L"EnableQC", L"1");
    EXPECT_EQ(ReadBytes(folder.File("settings/Sorbelbench.ini")),
              "\xEF\xBB\xBF[Common]\nDatabase=/d.bin\nEnableQC=1\n");
}

// Each case: the file as found, the value set, the file expected after the
// write. Lines that the write does not touch keep their bytes.
TEST_F(RegistryReaderTest, WriteKeepsOtherLinesByteForByte)
{
    using namespace std::string_literals;
    struct TCase {
        std::string before;
        const wchar_t* key;
        const wchar_t* value;
        std::string after;
    };
    const TCase cases[] = {
        // A Latin-1 path is not UTF-8; re-encoding it would name another file.
        {"[Common]\r\nDatabase=/home/m\xFCller/sorbeldb.bin\r\n", L"EnableQC", L"1",
         "[Common]\r\nDatabase=/home/m\xFCller/sorbeldb.bin\r\nEnableQC=1\r\n"},
        {"[Common]\nNote=a\0b\nDatabase=/x\n"s, L"Database", L"/y", "[Common]\nNote=a\0b\nDatabase=/y\n"s},
        // A stray carriage return before the line end still ends a section
        // header, so [Other] keeps B and the new key goes to [Common].
        {"[Common]\r\nA=1\r\n[Other]\r\r\nB=2\r\n", L"C", L"3",
         "[Common]\r\nA=1\r\nC=3\r\n[Other]\r\r\nB=2\r\n"},
        // The name keeps its spelling and blanks; only the value is new.
        {"[Common]\n  dataBASE \t= old\n", L"database", L"new", "[Common]\n  dataBASE \t=new\n"},
        {"[Common]\nA=1\n\n; end\n\n", L"B", L"2", "[Common]\nA=1\nB=2\n\n; end\n\n"},
        {"[Common]\nA=1", L"B", L"2", "[Common]\nA=1\nB=2\n"},
        {"[Common]\nA=1", L"A", L"2", "[Common]\nA=2"},
        {"[Other]\r\nX=\xFF\r\n", L"A", L"1", "[Other]\r\nX=\xFF\r\n\r\n[Common]\r\nA=1\r\n"},
        {"[Other]\nX=1\n\n", L"A", L"1", "[Other]\nX=1\n\n[Common]\nA=1\n"},
        // A last line without a line end that ends in a carriage return keeps
        // it: a bare line feed after it would make both one line end (found
        // by fuzzing).
        {"\n[common]\n]=\r", L"", L"x", "\n[common]\n]=\r\r\n=x\n"},
        {"[Other]\nX=\r", L"A", L"1", "[Other]\nX=\r\r\n\n[Common]\nA=1\n"},
    };
    std::filesystem::create_directories(folder.path / "settings");
    const std::string file = folder.File("settings/Sorbelbench.ini");
    for (const TCase& c : cases) {
        WriteBytes(file, c.before);
        TRegistryReader reader(L"", settings);
        reader.SetValue(c.key, c.value);
        EXPECT_EQ(ReadBytes(file), c.after) << "file: " << c.before;
        std::wstring value;
        reader.GetValue(c.key, value, L"<none>");
        EXPECT_EQ(value, c.value) << "file: " << c.before;
    }
}

// Several values in one write of the file: each as SetValue would set it
// (a line changed in place, new lines after the last of [Common], a
// section made where there is none), a later value of the same name
// winning; the file synced once.
TEST_F(RegistryReaderTest, SeveralValuesTakeOneWrite)
{
    struct TCase {
        std::string before;
        std::vector<std::pair<std::wstring, std::wstring>> values;
        std::string after;
    };
    const TCase cases[] = {
        {"[Common]\r\nA=1\r\n[Other]\r\nB=2\r\n", {{L"a", L"9"}, {L"C", L"3"}, {L"D", L"4"}},
         "[Common]\r\nA=9\r\nC=3\r\nD=4\r\n[Other]\r\nB=2\r\n"},
        {"", {{L"X", L"/one/"}, {L"Y", L"/two/"}}, "[Common]\nX=/one/\nY=/two/\n"},
        {"[Other]\nB=2\n", {{L"X", L"1"}, {L"X", L"2"}}, "[Other]\nB=2\n\n[Common]\nX=2\n"},
    };
    std::filesystem::create_directories(folder.path / "settings");
    const std::string file = folder.File("settings/Sorbelbench.ini");
    for (const TCase& c : cases) {
        std::filesystem::remove(file);
        if (!c.before.empty()) WriteBytes(file, c.before);
        TRegistryReader reader(L"", settings);
        TSyncGate gate;
        reader.SetValues(c.values);
        EXPECT_EQ(ReadBytes(file), c.after) << "file: " << c.before;
        const std::vector<std::string> synced = gate.Synced();
        EXPECT_EQ(std::count(synced.begin(), synced.end(), file), 1) << "file: " << c.before;
    }
}

TEST_F(RegistryReaderTest, ReaderAndWriterAgreeOnLinesAndSections)
{
    using namespace std::string_literals;
    std::filesystem::create_directories(folder.path / "settings");
    const std::string file = folder.File("settings/Sorbelbench.ini");
    WriteBytes(file, "[Common]\r\nNote=a\0b\r\n[Other]\r\r\nB=2\r\n"s);
    TRegistryReader reader(L"", settings);
    std::wstring value;
    reader.GetValue(L"note", value, L"");
    EXPECT_EQ(value, std::wstring(L"a\0b", 3));
    EXPECT_FALSE(reader.HasValue(L"B"));
    reader.SetValue(L"C", L"3");
    EXPECT_FALSE(reader.HasValue(L"B"));
    EXPECT_TRUE(reader.GetValue(L"c", value, L""));
    EXPECT_EQ(value, L"3");
}

class RegistryReaderFileTest : public RegistryReaderTest {
protected:
    static unsigned Mode(const std::string& path)
    {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
};

TEST_F(RegistryReaderFileTest, WriteGoesThroughSymbolicLinksAndKeepsTheMode)
{
    std::filesystem::create_directories(folder.path / "real");
    std::filesystem::create_directories(folder.path / "settings");
    const std::string target = folder.File("real/lab.ini");
    WriteBytes(target, "[Common]\nA=1\n");
    ::chmod(target.c_str(), 0640);
    std::filesystem::create_symlink("../real/lab.ini", folder.path / "settings/Sorbelbench.ini");

    TRegistryReader reader(L"", settings);
    reader.SetValue(L"B", L"2");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path / "settings/Sorbelbench.ini"));
    EXPECT_EQ(ReadBytes(target), "[Common]\nA=1\nB=2\n");
    EXPECT_EQ(Mode(target), 0640u);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path / "real")) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "lab.ini");
    }
    EXPECT_EQ(files, 1);

    // A regular file keeps its mode too.
    const std::string plain = folder.File("plain/Sorbelbench.ini");
    TRegistryReader plain_reader(L"", folder.WFile("plain"));
    plain_reader.SetValue(L"A", L"1");
    ::chmod(plain.c_str(), 0604);
    plain_reader.SetValue(L"A", L"2");
    EXPECT_EQ(Mode(plain), 0604u);

    // A link to a file not yet made creates its target.
    std::filesystem::create_symlink(folder.path / "real/new.ini", folder.path / "settings/Other");
    TRegistryReader dangling(L"Other", settings);
    dangling.SetValue(L"A", L"1");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path / "settings/Other"));
    EXPECT_EQ(ReadBytes(folder.File("real/new.ini")), "[Common]\nA=1\n");
}

TEST_F(RegistryReaderFileTest, NewFileTakesTheUsualModeUnderTheUmask)
{
    for (mode_t mask : {mode_t(022), mode_t(027), mode_t(002)}) {
        mode_t old_mask = ::umask(mask);
        const std::string sub = "m" + std::to_string(mask);
        TRegistryReader reader(L"", folder.WFile(sub));
        reader.SetValue(L"A", L"1");
        ::umask(old_mask);
        EXPECT_EQ(Mode(folder.File(sub + "/Sorbelbench.ini")), 0666u & ~unsigned(mask)) << mask;
    }
}

TEST_F(RegistryReaderTest, WritesReplaceTheFileAndLeaveNoTemporaryFiles)
{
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

// A thread's wait for the syncs of its settings write, driven by the test.
class TStepWait : public TSyncWait {
public:
    explicit TStepWait(std::function<void()> step) : step(std::move(step)) {}
    bool Waiting() override
    {
        step();
        return false;
    }

private:
    std::function<void()> step;
};

// Settings writes one at a time: while one waits for its sync (the window
// painting meanwhile), a write from another thread waits for it to end and
// then keeps its change; one started from within the wait on the same
// thread is refused with a clear error rather than lose the other's
// change. Both read, change and replace the whole file, so two at once
// would leave only the change of the one that renamed last.
TEST_F(RegistryReaderTest, SettingsWritesRunOneAtATime)
{
    TRegistryReader reader(L"", settings);
    reader.SetValue(L"Database", L"/data/sorbeldb.bin");
    const std::string ini = WStringToUtf8(reader.GetFilePath());
    TSyncGate gate;
    gate.Hold(ini);
    std::thread other;
    std::size_t synced_before_release = 0;
    std::string refused;
    TStepWait wait([&] {
        if (!gate.Holding() || other.joinable()) return;
        other = std::thread([&] { reader.SetValue(L"frmQCWizardedDataFile", L"/qc/"); });
        try {
            reader.SetValue(L"frmImportWizardedDataFile", L"/runs/");
        } catch (const std::logic_error& e) {
            refused = e.what();
        }
        // The other thread's write must not reach its own sync while this
        // one is unfinished; it is given time to try.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        synced_before_release = gate.Synced().size();
        gate.Release();
    });
    {
        TSyncWaitScope scope(&wait);
        reader.SetValue(L"frmReportWizarddlgSaveReport", L"/reports/");
    }
    ASSERT_TRUE(other.joinable());
    other.join();
    EXPECT_EQ(synced_before_release, 1u);
    EXPECT_EQ(refused, "Cannot write the settings file " + ini + ": another write of it is under way");
    std::wstring value;
    EXPECT_TRUE(reader.GetValue(L"frmReportWizarddlgSaveReport", value, L""));
    EXPECT_EQ(value, L"/reports/");
    EXPECT_TRUE(reader.GetValue(L"frmQCWizardedDataFile", value, L""));
    EXPECT_EQ(value, L"/qc/");
    EXPECT_TRUE(reader.GetValue(L"Database", value, L""));
    EXPECT_FALSE(reader.HasValue(L"frmImportWizardedDataFile"));
    // The thread is free for the next write.
    reader.SetValue(L"frmImportWizardedDataFile", L"/runs/");
    EXPECT_TRUE(reader.HasValue(L"frmImportWizardedDataFile"));
}

// A write of a setting takes only its own kind of leftover: the temporary
// file, with the program's mark, of a write that was killed, unless someone
// holds it. The user's files that merely begin with the settings file's
// name (a backup, a dated copy, six letters or digits as earlier versions
// named their temporary files, a hidden unmarked ".tmp") stay as they were.
TEST_F(RegistryReaderTest, WriteTakesOnlyTheLeftoversOfItsOwnKilledWrites)
{
    namespace fs = std::filesystem;
    TRegistryReader reader(L"", settings);
    reader.SetValue(L"a", L"1");
    const fs::path dir = folder.path / "settings";
    const std::string file = (dir / "Sorbelbench.ini").string();
    // A write killed half-way where temporary files have names (file
    // systems without unnamed ones).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TAtomicFile::SetUnnamedTemporaryFiles(false);
        TAtomicFile write;
        if (write.Open(file) && write.Write("[Common]\npartial", 16))
            ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != "Sorbelbench.ini")
            left.push_back(entry.path().filename().string());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".Sorbelbench.ini.sorbelbench-", 0), 0u) << left[0];

    const std::vector<std::string> users = {"Sorbelbench.ini.backup", "Sorbelbench.ini.2024q1",
                                            "Sorbelbench.ini.old123", "Sorbelbench.ini.Ab3xY9",
                                            ".Sorbelbench.ini.12345678.tmp", "Other.ini.Ab3xY9"};
    for (const std::string& name : users)
        std::ofstream(dir / name) << "the user's " << name;
    // A marked temporary file that a write at work holds.
    const std::string held_name = ".Sorbelbench.ini.sorbelbench-0123abcd.tmp";
    std::ofstream(dir / held_name) << "being written";
    const int held = ::open((dir / held_name).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    reader.SetValue(L"b", L"2");
    ::close(held);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = users;
    expected.push_back("Sorbelbench.ini");
    expected.push_back(held_name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    for (const std::string& name : users)
        EXPECT_EQ(ReadBytes((dir / name).string()), "the user's " + name);
    std::wstring value;
    EXPECT_TRUE(reader.GetValue(L"b", value, L""));
    EXPECT_EQ(value, L"2");
}

// The settings written through a link whose way runs through a missing
// folder fail with that folder named; through a folder the user may not
// search and back out with "..", they fail as the kernel refuses, and
// nothing is made where the text alone would lead (run as a user whose
// permissions count).
TEST_F(RegistryReaderFileTest, LinkThatLeadsNowhereIsRefused)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::canonical(folder.path);
    fs::permissions(root, fs::perms::all);
    fs::create_directories(root / "settings");
    fs::permissions(root / "settings", fs::perms::all);
    fs::create_symlink("missingdir/../lab.ini", root / "settings" / "Sorbelbench.ini");
    TRegistryReader reader(L"", FromUtf8((root / "settings").c_str()));
    std::string message;
    try {
        reader.SetValue(L"A", L"1");
    } catch (const std::logic_error& error) {
        message = error.what();
    }
    EXPECT_EQ(message, "Cannot write the settings file " + (root / "settings" / "missingdir" / ".." / "lab.ini").string() +
                           ": the folder " + (root / "settings" / "missingdir").string() + " does not exist");
    EXPECT_FALSE(fs::exists(root / "settings" / "lab.ini"));

    ASSERT_TRUE(MakeUnsearchableFolder(root / "locked"));
    fs::create_symlink("../locked/../missing.ini", root / "settings" / "Other");
    const TUnprivilegedResult written = AsUnprivilegedUser([&] {
        TRegistryReader other(L"Other", FromUtf8((root / "settings").c_str()));
        other.SetValue(L"A", L"1");
        return std::string("written");
    });
    if (!written.ran) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(written.result.rfind("exception: Cannot ", 0), 0u) << written.result;
    EXPECT_NE(written.result.find("Permission denied"), std::string::npos) << written.result;
    EXPECT_FALSE(fs::exists(root / "missing.ini"));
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
    EXPECT_THROW(reader.SetValue(L"Database", L"/y.bin"), std::logic_error);

    // A file in place of the settings folder cannot be written to.
    WriteBytes(folder.File("plain"), "x");
    TRegistryReader blocked(L"", folder.WFile("plain/sub"));
    try {
        blocked.SetValue(L"Database", L"/y.bin");
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find(folder.File("plain/sub")), std::string::npos) << e.what();
    }
    EXPECT_EQ(LogText(), "");
}

TEST_F(RegistryReaderTest, ReadFailureIsLogged)
{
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
    std::wstring first = reader.GetApplicationPath();
    std::wstring second = reader.GetApplicationPath();
    EXPECT_EQ(first, second);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), L'/');
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(first, std::wstring(exe.begin(), exe.end()));
}

}  // namespace
