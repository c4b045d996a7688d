#pragma once
// What was written to an archive's file: the hash of each of its blocks, taken
// from the bytes as they were written.
#include <algorithm>
#include <cstdint>
#include <vector>

// The hash state of a block is kept by value.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace archive {

// What was written to a file: its length and the hash of each of its
// blocks in turn (the last one may be shorter). Read back, the file is
// compared block by block; a block that was changed after the copy (by the
// stamp) is hashed again alone.
struct TWrittenFile {
    static constexpr std::uint64_t Block = 64 * 1024;
    std::uint64_t length = 0;
    std::vector<XXH64_hash_t> blocks;
};

// Hashes the bytes of a file as they are written, in order, block by block.
class TBlockHasher {
public:
    explicit TBlockHasher(TWrittenFile& written) : written_(written)
    {
        written_ = TWrittenFile();
        XXH3_64bits_reset(&state_);
    }
    void Add(const char* data, std::uint64_t size)
    {
        while (size > 0) {
            const std::uint64_t part = std::min(size, TWrittenFile::Block - in_block_);
            XXH3_64bits_update(&state_, data, part);
            in_block_ += part;
            written_.length += part;
            data += part;
            size -= part;
            if (in_block_ == TWrittenFile::Block)
                EndBlock();
        }
    }
    // Ends the last block, once everything is written.
    void Finish()
    {
        if (in_block_ > 0)
            EndBlock();
    }

private:
    void EndBlock()
    {
        written_.blocks.push_back(XXH3_64bits_digest(&state_));
        XXH3_64bits_reset(&state_);
        in_block_ = 0;
    }

    TWrittenFile& written_;
    XXH3_state_t state_{};
    std::uint64_t in_block_ = 0;
};

}  // namespace archive
