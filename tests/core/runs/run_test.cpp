/*
 * Checks that JoinLines puts a line feed after each run's name, keeps letters beyond ASCII, and
 * gives an empty string for no runs.
 */
#include "core/runs/run.h"

#include <gtest/gtest.h>

namespace {

TEST(JoinLines, NamesEachFollowedByLineFeed)
{
    EXPECT_EQ(JoinLines({}), L"");
    std::vector<PTRun> runs = {std::make_shared<TRun>(-1, L"Run A", 0, -1, 0u, nullptr),
                               std::make_shared<TRun>(-1, L"Run \u00C4", 0, -1, 0u, nullptr)};
    EXPECT_EQ(JoinLines(runs), L"Run A\nRun \u00C4\n");
}

}  // namespace
