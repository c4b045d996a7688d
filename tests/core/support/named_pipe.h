#pragma once
// A named pipe that a writer fills once, as a lab's own tool (or a shell's
// process substitution) hands a file over: its bytes can be read once, in
// order; it has no size, and nothing can seek in it.
#include <fcntl.h>
#include <cstdlib>
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TNamedPipe {
public:
    // Makes the named pipe `path` and starts its writer, which opens it (and
    // so waits for a reader), writes `pieces` in order with a short pause
    // between two, so that a reader mostly gets them in reads of their own,
    // and closes it.
    TNamedPipe(std::string path, std::vector<std::string> pieces) : path(std::move(path))
    {
        if (::mkfifo(this->path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed: " + this->path);
        writer = std::thread([this, pieces = std::move(pieces)] { Write(pieces); });
    }
    TNamedPipe(std::string path, std::string bytes) : TNamedPipe(std::move(path), std::vector{std::move(bytes)}) {}
    TNamedPipe(const TNamedPipe&) = delete;
    TNamedPipe& operator=(const TNamedPipe&) = delete;

    // A writer that no reader took every byte from is let go: the pipe is
    // opened and drained here until it is done.
    ~TNamedPipe()
    {
        while (!done) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                char sink[4096];
                while (::read(fd, sink, sizeof sink) > 0) {
                }
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        writer.join();
        ::unlink(path.c_str());
    }

private:
    void Write(const std::vector<std::string>& pieces)
    {
        // A reader that closes early makes a write fail with EPIPE instead
        // of ending the test program.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        bool ok = fd >= 0;
        for (std::size_t i = 0; ok && i < pieces.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::string& piece = pieces[i];
            for (std::size_t at = 0; ok && at < piece.size();) {
                const ssize_t count = ::write(fd, piece.data() + at, piece.size() - at);
                if (count > 0)
                    at += static_cast<std::size_t>(count);
                else if (count < 0 && errno != EINTR)
                    ok = false;
            }
        }
        if (fd >= 0)
            ::close(fd);
        done = true;
    }

    std::string path;
    std::thread writer;
    std::atomic<bool> done{false};
};

// A named pipe whose writer holds it open and sends nothing until Close (or
// the end of its life): a reader waits for its bytes for as long.
class TSilentPipe {
public:
    explicit TSilentPipe(std::string path) : path(std::move(path))
    {
        if (::mkfifo(this->path.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed: " + this->path);
        // Opened for reading and writing: a writer that holds the pipe
        // without waiting for a reader.
        writer = ::open(this->path.c_str(), O_RDWR | O_CLOEXEC);
        if (writer < 0)
            throw std::runtime_error("cannot hold the pipe: " + this->path);
    }
    TSilentPipe(const TSilentPipe&) = delete;
    TSilentPipe& operator=(const TSilentPipe&) = delete;
    ~TSilentPipe()
    {
        Close();
        ::unlink(path.c_str());
    }

    // The writer goes: a reader then sees the pipe's end.
    void Close()
    {
        if (writer >= 0)
            ::close(writer);
        writer = -1;
    }
    const std::string& Path() const { return path; }

    // Whether this process holds the pipe open other than as its writer: a
    // read of it has begun.
    bool Opened() const
    {
        struct stat fifo {};
        if (::stat(path.c_str(), &fifo) != 0) return false;
        DIR* fds = ::opendir("/proc/self/fd");
        if (fds == nullptr) return false;
        bool opened = false;
        while (const dirent* entry = ::readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            struct stat held {};
            if (entry->d_name[0] == '.' || fd == writer || fd == ::dirfd(fds) || ::fstat(fd, &held) != 0) continue;
            if (held.st_dev == fifo.st_dev && held.st_ino == fifo.st_ino) opened = true;
        }
        ::closedir(fds);
        return opened;
    }

private:
    std::string path;
    int writer = -1;
};
