// vellumtrack-cli convert and restore as a hostile user would run them: two runs at once,
// signals, output folders full of other files, backups, metadata, links, read-only songs and
// another user's files. Every case checks that no song was lost.
#include "CliFixture.h"
#include "core/analysis/Mp3Info.h"
#include "core/platform/Platform.h"
#include "core/songs/Placement.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using clitest::LameSong;
using clitest::RunCli;

namespace fs = std::filesystem;

// A command running in the background, its standard output and error going to a file.
class TBackground
{
public:
    TBackground(const std::vector<std::string>& args, std::string outputFile)
        : outputFile_(std::move(outputFile))
    {
        std::vector<std::string> command = {"sh", "-c", "exec \"$@\" > \"$0\" 2>&1", outputFile_};
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : command) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawnp(&pid_, "sh", nullptr, nullptr, argv.data(), environ), 0);
    }
    ~TBackground()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    pid_t Pid() const { return pid_; }
    // The exit status, or -1 when the process did not exit normally.
    int Wait()
    {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, 0);
        pid_ = 0;
        return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Output() const { return ReadFileBytes(outputFile_); }

private:
    std::string outputFile_;
    pid_t pid_ = 0;
};

// Names of the working files of ours in folder.
std::vector<std::string> WorkingFiles(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (IsWorkingFileName(item.path().filename().string())) {
            names.push_back(item.path().filename().string());
        }
    }
    return names;
}

