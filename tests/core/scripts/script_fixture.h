#pragma once
// Scripts run on a fresh temporary folder with the log captured in memory,
// and the helpers the script tests share: running a script and returning
// what it logged, creating the standard database through the
// "open_database" command, files written by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/scripts/script.h"
#include "core/support/db_fixture.h"

class ScriptTest : public DatabaseTest {
protected:
    void TearDown() override
    {
        TemporaryFilesWatchdog::Cleanup();
        DatabaseTest::TearDown();
    }

    // Runs `text` as a script and returns the log it wrote.
    std::wstring Run(const std::wstring& text, TXProgressIndicator* progress = nullptr)
    {
        ClearLog();
        RunScriptText(text, progress);
        return Log();
    }

    // Creates the standard database "name" in the folder through a script
    // and loads it.
    void CreateDatabase(const std::string& name = "lab.db")
    {
        Run(L"open_database: script=@create_db, path=" + WPath(name));
        ASSERT_TRUE(Db()->session) << Narrow(Log());
        ASSERT_FALSE(Db()->std_instruments.empty()) << Narrow(Log());
    }

    std::wstring WriteFile(const std::string& name, const std::string& bytes)
    {
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return WPath(name);
    }

    int Count(const std::string& sql) { return QueryInt(Db()->GetSession(), sql); }

    static std::string Narrow(const std::wstring& text) { return WStringToUtf8(text); }
    static std::wstring Wide(const std::string& text) { return FromUtf8(text.c_str()); }
};

// Whether `lines` appear in `log` in this order (other text may lie between
// them; a text that begins with a line end matches at a line's start); on
// failure the message shows the first one missing and the log.
inline ::testing::AssertionResult InOrder(const std::wstring& log, const std::vector<std::wstring>& lines)
{
    std::size_t from = 0;
    for (const std::wstring& line : lines) {
        const std::size_t found = log.find(line, from);
        if (found == std::wstring::npos)
            return ::testing::AssertionFailure()
                   << "missing (in order): \"" << WStringToUtf8(line) << "\"\nlog:\n" << WStringToUtf8(log);
        // A line end closing one text may also open the next ("\nNext line").
        from = found + line.size() - (!line.empty() && line.back() == L'\n' ? 1 : 0);
    }
    return ::testing::AssertionSuccess();
}
