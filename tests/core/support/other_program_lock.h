#pragma once
// Another program that holds SQLite's locks on a database file: a child
// process that takes SQLite's lock bytes with fcntl, as another program's
// SQLite does, for tests of what the program does while someone else holds
// its file.
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

// SQLite's locks on a database file (its lock bytes at 1 GiB), as another
// program holds them.
inline constexpr off_t PendingByte = 0x40000000;
inline constexpr off_t ReservedByte = PendingByte + 1;
inline constexpr off_t SharedFirst = PendingByte + 2;
inline constexpr off_t SharedSize = 510;

// Another program (a child process) that holds a lock on `path`: the write
// lock (a writer with an unsaved change), a read lock (a reader), the
// exclusive lock (a writer that keeps even readers out, as BEGIN EXCLUSIVE
// does) or a reader's lock with the pending lock (a reader on its way to
// the exclusive lock, which keeps new readers out), from Take until
// Release, or for `for_ms` when given.
class TOtherProgram {
public:
    enum TLock { Write, Read, Exclusive, Pending };

    ~TOtherProgram() { Release(); }

    bool Take(const std::string& path, TLock lock, int for_ms = -1)
    {
        int told[2];
        int held[2];
        if (::pipe(told) != 0 || ::pipe(held) != 0)
            return false;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(told[0]);
            ::close(held[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            struct flock shared {};
            shared.l_type = F_RDLCK;
            shared.l_whence = SEEK_SET;
            shared.l_start = SharedFirst;
            shared.l_len = SharedSize;
            struct flock reserved {};
            reserved.l_type = F_WRLCK;
            reserved.l_whence = SEEK_SET;
            reserved.l_start = ReservedByte;
            reserved.l_len = 1;
            // The pending byte, written: no new reader comes in; with the
            // reserved byte and every reader's byte written too, the
            // exclusive lock.
            struct flock pending = reserved;
            pending.l_start = PendingByte;
            struct flock every_reader = shared;
            every_reader.l_type = F_WRLCK;
            const bool took =
                fd >= 0 && ::fcntl(fd, F_SETLK, &shared) == 0 &&
                (lock == Read || lock == Pending || ::fcntl(fd, F_SETLK, &reserved) == 0) &&
                (lock != Pending || ::fcntl(fd, F_SETLK, &pending) == 0) &&
                (lock != Exclusive ||
                 (::fcntl(fd, F_SETLK, &pending) == 0 && ::fcntl(fd, F_SETLK, &every_reader) == 0));
            const char answer = took ? 1 : 0;
            if (::write(told[1], &answer, 1) != 1)
                ::_exit(1);
            if (for_ms >= 0) {
                ::usleep(static_cast<useconds_t>(for_ms) * 1000);
                ::_exit(0);
            }
            char ignored;
            while (::read(held[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(held[0]);
        hold_ = held[1];
        char answer = 0;
        const bool took = child_ > 0 && ::read(told[0], &answer, 1) == 1 && answer == 1;
        ::close(told[0]);
        return took;
    }

    void Release()
    {
        if (child_ <= 0)
            return;
        ::close(hold_);
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = 0;
    }

private:
    pid_t child_ = 0;
    int hold_ = -1;
};

