// vellumtrack-cli started with its standard output and error closed, as a service manager or a
// careless script may start it: the pipes of its workers and the files it opens must not take
// those numbers, or its output would land in them.
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// The names in folder, sorted.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Each conversion, in workers and in the process itself, gives byte for byte the files of the
// same run with every stream open, leaves nothing else behind, and ends with success: its output
// went to the null device, where every write succeeds.
TEST(ClosedStandardStreams, ConversionsGoAsWithOpenStreams)
{
    TTempDir dir;
    std::vector<std::string> songs;
    for (int i = 0; i < 3; ++i) {
        const std::string wav = dir.WriteFile("song" + std::to_string(i) + ".wav",
                                              mp3fix::PcmWav(44100, 2, 44100 + 11025 * i));
        songs.push_back("song" + std::to_string(i) + ".mp3");
        ASSERT_EQ(mp3fix::RunCommand({"lame", "--quiet", "-b", "320", wav, dir / songs.back()}), 0);
    }
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string open = dir / (std::string("open") + jobs);
        const std::string closed = dir / (std::string("closed") + jobs);
        std::vector<std::string> openRun = {VT_CLI_PATH, "convert", "--jobs", jobs};
        // The shell closes descriptors 1 and 2, then becomes the command.
        std::vector<std::string> closedRun = {
            "sh", "-c", "exec \"$0\" \"$@\" >&- 2>&-", VT_CLI_PATH, "convert", "--jobs", jobs};
        for (const std::string& song : songs) {
            for (const std::string& folder : {open, closed}) {
                dir.WriteFile(FileNameOf(folder) + "/" + song, ReadFileBytes(dir / song));
            }
            openRun.push_back(open + "/" + song);
            closedRun.push_back(closed + "/" + song);
        }
        std::string output;
        ASSERT_EQ(mp3fix::RunCommand(openRun, &output), 0) << output;
        EXPECT_EQ(mp3fix::RunCommand(closedRun, &output), 0) << output;
        EXPECT_EQ(output, "");
        EXPECT_EQ(Names(closed), songs);
        for (const std::string& song : songs) {
            SCOPED_TRACE(song);
            EXPECT_NE(ReadFileBytes(open + "/" + song), ReadFileBytes(dir / song));
            EXPECT_EQ(ReadFileBytes(closed + "/" + song), ReadFileBytes(open + "/" + song));
        }
    }
}

} // namespace
