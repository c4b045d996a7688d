// The quick check that Open Archive runs over a whole archive before it
// gives the open database up: a termination signal stops it where it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <soci/soci.h>

#include "core/archives/archive_copy.h"
#include "core/archives/archive_progress.h"
#include "core/db/db_session.h"
#include "core/platform/termination.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A database of a few megabytes: the check reads it in several parts.
fs::path MakeDatabase(const fs::path& folder)
{
    const fs::path file = folder / "archive.bin";
    std::unique_ptr<soci::session> session(CreateSession(file.wstring()));
    *session << "CREATE TABLE T (id INTEGER PRIMARY KEY, v BLOB)";
    *session << "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                "INSERT INTO T (v) SELECT randomblob(1000) FROM n";
    return file;
}

struct TTerminationCleared {
    explicit TTerminationCleared(fs::path a_folder) : folder(std::move(a_folder)) {}
    ~TTerminationCleared()
    {
        ClearTerminationRequest();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
};

TEST(ArchiveQuickCheckTest, ATerminationRequestStopsTheCheck)
{
    const TTerminationCleared cleared(MakeTempDir());
    const fs::path file = MakeDatabase(cleared.folder);
    archive::TArchiveProgress report(nullptr, L"Opening archive");
    {
        std::unique_ptr<soci::session> session(CreateWatchedSession(file.wstring(), true));
        EXPECT_EQ(archive::QuickCheck(*session, file, report), "ok");
    }
    RequestTermination();
    std::unique_ptr<soci::session> session(CreateWatchedSession(file.wstring(), true));
    EXPECT_THROW(archive::QuickCheck(*session, file, report), TTerminationRequested);
}

}  // namespace
