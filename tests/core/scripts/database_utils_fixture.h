#pragma once
// What the tests of the database file at start-up and of archives share: a
// database with the old-file fixture's user data, opened as at start-up; a
// folder that refuses writes; a lock held by another connection; the files
// of a folder and the order of log lines.
// The database fixture comes first: it puts SQLite's names in their namespace.
#include "core/support/db_fixture.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/scripts/old_database_fixture.h"
#include "core/scripts/script.h"
#include "core/scripts/temporary_folder_fixture.h"
#include "core/support/foundation_test_util.h"

// A folder in which no file can be created, renamed or removed: write
// permission taken away and, since root ignores permissions, the immutable
// attribute set where the file system allows it. Undone when the object
// goes. `Effective` tells whether the folder really refuses writes.
class TReadOnlyFolder {
public:
    explicit TReadOnlyFolder(const std::string& path) : path_(path)
    {
        chmod(path_.c_str(), 0555);
        SetImmutable(true);
        const std::string probe = path_ + "/.probe";
        const int fd = open(probe.c_str(), O_CREAT | O_WRONLY, 0644);
        effective_ = fd < 0;
        if (fd >= 0) {
            close(fd);
            unlink(probe.c_str());
        }
    }
    ~TReadOnlyFolder()
    {
        SetImmutable(false);
        chmod(path_.c_str(), 0755);
    }
    bool Effective() const { return effective_; }

private:
    void SetImmutable(bool on)
    {
        const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return;
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        close(fd);
    }

    std::string path_;
    bool effective_ = false;
};

// Another connection holding a lock on a database file while it lives.
class TLockedFile {
public:
    TLockedFile(const std::string& path, const char* begin)
    {
        sqlite_api::sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        old_db::Exec(db_, begin);
        // A write lock is taken by the first write.
        old_db::Exec(db_, "CREATE TABLE lock_holder(x)");
    }
    ~TLockedFile()
    {
        sqlite_api::sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite_api::sqlite3_close(db_);
    }

private:
    sqlite_api::sqlite3* db_ = nullptr;
};

// Whether `texts` appear in `log` in this order.
inline ::testing::AssertionResult InOrder(const std::wstring& log, const std::vector<std::wstring>& texts)
{
    std::size_t from = 0;
    for (const std::wstring& text : texts) {
        const std::size_t found = log.find(text, from);
        if (found == std::wstring::npos)
            return ::testing::AssertionFailure() << "missing in order: \"" << WStringToUtf8(text)
                                                 << "\"\nlog:\n" << WStringToUtf8(log);
        from = found + text.size();
    }
    return ::testing::AssertionSuccess();
}

inline std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class DatabaseUtilsTest : public DatabaseTest {
protected:
    void TearDown() override
    {
        TemporaryFilesWatchdog::Cleanup();
        DatabaseTest::TearDown();
    }

    // A database of the current version with the user data of the old-file
    // fixture (instruments, calibrations, quality control, three runs, a
    // report template) at `name`.
    void WriteLiveDatabase(const std::string& name)
    {
        CreateStandardDatabaseFile(Path(name));
        sqlite_api::sqlite3* db = nullptr;
        sqlite_api::sqlite3_open(Path(name).c_str(), &db);
        old_db::Exec(db, "BEGIN");
        old_db::InsertOldRows(db, 1.6);
        old_db::Exec(db, "COMMIT");
        sqlite_api::sqlite3_close(db);
    }

    // The same, opened and loaded as at start-up.
    void OpenLiveDatabase(const std::string& name = "live.bin")
    {
        WriteLiveDatabase(name);
        Db()->LoadConfiguration(nullptr, WPath(name), false, false);
        Db()->LoadDatabase(nullptr);
    }

    // The live database is open again on `name`, in normal mode, with its
    // three runs.
    void ExpectLiveDatabaseOpen(const std::string& name = "live.bin")
    {
        ASSERT_TRUE(Db()->session);
        EXPECT_EQ(Db()->path, WPath(name));
        EXPECT_FALSE(Db()->archive_mode);
        EXPECT_EQ(Db()->runs.size(), 3u);
        EXPECT_EQ(Db()->instruments.size(), 2u);
    }

    std::string Narrow(const std::wstring& text) { return WStringToUtf8(text); }
};
