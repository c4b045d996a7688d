/*
 * Turns what is written to a database file into one hash per page and judges whether those hashes
 * cover the whole file. TPageHashes keeps, for each page, a hash and a state (written, never
 * written, cut inside, ended short), along with the first reason the file stopped being trusted;
 * Whole and Why read that back. TStreamHasher feeds it from a copy written in order from the
 * start, holding bytes back until the 100-byte header gives the page size. TWriteHasher feeds it
 * from writes at any offset: it holds writes made before the header until the page size is known,
 * and checks whole-page reads against the kept hashes. Finish on either settles a pending short
 * page or any writes still held.
 */
#include "core/archives/archive_hashes.h"

#include <algorithm>
#include <cstring>
#include <utility>

// The hash state of a page is kept by value.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace archive {

// ----- the hashes -------------------------------------------------------------

std::uint64_t TPageHashes::Hash(const void* data, std::uint64_t size) { return XXH3_64bits(data, size); }

// The page size is a power of two from 512 to 65536, so it divides the offset exactly. With
// 4096-byte pages this gives index 262144, the page whose first byte is that offset.
std::uint64_t TPageHashes::LockBytePage(std::uint64_t page_size) { return 0x40000000ull / page_size; }

bool TPageHashes::KnownAsZeros(std::uint64_t index) const
{
    // Only the lock-byte page counts as zeros when never written. Any other page that was never
    // written stays unknown. The page_size_ check keeps LockBytePage from dividing by zero.
    return page_size_ != 0 && index < pages_.size() && pages_[index] == TPage::NeverWritten &&
           index == LockBytePage(page_size_);
}

std::uint64_t TPageHashes::InFile(std::uint64_t index) const
{
    const std::uint64_t begin = index * page_size_;
    // With length 10000 and 4096-byte pages, index 2 starts at 8192 and holds 1808 bytes; index 3
    // holds 0.
    return begin >= length_ ? 0 : std::min(page_size_, length_ - begin);
}

bool TPageHashes::Known(std::uint64_t index) const
{
    return index < pages_.size() && (pages_[index] == TPage::Written || KnownAsZeros(index));
}

std::uint64_t TPageHashes::Expected(std::uint64_t index) const
{
    if (KnownAsZeros(index)) {
        // 65536 bytes covers the largest page size PageSizeOf accepts. Only the bytes inside the
        // file are hashed, so a lock-byte page at the file's end matches its short tail.
        static const std::vector<unsigned char> zeros(65536, 0);
        return Hash(zeros.data(), InFile(index));
    }
    return hashes_[index];
}

std::uint64_t TPageHashes::FirstUnknown() const
{
    for (std::uint64_t index = 0; index < pages_.size(); ++index)
        if (!Known(index))
            return index;
    return pages_.size();
}

bool TPageHashes::Whole() const
{
    if (!why_.empty() || page_size_ == 0)
        return false;
    // The count of hashes must be the page count rounded up: length 10000 at 4096 needs 3.
    if (hashes_.size() != (length_ + page_size_ - 1) / page_size_)
        return false;
    return FirstUnknown() == pages_.size();
}

std::wstring TPageHashes::Why() const
{
    if (!why_.empty())
        return why_;
    if (page_size_ == 0)
        return length_ == 0 ? L"nothing was written to it" : L"its page size is not known";
    if (hashes_.size() != (length_ + page_size_ - 1) / page_size_)
        return L"its pages do not cover its length";
    const std::uint64_t index = FirstUnknown();
    if (index == pages_.size())
        return L"";
    // Pages are numbered from 1, as SQLite numbers them.
    const std::wstring page = L"page " + std::to_wstring(index + 1);
    switch (pages_[index]) {
    case TPage::NeverWritten:
        return page + L" was never written";
    case TPage::CutInside:
        return L"the file's end was moved inside " + page + L" after it was written";
    case TPage::EndedShort:
        return page + L" was written only in part before the file went past it";
    case TPage::Written:
        break;
    }
    return page + L" is not known";
}

void TPageHashes::Clear()
{
    length_ = 0;
    page_size_ = 0;
    hashes_.clear();
    pages_.clear();
    why_.clear();
}

bool TPageHashes::PageSizeOf(const unsigned char* header, std::uint64_t size, std::uint64_t& page_size)
{
    static const char Magic[] = "SQLite format 3";
    // sizeof Magic counts the terminating NUL, so all 16 bytes of the header string are compared.
    if (size < 100 || std::memcmp(header, Magic, sizeof Magic) != 0)
        return false;
    // The page size is big-endian at bytes 16 and 17. The value 1 stands for 65536, which does not
    // fit in two bytes.
    page_size = static_cast<std::uint64_t>(header[16]) << 8 | header[17];
    if (page_size == 1)
        page_size = 65536;
    return page_size >= 512 && page_size <= 65536 && (page_size & (page_size - 1)) == 0;
}

