#include "core/scan/ReadAhead.h"

#include "core/analysis/Mp3Reader.h"
#include "core/cache/ScanCache.h"
#include "core/platform/Platform.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace {

// Files worked ahead of the one taken: enough to keep every reader busy while the taker is slow
// for a moment, few enough that their analyses weigh nothing beside the scan's own memory.
constexpr int32_t Window = 256;

// Files a reader takes up at once: neighbours in the listing, which mostly share a folder that
// the reader then opens once for all of them.
constexpr int32_t Chunk = 8;

// Some microseconds of waiting for a file before the taker sleeps.
constexpr int SpinBeforeSleep = 500;

void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

} // namespace

// One reader's own state: the folder it looks files up in and its read buffer stay between files.
struct TScanReadAhead::TReader
{
    platform::TFileStatusReader status;
    TMp3Reader mp3;
};

TScanReadAhead::TScanReadAhead(const std::vector<std::string>& files, bool force, TScanCache& cache,
                               int32_t readers)
    : files_(files), force_(force), cache_(cache),
      total_(files.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX
                                                           : static_cast<int32_t>(files.size())),
      slots_(static_cast<size_t>(Window))
{
    const int32_t count = std::min(readers, total_);
    threads_.reserve(static_cast<size_t>(std::max(count, 0)));
    readers_.reserve(threads_.capacity());
    for (int32_t k = 0; k < count; ++k) {
        auto reader = std::make_unique<TReader>();
        try {
            threads_.emplace_back([this, r = reader.get()] { Run(*r); });
        } catch (const std::system_error&) {
            break; // fewer readers, or none: the files are then worked as they are taken
        }
        readers_.push_back(std::move(reader));
    }
    if (threads_.empty()) {
        inlineReader_ = std::make_unique<TReader>();
    }
}

TScanReadAhead::~TScanReadAhead()
{
    stopping_.store(true);
    {
        // Taken so that a reader between its check and its wait cannot miss the call.
        const std::lock_guard<std::mutex> lock(mutex_);
    }
    spaceCv_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void TScanReadAhead::Work(int32_t index, TScannedFile& file, TReader& reader)
{
    file = TScannedFile();
    file.index = index;
    const std::string& path = files_[static_cast<size_t>(index)];
    try {
        if (!reader.status.SizeAndTime(path, file.size, file.mtime)) {
            file.error = platform::LastErrorText();
            return;
        }
        file.statusRead = true;
        if (!force_) {
            const std::shared_lock<std::shared_mutex> lock(cacheMutex_);
            file.fromCache = cache_.Lookup(path, file.size, file.mtime, file.info);
        }
        if (!file.fromCache) {
            reader.mp3.SizeKnown(file.size);
            file.info = AnalyzeMp3(path, reader.mp3);
        }
    } catch (const std::exception& e) {
        // Only allocation throws here; the file then goes without an entry, as one that vanished.
        file.statusRead = false;
        file.error = e.what();
    }
}

void TScanReadAhead::Run(TReader& reader)
{
    for (;;) {
        const int64_t first = claimed_.fetch_add(Chunk);
        if (first >= total_ || stopping_.load()) {
            return;
        }
        const auto end = static_cast<int32_t>(std::min<int64_t>(first + Chunk, total_));
        for (auto index = static_cast<int32_t>(first); index < end; ++index) {
            if (index - taken_.load() >= Window) {
                std::unique_lock<std::mutex> lock(mutex_);
                readersWaiting_.fetch_add(1);
                spaceCv_.wait(lock,
                              [&] { return stopping_.load() || index - taken_.load() < Window; });
                readersWaiting_.fetch_sub(1);
            }
            if (stopping_.load()) {
                return;
            }
            TSlot& slot = slots_[static_cast<size_t>(index % Window)];
            Work(index, slot.file, reader);
            slot.ready.store(true);
            if (takerWaitsFor_.load() == index) {
                const std::lock_guard<std::mutex> lock(mutex_);
                readyCv_.notify_one();
            }
        }
    }
}

bool TScanReadAhead::Take(TScannedFile& file)
{
    const int32_t index = taken_.load();
    if (index >= total_) {
        return false;
    }
    if (inlineReader_) {
        Work(index, file, *inlineReader_);
    } else {
        TSlot& slot = slots_[static_cast<size_t>(index % Window)];
        // A file on a local disk is worked in microseconds: a short spin spares the two system
        // calls of a sleep and a wake-up on most files.
        for (int spin = 0; spin < SpinBeforeSleep && !slot.ready.load(); ++spin) {
            Pause();
        }
        if (!slot.ready.load()) {
            std::unique_lock<std::mutex> lock(mutex_);
            takerWaitsFor_.store(index);
            readyCv_.wait(lock, [&] { return slot.ready.load(); });
            takerWaitsFor_.store(-1);
        }
        file = std::move(slot.file);
        slot.ready.store(false);
    }
    // The slot is free for the file a window ahead from here on. Readers that ran a window
    // ahead are woken a quarter of a window at a time, not at every file: well before the taker
    // needs any of theirs.
    taken_.store(index + 1);
    if ((index + 1) % (Window / 4) == 0 && readersWaiting_.load() > 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        spaceCv_.notify_all();
    }
    if (file.statusRead && !file.fromCache) {
        const std::unique_lock<std::shared_mutex> lock(cacheMutex_);
        cache_.Store(files_[static_cast<size_t>(index)], file.size, file.mtime, file.info);
    }
    return true;
}
