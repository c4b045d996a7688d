#include "core/platform/file_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/support/foundation_test_util.h"

namespace {

namespace fs = std::filesystem;
using TOutcome = TFileLock::TOutcome;

// How many descriptors this process has open.
int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Every name of one file meets one lock: the path written another way, a
// hard link and a symbolic link (two opens of the file in one process
// conflict as two processes do). A missing name locks nothing, and the lock
// comes free with Release.
TEST(FileLock, EveryNameOfTheFileMeetsOneLock)
{
    TTempFolder folder;
    const std::string file = folder.File("sorbeldb.bin");
    TFileLock first;
    EXPECT_EQ(first.Lock(file), TOutcome::Missing);
    EXPECT_FALSE(first.Held());
    WriteBytes(file, "data");
    fs::create_directory(folder.path / "other");
    fs::create_hard_link(file, folder.path / "other" / "hard.bin");
    fs::create_symlink(file, folder.path / "other" / "soft.bin");

    ASSERT_EQ(first.Lock(file), TOutcome::Locked);
    EXPECT_TRUE(first.Held());
    const std::string names[] = {file, folder.File("./sorbeldb.bin"), folder.File("other/hard.bin"),
                                 folder.File("other/soft.bin"), folder.File("other/../other/soft.bin")};
    for (const std::string& name : names) {
        TFileLock second;
        EXPECT_EQ(second.Lock(name), TOutcome::Busy) << name;
        EXPECT_FALSE(second.Held());
        // The wide form of the name too.
        EXPECT_EQ(second.Lock(std::wstring(name.begin(), name.end())), TOutcome::Busy) << name;
    }
    first.Release();
    EXPECT_FALSE(first.Held());
    TFileLock third;
    EXPECT_EQ(third.Lock(folder.File("other/soft.bin")), TOutcome::Locked);
}

// Another process is held off as well, and the lock goes with the process
// that held it, however it ends.
TEST(FileLock, AnotherProcessIsHeldOff)
{
    TTempFolder folder;
    const std::string file = folder.File("sorbeldb.bin");
    WriteBytes(file, "data");
    TFileLock lock;
    ASSERT_EQ(lock.Lock(file), TOutcome::Locked);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TFileLock other;
        ::_exit(other.Lock(folder.File("./sorbeldb.bin")) == TOutcome::Busy ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    lock.Release();

    // A holder that is killed lets the lock go.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        TFileLock held;
        const char byte = held.Lock(file) == TOutcome::Locked ? '1' : '0';
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(byte, '1');
    EXPECT_EQ(lock.Lock(file), TOutcome::Busy);
    ::kill(holder, SIGKILL);
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(lock.Lock(file), TOutcome::Locked);
}

// Asked again for the file it holds (under any name), the lock opens no
// second descriptor: closing one would drop SQLite's record locks on the
// file. A file renamed over the name is another file: its lock is taken and
// the former one let go.
TEST(FileLock, TheHeldFileIsNotOpenedAgainAndAReplacedFileIsFollowed)
{
    TTempFolder folder;
    const std::string file = folder.File("sorbeldb.bin");
    WriteBytes(file, "old");
    fs::create_hard_link(file, folder.path / "sorbeldb.bin-removed-1");
    TFileLock lock;
    ASSERT_EQ(lock.Lock(file), TOutcome::Locked);
    const int descriptors = OpenDescriptors();
    EXPECT_EQ(lock.Lock(folder.File("sorbeldb.bin-removed-1")), TOutcome::Locked);
    EXPECT_EQ(lock.Lock(file), TOutcome::Locked);
    EXPECT_EQ(OpenDescriptors(), descriptors);

    WriteBytes(folder.File("new.bin"), "new");
    fs::rename(folder.path / "new.bin", file);
    TFileLock other;
    EXPECT_EQ(other.Lock(file), TOutcome::Locked);
    other.Release();
    EXPECT_EQ(lock.Lock(file), TOutcome::Locked);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // The old file is free now, the new one held.
    EXPECT_EQ(other.Lock(folder.File("sorbeldb.bin-removed-1")), TOutcome::Locked);
    TFileLock third;
    EXPECT_EQ(third.Lock(file), TOutcome::Busy);
}

// The lock and SQLite's own locks on one file live side by side: a
// connection of this process writes while the lock is held, and asking for
// the held lock again keeps SQLite's lock in force against another process.
TEST(FileLock, SqliteWorksBesideTheLock)
{
    TTempFolder folder;
    const std::string file = folder.File("sorbeldb.bin");
    TFileLock lock;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE T(x); INSERT INTO T VALUES(1);", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(lock.Lock(file), TOutcome::Locked);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO T VALUES(2);", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(lock.Lock(file), TOutcome::Locked);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* other = nullptr;
        if (sqlite3_open(file.c_str(), &other) != SQLITE_OK) ::_exit(2);
        const int result = sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        ::_exit(result == SQLITE_BUSY ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "SQLite's lock was lost";
    EXPECT_EQ(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// What cannot be locked says why and leaves the held lock alone.
TEST(FileLock, WhatCannotBeLocked)
{
    TTempFolder folder;
    const std::string file = folder.File("sorbeldb.bin");
    WriteBytes(file, "data");
    TFileLock lock;
    ASSERT_EQ(lock.Lock(file), TOutcome::Locked);
    EXPECT_EQ(lock.Lock(folder.path.string()), TOutcome::Unlockable);
    EXPECT_EQ(lock.Error(), EISDIR);
    ASSERT_EQ(::mkfifo(folder.File("pipe").c_str(), 0600), 0);
    EXPECT_EQ(lock.Lock(folder.File("pipe")), TOutcome::Unlockable);
    fs::create_symlink(folder.path / "nowhere", folder.path / "dangling");
    EXPECT_EQ(lock.Lock(folder.File("dangling")), TOutcome::Missing);
    EXPECT_EQ(lock.Lock(std::wstring(L"a\0b", 3)), TOutcome::Unlockable);
    EXPECT_EQ(lock.Lock(folder.File("sorbeldb.bin/x")), TOutcome::Unlockable);
    EXPECT_EQ(lock.Error(), ENOTDIR);
    EXPECT_TRUE(lock.Held());
    TFileLock other;
    EXPECT_EQ(other.Lock(file), TOutcome::Busy);
}

// A folder lock is waited for until it comes free, and only so long.
TEST(FileLock, WaitForFolderLock)
{
    TTempFolder folder;
    EXPECT_TRUE(WaitForFolderLock(folder.path.string(), 0));
    EXPECT_TRUE(WaitForFolderLock(folder.File("missing"), 0));
    const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_FALSE(WaitForFolderLock(folder.path.string(), 0));
    EXPECT_FALSE(WaitForFolderLock(folder.path.string(), 50));
    ::close(fd);
    EXPECT_TRUE(WaitForFolderLock(folder.path.string(), 0));
    // Taken and let go again: the next one finds it free.
    EXPECT_TRUE(WaitForFolderLock(folder.path.string(), 0));
}

}  // namespace
