// A conversion that replaces its source in place is killed (SIGKILL) at many random moments. Each
// time the song must still be whole, under its own name or under its ".~old" or ".bak" working
// name, and nothing else in the folder may be lost or changed; after the repair that the next scan
// runs, the song must be whole under its own name every time.
// Processes killed by signal: POSIX only.
#if !defined(_WIN32)
#include "core/convert/Converter.h"
#include "core/convert/ConverterFixtures.h"
#include "core/scan/FolderScan.h"
#include "core/songs/Placement.h"
#include "core/songs/SwapMarker.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

class ConverterKill : public ::testing::Test
{
protected:
    void SetUp() override
    {
        convfix::RequireLame();
        // Short, so that the renames at its end take a good share of each run and of its kills.
        const std::string song = convfix::Encode(work, "song.mp3", 1.0, 2, 44100, {"-b", "320"});
        original = ReadFileBytes(song);
        neighbours = {{"other.mp3", ReadFileBytes(song).substr(0, 5000)},
                      {"notes.txt", "left alone"},
                      {"song.mp3.txt", "a name close to the song's"}};
    }

    // The folder as a run starts: the song and its neighbours, nothing else.
    void Reset(const TTempDir& folder) const
    {
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        folder.WriteFile("song.mp3", original);
        for (const auto& [name, bytes] : neighbours) {
            folder.WriteFile(name, bytes);
        }
    }

    // The bytes an uninterrupted conversion gives (LAME's output is repeatable).
    std::string Reference(const TConvertOptions& options) const
    {
        TTempDir folder;
        Reset(folder);
        const TConvertResult result = ConvertFile(folder / "song.mp3", options, nullptr);
        EXPECT_EQ(result.status, csConverted) << result.message;
        return ReadFileBytes(folder / "song.mp3");
    }

    // Runs the conversion in a child process and kills it after delay (never, for a negative
    // delay). The child slows every step of the placement a little, so that kills land between
    // the steps as well as inside the encoding.
    static void RunChild(const std::string& song, const TConvertOptions& options,
                         std::chrono::microseconds delay)
    {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            platform::SetFaultHook([](std::string_view operation, const std::string&) {
                if (operation == "rename" || operation == "delete" || operation == "sync" ||
                    operation == "settime" || operation == "create") {
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
                }
                return 0;
            });
            const TConvertResult result = ConvertFile(song, options, nullptr);
            _exit(result.status == csConverted ? 0 : 1);
        }
        if (delay.count() >= 0) {
            std::this_thread::sleep_for(delay);
            kill(pid, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (delay.count() < 0) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }

    // What may be found after a kill; returns which state the kill left.
    std::string CheckFolder(const TTempDir& folder, const std::string& converted) const
    {
        auto files = convfix::Snapshot(folder.path());
        for (const auto& [name, bytes] : neighbours) {
            EXPECT_EQ(files[name], bytes) << name;
            files.erase(name);
        }
        const auto take = [&](const std::string& name) -> std::optional<std::string> {
            const auto it = files.find(name);
            if (it == files.end()) {
                return std::nullopt;
            }
            std::string bytes = it->second;
            files.erase(it);
            return bytes;
        };
        const auto song = take("song.mp3");
        const auto old = take("song.mp3.~old");
        const auto backup = take("song.mp3.bak");
        // An unfinished result under a working name, or the empty marker of a swap: litter,
        // nothing lost.
        bool temp = false;
        for (auto it = files.begin(); it != files.end();) {
            if (IsWorkingFileFor(it->first, "song.mp3") || IsSwapMarkerFor(it->first, "song.mp3")) {
                temp = true;
                it = files.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_TRUE(files.empty()) << files.begin()->first;
        if (song) {
            EXPECT_TRUE(*song == original || *song == converted) << "song.mp3 is damaged";
        }
        const bool originalKept = (song && *song == original) || (old && *old == original) ||
                                  (backup && *backup == original);
        const bool resultPlaced = song && *song == converted;
        EXPECT_TRUE(originalKept || resultPlaced) << "the song is lost";
        if (old) {
            EXPECT_EQ(*old, original) << "song.mp3.~old is damaged";
        }
        if (backup) {
            EXPECT_EQ(*backup, original) << "song.mp3.bak is damaged";
        }
        std::string state = resultPlaced ? "result in place"
                            : song       ? "original in place"
                                         : "original aside";
        return state + (temp ? " + temp" : "") + (old ? " + .~old" : "") +
               (backup ? " + .bak" : "");
    }

    // The repair a scan runs before listing: afterwards the song is whole under its own name, and
    // nothing of the conversion is left but a backup that was asked for.
    void RepairAndCheck(const TTempDir& folder, const std::string& converted, bool keepBackup)
    {
        std::vector<std::string> files;
        ListFiles(folder.path(), false, files, TScanCallbacks());
        auto snapshot = convfix::Snapshot(folder.path());
        for (const auto& [name, bytes] : neighbours) {
            snapshot.erase(name);
        }
        const std::string song = snapshot["song.mp3"];
        EXPECT_TRUE(song == original || song == converted) << "song.mp3 is not whole";
        snapshot.erase("song.mp3");
        if (keepBackup && snapshot.count("song.mp3.bak") > 0) {
            EXPECT_EQ(snapshot["song.mp3.bak"], original);
            snapshot.erase("song.mp3.bak");
        }
        EXPECT_TRUE(snapshot.empty()) << snapshot.begin()->first;
    }

    TTempDir work;
    std::string original;
    std::map<std::string, std::string> neighbours;
};

TEST_F(ConverterKill, SongSurvivesAKillAtAnyMoment)
{
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    for (const bool keepBackup : {false, true}) {
        SCOPED_TRACE(keepBackup ? "with backup" : "without backup");
        TConvertOptions options = DefaultConvertOptions();
        options.minSavingPercent = 0;
        options.keepBackup = keepBackup;
        const std::string converted = Reference(options);
        ASSERT_NE(converted, original);

        // How long a whole run takes here, to spread the kills over it.
        TTempDir folder;
        Reset(folder);
        const auto start = Clock::now();
        RunChild(folder / "song.mp3", options, std::chrono::microseconds(-1));
        const auto runTime =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        CheckFolder(folder, converted);

        // Half the kills anywhere in the run, half in its last quarter, where the files move.
        std::uniform_int_distribution<int64_t> anywhere(0, runTime.count() * 11 / 10);
        std::uniform_int_distribution<int64_t> late(runTime.count() * 3 / 4,
                                                    runTime.count() * 11 / 10);
        std::map<std::string, int> states;
        for (int trial = 0; trial < 30; ++trial) {
            const auto delay =
                std::chrono::microseconds(trial % 2 == 0 ? anywhere(random) : late(random));
            SCOPED_TRACE("kill after " + std::to_string(delay.count()) + " us of " +
                         std::to_string(runTime.count()));
            Reset(folder);
            RunChild(folder / "song.mp3", options, delay);
            ++states[CheckFolder(folder, converted)];
            RepairAndCheck(folder, converted, keepBackup);
            if (HasFailure()) {
                return;
            }
        }
        for (const auto& [state, count] : states) {
            std::printf("  %2d x %s\n", count, state.c_str());
        }
    }
}

} // namespace
#endif
