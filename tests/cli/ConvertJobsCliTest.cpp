// vellumtrack-cli convert --jobs N: conversions in worker processes, on real files, with real
// workers, a worker killed in the middle of a file and a Ctrl+C in the middle of a run.
#include "CliFixture.h"
#include "core/platform/Platform.h"
#include "core/songs/Placement.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

class ConvertJobs : public ::testing::Test
{
protected:
    // Starts the command in the background.
    static void Start(platform::TChildProcess& child, const std::vector<std::string>& args)
    {
        std::vector<std::string> command = {VT_CLI_PATH, "convert"};
        command.insert(command.end(), args.begin(), args.end());
        std::string error;
        ASSERT_TRUE(child.Start(VT_CLI_PATH, command, error)) << error;
    }

    // Waits for a started command to end; its standard output goes to output.
    static int Finish(platform::TChildProcess& child, std::string& output)
    {
        while (!child.OutputEnded()) {
            platform::WaitForChildren({&child}, 1000);
        }
        output = child.Output();
        const platform::TChildExit exit = child.Finish(-1);
        return exit.exited ? exit.code : -1;
    }

    // The process that has a working file of song open, or 0 once deadlineMs passed without one.
    static pid_t HolderOfWorkingFile(const std::string& song, uint64_t deadlineMs = 60000)
    {
        const std::vector<pid_t> holders = clitest::HoldersOfWorkingFiles({song}, deadlineMs);
        return holders.empty() ? 0 : holders[0];
    }

    // The names in the test folder that end with ".tmp~".
    std::vector<std::string> WorkingFiles() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (entry.path().string().ends_with(".tmp~")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    TTempDir dir;
};

// The files written with 2 and 4 workers are byte for byte those written with 1; the log holds
// the same lines (in completion order) and the same summary.
TEST_F(ConvertJobs, ResultsAreTheSameWithAnyNumberOfWorkers)
{
    std::vector<std::string> sources;
    for (int i = 0; i < 5; ++i) {
        sources.push_back(clitest::LameSong(dir, "src/song" + std::to_string(i) + ".mp3", 2 + i));
    }
    std::vector<std::string> reference;
    std::vector<std::string> referenceLines;
    for (const char* jobs : {"1", "2", "4"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        const std::string out = dir / (std::string("out") + jobs);
        std::vector<std::string> args = {"--jobs", jobs,     "--output-folder",
                                         out,      "--base", dir / "src"};
        args.insert(args.end(), sources.begin(), sources.end());
        platform::TChildProcess child;
        Start(child, args);
        std::string output;
        EXPECT_EQ(Finish(child, output), 0) << output;
        std::vector<std::string> lines = clitest::Lines(output);
        for (std::string& line : lines) {
            if (const size_t at = line.find(out); at != std::string::npos) {
                line.replace(at, out.size(), "OUT");
            }
            line = mp3fix::WithoutRunTime(line);
        }
        std::sort(lines.begin() + 1, lines.end() - 1);
        std::vector<std::string> results;
        for (int i = 0; i < 5; ++i) {
            results.push_back(ReadFileBytes(out + "/song" + std::to_string(i) + ".mp3"));
            EXPECT_GT(results.back().size(), 1000u);
        }
        if (reference.empty()) {
            reference = results;
            referenceLines = lines;
        }
        EXPECT_EQ(results, reference);
        EXPECT_EQ(lines, referenceLines);
    }
}

// Runs the command to its end; returns its exit status, and its lines sorted with outFolder
// written as OUT, so that runs in completion order and into different folders compare.
static int RunSorted(const std::vector<std::string>& args, const std::string& outFolder,
                     std::vector<std::string>& lines)
{
    std::vector<std::string> command = {VT_CLI_PATH, "convert"};
    command.insert(command.end(), args.begin(), args.end());
    std::string output;
    const int status = mp3fix::RunCommand(command, &output);
    lines.clear();
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        for (size_t at = line.find(outFolder); !outFolder.empty() && at != std::string::npos;
             at = line.find(outFolder)) {
            line.replace(at, outFolder.size(), "OUT");
        }
        lines.push_back(mp3fix::WithoutRunTime(line));
    }
    std::sort(lines.begin(), lines.end());
    return status;
}

// Replacing files of the output folder never replaces a song of the same run: a flat run into
// the songs' own folder leaves both songs as they were, in either order and with any number of
// workers.
TEST_F(ConvertJobs, NoResultReplacesASongOfTheRun)
{
    const std::string top = clitest::LameSong(dir, "music/a.mp3", 2);
    const std::string sub = clitest::LameSong(dir, "music/sub/a.mp3", 3);
    const std::string topBytes = ReadFileBytes(top);
    const std::string subBytes = ReadFileBytes(sub);
    std::vector<std::string> expected = {
        "Converting 2 files, VBR V5, to " + dir / "music",
        "Done: 0 converted, 0 skipped, 2 failed; saved 0.0 KB",
        "FAIL  " + sub + " - would replace " + top + ", itself a song of this run",
        "FAIL  " + top + " - output folder would overwrite the source file",
    };
    std::sort(expected.begin(), expected.end());
    for (const char* jobs : {"1", "2", "4"}) {
        for (const bool subFirst : {true, false}) {
            SCOPED_TRACE(std::string("jobs ") + jobs + (subFirst ? ", subfolder first" : ""));
            std::vector<std::string> args = {
                "--jobs", jobs, "--overwrite", "--flat", "--output-folder", dir / "music"};
            args.push_back(subFirst ? sub : top);
            args.push_back(subFirst ? top : sub);
            std::vector<std::string> lines;
            EXPECT_EQ(RunSorted(args, "", lines), 1);
            EXPECT_EQ(lines, expected);
            EXPECT_EQ(ReadFileBytes(top), topBytes);
            EXPECT_EQ(ReadFileBytes(sub), subBytes);
            EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});
        }
    }
}

