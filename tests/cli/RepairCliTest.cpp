// What the commands put right after runs that were killed whole, and restore through links: real
// runs of vellumtrack-cli, stopped and killed with their workers, on real files.
#include "CliFixture.h"
#include "core/platform/Platform.h"
#include "core/songs/Placement.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class RepairCli : public ::testing::Test
{
protected:
    // The working files of ours in folder.
    static std::vector<std::string> WorkingFiles(const std::string& folder)
    {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) {
            if (IsWorkingFileName(item.path().filename().string())) {
                names.push_back(item.path().filename().string());
            }
        }
        return names;
    }

    TTempDir dir;
};

// A whole --jobs 2 run killed at once (as a closed session kills it) leaves its working files
// beside songs that are still in place, and a song that a run killed between its renames left only
// as NAME.~old is named by no list of files. The next convert of that folder's songs removes the
// working files and puts the song back before it converts anything, with one line for each, and
// leaves the user's own files of similar names alone.
TEST_F(RepairCli, TheNextConvertPutsRightWhatAKilledRunLeft)
{
    const std::string songs[] = {clitest::LameSong(dir, "src/a.mp3", 10),
                                 clitest::LameSong(dir, "src/b.mp3", 10),
                                 clitest::LameSong(dir, "src/c.mp3", 1)};
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("next run with --jobs ") + jobs);
        fs::remove_all(dir / "music");
        fs::create_directories(dir / "music");
        for (const std::string& song : songs) {
            fs::copy_file(song, dir / ("music/" + FileNameOf(song)));
        }
        const std::string a = dir / "music/a.mp3";
        const std::string b = dir / "music/b.mp3";
        const std::string c = dir / "music/c.mp3";
        const std::string cBytes = ReadFileBytes(c);
        dir.WriteFile("music/notes.txt", "notes");
        dir.WriteFile("music/notes.txt.~old", "older notes");
        dir.WriteFile("music/mine.mp3.~old", "my own file");
        dir.WriteFile("music/report.odt.~old", "a report");

        platform::TChildProcess run;
        std::string error;
        ASSERT_TRUE(run.Start(VT_CLI_PATH, {VT_CLI_PATH, "convert", "--jobs", "2", a, b}, error))
            << error;
        // Both workers are stopped the moment both are seen at work (one look, so that neither
        // finishes its song while the other is searched for), the run's parent last, so that no
        // process sees another die and cleans up after it; then all die.
        const std::vector<pid_t> workers = clitest::HoldersOfWorkingFiles({a, b});
        ASSERT_EQ(workers.size(), 2u);
        for (const pid_t worker : workers) {
            kill(worker, SIGSTOP);
        }
        const auto parent = static_cast<pid_t>(run.Id());
        kill(parent, SIGSTOP);
        for (const pid_t pid : {parent, workers[0], workers[1]}) {
            kill(pid, SIGKILL);
        }
        (void)run.Finish(-1);
        std::vector<std::string> litter = WorkingFiles(dir / "music");
        ASSERT_EQ(litter.size(), 2u);
        // A run of c killed between its two renames.
        ASSERT_TRUE(platform::RenameNoReplace(c, c + ".~old"));
        const std::string cWorking = WorkingFilePrefix("c.mp3") + "0a1b2c3d.tmp~";
        dir.WriteFile("music/" + cWorking, "half a song");
        litter.push_back(cWorking);

        std::string output;
        EXPECT_EQ(clitest::RunCli({"convert", "--jobs", jobs, a, b}, output), 0) << output;
        std::vector<std::string> expected = {"Restored " + c + " after an interrupted conversion"};
        for (const std::string& name : litter) {
            expected.push_back("Removed " + dir / "music/" + name +
                               ", left by an interrupted conversion");
        }
        for (const std::string& line : expected) {
            EXPECT_NE(output.find(line + "\n"), std::string::npos) << line << "\n" << output;
        }
        EXPECT_NE(output.find("Done: 2 converted, 0 skipped, 0 failed"), std::string::npos)
            << output;
        EXPECT_EQ(WorkingFiles(dir / "music"), std::vector<std::string>{});
        EXPECT_TRUE(ReadFileBytes(c) == cBytes) << "c.mp3 is not the song it was";
        EXPECT_FALSE(platform::EntryExists(c + ".~old"));
        EXPECT_EQ(ReadFileBytes(dir / "music/notes.txt.~old"), "older notes");
        EXPECT_EQ(ReadFileBytes(dir / "music/mine.mp3.~old"), "my own file");
        EXPECT_EQ(ReadFileBytes(dir / "music/report.odt.~old"), "a report");
        EXPECT_FALSE(platform::EntryExists(dir / "music/report.odt"));
    }
}

// restore through a symbolic link restores the link's target from the backup beside it, and the
// link stays a link; a backup that is a link is refused and nothing changes.
TEST_F(RepairCli, RestoreLooksBesideTheLinksTargetAndRefusesALinkAsBackup)
{
    dir.WriteFile("store/real.mp3", "converted");
    dir.WriteFile("store/real.mp3.bak", "original");
    fs::create_directories(dir / "lib");
    fs::create_symlink("../store/real.mp3", dir / "lib/x.mp3");
    std::string output;
    EXPECT_EQ(clitest::RunCli({"restore", dir / "lib/x.mp3"}, output), 0) << output;
    EXPECT_EQ(output, "Restored " + dir / "lib/x.mp3" + " from its backup\n");
    EXPECT_EQ(ReadFileBytes(dir / "store/real.mp3"), "original");
    EXPECT_FALSE(platform::EntryExists(dir / "store/real.mp3.bak"));
    EXPECT_TRUE(platform::IsSymbolicLink(dir / "lib/x.mp3"));

    dir.WriteFile("other/song.mp3", "someone else's song");
    dir.WriteFile("store/a.mp3", "converted a");
    fs::create_symlink("../other/song.mp3", dir / "store/a.mp3.bak");
    EXPECT_EQ(clitest::RunCli({"restore", dir / "store/a.mp3"}, output), 1) << output;
    EXPECT_EQ(output, "FAIL  " + dir / "store/a.mp3" + " - the backup is a link\n");
    EXPECT_EQ(ReadFileBytes(dir / "store/a.mp3"), "converted a");
    EXPECT_FALSE(platform::IsSymbolicLink(dir / "store/a.mp3"));
    EXPECT_TRUE(platform::IsSymbolicLink(dir / "store/a.mp3.bak"));
    EXPECT_EQ(ReadFileBytes(dir / "other/song.mp3"), "someone else's song");
}

} // namespace
