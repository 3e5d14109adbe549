/*
 * Runs the vellumtrack-cli binary for tests, splits its output into lines, makes real MP3 songs
 * with the external lame command, and finds the processes that hold a song's working file. The
 * hunt for those processes has two stages: HasWorkingFile lists a song's folder, and only once
 * every song has a working file there is each numeric /proc entry's fd folder read. A holder is an
 * open descriptor whose target lies in the song's folder and whose name IsWorkingFileFor accepts
 * for that song.
 */
#include "CliFixture.h"

#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "core/songs/Placement.h"
#include "support/Mp3Fixtures.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace clitest {

namespace fs = std::filesystem;

int RunCli(const std::vector<std::string>& args, std::string& output)
{
    std::vector<std::string> command = {VT_CLI_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return mp3fix::RunCommand(command, &output);
}

TCliRun Cli(const std::vector<std::string>& args)
{
    std::vector<std::string> command = {VT_CLI_PATH};
    command.insert(command.end(), args.begin(), args.end());
    TCliRun run;
    run.status = mp3fix::RunCommand(command, &run.out, &run.err);
    return run;
}

// getline drops each '\n'; empty text gives no lines, and "a\nb" gives two.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string LameSong(const TTempDir& dir, const std::string& name, double seconds, int kbps)
{
    const std::string wav = dir.WriteFile(
        name + ".wav", mp3fix::PcmWav(44100, 2, static_cast<int64_t>(seconds * 44100)));
    EXPECT_EQ(mp3fix::RunCommand({"lame", "--quiet", "-b", std::to_string(kbps), wav, dir / name}),
              0);
    // EXPECT rather than ASSERT lets the helper still return the path when encoding fails.
    EXPECT_TRUE(platform::DeleteFile(wav)); // a scratch file of the test
    return dir / name;
}

namespace {

bool HasWorkingFile(const std::string& song)
{
    std::error_code error;
    // The error_code overload makes a missing folder end the loop instead of throwing.
    for (const auto& entry : fs::directory_iterator(FolderWithDelimiter(song), error)) {
        if (IsWorkingFileFor(entry.path().filename().string(), FileNameOf(song))) {
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<pid_t> HoldersOfWorkingFiles(const std::vector<std::string>& songs, uint64_t deadlineMs)
{
    const uint64_t end = platform::TickMs() + deadlineMs;
    while (platform::TickMs() < end) {
        // Cheap folder polling every 2 ms until all songs show a working file.
        if (!std::all_of(songs.begin(), songs.end(), HasWorkingFile)) {
            usleep(2000);
            continue;
        }
        std::vector<pid_t> holders(songs.size(), 0);
        for (const auto& process : fs::directory_iterator("/proc")) {
            const std::string name = process.path().filename();
            // Only all-digit names under /proc are process folders.
            if (!std::all_of(name.begin(), name.end(), ::isdigit)) {
                continue;
            }
            std::error_code error;
            // Processes that exit or whose fd folder cannot be read are skipped through error.
            for (const auto& fd : fs::directory_iterator(process.path() / "fd", error)) {
                const std::string open = fs::read_symlink(fd.path(), error);
                for (size_t i = 0; i < songs.size(); ++i) {
                    if (FolderWithDelimiter(open) == FolderWithDelimiter(songs[i]) &&
                        IsWorkingFileFor(FileNameOf(open), FileNameOf(songs[i]))) {
                        // When several processes match, the last one seen is kept.
                        holders[i] = static_cast<pid_t>(std::stoi(name));
                    }
                }
            }
        }
        // Any song still at 0 means another full look after 2 ms, until the deadline.
        if (std::find(holders.begin(), holders.end(), 0) == holders.end()) {
            return holders;
        }
        usleep(2000);
    }
    return {};
}

} // namespace clitest
