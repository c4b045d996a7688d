// An archive browsed while another program changes its file: every read of
// it (a run's data, an instrument's quality history, the opening's lists)
// first finds the file as it was opened and otherwise says that the archive
// was changed and should be opened again; any other failure keeps its own
// text.
#include "core/scripts/database_utils_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/archives/archives.h"
#include "core/db/db_session.h"
#include "core/instruments/instrument.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/runs/target.h"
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
// were, so that SQLite would take the pages it holds for still good and find
// the file malformed. Showing a run says in words what happened before
// anything is read (the time of the last write and the size tell it), the
// log says what was compared, and the run stays unloaded.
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
    EXPECT_NE(Log().find(L"The archive " + WPath("archive.bin") + L" is not what it was when it was opened"),
              std::wstring::npos)
        << Narrow(Log());
}

// What another program does to the archive file while it is browsed.
struct TArchiveChange {
    const char* name;
    // Changes the archive at `archive`; `folder` takes any file of its own.
    void (*apply)(const std::string& archive, const std::string& folder);
};

void DeleteRows(const std::string& archive, const std::string&)
{
    TOtherConnection(archive).Exec("DELETE FROM TARGET WHERE id % 2 = 0");
}

void ChangeACt(const std::string& archive, const std::string&)
{
    TOtherConnection(archive).Exec("UPDATE TARGET SET ct = 12.5");
}

void DeleteRowsAndCompact(const std::string& archive, const std::string&)
{
    TOtherConnection(archive).Exec(
        "DELETE FROM TARGET_DATA WHERE rowid % 3 = 0; DELETE FROM TARGET WHERE id % 2 = 0; VACUUM");
}

// A byte-for-byte copy with the same time of last write renamed over it:
// only the file under the name is another.
void ReplaceByACopy(const std::string& archive, const std::string& folder)
{
    const std::string copy = folder + "/copy.bin";
    std::filesystem::copy_file(archive, copy);
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(archive));
    std::filesystem::rename(copy, archive);
}

// Another archive renamed over it.
void ReplaceByAnother(const std::string& archive, const std::string& folder)
{
    const std::string other = folder + "/other.bin";
    std::filesystem::copy_file(archive, other);
    TOtherConnection(other).Exec("DELETE FROM TARGET WHERE id % 3 = 0");
    std::filesystem::rename(other, archive);
}

const TArchiveChange ArchiveChanges[] = {
    {"rows deleted", DeleteRows},
    {"a Ct changed to 12.5", ChangeACt},
    {"rows deleted and the file compacted", DeleteRowsAndCompact},
    {"the file replaced by a copy of itself", ReplaceByACopy},
    {"the file replaced by another", ReplaceByAnother},
};

// Another program changes the archive (through SQLite, with its locks, or
// by renaming a file over it) after one run was shown. Every later read
// fails with the archive-changed text before it takes a row: no run gets
// results or curves from the changed file, so none can show blank cells or
// another Ct; the quality history is not read either. What was compared goes
// to the log. The run shown before the change keeps what it read then.
TEST_F(ArchiveBrowseTest, EveryReadOfAnArchiveAnotherProgramChangedSaysSo)
{
    for (const TArchiveChange& change : ArchiveChanges) {
        SCOPED_TRACE(change.name);
        TXDatabase::Release();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        OpenTheArchive();
        TRun& shown = *Db()->runs.front();
        ASSERT_EQ(LoadFailure(shown), "");
        ASSERT_TRUE(shown.samples_loaded);
        ASSERT_FALSE(shown.samples.empty());
        ASSERT_FALSE(shown.samples.front()->targets.empty());
        const double ct_shown = shown.samples.front()->targets.front()->ct;
        change.apply(Path("archive.bin"), dir);
        ClearLog();

        for (std::size_t i = 1; i < Db()->runs.size(); ++i) {
            TRun& run = *Db()->runs[i];
            SCOPED_TRACE(Narrow(run.name));
            // Twice: a change once seen stays seen.
            for (int attempt = 0; attempt < 2; ++attempt) {
                EXPECT_EQ(LoadFailure(run), ArchiveChangedText);
                EXPECT_FALSE(run.samples_loaded);
                for (const PTSample& sample : run.samples)
                    EXPECT_TRUE(sample->targets.empty()) << Narrow(sample->name);
            }
        }
        TInstrumentQuality& quality = Db()->instruments.front()->quality;
        EXPECT_EQ(ErrorOf([&] { quality.Load(); }), ArchiveChangedText);
        EXPECT_FALSE(quality.loaded);
        EXPECT_EQ(shown.samples.front()->targets.front()->ct, ct_shown);
        EXPECT_NE(Log().find(L"The archive " + WPath("archive.bin") +
                             L" is not what it was when it was opened (device:inode:size:write time:change "
                             L"counter "),
                  std::wstring::npos)
            << Narrow(Log());
    }
}

