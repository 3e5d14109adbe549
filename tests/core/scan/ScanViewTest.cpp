// A scan that starts from the cache's view of a folder and lists and checks the folder on a
// thread: the view holds what the listing would take, and the scan ends with exactly the entries
// a scan without a view makes.
#include "core/platform/Platform.h"
#include "core/scan/FolderScan.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

std::string Mp3(int bitrate)
{
    mp3fix::THeaderFields fields;
    fields.bitrate = bitrate;
    return mp3fix::Frames(fields, 12);
}

struct TRun
{
    std::vector<std::unique_ptr<TFileEntry>> entries;
    TScanOutcome outcome;
    std::vector<std::string> log;
    std::vector<int32_t> carriedFrom;
};

// A whole scan, off the thread from view when offThread, else in steps.
TRun ScanOnce(const std::string& folder, bool recursive, bool listHidden, TScanCache& cache,
              const std::string& cachePath, bool offThread,
              std::vector<std::unique_ptr<TFileEntry>> view = {})
{
    TRun run;
    run.entries = std::move(view);
    TScanCallbacks callbacks;
    callbacks.listHidden = listHidden;
    callbacks.log = [&run](const std::string& line) { run.log.push_back(line); };
    TFolderScan scan(folder, false, recursive, cache, cachePath, run.entries, callbacks, offThread);
    while (scan.Step([] { return false; })) {
    }
    run.outcome = scan.Outcome();
    run.carriedFrom = scan.CarriedFrom();
    return run;
}

std::vector<std::string> Paths(const std::vector<std::unique_ptr<TFileEntry>>& entries)
{
    std::vector<std::string> paths;
    for (const auto& e : entries) {
        paths.push_back(e->FullPath + "|" + std::string(e->SubFolder()) + "|" +
                        std::string(e->FileName()) + "|" + std::to_string(e->Size) + "|" +
                        std::to_string(e->MTime) + "|" + std::to_string(e->Info.bitrate));
    }
    return paths;
}

