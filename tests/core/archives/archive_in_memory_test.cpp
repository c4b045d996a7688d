// An archive on a file system in memory (tmpfs), which has no disk: it is
// read back from the memory that keeps it, and the log says so, never that
// it was read from a disk.
#include "core/scripts/database_utils_fixture.h"

#include <linux/magic.h>

#include <string>

#include "core/archives/archive_disk_read.h"
#include "core/archives/archives.h"

namespace {

TEST_F(DatabaseUtilsTest, ArchiveInMemoryIsNotSaidToBeReadFromADisk)
{
    archive::ArchiveFileSystemType = [](int) { return static_cast<long>(TMPFS_MAGIC); };
    OpenLiveDatabase();
    ClearLog();
    std::wstring archive = WPath("archive.bin");
    const bool made = CreateArchive(archive, nullptr);
    archive::ArchiveFileSystemType = nullptr;
    ASSERT_TRUE(made) << Narrow(Log());
    const std::wstring log = Log();
    EXPECT_NE(log.find(L" was read back from the memory, where its file system keeps it: "), std::wstring::npos)
        << Narrow(log);
    EXPECT_EQ(log.find(L"from the disk from the memory"), std::wstring::npos) << Narrow(log);
}

}  // namespace
