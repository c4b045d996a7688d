/*
 * Resource lookup ignores case, and "CREATE_DB.sql" finds the same bytes as "create_db"; an
 * unknown name returns false.
 */
#include "core/platform/resources.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/support/foundation_test_util.h"

namespace {

TEST(Resources, LookedUpWithoutRegardToCase)
{
    std::string lower;
    std::string upper;
    ASSERT_TRUE(GetResourceBytes(L"create_db", lower));
    ASSERT_TRUE(GetResourceBytes(L"CREATE_DB.sql", upper));
    EXPECT_EQ(lower, upper);
    EXPECT_FALSE(GetResourceBytes(L"no_such_resource", lower));
}

}  // namespace
