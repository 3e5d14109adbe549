// Files worked ahead by reader threads come back in listing order with the answers a scan of one
// file at a time gives, and the readers stop when the scan does.
#include "core/scan/ReadAhead.h"

#include "core/cache/ScanCache.h"
#include "core/platform/Platform.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

// More files than the read-ahead's window, so that its slots are used over again.
constexpr int FileCount = 300;

// File k: missing every seventh, not an MP3 every fifth, otherwise an MP3 of a bitrate of its own.
struct TTree
{
    TTempDir dir;
    std::vector<std::string> files;

    TTree()
    {
        const int bitrates[] = {128, 160, 192, 256, 320};
        for (int k = 0; k < FileCount; ++k) {
            const std::string name =
                "music/" + std::to_string(k / 10) + "/" + std::to_string(k) + ".mp3";
            if (k % 7 == 3) {
                files.push_back(dir / name);
                continue;
            }
            mp3fix::THeaderFields fields;
            fields.bitrate = bitrates[k % 5];
            files.push_back(dir.WriteFile(name, k % 5 == 2 ? std::string(2000, 'z')
                                                           : mp3fix::Frames(fields, 12)));
        }
    }
    static bool Exists(int k) { return k % 7 != 3; }
    static bool IsMp3(int k) { return Exists(k) && k % 5 != 2; }
};

// Counts the MP3 files opened, from whichever thread opens them; a delay on each open plays a
// share whose every request waits a round trip.
class TOpenCounter
{
public:
    explicit TOpenCounter(int delayMs = 0)
    {
        platform::SetFaultHook([this, delayMs](std::string_view op, const std::string& path) {
            if (op == "open" && path.ends_with(".mp3")) {
                ++opened;
                if (delayMs > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                }
            }
            return 0;
        });
    }
    ~TOpenCounter() { platform::SetFaultHook(nullptr); }
    TOpenCounter(const TOpenCounter&) = delete;
    TOpenCounter& operator=(const TOpenCounter&) = delete;

    std::atomic<int> opened{0};
};

TEST(ScanReadAhead, EveryFileInListingOrderWithOneFileAtATimesAnswers)
{
    const TTree tree;
    for (const int readers : {0, 1, 4, 16}) {
        SCOPED_TRACE("readers " + std::to_string(readers));
        TScanCache cache;
        {
            TScanReadAhead ahead(tree.files, false, cache, readers);
            TScannedFile file;
            for (int k = 0; k < FileCount; ++k) {
                SCOPED_TRACE(k);
                ASSERT_TRUE(ahead.Take(file));
                ASSERT_EQ(file.index, k);
                ASSERT_EQ(file.statusRead, TTree::Exists(k)) << file.error;
                EXPECT_FALSE(file.fromCache);
                if (!file.statusRead) {
                    EXPECT_FALSE(file.error.empty());
                    continue;
                }
                int64_t size = 0, mtime = 0;
                ASSERT_TRUE(platform::FileSizeAndTime(tree.files[k], size, mtime));
                EXPECT_EQ(file.size, size);
                EXPECT_EQ(file.mtime, mtime);
                const TMp3Info alone = AnalyzeMp3(tree.files[k]);
                EXPECT_EQ(file.info.valid, TTree::IsMp3(k));
                EXPECT_EQ(file.info.valid, alone.valid);
                EXPECT_EQ(file.info.bitrate, alone.bitrate);
                EXPECT_EQ(file.info.duration, alone.duration);
                EXPECT_EQ(file.info.error, alone.error);
            }
            EXPECT_FALSE(ahead.Take(file));
        }

        // Every analysis was stored as it was taken: a second pass opens no file, a forced one
        // every file that is there.
        const TOpenCounter counter;
        TScanReadAhead again(tree.files, false, cache, readers);
        TScannedFile file;
        int fromCache = 0;
        while (again.Take(file)) {
            fromCache += file.fromCache;
            EXPECT_EQ(file.fromCache, TTree::Exists(file.index));
        }
        EXPECT_EQ(counter.opened.load(), 0);
        int existing = 0;
        for (int k = 0; k < FileCount; ++k) {
            existing += TTree::Exists(k);
        }
        EXPECT_EQ(fromCache, existing);

        TScanReadAhead forced(tree.files, true, cache, readers);
        while (forced.Take(file)) {
            EXPECT_FALSE(file.fromCache);
        }
        EXPECT_EQ(counter.opened.load(), existing);
    }
}

// A scan stopped early on a slow share: the readers never run more than a window ahead of the
// files taken, and what they read beyond the files taken is not stored.
TEST(ScanReadAhead, StoppedScanLeavesTheRestUnread)
{
    const TTree tree;
    TScanCache cache;
    const TOpenCounter counter(1);
    {
        TScanReadAhead ahead(tree.files, false, cache, TScanReadAhead::DefaultReaders);
        TScannedFile file;
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(ahead.Take(file));
            EXPECT_EQ(file.index, k);
        }
    }
    // The window is 256 files: far fewer than all of them were opened.
    EXPECT_GE(counter.opened.load(), 3);
    EXPECT_LT(counter.opened.load(), FileCount - 30);
    EXPECT_EQ(cache.Count(), 3) << "only the files taken are stored";
}

} // namespace
