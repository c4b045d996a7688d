#pragma once
// A fixture for tests of the database object: a fresh temporary folder, the
// configuration over a settings store in that folder, the log captured in
// memory, and every process-wide object released at the end; with helpers
// for reading failures and progress calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "core/base/progress.h"
#include "core/base/xconfig.h"
#include "core/db/xdatabase.h"
#include "core/base/xlog.h"
#include "test_support.h"
#include "core/base/config_registry_reader.h"
#include "core/platform/resources.h"
#include "core/platform/text_encoding.h"

// The message of the exception that `f` throws; "(no error)" when it throws
// none.
template <typename F>
std::string ErrorOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Records every progress call as text, in call order.
class RecordingProgress : public TXProgressIndicator {
public:
    void StartTask(const std::wstring& name) override { calls.push_back(L"start " + name); }
    void EndTask(const std::wstring& name) override { calls.push_back(L"end " + name); }
    void SetPosition(int percent) override { calls.push_back(L"position " + std::to_wstring(percent)); }
    void SetStep(const std::wstring& text, int step, int count) override
    {
        calls.push_back(L"step " + text + L" " + std::to_wstring(step) + L"/" + std::to_wstring(count));
    }
    void StartBusy() override { calls.push_back(L"busy"); }
    void EndBusy() override { calls.push_back(L"end busy"); }
    void BusyTick() override { calls.push_back(L"tick"); }
    std::vector<std::wstring> calls;
};

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeTempDir();
        TXConfiguration::Init(std::make_shared<TRegistryReader>(L"", FromUtf8(dir.c_str())),
                              CommandLine());
        TXLog::Instance()->SetStream(new logstream(&log_buffer));
    }

    void TearDown() override
    {
        TXDatabase::Release();
        TXConfiguration::Release();
        TXLog::Release();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // The command line the configuration is made with.
    virtual std::wstring CommandLine() const { return L""; }

    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::wstring WPath(const std::string& name) const { return FromUtf8(Path(name).c_str()); }

    std::wstring Log() const { return log_buffer.str(); }
    void ClearLog() { log_buffer.str(std::wstring()); }

    static TXDatabase* Db() { return TXDatabase::Instance(); }

    // The built-in creation script, each byte one character.
    static std::wstring CreateScript()
    {
        std::string bytes;
        if (!GetResourceBytes(L"CREATE_DB", bytes))
            throw std::runtime_error("CREATE_DB resource missing");
        return std::wstring(bytes.begin(), bytes.end());
    }

    // Opens a new standard database at `name` through the database object.
    void CreateStandardDatabase(const std::string& name)
    {
        Db()->OpenOrDefault(WPath(name));
        std::wistringstream script(CreateScript());
        Db()->ExecuteSqlScript(script);
    }

    // A standard database opened with its standard data loaded.
    void OpenStandardDatabase(const std::string& name = "std.db")
    {
        CreateStandardDatabaseFile(Path(name));
        Db()->LoadConfiguration(nullptr, WPath(name), false, false);
    }

    static int QueryInt(soci::session& sql, const std::string& query)
    {
        int value = -1;
        sql << query, soci::into(value);
        return value;
    }

    static bool InSqliteTransaction(soci::session& sql)
    {
        auto* backend = static_cast<soci::sqlite3_session_backend*>(sql.get_backend());
        return sqlite_api::sqlite3_get_autocommit(backend->conn_) == 0;
    }

    static std::string ReadBytes(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::string dir;
    std::wstringbuf log_buffer;
};

// The same with "/log_sql" on the command line.
class LoggedDatabaseTest : public DatabaseTest {
protected:
    std::wstring CommandLine() const override { return L"/log_sql"; }
};