// Of two sources with one final path, the later one waits for the earlier one's outcome: the
// same files come out, every file has the same outcome and the run the same exit status with one
// worker as with four.
TEST_F(ConvertJobs, SourcesOfOneTargetEndAlikeWithAnyNumberOfWorkers)
{
    const std::string broken = dir.WriteFile("cd1/01.mp3", "no audio in here");
    const std::string second = clitest::LameSong(dir, "cd2/01.mp3", 2);
    const std::string third = clitest::LameSong(dir, "cd3/01.mp3", 3);
    const std::string other = clitest::LameSong(dir, "other/x.mp3", 4);
    struct TCase
    {
        const char* name;
        std::vector<std::string> earlier; // converted into the output folder by an earlier run
        std::vector<std::string> files;
        int status;
        std::vector<std::string> lines; // expected among the output's lines (their start)
    };
    const TCase cases[] = {
        {"the first fails, the second is written, the third is refused",
         {},
         {broken, second, third, other},
         1,
         {"FAIL  " + broken + " - not a readable MP3: no MPEG audio frames",
          "OK    " + second + " - converted: VBR ",
          "FAIL  " + third + " - another file of this run was written to OUT/01.mp3"}},
        {"a second run goes on where the first stopped",
         {second, other},
         {second, third, other},
         0,
         {"SKIP  " + second + " - already in the output folder: OUT/01.mp3",
          "SKIP  " + third + " - already in the output folder: OUT/01.mp3"}},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> reference;
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string("jobs ") + jobs);
            const std::string out = dir / (std::string("out-") + row.name + "-" + jobs);
            std::vector<std::string> args = {"--jobs", jobs, "--flat", "--output-folder", out};
            std::vector<std::string> lines;
            if (!row.earlier.empty()) {
                args.insert(args.end(), row.earlier.begin(), row.earlier.end());
                ASSERT_EQ(RunSorted(args, out, lines), 0);
                args.resize(5);
            }
            args.insert(args.end(), row.files.begin(), row.files.end());
            EXPECT_EQ(RunSorted(args, out, lines), row.status);
            for (const std::string& expected : row.lines) {
                EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                    return line.rfind(expected, 0) == 0;
                })) << expected;
            }
            if (reference.empty()) {
                reference = lines;
            }
            EXPECT_EQ(lines, reference);
        }
    }
}

