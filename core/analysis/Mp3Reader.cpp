/*
 * Serves an MP3 file's bytes through one cache that starts at an offset: Anchor fills it with one
 * read, Available grows it, at least doubling, up to a grow limit, and ReadAt answers from it or
 * falls back to a direct file read. After StreamFrom, a piece the cache lacks re-anchors the cache
 * at that piece, so a sequential walk reads one block at a time. Open and Close keep the cache's
 * memory for the next file.
 */
#include "core/analysis/Mp3Reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

bool TMp3Reader::Open(const std::string& path)
{
    size_ = 0;
    cacheStart_ = 0;
    cacheLen_ = 0;
    growLimit_ = 0;
    streamBlock_ = 0;
    // The size given by SizeKnown serves this one open only, even a failed one; later opens ask
    // the file.
    const int64_t knownSize = std::exchange(knownSize_, -1);
    if (!file_.OpenRead(path)) {
        return false;
    }
    size_ = knownSize >= 0 ? knownSize : file_.Size();
    // A negative size counts as a failed open and leaves the reader at size 0.
    if (size_ < 0) {
        size_ = 0;
        return false;
    }
    return true;
}

void TMp3Reader::Close()
{
    // Nothing was written: a failed close loses nothing.
    (void)file_.Close();
}

const std::string& TMp3Reader::LastError() const
{
    return file_.LastError();
}

void TMp3Reader::Reserve(size_t length)
{
    if (length <= capacity_) {
        return;
    }
    // The size doubles from at least FirstRead; a capacity of 0 asked for 10000 bytes goes 4096,
    // 8192, 16384.
    size_t grown = std::max(capacity_ * 2, FirstRead);
    while (grown < length) {
        grown *= 2;
    }
    std::unique_ptr<uint8_t[]> fresh(new uint8_t[grown]); // no zeroing: every byte is read in
    if (cacheLen_ > 0) {
        // Only the filled bytes are carried over; the rest of the old buffer was never read.
        std::memcpy(fresh.get(), cache_.get(), cacheLen_);
    }
    cache_ = std::move(fresh);
    capacity_ = grown;
}

void TMp3Reader::Anchor(int64_t offset, size_t firstRead, int64_t growLimit)
{
    cacheStart_ = offset;
    cacheLen_ = 0;
    growLimit_ = growLimit;
    Fill(offset + static_cast<int64_t>(firstRead));
}

void TMp3Reader::Fill(int64_t end)
{
    // Clamped so no read goes past the end of the file.
    end = std::min(end, size_);
    const int64_t cacheEnd = cacheStart_ + static_cast<int64_t>(cacheLen_);
    if (end <= cacheEnd) {
        return;
    }
    // The reservation covers the whole cache from cacheStart_, but only the missing tail is read;
    // a failed or empty read leaves cacheLen_ as it was.
    const auto want = static_cast<size_t>(end - cacheStart_);
    Reserve(want);
    const int64_t got =
        file_.ReadAt(cache_.get() + cacheLen_, want - cacheLen_, cacheStart_ + int64_t(cacheLen_));
    if (got > 0) {
        cacheLen_ += static_cast<size_t>(got);
    }
}

size_t TMp3Reader::Available(int64_t offset, size_t need)
{
    if (offset < cacheStart_) {
        return 0;
    }
    const int64_t end = offset + static_cast<int64_t>(need);
    const int64_t cacheEnd = cacheStart_ + static_cast<int64_t>(cacheLen_);
    // Example: with 4096 bytes cached from 0 and a limit of 131072, a need ending at 5000 fills to
    // 8192.
    if (end > cacheEnd && cacheEnd < growLimit_ && offset < growLimit_) {
        // Grow at least by doubling, so that a search over the whole window takes few reads.
        const int64_t doubled = cacheStart_ + 2 * static_cast<int64_t>(cacheLen_);
        Fill(std::min(std::max(end, doubled), growLimit_));
    }
    const int64_t filledEnd = cacheStart_ + static_cast<int64_t>(cacheLen_);
    return offset < filledEnd ? static_cast<size_t>(filledEnd - offset) : 0;
}

const uint8_t* TMp3Reader::CacheAt(int64_t offset) const
{
    // Meaningful only for an offset Available has reported bytes for.
    return cache_.get() + (offset - cacheStart_);
}

int64_t TMp3Reader::ReadAt(uint8_t* buffer, size_t count, int64_t offset)
{
    if (offset < 0) {
        return -1;
    }
    if (offset >= size_) {
        return 0;
    }
    // Trimmed to the end of the file, so a piece near the end can still come whole from the cache.
    count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - offset));
    size_t have = Available(offset, count);
    if (have < count && streamBlock_ > 0) {
        // The limit equals offset, so Available never grows this cache past its one block.
        Anchor(offset, streamBlock_, offset);
        have = Available(offset, count);
    }
    if (have >= count) {
        std::memcpy(buffer, CacheAt(offset), count);
        return static_cast<int64_t>(count);
    }
    // A piece larger than the cache can serve is read straight from the file; the cache is left as
    // it is.
    return file_.ReadAt(buffer, count, offset);
}

void TMp3Reader::DropBefore(int64_t offset)
{
    if (offset <= cacheStart_ || !Covers(offset)) {
        return;
    }
    const auto dropped = static_cast<size_t>(offset - cacheStart_);
    // The kept bytes overlap their new place, hence memmove.
    std::memmove(cache_.get(), cache_.get() + dropped, cacheLen_ - dropped);
    cacheLen_ -= dropped;
    cacheStart_ = offset;
}

void TMp3Reader::StreamFrom(size_t block)
{
    streamBlock_ = block;
}
