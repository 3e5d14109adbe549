// The batch driver that the window and vellumtrack-cli convert share, on real songs with the real
// LAME, converting in this process and in real worker processes: what it reports and in which
// order, what it records, and how a stop ends the run.
#include "core/worker/BatchDriver.h"

#include "core/lame/LameLoader.h"
#include "core/platform/Platform.h"
#include "core/songs/Repair.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// What a run reported, in order: "start N", "log LINE", "done N", "progress DONE/TOTAL".
struct TReport
{
    std::vector<std::string> events;
    std::vector<int64_t> bytesDone;
    int64_t bytesTotal = 0;
};

struct TEngine
{
    const char* name;
    bool inProcess;
    int32_t jobs;
};

constexpr TEngine Engines[] = {{"in this process", true, 1}, {"in two workers", false, 2}};

class BatchDriver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(LoadLame("", error)) << error;
        const std::string wav = dir.WriteFile("song.wav", mp3fix::PcmWav(44100, 2, 44100LL * 3));
        ASSERT_EQ(mp3fix::RunCommand({"lame", "--quiet", "-b", "320", wav, dir / "model.mp3"}), 0);
        song = ReadFileBytes(dir / "model.mp3");
    }
    void TearDown() override { UnloadLame(); }

    // Entries for the named files of folder, each written with bytes.
    std::vector<TFileEntry> Entries(const std::string& folder,
                                    const std::vector<std::pair<std::string, std::string>>& files)
    {
        std::vector<TFileEntry> entries;
        for (const auto& [name, bytes] : files) {
            TFileEntry& entry = entries.emplace_back();
            entry.FullPath = dir.WriteFile(folder + "/" + name, bytes);
        }
        return entries;
    }

    // Callbacks that write what happens into report; stopWhen decides the stop.
    static TBatchCallbacks Recording(TReport& report, std::function<bool()> stopWhen = nullptr)
    {
        TBatchCallbacks callbacks;
        callbacks.stopRequested = std::move(stopWhen);
        callbacks.log = [&report](const std::string& line) {
            report.events.push_back("log " + line);
        };
        callbacks.started = [&report](size_t index, int32_t ordinal) {
            report.events.push_back("start " + std::to_string(index) + " #" +
                                    std::to_string(ordinal));
        };
        callbacks.finished = [&report](size_t index) {
            report.events.push_back("done " + std::to_string(index));
        };
        callbacks.progress = [&report](const TBatchProgress& progress) {
            report.bytesDone.push_back(progress.bytesDone);
            report.bytesTotal = progress.bytesTotal;
        };
        return callbacks;
    }

    static TBatchSetup Setup(const TEngine& engine)
    {
        TBatchSetup setup;
        setup.inProcess = engine.inProcess;
        setup.workers.jobs = engine.jobs;
        return setup;
    }

    static std::vector<TFileEntry*> Pointers(std::vector<TFileEntry>& entries)
    {
        std::vector<TFileEntry*> pointers;
        for (TFileEntry& entry : entries) {
            pointers.push_back(&entry);
        }
        return pointers;
    }

    TTempDir dir;
    std::string song;
};

