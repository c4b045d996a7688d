// The script interpreter: the line grammar, the handler frame with its log
// lines, progress, resource arguments and their temporary files, and script
// files.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/scripts/script.h"
#include "core/scripts/temporary_folder_fixture.h"
#include "script_fixture.h"
#include "core/platform/resources.h"
#include "core/platform/termination.h"

namespace {

const std::wstring Unset = L"<unset>";

std::wstring Setting(const std::wstring& key)
{
    return TXConfiguration::Instance()->GetValueOrDefault(key, Unset);
}

bool FileExists(const std::wstring& path)
{
    return std::filesystem::exists(std::filesystem::path(WStringToUtf8(path)));
}

std::wstring ResourceText(const std::wstring& name)
{
    std::string bytes;
    EXPECT_TRUE(GetResourceBytes(name, bytes)) << WStringToUtf8(name);
    return std::wstring(bytes.begin(), bytes.end());
}

std::wstring FileText(const std::wstring& path)
{
    std::ifstream file(WStringToUtf8(path), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return std::wstring(bytes.begin(), bytes.end());
}

const std::wstring SetFrame = L"*** Command: set \n*** Done: set \n";

}  // namespace

// The grammar, seen through the "set" command, which stores every argument
// it receives as a configuration value.
TEST_F(ScriptTest, LineGrammar)
{
    struct Case {
        std::wstring script;
        std::wstring log;
        std::vector<std::pair<std::wstring, std::wstring>> settings;
    };
    const std::vector<Case> cases = {
        {L"set: a=1, a=2", SetFrame, {{L"a", L"1"}}},
        {L"SET : Key = v", SetFrame, {{L"key", L" v"}}},
        {L"Set: b=x=y:z", SetFrame, {{L"b", L"x=y:z"}}},
        {L"set: path=C:\\data\\db.bin", SetFrame, {{L"path", L"C:\\data\\db.bin"}}},
        {L"set: c= 1 , d=2", SetFrame, {{L"c", L" 1 "}, {L"d", L"2"}}},
        {L"set: , ,c=1,", SetFrame, {{L"c", L"1"}}},
        {L"set: sql=SELECT a, b FROM t", SetFrame, {{L"sql", L"SELECT a"}}},
        // A carriage return before the line feed belongs to the last value;
        // the last line needs no line feed.
        {L"set: d=v\r\nset: e=w", SetFrame + SetFrame, {{L"d", L"v\r"}, {L"e", L"w"}}},
        {L"#set: c=1", L"", {{L"c", Unset}}},
        {L" #set: c=1", L"", {{L"c", Unset}}},
        {L"set c=1", L"", {{L"c", Unset}}},
        {L"unknown: c=1", L"", {{L"c", Unset}}},
        {L"\n\n", L"", {}},
        {L"set:", L"Warning! Line 0Command \"set\": No arguments \n", {}},
        {L"set: c", L"Warning! Line 0Command \"set\": No arguments \n", {{L"c", Unset}}},
        // Comments, empty lines and ignored lines count for the line number.
        {L"#x\n\nnothing\n SET :c", L"Warning! Line 3Command \"set\": No arguments \n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.script));
        TXConfiguration::Release();
        TXConfiguration::Init(std::make_shared<TRegistryReader>(L"", Wide(dir)), L"");
        EXPECT_EQ(Run(c.script), c.log);
        for (const auto& [key, value] : c.settings) EXPECT_EQ(Setting(key), value) << Narrow(key);
    }
}

TEST_F(ScriptTest, CommandTableHoldsTheLowerCaseNames)
{
    InitCommandMap();
    for (const TScriptCommand& command : ScriptCommandTable) {
        EXPECT_EQ(FindScriptCommand(command.name), command.handler) << Narrow(command.name);
        std::wstring name = command.name;
        EXPECT_EQ(NormalizeArgKey(name), command.name);
    }
    EXPECT_EQ(FindScriptCommand(L"#sql"), nullptr);
    EXPECT_EQ(FindScriptCommand(L"SQL"), nullptr) << "the interpreter normalises before the look-up";
}

// A line without a key its command cannot do without logs the frame's two
// lines and nothing else.
TEST_F(ScriptTest, MissingRequiredKeysLogOnlyTheFrame)
{
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"open_database: script=@create_db",
         L"*** Command: open_database_cmd\n*** Done: open_database_cmd\n"},
        {L"add_instrument: name=Lab 1, kit=plenar12",
         L"*** Command: add_instrument_cmd\n*** Done: add_instrument_cmd\n"},
        {L"del_instrument: x=1", L"*** Command: del_instrument_cmd\n*** Done: del_instrument_cmd\n"},
        {L"calibrate: instrument=Lab 1", L"*** Command: calibrate_cmd\n*** Done: calibrate_cmd\n"},
        {L"add_iqc: data_file=qc.txt", L"*** Command: add_iqc\n*** Done: add_iqc\n"},
        {L"add_run: instrument=Lab 1", L"*** Command: add_run_cmd\n*** Done: add_run_cmd\n"},
        {L"del_run: x=1", L"*** Command: del_run_cmd\n*** Done: del_run_cmd\n"},
        {L"sql: SQL =", L"*** Command: SQL \n*** Done: SQL \n"},  // "SQL " is the key sql
        {L"sql: statement=SELECT 1", L"*** Command: SQL \n*** Done: SQL \n"},
        {L"add_report: name=Positives only", L"*** Command: add_report_cmd\n*** Done: add_template_cmd\n"},
        {L"del_report: x=1", L"*** Command: del_report_cmd \n*** Done: del_template_cmd \n"},
        {L"report: path=out.html, run=Run-001", L"*** Command: Report \n*** Done: Report \n"},
    };
    for (const auto& [script, log] : cases) {
        SCOPED_TRACE(Narrow(script));
        // "sql: SQL =" holds the key: its empty statement fails without a database.
        if (script == L"sql: SQL =") {
            EXPECT_EQ(Run(script), L"*** Command: SQL \nExecuting \nSTD Exception: Database is not open!\n"
                                   L"*** Done: SQL \n");
            continue;
        }
        EXPECT_EQ(Run(script), log);
    }
    // Nothing was opened or stored by any of them.
    EXPECT_FALSE(Db()->session);
    EXPECT_TRUE(Db()->instruments.empty());
}

