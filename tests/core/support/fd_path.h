#pragma once
// The path of an open file descriptor, as the test programs that stand in
// front of the C library's file calls tell which file a call is on. Uses
// only what such a stand-in may call.
#include <unistd.h>

#include <cstdio>

// The path of the file open as `fd` into `target`; false when it cannot
// be told.
inline bool FileOf(int fd, char (&target)[4096])
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = ::readlink(link, target, sizeof target - 1);
    if (size <= 0)
        return false;
    target[size] = '\0';
    return true;
}