void TPageHashes::SetPageSize(std::uint64_t page_size) { page_size_ = page_size; }

void TPageHashes::SetPage(std::uint64_t index, std::uint64_t hash, std::uint64_t end)
{
    // A last page shorter than the others that the file now goes past holds
    // bytes nobody wrote (what the system fills in) after those it was
    // written with.
    if (end > length_ && length_ % page_size_ != 0 && length_ / page_size_ != index &&
        length_ / page_size_ < pages_.size() && pages_[length_ / page_size_] == TPage::Written)
        pages_[length_ / page_size_] = TPage::EndedShort;
    if (hashes_.size() <= index) {
        // Pages skipped by this write get hash 0 and NeverWritten, so a gap stays unknown unless
        // it is the lock-byte page.
        hashes_.resize(index + 1, 0);
        pages_.resize(index + 1, TPage::NeverWritten);
    }
    hashes_[index] = hash;
    pages_[index] = TPage::Written;
    // The length only grows here; only Cut makes it shorter.
    length_ = std::max(length_, end);
}

void TPageHashes::Cut(std::uint64_t length)
{
    if (page_size_ == 0) {
        // Before the page size is known, only a cut to zero keeps the file trusted.
        if (length != 0)
            Distrust(L"the file was cut before its page size was known");
        length_ = 0;
        return;
    }
    const std::uint64_t pages = (length + page_size_ - 1) / page_size_;
    // The page the file now ends in, cut short or grown, holds other bytes
    // than its hash covers. (One never written holds zeros either way.)
    if (length % page_size_ != 0 || (length_ % page_size_ != 0 && length > length_)) {
        const std::uint64_t ends_in = std::min(length, length_) / page_size_;
        if (ends_in < pages_.size() && pages_[ends_in] == TPage::Written)
            pages_[ends_in] = TPage::CutInside;
    }
    hashes_.resize(pages, 0);
    pages_.resize(pages, TPage::NeverWritten);
    length_ = length;
}

void TPageHashes::Distrust(const std::wstring& why)
{
    // Only the first reason is kept; later ones are ignored.
    if (why_.empty())
        why_ = why;
}

// ----- the program's own copy -------------------------------------------------

struct TStreamHasher::TState {
    XXH3_state_t hash{};
};

TStreamHasher::TStreamHasher(TPageHashes& pages) : pages_(pages), state_(new TState)
{
    // The page hashes are cleared here, so any hashes from an earlier run never mix with this
    // copy's.
    pages_.Clear();
    XXH3_64bits_reset(&state_->hash);
}

TStreamHasher::~TStreamHasher() { delete state_; }

void TStreamHasher::Add(const char* data, std::uint64_t size)
{
    if (pages_.PageSize() != 0) {
        AddPages(data, size);
        return;
    }
    head_.append(data, size);
    // The header's page size needs at least 100 bytes, which may arrive over several calls.
    if (head_.size() < 100)
        return;
    std::uint64_t page_size = 0;
    if (!TPageHashes::PageSizeOf(reinterpret_cast<const unsigned char*>(head_.data()), head_.size(), page_size)) {
        pages_.Distrust(L"the copy does not begin with a database file's header");
        // Hashed all the same, so that nothing is left half done.
        page_size = 4096;
    }
    pages_.SetPageSize(page_size);
    // The buffered bytes are moved out and then cleared, because a moved-from string has an
    // unspecified value.
    const std::string head = std::move(head_);
    head_.clear();
    AddPages(head.data(), head.size());
}

void TStreamHasher::AddPages(const char* data, std::uint64_t size)
{
    const std::uint64_t page_size = pages_.PageSize();
    while (size > 0) {
        // Each step is capped at the rest of the current page, so one page's hash can span several
        // calls to Add.
        const std::uint64_t part = std::min(size, page_size - in_page_);
        XXH3_64bits_update(&state_->hash, data, part);
        in_page_ += part;
        data += part;
        size -= part;
        if (in_page_ == page_size)
            EndPage();
    }
}

void TStreamHasher::EndPage()
{
    const std::uint64_t index = pages_.Pages();
    // Pages come in order, so the next index is the current count. The end uses in_page_, so a
    // short last page sets the true length.
    pages_.SetPage(index, XXH3_64bits_digest(&state_->hash), index * pages_.PageSize() + in_page_);
    XXH3_64bits_reset(&state_->hash);
    in_page_ = 0;
}

