// Linked into every window test program: a statement run on the windows'
// thread that waits for another connection's lock (SQLite's busy wait) fails
// the test that ran it, naming the statements under way and the calls that
// led there. The windows must never wait on another program: such work runs
// off their thread (RunPumping) or is refused at once.
#include <execinfo.h>
#include <unistd.h>

#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <soci/sqlite3/soci-sqlite3.h>

#include "core/db/db_session.h"
#include "core/platform/message_pump.h"

namespace {

void ReportWindowThreadBusyWait(sqlite_api::sqlite3* connection)
{
    std::string text = "SQLite's busy wait entered on the windows' thread";
    for (sqlite_api::sqlite3_stmt* statement = sqlite_api::sqlite3_next_stmt(connection, nullptr);
         statement != nullptr; statement = sqlite_api::sqlite3_next_stmt(connection, statement)) {
        if (sqlite_api::sqlite3_stmt_busy(statement) == 0) continue;
        const char* sql = sqlite_api::sqlite3_sql(statement);
        text += "; statement under way: ";
        text += sql != nullptr ? sql : "?";
    }
    std::fprintf(stderr, "%s; called from:\n", text.c_str());
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    if (QTest::currentTestFunction() != nullptr) {
        QTest::qFail(text.c_str(), __FILE__, __LINE__);
    } else {
        std::fprintf(stderr, "(outside a test function: the test program ends)\n");
        std::abort();
    }
}

const bool installed = [] {
    // The test's main thread is the windows' thread, with or without a
    // message-pump hook.
    MarkWindowsThread();
    SetWindowThreadBusyWaitHook(&ReportWindowThreadBusyWait);
    return true;
}();

}  // namespace
