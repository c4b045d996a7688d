// An archive browsed while another program changes its file: a load of a
// run's data that fails then says that the archive was changed and should be
// opened again; any other failure keeps its own text.
#include "core/scripts/database_utils_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/archives/archives.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/support/other_connection.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` over the file `path` in place, as a program does that takes
// no database lock: the file keeps its name and its inode.
void WriteInPlace(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

class ArchiveBrowseTest : public DatabaseUtilsTest {
protected:
    // The live database with its three runs archived to "archive.bin",
    // which is then open in archive mode.
    void OpenTheArchive()
    {
        OpenLiveDatabase();
        std::wstring archive = WPath("archive.bin");
        ASSERT_TRUE(CreateArchive(archive, nullptr)) << Narrow(Log());
        std::wstring error;
        ASSERT_TRUE(OpenArchive(archive, error, nullptr)) << Narrow(error);
        ASSERT_TRUE(Db()->archive_mode);
        ASSERT_EQ(Db()->runs.size(), 3u);
    }

    // The message with which loading the data of `run` fails, as Show
    // loads it; empty when it loads.
    static std::string LoadFailure(TRun& run)
    {
        try {
            run.LoadSampleData();
        } catch (const std::exception& error) {
            return error.what();
        }
        return std::string();
    }
};

// Another program rewrites the archive in place while it is browsed: its
// rows compacted, the header's change counter and page count left as they
// were, so that SQLite takes the pages it holds for still good and finds
// the file malformed. Showing a run says in words what happened; the raw
// text goes to the log, and the run stays unloaded.
TEST_F(ArchiveBrowseTest, ShowingARunOfAnArchiveAnotherProgramRewroteSaysSo)
{
    OpenTheArchive();
    const std::string before = ReadAll(Path("archive.bin"));
    std::filesystem::copy_file(Path("archive.bin"), Path("other.bin"));
    TOtherConnection(Path("other.bin"))
        .Exec("DELETE FROM TARGET_DATA WHERE rowid % 3 = 0; DELETE FROM SAMPLE WHERE id % 2 = 0; VACUUM");
    std::string after = ReadAll(Path("other.bin"));
    ASSERT_NE(after, before);
    after.replace(24, 16, before.substr(24, 16));
    after.replace(92, 8, before.substr(92, 8));
    WriteInPlace(Path("archive.bin"), after);
    ClearLog();

    for (const PTRun& run : Db()->runs) {
        SCOPED_TRACE(Narrow(run->name));
        EXPECT_EQ(LoadFailure(*run), ArchiveChangedText);
        EXPECT_FALSE(run->samples_loaded);
    }
    EXPECT_NE(Log().find(L"Reading the archive " + WPath("archive.bin") +
                         L" failed after another program changed it: "),
              std::wstring::npos)
        << Narrow(Log());
    EXPECT_NE(Log().find(L"database disk image is malformed"), std::wstring::npos) << Narrow(Log());
}

// A load that fails while the file holds what it held keeps its own text:
// in an archive as it was, in one whose permissions were changed (no change
// of what is read), and in a live database that another program wrote to
// (with the locks SQLite takes, so that the session reads the file anew).
TEST_F(ArchiveBrowseTest, OtherFailuresKeepTheirText)
{
    for (const std::string kind : {"archive as it was", "archive made read-only", "live database written to"}) {
        SCOPED_TRACE(kind);
        TXDatabase::Release();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        if (kind == "live database written to") {
            OpenLiveDatabase();
            TOtherConnection(Path("live.bin")).Exec("CREATE TABLE other_program(x)");
        } else {
            OpenTheArchive();
            if (kind == "archive made read-only")
                std::filesystem::permissions(Path("archive.bin"), std::filesystem::perms::owner_read);
        }
        ClearLog();
        // A load that cannot stage the targets it reads.
        Db()->GetSession() << "DROP TABLE MEM.TARGET_CACHE";
        const std::string failure = LoadFailure(*Db()->runs.front());
        EXPECT_NE(failure.find("no such table"), std::string::npos) << failure;
        EXPECT_EQ(Log().find(L"failed after another program changed it"), std::wstring::npos) << Narrow(Log());
    }
}

}  // namespace