// An archive that another program switched to the write-ahead log is read
// as an unchanging file, so SQLite itself never looks for changes; the same
// program then deletes rows and, closing, writes them into the file. The
// next read says that the archive was changed.
TEST_F(ArchiveBrowseTest, AnArchiveReadAsUnchangingThatAnotherProgramChangesSaysSo)
{
    OpenLiveDatabase();
    std::wstring archive = WPath("archive.bin");
    ASSERT_TRUE(CreateArchive(archive, nullptr)) << Narrow(Log());
    TOtherConnection(Path("archive.bin")).Exec("PRAGMA journal_mode=WAL");
    ASSERT_TRUE(IsWriteAheadLogFileAlone(archive));
    std::wstring error;
    ASSERT_TRUE(OpenArchive(archive, error, nullptr)) << Narrow(error);
    ASSERT_TRUE(Db()->archive_mode);
    TRun& shown = *Db()->runs.front();
    ASSERT_EQ(LoadFailure(shown), "");

    TOtherConnection(Path("archive.bin")).Exec("DELETE FROM TARGET WHERE id % 2 = 0");
    ASSERT_TRUE(IsWriteAheadLogFileAlone(archive));
    for (std::size_t i = 1; i < Db()->runs.size(); ++i) {
        TRun& run = *Db()->runs[i];
        if (run.samples_loaded)
            continue;
        EXPECT_EQ(LoadFailure(run), ArchiveChangedText) << Narrow(run.name);
        EXPECT_FALSE(run.samples_loaded);
    }
}

// Another program that ignores SQLite's locks raises the archive's change
// counter while a run's rows are being read (between the check before the
// read and the end of the read): the rows read are not taken.
TEST_F(ArchiveBrowseTest, AChangeWhileARunIsReadIsNotTaken)
{
    OpenTheArchive();
    class TChangingProgress : public RecordingProgress {
    public:
        explicit TChangingProgress(std::string archive) : archive_(std::move(archive)) {}
        // Called once the rows are in the cache tables, while the targets
        // are taken from them.
        void SetPosition(int percent) override
        {
            RecordingProgress::SetPosition(percent);
            if (changed_)
                return;
            changed_ = true;
            const int fd = ::open(archive_.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            unsigned char counter[4] = {};
            ASSERT_EQ(::pread(fd, counter, 4, 24), 4);
            ++counter[3];
            ASSERT_EQ(::pwrite(fd, counter, 4, 24), 4);
            ::close(fd);
        }

    private:
        std::string archive_;
        bool changed_ = false;
    } progress(Path("archive.bin"));

    TRun& run = *Db()->runs.front();
    EXPECT_EQ(ErrorOf([&] { run.LoadSampleData(&progress); }), ArchiveChangedText);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_FALSE(run.samples_loaded);
    for (const PTSample& sample : run.samples)
        EXPECT_TRUE(sample->targets.empty()) << Narrow(sample->name);
}

// An archive that another program changes while it is being opened gives
// none of what was read from it: the load fails with the archive-changed
// text and the lists stay empty.
TEST_F(ArchiveBrowseTest, AnArchiveChangedWhileItIsOpenedGivesNothing)
{
    OpenLiveDatabase();
    std::wstring archive = WPath("archive.bin");
    ASSERT_TRUE(CreateArchive(archive, nullptr)) << Narrow(Log());
    TXDatabase::Release();
    class TChangingProgress : public RecordingProgress {
    public:
        explicit TChangingProgress(std::string archive) : archive_(std::move(archive)) {}
        void SetStep(const std::wstring& text, int step, int count) override
        {
            RecordingProgress::SetStep(text, step, count);
            if (text == L"Loading reports...")
                TOtherConnection(archive_).Exec("UPDATE RUN SET run_date = run_date + 1");
        }

    private:
        std::string archive_;
    } progress(Path("archive.bin"));
    Db()->LoadConfiguration(&progress, archive, false, true);
    EXPECT_EQ(ErrorOf([&] { Db()->LoadDatabase(&progress); }), ArchiveChangedText);
    EXPECT_TRUE(Db()->runs.empty());
    EXPECT_TRUE(Db()->instruments.empty());
    EXPECT_TRUE(Db()->reports.empty());
    TXDatabase::Release();

    // Open Archive says so under its heading.
    std::wstring error;
    EXPECT_FALSE(OpenArchive(archive, error, &progress));
    EXPECT_EQ(error, L"Error: UNHANDLED ERROR. Please restart the application!\n" + FromUtf8(ArchiveChangedText));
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
