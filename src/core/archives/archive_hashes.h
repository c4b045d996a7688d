#pragma once
// The hashes an archive is read back against: one per page of the
// database file, each taken from the bytes the archive must hold (the
// program's own copy: the database's bytes as the copy reads them; SQLite's
// writes as they pass through the watching file layer), never from a read
// of the archive, so that a page the disk lost after a sync, or that a copy
// made wrong, never reads back as its hash says.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/db/file_write_record.h"

namespace archive {

// What was written to a database file, page by page: its length, its page
// size and the hash of each page (the last one may be shorter, where the
// file ends inside it). A file whose writes left something unknown (a
// page written in part, a gap never written, a failed write) is not
// trusted: it must not be read back as whole.
// SQLite never writes its lock-byte page, the page that holds byte
// 1073741824 (0x40000000) whatever the page size: a file that goes past
// it without a write there reads it as zeros, and that is what it must read
// back as. A page written there keeps the hash of what was written.
class TPageHashes {
public:
    // The hash of a page of `size` bytes as it reads back.
    static std::uint64_t Hash(const void* data, std::uint64_t size);
    // The index (from 0) of the lock-byte page for `page_size`.
    static std::uint64_t LockBytePage(std::uint64_t page_size);

    std::uint64_t Length() const { return length_; }
    // The page size; 0 while it is not known.
    std::uint64_t PageSize() const { return page_size_; }
    std::uint64_t Pages() const { return hashes_.size(); }
    // Whether every page's hash is known: the file can be compared with
    // what was written. `Why` says what is not known otherwise (never
    // empty then).
    bool Whole() const;
    std::wstring Why() const;
    // The hash page `index` (from 0) must read back with: the lock-byte
    // page, never written, as the zeros the file holds there.
    std::uint64_t Expected(std::uint64_t index) const;
    // Whether the hash of page `index` is known.
    bool Known(std::uint64_t index) const;

    // Nothing written yet.
    void Clear();
    // The page size, from a file's header (the first 100 bytes or more):
    // false when they are no database file's header.
    static bool PageSizeOf(const unsigned char* header, std::uint64_t size, std::uint64_t& page_size);
    void SetPageSize(std::uint64_t page_size);
    // Page `index` holds bytes whose hash is `hash`; the file is at least
    // `end` bytes long now. Pages between the former end and it that were
    // not written are unknown.
    void SetPage(std::uint64_t index, std::uint64_t hash, std::uint64_t end);
    // The file was cut to `length` bytes.
    void Cut(std::uint64_t length);
    // Something of the file is not known: it is not trusted any more.
    void Distrust(const std::wstring& why);

private:
    // What is known of a page.
    enum class TPage : unsigned char {
        // Its bytes were written, and their hash is kept.
        Written,
        // Nothing was written to it since the file went past it: it holds
        // the zeros the system fills a file's gap with.
        NeverWritten,
        // The file was cut inside it after it was written.
        CutInside,
        // It was written shorter than a page, where the file ended then,
        // and the file went on past it: the rest is not known.
        EndedShort,
    };
    // The first page that is not known, or Pages().
    std::uint64_t FirstUnknown() const;
    bool KnownAsZeros(std::uint64_t index) const;
    // The bytes of page `index` that lie inside the file.
    std::uint64_t InFile(std::uint64_t index) const;

    std::uint64_t length_ = 0;
    std::uint64_t page_size_ = 0;
    std::vector<std::uint64_t> hashes_;
    std::vector<TPage> pages_;
    std::wstring why_;
};

// Hashes a database file written in order from its start (the program's
// own copy), page by page, from the bytes it is written with; the page size
// is read from the header among the first bytes.
class TStreamHasher {
public:
    explicit TStreamHasher(TPageHashes& pages);
    ~TStreamHasher();
    TStreamHasher(const TStreamHasher&) = delete;
    TStreamHasher& operator=(const TStreamHasher&) = delete;

    void Add(const char* data, std::uint64_t size);
    // Ends the last page, once everything is written.
    void Finish();

private:
    void AddPages(const char* data, std::uint64_t size);
    void EndPage();

    TPageHashes& pages_;
    struct TState;
    TState* state_;
    std::string head_;
    std::uint64_t in_page_ = 0;
};

// Keeps the hashes of a database file up to date with what SQLite writes
// to it (VACUUM INTO's new file, the stamp's session), as the watching file
// layer hands it over: whole pages hashed as they are written; a write that
// covers a page only in part leaves the file not trusted (its other bytes
// are not known without reading them), and so does a page that SQLite reads
// as other bytes than were written (the disk lost them: what SQLite writes
// from them would be hashed as written). `after_sync` (may be empty) is
// called after each sync of the file.
class TWriteHasher : public TFileWriteRecorder {
public:
    TWriteHasher(TPageHashes& pages, std::function<void()> after_sync);

    void Written(const void* data, std::uint64_t size, std::uint64_t offset) override;
    void WriteFailed(std::uint64_t size, std::uint64_t offset) override;
    void Truncated(std::uint64_t size) override;
    void TruncateFailed() override;
    void Synced() override;
    // Whole pages read must be what was written: SQLite may write what it
    // read elsewhere (a page moved), where its hash would be what it wrote.
    void Read(const void* data, std::uint64_t size, std::uint64_t offset) override;
    // Once SQLite is done: pages written before the page size was known
    // that are not whole pages leave the file not trusted.
    void Finish();

private:
    void WritePages(const unsigned char* data, std::uint64_t size, std::uint64_t offset);

    // A write made before the page size was known (SQLite may write a
    // new file's other pages before its first).
    struct TEarlyWrite {
        std::uint64_t offset;
        std::uint64_t size;
        std::uint64_t hash;
    };
    TPageHashes& pages_;
    std::function<void()> after_sync_;
    std::vector<TEarlyWrite> early_;
};

}  // namespace archive
