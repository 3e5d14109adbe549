// The status, cache lookup and analysis of listed files, worked ahead of a scan's loop by a few
// reader threads so that several files are read at once: on network storage each open and read
// waits a round trip, and one file at a time leaves the share idle for most of the scan.
#pragma once

#include "core/analysis/Mp3Info.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

class TScanCache;

// What became of one listed file.
struct TScannedFile
{
    int32_t index = -1; // in the listing
    // False when the file vanished or could not be queried since the listing; error says why.
    bool statusRead = false;
    std::string error;
    int64_t size = 0;
    int64_t mtime = 0;
    bool fromCache = false;
    // The cached or fresh analysis (an unreadable file's has valid false and its reason).
    TMp3Info info;
};

class TScanReadAhead
{
public:
    // A few readers keep a network share busy; more would only crowd a local disk.
    static constexpr int32_t DefaultReaders = 4;

    // files must stay in place (their texts unchanged until taken) while this lives. With
    // readers 0 each file is worked on the calling thread when it is taken. When force is set,
    // every file is analysed, whatever the cache holds.
    TScanReadAhead(const std::vector<std::string>& files, bool force, TScanCache& cache,
                   int32_t readers);
    // Stops the readers and waits for them: a file being read is finished, no new one started.
    ~TScanReadAhead();
    TScanReadAhead(const TScanReadAhead&) = delete;
    TScanReadAhead& operator=(const TScanReadAhead&) = delete;

    // The next file in listing order, waiting for its reader if need be; a fresh analysis is
    // stored in the cache here, on the caller's thread. False once every file was taken.
    bool Take(TScannedFile& file);

private:
    struct TSlot
    {
        TScannedFile file;
        // Set by the file's reader once the file is worked, cleared by the taker.
        std::atomic<bool> ready{false};
    };
    struct TReader;

    void Work(int32_t index, TScannedFile& file, TReader& reader);
    void Run(TReader& reader);

    const std::vector<std::string>& files_;
    const bool force_;
    TScanCache& cache_;
    const int32_t total_;
    // The cache is looked up by the readers and written by the taker.
    std::shared_mutex cacheMutex_;

    // File i is worked in slot i % the window's size, by the reader that claimed it, once the
    // file a window before it was taken. Readers and the taker sleep on the mutex only when they
    // must wait; each tells the other what it waits for, so that the common case takes no lock
    // and makes no system call.
    std::vector<TSlot> slots_;
    std::atomic<int64_t> claimed_{0}; // the next file a reader takes up
    std::atomic<int32_t> taken_{0};   // the next file handed to the caller
    std::atomic<bool> stopping_{false};
    std::atomic<int32_t> takerWaitsFor_{-1}; // the file the taker sleeps for, or -1
    std::atomic<int32_t> readersWaiting_{0};
    std::mutex mutex_;
    std::condition_variable readyCv_; // a slot became ready
    std::condition_variable spaceCv_; // a slot was taken, or the readers are to stop
    std::unique_ptr<TReader> inlineReader_;
    std::vector<std::unique_ptr<TReader>> readers_;
    std::vector<std::thread> threads_;
};
