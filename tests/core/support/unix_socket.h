#pragma once
// A UNIX socket bound to a name in a folder: it shows in the folder as a
// socket, which no program can open as a file.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

class TBoundSocket {
public:
    explicit TBoundSocket(std::string path) : path(std::move(path))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (this->path.size() >= sizeof address.sun_path)
            throw std::runtime_error("socket path too long: " + this->path);
        std::memcpy(address.sun_path, this->path.c_str(), this->path.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 1) != 0) {
            if (fd >= 0)
                ::close(fd);
            throw std::runtime_error("cannot bind a socket to " + this->path);
        }
    }
    TBoundSocket(const TBoundSocket&) = delete;
    TBoundSocket& operator=(const TBoundSocket&) = delete;
    ~TBoundSocket()
    {
        if (fd >= 0)
            ::close(fd);
        ::unlink(path.c_str());
    }
    const std::string& Path() const { return path; }

private:
    std::string path;
    int fd = -1;
};
