#include <gtest/gtest.h>

#include "vcl/resource_table.h"

TEST(Build, ResourceTableEndsWithNullEntry)
{
    EXPECT_EQ(ResourceTable[ResourceCount].name, nullptr);
}
