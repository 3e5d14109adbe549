// vellumtrack-cli convert whose reader goes away, as in `convert ... | head -1`: the run stops as a
// Stop would, with the command's own process and with workers alike, and ends with exit status 1.
#include "core/platform/Platform.h"
#include "core/songs/Placement.h"
#include "core/songs/Repair.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// How the command ended and what it printed before its reader went.
struct TReaderGoneRun
{
    int status = 0; // as waitpid gives it
    std::string firstLine;
    std::string errors;
};

// Starts vellumtrack-cli with args as a shell would (SIGPIPE at its default, whatever this test
// program ignores), its standard output a pipe whose reading end is closed as soon as the first
// line has arrived, its standard error a file; waits for it to end.
TReaderGoneRun RunWithReaderGoneAfterFirstLine(const std::vector<std::string>& args,
                                               const std::string& errorsFile)
{
    TReaderGoneRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> command = {VT_CLI_PATH};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : command) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, VT_CLI_PATH, &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        ADD_FAILURE() << "cannot start " << VT_CLI_PATH;
        return run;
    }
    for (char c = 0; c != '\n' && read(out[0], &c, 1) == 1;) {
        run.firstLine += c;
    }
    close(out[0]);
    waitpid(pid, &run.status, 0);
    run.errors = ReadFileBytes(errorsFile);
    return run;
}

class ConvertReaderGone : public ::testing::Test
{
protected:
    TTempDir dir;
};

// Twelve songs, the reader gone after the start line: a song is replaced only when its file was
// being converted when the first outcome could not be printed (at most one per job); every other
// song keeps its bytes, no working file or set-aside original is left, and the command exits with
// status 1 and says why on standard error.
TEST_F(ConvertReaderGone, RunStopsWithEitherNumberOfJobs)
{
    // Long enough that no file is done before the test has closed the pipe.
    const std::string wav = dir.WriteFile("song.wav", mp3fix::PcmWav(44100, 2, 44100LL * 4));
    const std::string model = dir / "model.mp3";
    ASSERT_EQ(mp3fix::RunCommand({"lame", "--quiet", "-b", "320", wav, model}), 0);
    const std::string original = ReadFileBytes(model);
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        const std::string folder = dir / (std::string("music") + jobs);
        std::vector<std::string> args = {"convert", "--jobs", jobs};
        for (int i = 0; i < 12; ++i) {
            const std::string song = dir.WriteFile(
                std::string("music") + jobs + "/song" + std::to_string(i) + ".mp3", original);
            args.push_back(song);
        }
        const TReaderGoneRun run =
            RunWithReaderGoneAfterFirstLine(args, dir / (std::string("errors") + jobs));
        EXPECT_EQ(run.firstLine, "Converting 12 files, VBR V5, replacing in place\n");
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
        EXPECT_EQ(WEXITSTATUS(run.status), 1);
        EXPECT_NE(run.errors.find("cannot write the output: Broken pipe"), std::string::npos)
            << run.errors;
        int replaced = 0;
        std::vector<std::string> leftovers;
        for (const auto& item : std::filesystem::directory_iterator(folder)) {
            const std::string name = item.path().filename().string();
            if (IsLeftoverName(name)) {
                leftovers.push_back(name);
            } else if (ReadFileBytes(item.path().string()) != original) {
                ++replaced;
            }
        }
        EXPECT_EQ(leftovers, std::vector<std::string>{});
        EXPECT_GE(replaced, 1);
        EXPECT_LE(replaced, std::stoi(jobs));
    }
}

} // namespace