// Waits (a few seconds at most) until a conversion has made its working file in folder.
bool WaitForWorkingFile(const std::string& folder)
{
    for (int i = 0; i < 2000; ++i) {
        if (!WorkingFiles(folder).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class ConvertSafetyCli : public ::testing::Test
{
protected:
    TTempDir dir;
};

// Two runs convert one song at once: the second is refused at once and touches nothing, the
// first places a whole result, and no working file stays behind.
TEST_F(ConvertSafetyCli, ASecondRunOfTheSameSongIsRefused)
{
    const std::string song = LameSong(dir, "song.mp3", 6.0);
    const std::string original = ReadFileBytes(song);
    // With one job the first run converts in its own process, so that stopping that process
    // holds the song; a worker process would go on converting without it.
    TBackground first({VT_CLI_PATH, "convert", "--jobs", "1", song}, dir / "first.txt");
    ASSERT_TRUE(WaitForWorkingFile(dir.path()));
    // The first run is held in the middle of the song while the second tries, however long
    // the second takes to start.
    ASSERT_EQ(kill(first.Pid(), SIGSTOP), 0);
    std::string output;
    EXPECT_EQ(RunCli({"convert", song}, output), 1) << output;
    EXPECT_NE(output.find("FAIL  " + song + " - file is being converted by another process"),
              std::string::npos)
        << output;
    ASSERT_EQ(kill(first.Pid(), SIGCONT), 0);
    EXPECT_EQ(first.Wait(), 0) << first.Output();
    EXPECT_NE(first.Output().find("OK    " + song), std::string::npos) << first.Output();
    const TMp3Info info = AnalyzeMp3(song);
    ASSERT_TRUE(info.valid);
    EXPECT_NEAR(info.duration, 6.0, 0.1);
    EXPECT_EQ(info.mode, mmVBR);
    EXPECT_TRUE(WorkingFiles(dir.path()).empty());
    EXPECT_FALSE(platform::EntryExists(song + ".~old"));
}

// SIGTERM and SIGHUP stop a run as Ctrl+C does: the song untouched, its working file gone.
TEST_F(ConvertSafetyCli, TerminationLeavesTheSongUntouched)
{
    // Long enough for the signal, sent once the working file is there, to land before the end.
    const std::string song = LameSong(dir, "song.mp3", 6.0);
    const std::string original = ReadFileBytes(song);
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TBackground run({VT_CLI_PATH, "convert", song}, dir / "run.txt");
        ASSERT_TRUE(WaitForWorkingFile(dir.path()));
        kill(run.Pid(), signal);
        EXPECT_EQ(run.Wait(), 1) << run.Output();
        EXPECT_NE(run.Output().find("Cancelled " + song), std::string::npos) << run.Output();
        EXPECT_EQ(ReadFileBytes(song), original);
        EXPECT_TRUE(WorkingFiles(dir.path()).empty());
    }
}

TEST_F(ConvertSafetyCli, OutputFolderNeverDestroysWhatThisRunDidNotWrite)
{
    const std::string a = LameSong(dir, "music/sub/a.mp3");
    const std::string a2 = dir / "music/a.mp3";
    fs::copy_file(a, a2);
    dir.WriteFile("music/a.mp3", "the user's own, unrelated file");
    const std::string one = LameSong(dir, "cd1/01.mp3");
    fs::create_directories(dir / "cd2");
    fs::copy_file(one, dir / "cd2/01.mp3");
    const std::string other = LameSong(dir, "other/x.mp3");
    const std::string out = dir / "out";

    struct TCase
    {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines; // expected among the output's lines
    };
    const TCase cases[] = {
        {"flat onto an existing original",
         {"--flat", "--output-folder", dir / "music", a},
         0,
         {"SKIP  " + a + " - already in the output folder: " + dir / "music/a.mp3"}},
        {"dot-dot below the base",
         {"--output-folder", out, "--base", dir / "music", dir / "music/../other/x.mp3"},
         0,
         {"OK    " + dir / "music/../other/x.mp3"}},
        {"two sources onto one target",
         {"--flat", "--output-folder", out, dir / "cd1/01.mp3", dir / "cd2/01.mp3"},
         1,
         {"OK    " + dir / "cd1/01.mp3", "FAIL  " + dir / "cd2/01.mp3" +
                                             " - another file of this run was written to " + out +
                                             "/01.mp3"}},
        {"an existing result is kept",
         {"--flat", "--output-folder", out, dir / "cd1/01.mp3"},
         0,
         {"SKIP  " + dir / "cd1/01.mp3" + " - already in the output folder: " + out + "/01.mp3"}},
        {"an existing result is replaced when asked",
         {"--flat", "--overwrite", "--output-folder", out, dir / "cd1/01.mp3"},
         0,
         {"OK    " + dir / "cd1/01.mp3"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = fs::exists(out) ? fs::last_write_time(out) : fs::file_time_type();
        (void)before;
        std::string output;
        EXPECT_EQ(RunCli(
                      [&] {
                          std::vector<std::string> args = {"convert"};
                          args.insert(args.end(), c.args.begin(), c.args.end());
                          return args;
                      }(),
                      output),
                  c.status)
            << output;
        for (const std::string& line : c.lines) {
            EXPECT_NE(output.find(line), std::string::npos) << output;
        }
        EXPECT_EQ(ReadFileBytes(a2), "the user's own, unrelated file");
        EXPECT_TRUE(AnalyzeMp3(other).mode == mmCBR);
        EXPECT_TRUE(AnalyzeMp3(dir / "cd2/01.mp3").mode == mmCBR);
    }
    EXPECT_EQ(AnalyzeMp3(out + "/x.mp3").mode, mmVBR);
    EXPECT_FALSE(fs::exists(out + "/../other/x.mp3.~old"));
}

// A backup holds the true original: a second conversion keeps it, and restore brings it back.
TEST_F(ConvertSafetyCli, BackupKeptAcrossConversionsAndRestored)
{
    const std::string song = LameSong(dir, "song.mp3");
    const std::string original = ReadFileBytes(song);
    std::string output;
    ASSERT_EQ(RunCli({"convert", "--backup", "--min-saving", "0", song}, output), 0) << output;
    const std::string first = ReadFileBytes(song);
    ASSERT_EQ(RunCli({"convert", "--backup", "--min-saving", "0", "--abr", "64", song}, output), 0)
        << output;
    EXPECT_NE(output.find(" (kept the earlier backup)\n"), std::string::npos) << output;
    EXPECT_EQ(ReadFileBytes(song + ".bak"), original);
    EXPECT_NE(ReadFileBytes(song), first);
    EXPECT_FALSE(platform::EntryExists(song + ".~old"));

    EXPECT_EQ(RunCli({"restore", song}, output), 0) << output;
    EXPECT_EQ(output, "Restored " + song + " from its backup\n");
    EXPECT_EQ(ReadFileBytes(song), original);
    EXPECT_FALSE(platform::EntryExists(song + ".bak"));
    EXPECT_FALSE(platform::EntryExists(song + ".~old"));

    EXPECT_EQ(RunCli({"restore", song}, output), 1) << output;
    EXPECT_EQ(output, "FAIL  " + song + " - no backup of " + song + "\n");
    EXPECT_EQ(ReadFileBytes(song), original);
}

// Songs that must not be replaced in place, and one named twice.
TEST_F(ConvertSafetyCli, SpecialFilesInPlace)
{
    const std::string readOnly = LameSong(dir, "readonly.mp3");
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    const std::string linked = LameSong(dir, "linked.mp3");
    ASSERT_EQ(link(linked.c_str(), (dir / "second-name.mp3").c_str()), 0);
    const std::string target = LameSong(dir, "real/target.mp3");
    const std::string symlinkPath = dir / "link.mp3";
    ASSERT_EQ(symlink(target.c_str(), symlinkPath.c_str()), 0);
    const std::string twice = LameSong(dir, "twice.mp3");
    const std::string originalTwice = ReadFileBytes(twice);

    std::string output;
    EXPECT_EQ(RunCli({"convert", "--min-saving", "0", readOnly, linked, symlinkPath, twice, twice,
                      dir / "./twice.mp3"},
                     output),
              0)
        << output;
    EXPECT_NE(output.find("SKIP  " + readOnly + " - read-only file"), std::string::npos) << output;
    EXPECT_NE(output.find("SKIP  " + linked + " - has other hard links"), std::string::npos)
        << output;
    EXPECT_EQ(AnalyzeMp3(readOnly).mode, mmCBR);
    EXPECT_EQ(AnalyzeMp3(linked).mode, mmCBR);
    // The link stays a link; its target is converted in its own folder.
    EXPECT_TRUE(platform::IsSymbolicLink(symlinkPath));
    EXPECT_EQ(AnalyzeMp3(target).mode, mmVBR);
    EXPECT_TRUE(WorkingFiles(dir / "real").empty());
    // Three names of one file: converted once, the other two skipped.
    EXPECT_EQ(AnalyzeMp3(twice).mode, mmVBR);
    size_t skips = 0;
    for (size_t at = output.find("SKIP  "); at != std::string::npos;
         at = output.find("SKIP  ", at + 1)) {
        ++skips;
    }
    EXPECT_EQ(skips, 4u) << output;
    EXPECT_NE(output.find("Done: 2 converted, 4 skipped, 0 failed"), std::string::npos) << output;
}

// A user converting another user's song in a shared folder must not take it over.
TEST_F(ConvertSafetyCli, AnotherUsersSongKeepsItsOwner)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a file of another owner";
    }
    const std::string song = LameSong(dir, "shared/song.mp3");
    const std::string original = ReadFileBytes(song);
    ASSERT_EQ(chmod(song.c_str(), 0666), 0);
    ASSERT_EQ(chmod((dir / "shared").c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string output;
    const int status = mp3fix::RunCommand({"setpriv", "--reuid=nobody", "--regid=nogroup",
                                           "--clear-groups", VT_CLI_PATH, "convert", song},
                                          &output);
    if (output.find("LAME library") != std::string::npos ||
        output.find("Permission denied") != std::string::npos) {
        GTEST_SKIP() << "the program cannot run as nobody here: " << output;
    }
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("FAIL  " + song + " - cannot keep the owner of " + song +
                          ": Operation not permitted"),
              std::string::npos)
        << output;
    EXPECT_EQ(ReadFileBytes(song), original);
    struct stat st
    {
    };
    ASSERT_EQ(stat(song.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(WorkingFiles(dir / "shared").empty());
}

// Extended attributes and ACLs travel with the song; the ACL's mask keeps the group from
// gaining write access.
TEST_F(ConvertSafetyCli, AttributesAndAclsAreKept)
{
    const std::string song = LameSong(dir, "song.mp3");
    ASSERT_EQ(chmod(song.c_str(), 0640), 0);
    std::string output;
    if (mp3fix::RunCommand({"setfattr", "-n", "user.rating", "-v", "5", song}, &output) != 0 ||
        mp3fix::RunCommand({"setfacl", "-m", "u:nobody:r", song}, &output) != 0) {
        GTEST_SKIP() << "no extended attributes or ACLs here: " << output;
    }
    std::string aclBefore;
    ASSERT_EQ(mp3fix::RunCommand({"getfacl", "--omit-header", song}, &aclBefore), 0);
    struct stat before
    {
    };
    ASSERT_EQ(stat(song.c_str(), &before), 0);

    ASSERT_EQ(RunCli({"convert", "--min-saving", "0", song}, output), 0) << output;
    ASSERT_EQ(AnalyzeMp3(song).mode, mmVBR);
    std::string value;
    std::string notes;
    ASSERT_EQ(mp3fix::RunCommand({"getfattr", "--only-values", "-n", "user.rating", song}, &value,
                                 &notes),
              0);
    EXPECT_EQ(value, "5");
    std::string aclAfter;
    ASSERT_EQ(mp3fix::RunCommand({"getfacl", "--omit-header", song}, &aclAfter), 0);
    EXPECT_EQ(aclAfter, aclBefore);
    struct stat after
    {
    };
    ASSERT_EQ(stat(song.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
}

// Output that cannot be written (a full disk) is a failure, with the reason.
TEST_F(ConvertSafetyCli, UnwritableOutputExitsWithOne)
{
    const std::string song = LameSong(dir, "music/song.mp3");
    struct TCase
    {
        const char* name;
        std::string command;
    };
    const TCase cases[] = {
        {"convert", "\"$0\" convert --output-folder \"$1\"/out \"$1\"/music/song.mp3 > /dev/full"},
        {"scan", "\"$0\" scan --config \"$1\"/c.cfg \"$1\"/music > /dev/full"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_EQ(mp3fix::RunCommand({"sh", "-c", c.command, VT_CLI_PATH, dir.path()}, &output), 1)
            << output;
        EXPECT_NE(output.find("cannot write the output: No space left on device"),
                  std::string::npos)
            << output;
    }
}

TEST_F(ConvertSafetyCli, NamesAndLibrariesThatCannotBeTrusted)
{
    // A newline in a name cannot forge a line of the output.
    const std::string song = LameSong(dir, "a\nOK    forged.mp3");
    std::string output;
    EXPECT_EQ(RunCli({"convert", "--min-saving", "0", song}, output), 0) << output;
    EXPECT_NE(output.find("OK    " + dir.path() + "/a\\nOK    forged.mp3 - converted"),
              std::string::npos)
        << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 3) << output;

    // A library named on the command line that is not there: no silent fall back.
    const std::string other = LameSong(dir, "other.mp3");
    const std::string original = ReadFileBytes(other);
    EXPECT_EQ(RunCli({"convert", "--lame", dir / "missing.so", other}, output), 2) << output;
    EXPECT_EQ(output, "LAME library not found: " + dir / "missing.so" + "\n");
    EXPECT_EQ(ReadFileBytes(other), original);
}

} // namespace
