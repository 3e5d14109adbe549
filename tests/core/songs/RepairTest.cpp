// The repair of what interrupted conversions leave beside songs: a table of leftover states seen
// through a scan's listing, a folder repair and the converter's look at one song; real
// conversions killed at each step of their swap, through a symbolic link; a worker process that
// dies between its renames; and restoring backups through links.
#include "core/songs/Repair.h"

#include "core/convert/Converter.h"
#include "core/convert/ConverterFixtures.h"
#include "core/convert/RunRepair.h"
#include "core/platform/Platform.h"
#include "core/scan/FolderScan.h"
#include "core/songs/Placement.h"
#include "core/songs/SwapMarker.h"
#include "core/worker/WorkerBatch.h"
#include "core/worker/WorkerProtocol.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

namespace fs = std::filesystem;

// A working file of ours for song, as a conversion names it.
std::string WorkingFor(const std::string& song, const char* random = "0a1b2c3d")
{
    return WorkingFilePrefix(song) + random + std::string(WorkingFileSuffix);
}

// The marker a swap of song leaves while it works.
std::string MarkerFor(const std::string& song, const char* random = "4e5f6a7b")
{
    return WorkingFilePrefix(song) + random + std::string(SwapMarkerSuffix);
}

struct TRepairCase
{
    const char* name;
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
    std::vector<std::string> lines;  // the log, with "F/" for the folder
    std::vector<std::string> locked; // held by a conversion that is still running
    bool renamesFail = false;        // the file system refuses every rename
};

std::vector<TRepairCase> Cases()
{
    const std::string w = WorkingFor("a.mp3");
    const std::string m = MarkerFor("a.mp3");
    const std::string removedW = "Removed F/" + w + ", left by an interrupted conversion";
    const std::string removedM = "Removed F/" + m + ", left by an interrupted conversion";
    const std::string restored = "Restored F/a.mp3 after an interrupted conversion";
    return {
        // Killed between the two renames: the working file is still there.
        {"aside without its song, beside a working file",
         {{"a.mp3.~old", "original"}, {w, "new"}, {m, ""}},
         {{"a.mp3", "original"}},
         {restored, removedW, removedM},
         {},
         false},
        {"backup without its song, beside a working file",
         {{"a.mp3.bak", "original"}, {w, "new"}},
         {{"a.mp3", "original"}},
         {restored, removedW},
         {},
         false},
        {"backup without its song, beside a marker",
         {{"a.mp3.bak", "original"}, {m, ""}},
         {{"a.mp3", "original"}},
         {restored, removedM},
         {},
         false},
        // An earlier backup was kept, so the song stepped aside to ".~old": that is the song.
        {"earlier backup and aside without their song",
         {{"a.mp3.bak", "original"}, {"a.mp3.~old", "first result"}, {w, "new"}, {m, ""}},
         {{"a.mp3", "first result"}, {"a.mp3.bak", "original"}},
         {restored, removedW, removedM},
         {},
         false},
        // Killed after the second rename: the marker shows the ".~old" file is the swap's.
        {"aside beside its song, beside a marker",
         {{"a.mp3", "new"}, {"a.mp3.~old", "original"}, {m, ""}},
         {{"a.mp3", "new"}},
         {"Removed F/a.mp3.~old, left by an interrupted conversion", removedM},
         {},
         false},
        {"backup beside its song",
         {{"a.mp3", "new"}, {"a.mp3.bak", "original"}, {w, "part"}, {m, ""}},
         {{"a.mp3", "new"}, {"a.mp3.bak", "original"}},
         {removedW, removedM},
         {},
         false},
        // Without proof, files of these names may be the user's own.
        {"aside beside its song, with only a working file",
         {{"a.mp3", "song"}, {"a.mp3.~old", "mine"}, {w, "part"}},
         {{"a.mp3", "song"}, {"a.mp3.~old", "mine"}},
         {removedW},
         {},
         false},
        {"aside beside its song, without proof",
         {{"a.mp3", "song"}, {"a.mp3.~old", "mine"}},
         {{"a.mp3", "song"}, {"a.mp3.~old", "mine"}},
         {},
         {},
         false},
        {"lone aside", {{"a.mp3.~old", "mine"}}, {{"a.mp3.~old", "mine"}}, {}, {}, false},
        {"lone backup", {{"a.mp3.bak", "original"}}, {{"a.mp3.bak", "original"}}, {}, {}, false},
        {"files of other kinds",
         {{"notes.txt", "n"}, {"notes.txt.~old", "older notes"}, {"report.odt.~old", "r"}},
         {{"notes.txt", "n"}, {"notes.txt.~old", "older notes"}, {"report.odt.~old", "r"}},
         {},
         {},
         false},
        {"working file of another song",
         {{"a.mp3.bak", "original"}, {"a.mp3.~old", "mine"}, {WorkingFor("b.mp3"), "part"}},
         {{"a.mp3.bak", "original"}, {"a.mp3.~old", "mine"}},
         {"Removed F/" + WorkingFor("b.mp3") + ", left by an interrupted conversion"},
         {},
         false},
        {"a conversion still running",
         {{"a.mp3.~old", "original"}, {w, "new"}, {m, ""}},
         {{"a.mp3.~old", "original"}, {w, "new"}, {m, ""}},
         {},
         {"a.mp3.~old", w, m},
         false},
        {"a swap still running",
         {{"a.mp3", "new"}, {"a.mp3.~old", "original"}, {m, ""}},
         {{"a.mp3", "new"}, {"a.mp3.~old", "original"}, {m, ""}},
         {},
         {"a.mp3.~old", m},
         false},
        // What proves a repair stays while the repair cannot be made.
        {"a restore that cannot be made",
         {{"a.mp3.~old", "original"}, {w, "new"}},
         {{"a.mp3.~old", "original"}, {w, "new"}},
         {"Cannot restore F/a.mp3 from F/a.mp3.~old: Permission denied"},
         {},
         true},
        {"names that only look alike",
         {{"a.mp3.tmp~", "user's"}, {".vtnotours.tmp~", "user's"}, {"a.mp3.swap~", "user's"}},
         {{"a.mp3.tmp~", "user's"}, {".vtnotours.tmp~", "user's"}, {"a.mp3.swap~", "user's"}},
         {},
         {},
         false},
    };
}

