// The repair of what interrupted conversions leave beside songs, as a table of leftover states,
// seen through the folder listing of a scan and through the converter's look at one song.
#include "core/songs/Repair.h"

#include "core/convert/ConverterFixtures.h"
#include "core/platform/Platform.h"
#include "core/scan/FolderScan.h"
#include "core/songs/Placement.h"
#include "support/TempDir.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A working file of ours for song, as a conversion names it.
std::string WorkingFor(const std::string& song, const char* random = "0a1b2c3d")
{
    return WorkingFilePrefix(song) + random + std::string(WorkingFileSuffix);
}

struct TRepairCase
{
    const char* name;
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
    std::vector<std::string> lines;  // the log, with "F/" for the folder
    std::vector<std::string> locked; // held by a conversion that is still running
};

std::vector<TRepairCase> Cases()
{
    const std::string w = WorkingFor("a.mp3");
    return {
        {"aside without its song",
         {{"a.mp3.~old", "original"}},
         {{"a.mp3", "original"}},
         {"Restored F/a.mp3 after an interrupted conversion"},
         {}},
        {"aside beside its song",
         {{"a.mp3", "new"}, {"a.mp3.~old", "original"}},
         {{"a.mp3", "new"}},
         {"Removed F/a.mp3.~old, left by an interrupted conversion"},
         {}},
        {"backup without its song, beside a working file",
         {{"a.mp3.bak", "original"}, {w, "new"}},
         {{"a.mp3", "original"}},
         {"Restored F/a.mp3 after an interrupted conversion",
          "Removed F/" + w + ", left by an interrupted conversion"},
         {}},
        // Without a working file a lone backup may be what the user wants.
        {"lone backup", {{"a.mp3.bak", "original"}}, {{"a.mp3.bak", "original"}}, {}, {}},
        {"backup beside its song",
         {{"a.mp3", "new"}, {"a.mp3.bak", "original"}, {w, "part"}},
         {{"a.mp3", "new"}, {"a.mp3.bak", "original"}},
         {"Removed F/" + w + ", left by an interrupted conversion"},
         {}},
        {"working file of another song",
         {{"a.mp3.bak", "original"}, {WorkingFor("b.mp3"), "part"}},
         {{"a.mp3.bak", "original"}},
         {"Removed F/" + WorkingFor("b.mp3") + ", left by an interrupted conversion"},
         {}},
        {"a conversion still running",
         {{"a.mp3.~old", "original"}, {w, "new"}},
         {{"a.mp3.~old", "original"}, {w, "new"}},
         {},
         {"a.mp3.~old", w}},
        {"names that only look alike",
         {{"a.mp3.tmp~", "user's"}, {".vtnotours.tmp~", "user's"}},
         {{"a.mp3.tmp~", "user's"}, {".vtnotours.tmp~", "user's"}},
         {},
         {}},
    };
}

void Prepare(const TTempDir& dir, const TRepairCase& c, std::vector<platform::TFile>& locks)
{
    for (const auto& [name, bytes] : c.before) {
        dir.WriteFile(name, bytes);
    }
    for (const std::string& name : c.locked) {
        platform::TFile& lock = locks.emplace_back();
        ASSERT_TRUE(lock.OpenRead(dir / name));
        ASSERT_EQ(lock.TryLock(), platform::TFile::lrLocked);
    }
}

std::vector<std::string> Expected(const TTempDir& dir, const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (std::string line : lines) {
        const size_t at = line.find("F/");
        out.push_back(line.replace(at, 2, WithTrailingDelimiter(dir.path())));
    }
    return out;
}

TEST(RepairTest, AScanPutsEachLeftoverStateRight)
{
    for (const TRepairCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        std::vector<platform::TFile> locks;
        Prepare(dir, c, locks);
        std::vector<std::string> files;
        std::vector<std::string> log;
        TScanCallbacks callbacks;
        callbacks.log = [&](const std::string& line) { log.push_back(line); };
        ListFiles(dir.path(), true, files, callbacks);
        EXPECT_EQ(convfix::Snapshot(dir.path()), c.after);
        EXPECT_EQ(log, Expected(dir, c.lines));
        // A song put back is listed like any other.
        const bool songThere = c.after.count("a.mp3") > 0;
        EXPECT_EQ(files,
                  songThere ? std::vector<std::string>{dir / "a.mp3"} : std::vector<std::string>{});
    }
}

TEST(RepairTest, TheConverterPutsItsSongRightBeforeConverting)
{
    for (const TRepairCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        std::vector<platform::TFile> locks;
        Prepare(dir, c, locks);
        std::vector<std::string> log;
        RepairSong(dir / "a.mp3", [&](const std::string& line) { log.push_back(line); });
        // The song comes back exactly as in a scan; litter of other songs is the scan's to clear.
        EXPECT_EQ(platform::EntryExists(dir / "a.mp3"), c.after.count("a.mp3") > 0);
        if (c.after.count("a.mp3") > 0) {
            EXPECT_EQ(ReadFileBytes(dir / "a.mp3"), c.after.at("a.mp3"));
        }
        for (const auto& [name, bytes] : c.after) {
            EXPECT_EQ(ReadFileBytes(dir / name), bytes) << name;
        }
    }
}

#if !defined(_WIN32) // folder permissions and "/" paths
TEST(RepairTest, AScanSaysWhichFoldersItCannotRead)
{
    if (geteuid() == 0) {
        // As root every folder opens: the listing's failure comes through the platform seam.
        platform::SetFaultHook([](std::string_view op, const std::string& path) {
            return op == "open" && path.find("/closed/") != std::string::npos ? EACCES : 0;
        });
    }
    TTempDir dir;
    dir.WriteFile("closed/a.mp3", "x");
    dir.WriteFile("open/b.mp3", "x");
    chmod((dir / "closed").c_str(), 0);
    std::vector<std::string> files;
    std::vector<std::string> log;
    TScanCallbacks callbacks;
    callbacks.log = [&](const std::string& line) { log.push_back(line); };
    ListFiles(dir.path(), true, files, callbacks);
    platform::SetFaultHook(nullptr);
    chmod((dir / "closed").c_str(), 0755);
    EXPECT_EQ(files, std::vector<std::string>{dir / "open/b.mp3"});
    EXPECT_EQ(log, std::vector<std::string>{"cannot read folder " + dir / "closed/" +
                                            ": Permission denied"});
}
#endif

} // namespace
