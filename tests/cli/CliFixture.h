// What the command's tests share: running vellumtrack-cli, songs made by the lame command, and the
// worker processes that hold a song's working file.
#pragma once

#include "support/TempDir.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace clitest {

// Runs vellumtrack-cli with args and waits for it; output gets its standard output and standard
// error together. The command's exit status, or -1 when it did not exit by itself.
int RunCli(const std::vector<std::string>& args, std::string& output);

// A run of vellumtrack-cli with its standard output and standard error kept apart.
struct TCliRun
{
    int status = -1;
    std::string out, err;
};
TCliRun Cli(const std::vector<std::string>& args);

// The text's lines without their line ends; a last line without one counts too.
std::vector<std::string> Lines(const std::string& text);

// A CBR stereo song of the given length and bitrate at dir/name, encoded by the lame command.
std::string LameSong(const TTempDir& dir, const std::string& name, double seconds = 2.0,
                     int kbps = 320);

// The processes that have a working file of each song open, found in one look through the
// processes; empty once deadlineMs passed without all of them. The songs' folders are watched
// first, which costs little; the processes are looked through only once every song has a
// working file there.
std::vector<pid_t> HoldersOfWorkingFiles(const std::vector<std::string>& songs,
                                         uint64_t deadlineMs = 60000);

} // namespace clitest
