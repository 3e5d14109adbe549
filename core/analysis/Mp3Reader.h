// Reading an MP3 file in small pieces through one cache: the analysis asks for a few pieces near
// the start of a file, the frame walk for a sequential run of frames.
#pragma once

#include "core/platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// One open file with a read cache, served from as few reads as possible and never beyond the limit
// it is given. One reader serves file after file and keeps its cache's memory between them: a
// buffer allocated and freed per file costs a batch of analyses more in page faults and heap
// calls than the reads themselves.
class TMp3Reader
{
public:
    // The first read of a file; most files need nothing beyond it.
    static constexpr size_t FirstRead = 4096;

    // Opens path, closing the file read before; the cache starts empty.
    bool Open(const std::string& path);
    // The next file opened has this size, as its caller has just read it from the file's
    // status: the open then asks the system no more. The file is still read only up to its end.
    void SizeKnown(int64_t size) { knownSize_ = size; }
    // Closes the file; the cache's memory stays for the next one.
    void Close();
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
    // Forgets the cached bytes before offset (one the cache covers) and keeps the rest: a search
    // that moves on through a long stretch of the file holds no more than its own window.
    void DropBefore(int64_t offset);
    // From now on, a piece the cache lacks starts a new cache of block bytes at that piece
    // (a sequential walk through the file).
    void StreamFrom(size_t block);

private:
    void Reserve(size_t length);
    void Fill(int64_t end);

    platform::TFile file_;
    int64_t knownSize_ = -1;
    int64_t size_ = 0;
    std::unique_ptr<uint8_t[]> cache_;
    size_t capacity_ = 0;
    int64_t cacheStart_ = 0;
    size_t cacheLen_ = 0;
    int64_t growLimit_ = 0;
    size_t streamBlock_ = 0;
};
