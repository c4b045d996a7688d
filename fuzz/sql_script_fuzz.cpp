// Fuzzes the SQL script runner. The input is a script (each byte one
// character, as script files are read), run on a new, empty database file.
// Whatever the script holds, the runner must leave no transaction open, and
// when it fails nothing of the script may stay in the file.
// Seeds: resources/create_db.sql and fuzz/sql_script_seeds/; dictionary:
// fuzz/sql_script.dict.
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include <soci/soci.h>
// The back end wraps SQLite's own header in the namespace sqlite_api.
#include <soci/sqlite3/soci-sqlite3.h>

#include "fuzz_support.h"

#include "core/db/db_session.h"
#include "core/db/xdatabase.h"
#include "core/platform/text_encoding.h"

namespace {

using namespace fuzz_support;

long long QueryInt(soci::session& sql, const char* query)
{
    long long value = -1;
    sql << query, soci::into(value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetTarget("sql_script_fuzz");
    InitConfigurationAndLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file = Folder() + "/script.db";
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        ::unlink((file + suffix).c_str());

    TXDatabase* db = TXDatabase::Instance();
    db->OpenOrDefault(FromUtf8(file.c_str()));
    std::wstring text(data, data + size);
    std::wistringstream script(text);
    bool failed = false;
    try {
        db->ExecuteSqlScript(script);
    } catch (const std::exception&) {
        failed = true;
    }

    soci::session& sql = db->GetSession();
    if (sqlite_api::sqlite3_get_autocommit(GetNativeHandle(sql)) == 0)
        Fail("the script left a transaction open");
    if (db->in_transaction)
        Fail("the script set the transaction flag");
    if (failed) {
        bool applied = false;
        try {
            applied = QueryInt(sql, "SELECT COUNT(*) FROM main.sqlite_master") != 0 ||
                      QueryInt(sql, "PRAGMA main.user_version") != 0;
        } catch (const std::exception&) {
            // A script may leave the connection unable to read (for example
            // with PRAGMA settings of its own); the file is checked anew.
            std::unique_ptr<soci::session> check(CreateSession(FromUtf8(file.c_str())));
            applied = QueryInt(*check, "SELECT COUNT(*) FROM main.sqlite_master") != 0 ||
                      QueryInt(*check, "PRAGMA main.user_version") != 0;
        }
        if (applied)
            Fail("a failed script left changes in the file");
    }
    TXDatabase::Release();
    ClearLog();
    return 0;
}