void TStreamHasher::Finish()
{
    if (!head_.empty()) {
        pages_.Distrust(L"the copy is shorter than a database file's header");
        head_.clear();
    }
    if (in_page_ > 0)
        EndPage();
}

// ----- SQLite's writes ----------------------------------------------------------

namespace {
// The reason for a write that covers the page holding byte `offset` only in
// part.
std::wstring PartWritten(std::uint64_t offset, std::uint64_t page_size)
{
    return L"page " + std::to_wstring(offset / page_size + 1) + L" was written only in part";
}
}  // namespace

TWriteHasher::TWriteHasher(TPageHashes& pages, std::function<void()> after_sync)
    : pages_(pages), after_sync_(std::move(after_sync))
{
}

void TWriteHasher::Written(const void* data, std::uint64_t size, std::uint64_t offset)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (pages_.PageSize() == 0) {
        std::uint64_t page_size = 0;
        // A write that is not a header at offset 0 is held with its hash until a header arrives.
        // If none ever arrives, Finish distrusts the file.
        if (offset != 0 || !TPageHashes::PageSizeOf(bytes, size, page_size)) {
            early_.push_back(TEarlyWrite{offset, size, TPageHashes::Hash(data, size)});
            return;
        }
        pages_.SetPageSize(page_size);
        // What was written before, in its order, then this.
        for (const TEarlyWrite& write : early_) {
            // A held write that is not exactly one aligned page cannot be split into page hashes,
            // so it only distrusts the file.
            if (write.offset % page_size != 0 || write.size != page_size)
                pages_.Distrust(PartWritten(write.offset, page_size));
            else
                pages_.SetPage(write.offset / page_size, write.hash, write.offset + write.size);
        }
        early_.clear();
    }
    WritePages(bytes, size, offset);
}

void TWriteHasher::WritePages(const unsigned char* data, std::uint64_t size, std::uint64_t offset)
{
    const std::uint64_t page_size = pages_.PageSize();
    if (offset % page_size != 0 || size % page_size != 0) {
        // The reason names the page at the offset when the offset is unaligned, otherwise the page
        // where the write ends. Offset 4096 with size 1000 at 4096 names page 2.
        pages_.Distrust(PartWritten(offset % page_size != 0 ? offset : offset + size, page_size));
        return;
    }
    std::uint64_t header_page_size = 0;
    // A write to page 0 must carry a header with the page size already in use.
    if (offset == 0 && size > 0 &&
        (!TPageHashes::PageSizeOf(data, size, header_page_size) || header_page_size != page_size))
        pages_.Distrust(L"the file's header was written with another page size");
    for (std::uint64_t at = 0; at < size; at += page_size)
        pages_.SetPage((offset + at) / page_size, TPageHashes::Hash(data + at, page_size), offset + at + page_size);
}

void TWriteHasher::WriteFailed(std::uint64_t /*size*/, std::uint64_t /*offset*/)
{
    pages_.Distrust(L"a write to it failed");
}

void TWriteHasher::Truncated(std::uint64_t size)
{
    if (pages_.PageSize() == 0) {
        // A cut to zero before the header empties the file again, so the held writes no longer
        // matter.
        if (size == 0) {
            early_.clear();
            return;
        }
        pages_.Distrust(L"the file was cut before its page size was known");
        return;
    }
    pages_.Cut(size);
}

void TWriteHasher::TruncateFailed() { pages_.Distrust(L"a shortening of it failed"); }

void TWriteHasher::Synced()
{
    if (after_sync_)
        after_sync_();
}

void TWriteHasher::Read(const void* data, std::uint64_t size, std::uint64_t offset)
{
    // Parts of a page (the header's fields) are not compared: SQLite reads
    // each page it works from whole.
    const std::uint64_t page_size = pages_.PageSize();
    // Reads that are not whole, aligned pages are not checked.
    if (page_size == 0 || offset % page_size != 0 || size % page_size != 0)
        return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::uint64_t at = 0; at < size; at += page_size) {
        const std::uint64_t index = (offset + at) / page_size;
        // Pages whose hash is not known are skipped; a mismatch on a known page distrusts the
        // file.
        if (pages_.Known(index) && TPageHashes::Hash(bytes + at, page_size) != pages_.Expected(index))
            pages_.Distrust(L"a page of it read as other bytes than were written");
    }
}

void TWriteHasher::Finish()
{
    // Writes still held at the end mean no header ever came at offset 0.
    if (!early_.empty()) {
        pages_.Distrust(L"its first page was never written");
        early_.clear();
    }
}

}  // namespace archive
