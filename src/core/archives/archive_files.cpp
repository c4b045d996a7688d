#include "core/archives/archive_files.h"

#include <cerrno>

#include <soci/soci.h>

namespace archive {

long long CountRuns(soci::session& session)
{
    long long count = -1;
    session << "SELECT COUNT(*) FROM RUN", soci::into(count);
    return count;
}

// The size of the file; 0 when it cannot be told.
std::uint64_t SizeOf(const fs::path& file)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

std::error_code LastError()
{
    return std::error_code(errno, std::generic_category());
}
}  // namespace archive