// Two songs and a broken file, replaced in place: the start line comes first and the summary
// last; each file is started before its outcome line and reported done after it, exactly once;
// the entries, the counts and the cache hold the outcomes; progress only grows, to the total.
TEST_F(BatchDriver, ReportsEachFileInOrderAndRecordsIt)
{
    for (const TEngine& engine : Engines) {
        SCOPED_TRACE(engine.name);
        const std::string folder = std::string("run ") + engine.name;
        std::vector<TFileEntry> entries = Entries(
            folder, {{"a.mp3", song}, {"broken.mp3", std::string(4000, 'x')}, {"b.mp3", song}});
        TScanCache cache;
        TReport report;
        TBatchDriver driver(Setup(engine), TConvertOptions{}, Pointers(entries), &cache,
                            Recording(report));
        std::string error;
        ASSERT_TRUE(driver.Start(error)) << error;
        while (driver.Step(50)) {
        }
        EXPECT_FALSE(driver.Step(50)); // over stays over

        ASSERT_GE(report.events.size(), 2u);
        EXPECT_EQ(report.events.front(), "log Converting 3 files, VBR V5, replacing in place");
        EXPECT_EQ(
            report.events.back().rfind("log Done: 2 converted, 0 skipped, 1 failed; saved ", 0), 0u)
            << report.events.back();
        std::vector<std::string> ordinals;
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(std::string(entries[i].FileName()));
            const std::string index = std::to_string(i);
            const auto at = [&](const std::string& prefix) {
                return std::find_if(report.events.begin(), report.events.end(),
                                    [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
            };
            const auto start = at("start " + index + " #");
            const auto outcome = at("log " + std::string(i == 1 ? "FAIL  " : "OK    ") +
                                    entries[i].FullPath + " - ");
            const auto done = at("done " + index);
            ASSERT_NE(start, report.events.end());
            ASSERT_NE(outcome, report.events.end());
            ASSERT_NE(done, report.events.end());
            EXPECT_LT(start, outcome);
            EXPECT_LT(outcome, done);
            EXPECT_EQ(std::count(report.events.begin(), report.events.end(), *done), 1);
            ordinals.push_back(start->substr(start->find('#')));
        }
        std::sort(ordinals.begin(), ordinals.end());
        EXPECT_EQ(ordinals, (std::vector<std::string>{"#1", "#2", "#3"}));

        EXPECT_EQ(driver.Counts().converted, 2);
        EXPECT_EQ(driver.Counts().failed, 1);
        EXPECT_FALSE(driver.Stopped());
        EXPECT_EQ(entries[1].Status, fsFailed);
        for (const TFileEntry* entry : {&entries[0], &entries[2]}) {
            EXPECT_EQ(entry->Status, fsConverted);
            EXPECT_EQ(entry->Size, static_cast<int64_t>(ReadFileBytes(entry->FullPath).size()));
            TMp3Info cached;
            EXPECT_TRUE(cache.Lookup(entry->FullPath, entry->Size, entry->MTime, cached));
            EXPECT_EQ(cached.mode, mmVBR);
        }
        ASSERT_FALSE(report.bytesDone.empty());
        EXPECT_TRUE(std::is_sorted(report.bytesDone.begin(), report.bytesDone.end()));
        EXPECT_EQ(report.bytesDone.back(), report.bytesTotal);
        EXPECT_EQ(report.bytesTotal, static_cast<int64_t>(2 * song.size() + 4000));
    }
}

// A stop asked for as soon as the first file starts: no other file starts, the running one ends
// cancelled with its song untouched, no working file is left, and the summary says "(stopped)".
TEST_F(BatchDriver, StopEndsTheRunWithItsSongsUntouched)
{
    for (const TEngine& engine : Engines) {
        SCOPED_TRACE(engine.name);
        const std::string folder = std::string("stop ") + engine.name;
        std::vector<TFileEntry> entries =
            Entries(folder, {{"a.mp3", song}, {"b.mp3", song}, {"c.mp3", song}});
        TReport report;
        bool stop = false;
        TBatchCallbacks callbacks = Recording(report, [&stop] { return stop; });
        const auto started = callbacks.started;
        callbacks.started = [&stop, started](size_t index, int32_t ordinal) {
            started(index, ordinal);
            stop = true;
        };
        TBatchSetup setup = Setup(engine);
        setup.workers.jobs = 1; // one file under way when the stop comes
        TBatchDriver driver(setup, TConvertOptions{}, Pointers(entries), nullptr,
                            std::move(callbacks));
        std::string error;
        ASSERT_TRUE(driver.Start(error)) << error;
        while (driver.Step(50)) {
        }
        EXPECT_TRUE(driver.Stopped());
        EXPECT_EQ(report.events,
                  (std::vector<std::string>{
                      "log Converting 3 files, VBR V5, replacing in place", "start 0 #1",
                      "log Cancelled " + entries[0].FullPath, "done 0",
                      "log Done: 0 converted, 0 skipped, 0 failed; saved 0.0 KB (stopped)"}));
        for (const TFileEntry& entry : entries) {
            EXPECT_EQ(entry.Status, fsNone);
            EXPECT_EQ(ReadFileBytes(entry.FullPath), song);
        }
        for (const auto& item : std::filesystem::directory_iterator(dir / folder)) {
            EXPECT_FALSE(IsLeftoverName(item.path().filename().string())) << item.path();
        }
    }
}

} // namespace
