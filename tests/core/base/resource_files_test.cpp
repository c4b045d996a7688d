#include "core/base/resource_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/support/foundation_test_util.h"
#include "core/platform/resources.h"

namespace {

// Log to a file in a fresh folder; LogText() releases the log and returns its
// text as ASCII.
class ResourcesWithLog : public LogFileTest {};

TEST_F(ResourcesWithLog, SaveResourceToFileCopiesBytesExactly)
{
    std::string expected;
    ASSERT_TRUE(GetResourceBytes(L"create_db", expected));
    EXPECT_TRUE(SaveResourceToFile(L"CREATE_DB", folder.WFile("out.sql")));
    EXPECT_EQ(ReadBytes(folder.File("out.sql")), expected);
    EXPECT_FALSE(SaveResourceToFile(L"no_such_resource", folder.WFile("none.sql")));
    EXPECT_FALSE(SaveResourceToFile(L"create_db", folder.WFile("missing/out.sql")));
    EXPECT_EQ(LogText(),
              "vcl\\sorbel_vcl_common(67):Error writing resource to file\n"
              "vcl\\sorbel_vcl_common(67):Error writing resource to file\n");
}

TEST_F(ResourcesWithLog, SaveResourceToFileRefusesPathsWithoutAnExactForm)
{
    // Cut at the null character, the path would name "out.sql".
    EXPECT_FALSE(SaveResourceToFile(L"create_db", folder.WFile("out.sql") + std::wstring(L"\0.bak", 5)));
    EXPECT_FALSE(std::filesystem::exists(folder.File("out.sql")));
    EXPECT_EQ(LogText(), "vcl\\sorbel_vcl_common(67):Error writing resource to file\n");
}

TEST(ExpectedDatabaseVersion, ReadFromTheCreationScript)
{
    EXPECT_EQ(GetExpectedDatabaseVersion(), "1.60");
}

}  // namespace
