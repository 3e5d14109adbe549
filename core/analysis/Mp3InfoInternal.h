// The reading side of the MP3 analysis, exposed for its tests and its fuzz target.
#pragma once

#include "core/analysis/Mp3Info.h"
#include "core/platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace mp3internal {

// The unsigned big-endian 32-bit number at pos; 0 when fewer than 4 bytes are left there.
uint32_t ReadBE32(const uint8_t* buffer, size_t size, size_t pos);

// One open file with a read cache. The analysis asks for a few small pieces near the start of the
// file; the cache serves them from as few reads as possible, never beyond the limit it is given.
class TMp3Reader
{
public:
    bool Open(const std::string& path);
    const std::string& LastError() const;
    int64_t Size() const { return size_; }

    // Up to count bytes at offset (fewer at the end of the file), -1 on a failed read.
    int64_t ReadAt(uint8_t* buffer, size_t count, int64_t offset);

    // Starts the cache at offset with one read of firstRead bytes; it may grow up to growLimit.
    void Anchor(int64_t offset, size_t firstRead, int64_t growLimit);
    void SetGrowLimit(int64_t growLimit) { growLimit_ = growLimit; }
    bool Covers(int64_t offset) const
    {
        return offset >= cacheStart_ && offset <= cacheStart_ + static_cast<int64_t>(cacheLen_);
    }
    // Bytes cached from offset on, after growing the cache (within its limit) towards need.
    size_t Available(int64_t offset, size_t need);
    // The cached byte at offset; valid until the next call that may read.
    const uint8_t* CacheAt(int64_t offset) const;
    // From now on, a piece the cache lacks starts a new cache of block bytes at that piece
    // (a sequential walk through the file).
    void StreamFrom(size_t block);

private:
    void Reserve(size_t length);
    void Fill(int64_t end);

    platform::TFile file_;
    int64_t size_ = 0;
    std::unique_ptr<uint8_t[]> cache_;
    size_t capacity_ = 0;
    int64_t cacheStart_ = 0;
    size_t cacheLen_ = 0;
    int64_t growLimit_ = 0;
    size_t streamBlock_ = 0;
};

// False when offset is negative, offset + 4 is past the end, or 4 bytes cannot be read there;
// otherwise whether the 4 bytes there are a valid Layer III header.
bool ReadFrameHeaderAt(TMp3Reader& reader, int64_t offset, TFrameHeader& out);
// Size of an ID3v2 tag at offset 0, header and footer included; 0 when there is none.
int64_t Id3v2TagSize(TMp3Reader& reader);
// The first frame within 131072 bytes from startOffset whose following frame is confirmed.
bool FindFirstFrame(TMp3Reader& reader, int64_t startOffset, int64_t& frameOffset,
                    TFrameHeader& header);

} // namespace mp3internal