// A failure inside a body is logged by the frame, the closing line follows
// and the script goes on with its next line.
TEST_F(ScriptTest, CapturedFailuresAndTheirLogLines)
{
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"sql: sql=SELECT 1",
         L"*** Command: SQL \nExecuting SELECT 1\nSTD Exception: Database is not open!\n*** Done: SQL \n"},
        {L"del_instrument: name=Lab 1",
         L"*** Command: del_instrument_cmd\nDeleting instrument Lab 1\n"
         L"STD Exception: Instrument not found by name\n*** Done: del_instrument_cmd\n"},
        {L"calibrate: instrument=Lab 1, data_file=cal.csv",
         L"*** Command: calibrate_cmd\nGetting instrument Lab 1\n"
         L"STD Exception: Instrument not found by name\n*** Done: calibrate_cmd\n"},
        {L"add_iqc: instrument=Lab 1, data_file=qc.txt",
         L"*** Command: add_iqc\nGetting instrument Lab 1\n"
         L"STD Exception: Instrument not found by name\n*** Done: add_iqc\n"},
        {L"add_run: instrument= Lab 1, data_file=run.csv",
         L"*** Command: add_run_cmd\nGetting instrument for name  Lab 1\n"
         L"STD Exception: Instrument not found by name\n*** Done: add_run_cmd\n"},
        {L"del_run: name=Run-001",
         L"*** Command: del_run_cmd\nDeleting run Run-001\nSTD Exception: Run not found by name\n"
         L"*** Done: del_run_cmd\n"},
    };
    std::wstring script;
    std::wstring expected;
    for (const auto& [line, log] : cases) {
        SCOPED_TRACE(Narrow(line));
        EXPECT_EQ(Run(line), log);
        script += line + L"\n";
        expected += log;
    }
    // All of them in one script: every line runs.
    EXPECT_EQ(Run(script + L"set: after=1"), expected + SetFrame);
    EXPECT_EQ(Setting(L"after"), L"1");
}

TEST_F(ScriptTest, OtherFailuresAreLoggedWithoutLineEnd)
{
    ClearLog();
    EXPECT_FALSE(ScriptCapture([] { throw 42; }));
    EXPECT_EQ(Log(), L"Exception!");
    ClearLog();
    EXPECT_FALSE(ScriptCapture([] { throw std::runtime_error("caf\xc3\xa9"); }));
    EXPECT_EQ(Log(), L"STD Exception: caf\u00e9\n");
    EXPECT_TRUE(ScriptCapture([] {}));
}