// A summary line without its seconds.
std::string WithoutSeconds(const std::string& line)
{
    return line.substr(0, line.rfind(" ("));
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

// The view is what the listing would take of the cache's files, whatever the depth and hidden
// rules; a scan from it over an unchanged folder carries every entry over and reads nothing.
TEST(ScanView, UnchangedFolderCarriesTheWholeView)
{
    TTempDir dir;
    for (const char* name : {"a.mp3", "B.MP3", ".hidden.mp3", "._a.mp3", "sub/c.mp3",
                             "sub/deeper/d.mp3", ".Trash/e.mp3", "sub/.cache/f.mp3"}) {
        dir.WriteFile(name, Mp3(320));
    }
    dir.WriteFile("notes.txt", "x");
    struct TCase
    {
        const char* name;
        bool recursive;
        bool listHidden;
    };
    const TCase cases[] = {{"recursive", true, false},
                           {"recursive with hidden", true, true},
                           {"this folder only", false, false},
                           {"this folder with hidden", false, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every file cached, hidden or deep ones too, so that the view has to leave them out.
        TScanCache cache;
        const std::string cachePath = dir / "cache.ndjson";
        ScanOnce(dir.path(), true, true, cache, cachePath, false);
        std::vector<std::unique_ptr<TFileEntry>> view =
            CachedEntries(cache, dir.path(), c.recursive, c.listHidden);
        const TRun plain = ScanOnce(dir.path(), c.recursive, c.listHidden, cache, cachePath, false);
        EXPECT_EQ(Sorted(Paths(view)), Sorted(Paths(plain.entries)));
        const TRun checked = ScanOnce(dir.path(), c.recursive, c.listHidden, cache, cachePath, true,
                                      std::move(view));
        EXPECT_EQ(Paths(checked.entries), Paths(plain.entries));
        EXPECT_EQ(checked.outcome.read, 0);
        EXPECT_EQ(checked.outcome.fromCache, static_cast<int32_t>(plain.entries.size()));
        EXPECT_TRUE(std::none_of(checked.carriedFrom.begin(), checked.carriedFrom.end(),
                                 [](int32_t from) { return from < 0; }));
        EXPECT_EQ(WithoutSeconds(checked.log.back()), WithoutSeconds(plain.log.back()));
        (void)platform::DeleteFile(cachePath);
    }
}

// Files removed, changed, added or unreadable since the cache was made: the scan from the view
// ends with what a scan without one makes, in the same order, with the same lines.
TEST(ScanView, ChangesSinceTheCacheEndAsAScanWithoutView)
{
    TTempDir dir;
    for (const char* name :
         {"keep.mp3", "gone.mp3", "changed.mp3", "sub/keep2.mp3", "sub/locked.mp3"}) {
        dir.WriteFile(name, Mp3(320));
    }
    const std::string cachePath = dir / "cache.ndjson";
    TScanCache cache;
    ScanOnce(dir.path(), true, false, cache, cachePath, false);
    ASSERT_EQ(cache.Count(), 5);

    ASSERT_TRUE(platform::DeleteFile(dir / "gone.mp3"));
    dir.WriteFile("changed.mp3", Mp3(128) + Mp3(128));
    dir.WriteFile("sub/new.mp3", Mp3(192));
    platform::SetFaultHook([](std::string_view operation, const std::string& path) {
        return operation == "stat" && path.ends_with("locked.mp3") ? EACCES : 0;
    });

    std::vector<std::unique_ptr<TFileEntry>> view = CachedEntries(cache, dir.path(), true, false);
    ASSERT_EQ(view.size(), 5u);
    // The scan without a view works on a copy of the cache as it was.
    TScanCache before;
    before.Load(cachePath);
    const TRun expected = ScanOnce(dir.path(), true, false, before, dir / "expected.ndjson", false);
    const TRun checked = ScanOnce(dir.path(), true, false, cache, cachePath, true, std::move(view));
    platform::SetFaultHook(nullptr);

    EXPECT_EQ(Paths(checked.entries), Paths(expected.entries));
    ASSERT_EQ(checked.entries.size(), 4u);
    EXPECT_EQ(checked.outcome.read, 2);
    EXPECT_EQ(checked.outcome.fromCache, 2);
    // The log's lines are the same but for the seconds of the summary.
    ASSERT_EQ(checked.log.size(), expected.log.size());
    for (size_t i = 0; i + 1 < checked.log.size(); ++i) {
        EXPECT_EQ(checked.log[i], expected.log[i]);
    }
    EXPECT_EQ(WithoutSeconds(checked.log.back()), "4 MP3 files: 2 read, 2 from cache");
    EXPECT_EQ(std::count_if(checked.log.begin(), checked.log.end(),
                            [](const std::string& line) {
                                return line.starts_with("cannot read ") &&
                                       line.find("locked.mp3: ") != std::string::npos;
                            }),
              1);
    // The removed file is pruned; the unreadable one is not, since it was listed.
    EXPECT_EQ(cache.Count(), 5);
    const std::vector<int32_t> carried = checked.carriedFrom;
    EXPECT_EQ(std::count_if(carried.begin(), carried.end(), [](int32_t f) { return f >= 0; }), 2);
}

// A folder that does not answer: a stop ends the scan at once with no entries, and the next scan
// of it waits for the listing left behind to end rather than list the folder beside it.
TEST(ScanView, StopDuringASlowListingEndsAtOnce)
{
    TTempDir dir;
    dir.WriteFile("a.mp3", Mp3(320));
    dir.WriteFile("slow/b.mp3", Mp3(320));
    std::atomic<bool> hold = true;
    std::atomic<int> opened = 0;
    platform::SetFaultHook([&](std::string_view operation, const std::string& path) {
        // The folder's own opening (its path ends in a delimiter), not its files'.
        const bool folder = !path.empty() && (path.back() == '/' || path.back() == '\\');
        if (operation == "open" && folder && path.find("slow") != std::string::npos) {
            ++opened;
            while (hold) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return 0;
    });
    TScanCache cache;
    const std::string cachePath = dir / "cache.ndjson";
    std::vector<std::unique_ptr<TFileEntry>> entries;
    std::atomic<bool> stop = false;
    std::vector<std::string> log;
    std::string reading;
    TScanCallbacks callbacks;
    callbacks.stopRequested = [&stop] { return stop.load(); };
    callbacks.log = [&log](const std::string& line) { log.push_back(line); };
    callbacks.folderEntered = [&reading](const std::string& folder) { reading = folder; };
    {
        TFolderScan scan(dir.path(), false, true, cache, cachePath, entries, callbacks, true);
        while (opened == 0) {
            ASSERT_TRUE(scan.Step([] { return true; }));
        }
        // The steps go on, naming the folder, while the listing waits.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(scan.Step([] { return true; }));
        }
        EXPECT_TRUE(reading.ends_with("slow")) << reading;
        stop = true;
        EXPECT_FALSE(scan.Step([] { return true; }));
        EXPECT_TRUE(scan.Outcome().stopped);
    }
    EXPECT_TRUE(entries.empty());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Scan stopped");

    // Started again while the first listing still waits: it waits too, then lists everything.
    stop = false;
    log.clear();
    TFolderScan again(dir.path(), false, true, cache, cachePath, entries, callbacks, true);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(again.Step([] { return true; }));
    }
    EXPECT_EQ(opened.load(), 1);
    hold = false;
    while (again.Step([] { return true; })) {
    }
    platform::SetFaultHook(nullptr);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(opened.load(), 2);
    EXPECT_EQ(again.Outcome().read, 2);
}