// Lays out the case's files, takes the locks of the conversions still running and makes renames
// fail where asked.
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
    platform::SetFaultHook(nullptr);
    if (c.renamesFail) {
        platform::SetFaultHook(
            [](std::string_view op, const std::string&) { return op == "rename" ? EACCES : 0; });
    }
}

// The expected log, sorted: the files of a folder come in the file system's order.
std::vector<std::string> Expected(const TTempDir& dir, const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (std::string line : lines) {
        for (size_t at = line.find("F/"); at != std::string::npos; at = line.find("F/", at)) {
            line.replace(at, 2, WithTrailingDelimiter(dir.path()));
            at += dir.path().size();
        }
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(RepairTest, AScanOrAFolderRepairPutsEachLeftoverStateRight)
{
    for (const bool throughScan : {true, false}) {
        for (const TRepairCase& c : Cases()) {
            SCOPED_TRACE(std::string(c.name) + (throughScan ? ", scan" : ", folder repair"));
            TTempDir dir;
            std::vector<platform::TFile> locks;
            Prepare(dir, c, locks);
            std::vector<std::string> log;
            const TRepairLog logLine = [&](const std::string& line) { log.push_back(line); };
            std::vector<std::string> files;
            if (throughScan) {
                TScanCallbacks callbacks;
                callbacks.log = logLine;
                ListFiles(dir.path(), true, files, callbacks);
            } else {
                RepairFolder(dir.path(), logLine);
            }
            platform::SetFaultHook(nullptr);
            EXPECT_EQ(convfix::Snapshot(dir.path()), c.after);
            std::sort(log.begin(), log.end());
            EXPECT_EQ(log, Expected(dir, c.lines));
            // A song put back is listed like any other.
            if (throughScan) {
                const bool songThere = c.after.count("a.mp3") > 0;
                EXPECT_EQ(files, songThere ? std::vector<std::string>{dir / "a.mp3"}
                                           : std::vector<std::string>{});
            }
        }
    }
}

TEST(RepairTest, TheConverterPutsItsSongRightBeforeConverting)
{
    for (const TRepairCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        std::vector<platform::TFile> locks;
        Prepare(dir, c, locks);
        RepairSong(dir / "a.mp3", nullptr);
        platform::SetFaultHook(nullptr);
        // The song comes back exactly as in a scan; litter of other songs is the scan's to clear.
        EXPECT_EQ(platform::EntryExists(dir / "a.mp3"), c.after.count("a.mp3") > 0);
        for (const auto& [name, bytes] : c.after) {
            EXPECT_EQ(ReadFileBytes(dir / name), bytes) << name;
        }
        EXPECT_EQ(platform::EntryExists(dir / "a.mp3.~old"), c.after.count("a.mp3.~old") > 0);
    }
}

#if !defined(_WIN32) // links, folder permissions, processes killed by signal and "/" paths

// A song named through a symbolic link (lib/x.mp3 -> ../store/real.mp3) is converted in its
// target's folder; a conversion killed at each step of its swap leaves it whole, and the repair
// that a scan of that folder, the converter's look at the song, or the start of a run through the
// link makes puts it back under its own name without touching the user's own files.
class RepairAfterKill : public ::testing::Test
{
protected:
    void SetUp() override
    {
        convfix::RequireLame();
        original =
            ReadFileBytes(convfix::Encode(scratch, "song.mp3", 0.5, 2, 44100, {"-b", "320"}));
        neighbours = {{"notes.txt", "notes"},
                      {"notes.txt.~old", "older notes"},
                      {"report.odt.~old", "a report"},
                      {"mine.mp3", "a song of mine"},
                      {"mine.mp3.~old", "my older song"}};
    }

    void Reset(const TTempDir& dir) const
    {
        fs::remove_all(dir / "store");
        fs::remove_all(dir / "lib");
        dir.WriteFile("store/real.mp3", original);
        for (const auto& [name, bytes] : neighbours) {
            dir.WriteFile("store/" + name, bytes);
        }
        fs::create_directories(dir / "lib");
        fs::create_symlink("../store/real.mp3", dir / "lib/x.mp3");
    }

    static bool Counted(std::string_view op)
    {
        return op == "create" || op == "sync" || op == "rename" || op == "delete" ||
               op == "exchange";
    }

    // The file operations of a whole conversion through the link, in this process.
    int CountOperations(const TTempDir& dir, const TConvertOptions& options, std::string& result)
    {
        Reset(dir);
        int count = 0;
        platform::SetFaultHook([&](std::string_view op, const std::string&) {
            count += Counted(op) ? 1 : 0;
            return 0;
        });
        const TConvertResult converted = ConvertFile(dir / "lib/x.mp3", options, nullptr);
        platform::SetFaultHook(nullptr);
        EXPECT_EQ(converted.status, csConverted) << converted.message;
        result = ReadFileBytes(dir / "store/real.mp3");
        return count;
    }

    // Converts through the link in a child process that is killed just before its operation
    // number kill.
    static void ConvertKilledAt(const TTempDir& dir, const TConvertOptions& options, int kill)
    {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int count = 0;
            platform::SetFaultHook([&](std::string_view op, const std::string&) {
                if (Counted(op) && count++ == kill) {
                    raise(SIGKILL);
                }
                return 0;
            });
            (void)ConvertFile(dir / "lib/x.mp3", options, nullptr);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }

    // The store after the repair: the song whole under its name, the link still leading to it,
    // the user's files as they were; with clean, nothing of the conversion but a wanted backup.
    void Check(const TTempDir& dir, const std::string& converted, bool keepBackup, bool clean)
    {
        EXPECT_TRUE(platform::IsSymbolicLink(dir / "lib/x.mp3"));
        EXPECT_EQ(convfix::Snapshot(dir / "lib").size(), 1u);
        auto store = convfix::Snapshot(dir / "store");
        const std::string song = store["real.mp3"];
        EXPECT_TRUE(song == original || song == converted) << "real.mp3 is not whole";
        EXPECT_EQ(ReadFileBytes(dir / "lib/x.mp3"), song);
        store.erase("real.mp3");
        for (const auto& [name, bytes] : neighbours) {
            EXPECT_EQ(store[name], bytes) << name;
            store.erase(name);
        }
        if (keepBackup && song == converted) {
            EXPECT_EQ(store["real.mp3.bak"], original);
        }
        EXPECT_EQ(store.count("real.mp3.~old"), 0u);
        if (clean) {
            store.erase("real.mp3.bak");
            EXPECT_TRUE(store.empty()) << store.begin()->first;
        }
    }

    TTempDir scratch;
    std::string original;
    std::map<std::string, std::string> neighbours;
};

TEST_F(RepairAfterKill, ASongThroughALinkSurvivesAKillAtEachStepOfItsSwap)
{
    enum TRepairer
    {
        rpScan,    // a scan of the song's real folder
        rpSong,    // the converter's look at the song, through the link
        rpRunStart // the start of a run over the link
    };
    for (const bool keepBackup : {false, true}) {
        SCOPED_TRACE(keepBackup ? "with backup" : "without backup");
        TConvertOptions options = DefaultConvertOptions();
        options.minSavingPercent = 0;
        options.keepBackup = keepBackup;
        TTempDir dir;
        std::string converted;
        const int operations = CountOperations(dir, options, converted);
        ASSERT_NE(converted, original);
        bool songWasAside = false; // some kill must land between the two renames
        for (int kill = 0; kill < operations; ++kill) {
            Reset(dir);
            ConvertKilledAt(dir, options, kill);
            songWasAside = songWasAside || !platform::EntryExists(dir / "store/real.mp3");
            // Each repairer gets the state the kill left, copied with the link as a link.
            for (const TRepairer repairer : {rpScan, rpSong, rpRunStart}) {
                SCOPED_TRACE("killed before operation " + std::to_string(kill) + ", repairer " +
                             std::to_string(repairer));
                TTempDir copy;
                for (const char* folder : {"store", "lib"}) {
                    fs::copy(dir / folder, copy / folder,
                             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
                }
                std::vector<std::string> files;
                switch (repairer) {
                case rpScan:
                    ListFiles(copy / "store", false, files, TScanCallbacks());
                    break;
                case rpSong:
                    RepairSong(copy / "lib/x.mp3", nullptr);
                    break;
                case rpRunStart:
                    RepairBeforeRun({copy / "lib/x.mp3"}, options, nullptr);
                    break;
                }
                // Only a whole folder's repair clears the litter beside a song that is in place.
                Check(copy, converted, keepBackup, repairer != rpSong);
                if (HasFailure()) {
                    return;
                }
            }
        }
        EXPECT_TRUE(songWasAside);
    }
}

// A worker process that dies between its two renames: the parent finds the song by the working
// file the worker announced (in a link's target's folder for a link), puts it back and removes
// the working file. What the worker announces is not trusted: a file that is no working file of
// ours is never removed.
TEST(RepairAfterWorker, TheParentPutsTheSongBackWhereTheWorkerLeftIt)
{
    struct TCase
    {
        const char* name;
        std::string file;    // as the run names it
        std::string aside;   // where the worker moved store/real.mp3 before it died
        bool ownWorkingFile; // the worker announces one of our working files
    };
    const TCase cases[] = {
        {"through a link, backup", "lib/x.mp3", "store/real.mp3.bak", true},
        {"through a link, aside", "lib/x.mp3", "store/real.mp3.~old", true},
        {"directly, backup", "store/real.mp3", "store/real.mp3.bak", true},
        {"announces another file", "lib/x.mp3", "", false},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        TTempDir dir;
        dir.WriteFile("store/real.mp3", "the song");
        dir.WriteFile("store/notes.txt", "notes");
        fs::create_directories(dir / "lib");
        fs::create_symlink("../store/real.mp3", dir / "lib/x.mp3");
        const std::string working =
            row.ownWorkingFile ? dir.WriteFile("store/" + WorkingFor("real.mp3"), "new song")
                               : dir / "store/notes.txt";
        std::string script = "#!/bin/sh\n"
                             "echo '{\"type\":\"ready\",\"version\":" +
                             std::to_string(WorkerProtocolVersion) +
                             ",\"lame\":\"fake\"}'\n"
                             "read line\n"
                             "echo '{\"type\":\"working\",\"id\":0,\"path\":\"" +
                             working + "\"}'\n";
        if (!row.aside.empty()) {
            script += "mv '" + dir / "store/real.mp3" + "' '" + dir / row.aside + "'\n";
        }
        script += "kill -9 $$\n";
        TWorkerSetup setup;
        setup.program = dir.WriteFile("worker.sh", script);
        ASSERT_EQ(chmod(setup.program.c_str(), 0755), 0);
        setup.jobs = 1;
        TWorkerBatch batch(setup, DefaultConvertOptions(), {dir / row.file});
        std::string error;
        ASSERT_TRUE(batch.Start(error)) << error;
        std::vector<TBatchEvent> events;
        while (batch.Step(100, events)) {
        }
        ASSERT_FALSE(events.empty());
        const TConvertResult& result = events.back().result;
        EXPECT_EQ(result.status, csFailed);
        std::vector<std::string> expected;
        if (!row.aside.empty()) {
            expected = {"Restored " + dir / "store/real.mp3" + " after an interrupted conversion",
                        "Removed " + working + ", left by an interrupted conversion"};
        }
        EXPECT_EQ(result.repairs, expected);
        std::map<std::string, std::string> store = {{"real.mp3", "the song"},
                                                    {"notes.txt", "notes"}};
        EXPECT_EQ(convfix::Snapshot(dir / "store"), store);
        EXPECT_TRUE(platform::IsSymbolicLink(dir / "lib/x.mp3"));
    }
}

// Restoring a backup through a link works on the link's target, in its folder; a backup that is
// itself a link is refused, whatever it leads to.
// The files of folder by name: a regular file's bytes, or "link to TARGET" for a link.
std::map<std::string, std::string> Listing(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        files[name] = item.is_symlink() ? "link to " + fs::read_symlink(item.path()).string()
                                        : ReadFileBytes(item.path().string());
    }
    return files;
}

TEST(RestoreTest, BackupsAreFoundBesideTheSongAndNeverFollowed)
{
    struct TCase
    {
        const char* name;
        std::string song;                         // what is restored
        std::map<std::string, std::string> files; // written first
        std::map<std::string, std::string> links; // name -> link text
        std::string problem;                      // "" for success
        std::map<std::string, std::string> after; // the store afterwards
    };
    const TCase cases[] = {
        {"plain",
         "store/a.mp3",
         {{"store/a.mp3", "converted"}, {"store/a.mp3.bak", "original"}},
         {},
         "",
         {{"a.mp3", "original"}}},
        {"through a link",
         "lib/x.mp3",
         {{"store/a.mp3", "converted"}, {"store/a.mp3.bak", "original"}},
         {{"lib/x.mp3", "../store/a.mp3"}},
         "",
         {{"a.mp3", "original"}}},
        // The link leads nowhere while the song is only its backup.
        {"through a link whose song is away",
         "lib/x.mp3",
         {{"store/a.mp3.bak", "original"}},
         {{"lib/x.mp3", "../store/a.mp3"}},
         "",
         {{"a.mp3", "original"}}},
        {"through two links",
         "lib/x.mp3",
         {{"store/a.mp3", "converted"}, {"store/a.mp3.bak", "original"}},
         {{"lib/x.mp3", "y.mp3"}, {"lib/y.mp3", "../store/a.mp3"}},
         "",
         {{"a.mp3", "original"}}},
        {"a backup beside the link only",
         "lib/x.mp3",
         {{"store/a.mp3", "converted"}, {"lib/x.mp3.bak", "not this song's"}},
         {{"lib/x.mp3", "../store/a.mp3"}},
         "no backup of LIB/x.mp3",
         {{"a.mp3", "converted"}}},
        {"the backup is a link",
         "store/a.mp3",
         {{"store/a.mp3", "converted"}, {"elsewhere/b.mp3", "another song"}},
         {{"store/a.mp3.bak", "../elsewhere/b.mp3"}},
         "the backup is a link",
         {{"a.mp3", "converted"}, {"a.mp3.bak", "link to ../elsewhere/b.mp3"}}},
        {"the backup is a dangling link",
         "store/a.mp3",
         {{"store/a.mp3", "converted"}},
         {{"store/a.mp3.bak", "../elsewhere/none.mp3"}},
         "the backup is a link",
         {{"a.mp3", "converted"}, {"a.mp3.bak", "link to ../elsewhere/none.mp3"}}},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        TTempDir dir;
        fs::create_directories(dir / "lib");
        fs::create_directories(dir / "store");
        for (const auto& [name, bytes] : row.files) {
            dir.WriteFile(name, bytes);
        }
        for (const auto& [name, target] : row.links) {
            fs::create_symlink(target, dir / name);
        }
        EXPECT_EQ(HasBackup(dir / row.song), row.problem.rfind("no backup", 0) != 0);
        std::string problem = RestoreFromBackup(dir / row.song, nullptr);
        if (const size_t at = problem.find(dir / "lib"); at != std::string::npos) {
            problem.replace(at, (dir / "lib").size(), "LIB");
        }
        EXPECT_EQ(problem, row.problem);
        EXPECT_EQ(Listing(dir / "store"), row.after);
        for (const auto& [name, target] : row.links) {
            EXPECT_TRUE(platform::IsSymbolicLink(dir / name)) << name;
        }
    }
}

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
