/*
 * Checks that the resource table ends with an entry whose name is null.
 */
#include <gtest/gtest.h>

#include "core/platform/resource_table.h"

TEST(Build, ResourceTableEndsWithNullEntry)
{
    EXPECT_EQ(ResourceTable[ResourceCount].name, nullptr);
}
