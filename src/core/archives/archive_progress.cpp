/*
 * Gives the number of bytes of file work between two progress reports.
 */
#include "core/archives/archive_progress.h"

namespace archive {

std::uint64_t ReportInterval(std::uint64_t size)
{
    // For example, 10,000,000 bytes gives 100,000, while 1,000,000 bytes gives 10,000, which is
    // raised to 65,536.
    return std::clamp<std::uint64_t>(size / 100, 64 * 1024, 1024 * 1024);
}
}  // namespace archive