// "set" has no capture: its failure leaves the run, the lines after it are
// not run, and the temporary files are deleted all the same.
TEST_F(ScriptTest, UncapturedFailureEndsTheRunAndCleansUp)
{
    const std::wstring temporary = ResolveResourceArgument(L"@create_db");
    ASSERT_TRUE(FileExists(temporary));
    TXConfiguration::Release();
    RecordingProgress progress;
    ClearLog();
    EXPECT_EQ(ErrorOf([&] { RunScriptText(L"set: a=1\nsql: sql=SELECT 1", &progress); }),
              "Configuration not initialized!");
    EXPECT_EQ(Log(), L"Executing set\n*** Command: set \n");
    EXPECT_FALSE(FileExists(temporary));
    EXPECT_TRUE(TemporaryScriptFiles().empty());
    EXPECT_EQ(progress.calls, (std::vector<std::wstring>{L"start Running script", L"step Executing set 0/1"}));
}

// A termination signal during a line: that line runs to its end, no later
// line runs, and the log says where the script stopped.
TEST_F(ScriptTest, TerminationStopsTheScriptBeforeItsNextLine)
{
    struct TSignalAtSecondLine : RecordingProgress {
        void SetStep(const std::wstring& text, int step, int count) override
        {
            RecordingProgress::SetStep(text, step, count);
            if (++steps == 2) RequestTermination();
        }
        int steps = 0;
    } progress;
    struct TClear {
        ~TClear() { ClearTerminationRequest(); }
    } clear;
    const std::wstring log = Run(L"set: first=1\n# a comment\nset: second=1\nset: third=1", &progress);
    EXPECT_EQ(Setting(L"first"), L"1");
    EXPECT_EQ(Setting(L"second"), L"1");
    EXPECT_EQ(Setting(L"third"), Unset);
    EXPECT_NE(log.find(SetFrame + L"The program is ending: the script stops before line 4\n"), std::wstring::npos)
        << Narrow(log);
    EXPECT_EQ(progress.calls.back(), L"end Running script");
}

TEST_F(ScriptTest, ProgressAndExecutingLines)
{
    struct Case {
        std::wstring script;
        std::vector<std::wstring> calls;
        std::wstring log;
    };
    const std::vector<Case> cases = {
        {L"# only a comment\n\n", {L"start Running script", L"end Running script"}, L""},
        {L"set: a=1",
         {L"start Running script", L"step Executing set 0/1", L"end Running script"},
         L"Executing set\n" + SetFrame},
        {L" Set :", {L"start Running script", L"step Executing set 0/1", L"end Running script"},
         L"Executing set\nWarning! Line 0Command \"set\": No arguments \n"},
        {L"", {}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.script));
        RecordingProgress progress;
        EXPECT_EQ(Run(c.script, &progress), c.log);
        EXPECT_EQ(progress.calls, c.calls);
    }
    // Without an indicator there is no "Executing" line.
    EXPECT_EQ(Run(L"set: a=1"), SetFrame);
}

TEST_F(ScriptTest, ResourceArgumentsBecomeTemporaryFiles)
{
    const std::wstring create_db = ResourceText(L"create_db");
    for (const std::wstring value : {L"@create_db", L"@CREATE_DB", L"@Create_Db"}) {
        SCOPED_TRACE(Narrow(value));
        ClearLog();
        const std::wstring path = ResolveResourceArgument(value);
        EXPECT_NE(path, value);
        EXPECT_EQ(FileText(path), create_db);
        EXPECT_EQ(TemporaryScriptFiles().back(), path);
        EXPECT_EQ(Log(), L"");
    }
    EXPECT_EQ(TemporaryScriptFiles().size(), 3u);

    // Unknown names stay as written; the reserved file is registered anyway.
    for (const std::wstring value : {L"@", L"@nosuch"}) {
        SCOPED_TRACE(Narrow(value));
        ClearLog();
        EXPECT_EQ(ResolveResourceArgument(value), value);
        EXPECT_EQ(Log(), L"vcl\\sorbel_vcl_common(67):Error writing resource to file\n");
    }
    const std::vector<std::wstring> registered = TemporaryScriptFiles();
    EXPECT_EQ(registered.size(), 5u);

    // Other values are no resource arguments.
    for (const std::wstring value : {L"", L"x@create_db", L" @create_db"})
        EXPECT_EQ(ResolveResourceArgument(value), value);
    EXPECT_EQ(TemporaryScriptFiles().size(), 5u);

    // The next script run ends by deleting every registered file.
    Run(L"set: a=1");
    EXPECT_TRUE(TemporaryScriptFiles().empty());
    for (const std::wstring& path : registered) EXPECT_FALSE(FileExists(path)) << Narrow(path);
}

