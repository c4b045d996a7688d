/*
 * Keeps a process-wide registry, under one recursive mutex, that maps a file's device and inode to
 * the recorder of its writes. The constructor looks up the path's device and inode, refuses a
 * second registration for the same file, and takes a fresh id. The destructor erases that id. The
 * file layer finds the id when it opens a file, then reaches the recorder through Acquire. Acquire
 * keeps the lock until Release, so the registration cannot go while its recorder runs.
 */
#include "core/db/file_write_record.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace {

struct TRegistration {
    dev_t device;
    ino_t inode;
    TFileWriteRecorder* recorder;
};

// The files recorded now, by registration; ids are never used twice, so
// that a file opened under a registration that has gone is not handed to a
// later one.
std::recursive_mutex registry_lock;
std::map<std::uint64_t, TRegistration> registry;
std::uint64_t last_id = 0;

}  // namespace

TRecordFileWrites::TRecordFileWrites(const std::string& path, TFileWriteRecorder& recorder)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot record the writes to " + path);
    const std::lock_guard<std::recursive_mutex> lock(registry_lock);
    // A duplicate throws before an id is taken, so last_id does not advance.
    for (const auto& [id, registration] : registry)
        if (registration.device == info.st_dev && registration.inode == info.st_ino)
            throw std::logic_error("The writes to " + path + " are recorded already");
    // Pre-increment makes the first id 1, leaving 0 to mean "not recorded".
    id_ = ++last_id;
    registry.emplace(id_, TRegistration{info.st_dev, info.st_ino, &recorder});
}

TRecordFileWrites::~TRecordFileWrites()
{
    const std::lock_guard<std::recursive_mutex> lock(registry_lock);
    // A file still holding this id then gets null from Acquire and records nothing.
    registry.erase(id_);
}

namespace file_write_record {

std::uint64_t RegistrationOf(dev_t device, ino_t inode)
{
    const std::lock_guard<std::recursive_mutex> lock(registry_lock);
    for (const auto& [id, registration] : registry)
        if (registration.device == device && registration.inode == inode)
            return id;
    return 0;
}

TFileWriteRecorder* Acquire(std::uint64_t id)
{
    // The lock is held on return even when the id is gone, so every Acquire needs a Release.
    registry_lock.lock();
    const auto found = registry.find(id);
    return found == registry.end() ? nullptr : found->second.recorder;
}

void Release() { registry_lock.unlock(); }

}  // namespace file_write_record