// A worker killed in the middle of a file: that file fails with the signal, its song is untouched
// and its working file gone; the other files are converted by a fresh worker; exit status 1.
TEST_F(ConvertJobs, KilledWorkerFailsOnlyItsFile)
{
    // Long enough for its worker to be found and killed in the middle of it.
    const std::string longSong = clitest::LameSong(dir, "long.mp3", 20);
    const std::string a = clitest::LameSong(dir, "a.mp3", 3);
    const std::string b = clitest::LameSong(dir, "b.mp3", 4);
    const std::string c = clitest::LameSong(dir, "c.mp3", 5);
    const std::string original = ReadFileBytes(longSong);
    platform::TChildProcess child;
    Start(child, {"--jobs", "2", longSong, a, b, c});
    const pid_t worker = HolderOfWorkingFile(longSong);
    ASSERT_GT(worker, 0);
    ASSERT_NE(worker, child.Id());
    kill(worker, SIGKILL);
    std::string output;
    EXPECT_EQ(Finish(child, output), 1) << output;
    EXPECT_NE(
        output.find("FAIL  " + longSong + " - the converter stopped unexpectedly (signal 9)\n"),
        std::string::npos)
        << output;
    for (const std::string& song : {a, b, c}) {
        EXPECT_NE(output.find("OK    " + song + " - converted: VBR "), std::string::npos) << output;
    }
    EXPECT_NE(output.find("Done: 3 converted, 0 skipped, 1 failed; saved "), std::string::npos);
    EXPECT_EQ(ReadFileBytes(longSong), original);
    EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});
}

// Ctrl+C during a parallel run cancels the file of every worker (each song untouched, no working
// file left), starts no other, and ends with the stopped summary and exit status 1.
TEST_F(ConvertJobs, InterruptCancelsEveryRunningFile)
{
    // Long enough for both workers to be found in the middle of them and stopped.
    const std::string first = clitest::LameSong(dir, "first.mp3", 20);
    const std::string second = clitest::LameSong(dir, "second.mp3", 21);
    const std::string third = clitest::LameSong(dir, "third.mp3", 3);
    const std::string firstBytes = ReadFileBytes(first);
    const std::string secondBytes = ReadFileBytes(second);
    const std::string thirdBytes = ReadFileBytes(third);
    platform::TChildProcess child;
    Start(child, {"--jobs", "2", first, second, third});
    ASSERT_GT(HolderOfWorkingFile(first), 0);
    ASSERT_GT(HolderOfWorkingFile(second), 0);
    kill(static_cast<pid_t>(child.Id()), SIGINT);
    std::string output;
    EXPECT_EQ(Finish(child, output), 1) << output;
    std::vector<std::string> lines = clitest::Lines(output);
    ASSERT_EQ(lines.size(), 4u) << output;
    std::sort(lines.begin() + 1, lines.end() - 1);
    EXPECT_EQ(lines[1], "Cancelled " + first);
    EXPECT_EQ(lines[2], "Cancelled " + second);
    EXPECT_EQ(mp3fix::WithoutRunTime(lines[3]),
              "Done: 0 converted, 0 skipped, 0 failed; saved 0.0 KB (stopped)");
    EXPECT_EQ(ReadFileBytes(first), firstBytes);
    EXPECT_EQ(ReadFileBytes(second), secondBytes);
    EXPECT_EQ(ReadFileBytes(third), thirdBytes);
    EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});
}

} // namespace