// An empty text does nothing at all: no progress, no clean-up.
TEST_F(ScriptTest, EmptyTextLeavesTemporaryFiles)
{
    const std::wstring temporary = ResolveResourceArgument(L"@create_db");
    RecordingProgress progress;
    RunScriptText(L"", &progress);
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_TRUE(FileExists(temporary));
    EXPECT_EQ(TemporaryScriptFiles().size(), 1u);
}

TEST_F(ScriptTest, ScriptFiles)
{
    // Text mode: CR LF reads as one line end; each byte is one character.
    const std::wstring file = WriteFile("script.txt", "set: a=1\r\nset: b=\xe9\r\n# set: c=1\r\nset: d=4");
    std::wstringstream loaded;
    EXPECT_TRUE(LoadScriptFile(file, loaded));
    EXPECT_EQ(loaded.str(), L"set: a=1\nset: b=\u00e9\n# set: c=1\nset: d=4\n");

    RecordingProgress progress;
    ClearLog();
    RunScriptFile(file, &progress);
    EXPECT_EQ(Setting(L"a"), L"1");
    EXPECT_EQ(Setting(L"b"), L"\u00e9");
    EXPECT_EQ(Setting(L"c"), Unset);
    EXPECT_EQ(Setting(L"d"), L"4");
    EXPECT_EQ(progress.calls.front(), L"start Running script");
    EXPECT_EQ(progress.calls.back(), L"end Running script");

    // An empty file starts and ends a run without commands.
    const std::wstring empty = WriteFile("empty.txt", "");
    std::wstringstream nothing;
    EXPECT_TRUE(LoadScriptFile(empty, nothing));
    EXPECT_EQ(nothing.str(), L"");
    RecordingProgress empty_progress;
    RunScriptFile(empty, &empty_progress);
    EXPECT_EQ(empty_progress.calls, (std::vector<std::wstring>{L"start Running script", L"end Running script"}));

    // A file that does not open runs and logs nothing; nor does an empty path.
    std::wstringstream missing;
    EXPECT_FALSE(LoadScriptFile(WPath("missing.txt"), missing));
    EXPECT_FALSE(LoadScriptFile(Wide(dir), missing)) << "a folder is no script file";
    RecordingProgress missing_progress;
    ClearLog();
    RunScriptFile(WPath("missing.txt"), &missing_progress);
    RunScriptFile(L"", &missing_progress);
    EXPECT_TRUE(missing_progress.calls.empty());
    EXPECT_EQ(Log(), L"");
}

// A script that a resource argument names is read from the resource: no
// temporary file is written for it, so none can be left behind. The creation
// script of the "open_database" command is read the same way.
TEST_F(ScriptTest, ResourceScriptsAreReadWithoutATemporaryFile)
{
    const TTemporaryFolder temporary;
    std::wstringstream loaded;
    ASSERT_TRUE(LoadScriptFile(L"@Add_Reports", loaded));
    std::wstring expected = ResourceText(L"ADD_REPORTS");
    for (std::size_t at = expected.find(L"\r\n"); at != std::wstring::npos; at = expected.find(L"\r\n", at))
        expected.erase(at, 1);
    EXPECT_EQ(loaded.str(), expected);
    EXPECT_TRUE(TemporaryScriptFiles().empty());

    CreateDatabase("lab.db");
    EXPECT_TRUE(TemporaryScriptFiles().empty());
    EXPECT_TRUE(temporary.Files().empty()) << ::testing::PrintToString(temporary.Files());

    // A name that no resource bears is still looked for as a file, after
    // the resource was tried.
    std::wstringstream nothing;
    ClearLog();
    EXPECT_FALSE(LoadScriptFile(L"@nosuch", nothing));
    EXPECT_EQ(Log(), L"vcl\\sorbel_vcl_common(67):Error writing resource to file\n");
    EXPECT_EQ(TemporaryScriptFiles().size(), 1u);
}
