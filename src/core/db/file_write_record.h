#pragma once
// What SQLite hands to one database file, seen as it passes through the
// watching file layer (read_watch.h): every write, shortening, sync and
// read of a chosen file, for a caller that must know what was written to it
// without reading it back (what is read may be what the cache holds, not
// what the disk keeps).
#include <cstdint>
#include <string>
#include <sys/types.h>

// Receives what SQLite does to the recorded file, in order, on the thread
// that does it. Its calls run inside SQLite's file calls: they must not use
// SQLite, and must not throw.
class TFileWriteRecorder {
public:
    virtual ~TFileWriteRecorder() = default;
    // `size` bytes at `offset` were written, as `data` holds them.
    virtual void Written(const void* data, std::uint64_t size, std::uint64_t offset) = 0;
    // A write of `size` bytes at `offset` failed: what the file holds there
    // is not known.
    virtual void WriteFailed(std::uint64_t size, std::uint64_t offset) = 0;
    // The file was cut to `size` bytes.
    virtual void Truncated(std::uint64_t size) = 0;
    // A shortening failed: the file's length is not known.
    virtual void TruncateFailed() = 0;
    // The file was synced (its data is on the disk, as the system says).
    virtual void Synced() = 0;
    // `size` bytes at `offset` were read, as `data` holds them: what SQLite
    // goes on from, and may write again elsewhere (a page moved).
    virtual void Read(const void* data, std::uint64_t size, std::uint64_t offset) = 0;
};

// While the object lives, the file that `path` names when it is made (its
// device and number), when a session of the watching file layer
// (CreateWatchedSession, or a database such a session attaches or
// compacts into: VACUUM INTO) opens it as a main database, hands everything
// SQLite does to it to `recorder`. Throws std::system_error when the file
// cannot be found. Registrations do not nest on one file: a second one for
// the same file throws std::logic_error. Sessions that opened the file
// should be closed before the object goes: what they do afterwards is
// no longer recorded.
class TRecordFileWrites {
public:
    TRecordFileWrites(const std::string& path, TFileWriteRecorder& recorder);
    ~TRecordFileWrites();
    TRecordFileWrites(const TRecordFileWrites&) = delete;
    TRecordFileWrites& operator=(const TRecordFileWrites&) = delete;

private:
    std::uint64_t id_;
};

namespace file_write_record {
// For the file layer: the registration of the file (`device`, `inode`),
// or 0 when it is not recorded.
std::uint64_t RegistrationOf(dev_t device, ino_t inode);
// For the file layer: runs `call` on the recorder of registration `id`
// while it is registered (nothing when it has gone).
template <typename TCall>
void WithRecorder(std::uint64_t id, TCall call);
// Implementation of WithRecorder: the recorder of `id` (null when gone);
// the registry stays locked until Release.
TFileWriteRecorder* Acquire(std::uint64_t id);
void Release();

template <typename TCall>
void WithRecorder(std::uint64_t id, TCall call)
{
    if (id == 0)
        return;
    TFileWriteRecorder* recorder = Acquire(id);
    if (recorder != nullptr)
        call(*recorder);
    Release();
}
}  // namespace file_write_record
