// vellumtrack-cli on a FAT file system mounted through FUSE, as a memory card or USB stick is: no
// owners, no hard links, no rename that refuses to replace. Conversions in place, with a backup and
// into an output folder, and a restore, all go through, and a taken name is still never replaced.
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "support/FatMount.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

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

void Write(const std::string& path, const std::string& bytes)
{
    platform::TFile file;
    ASSERT_TRUE(file.CreateNew(path) && file.Write(bytes.data(), bytes.size()) && file.Close())
        << file.LastError();
}

TEST(FatFileSystem, ConversionsAndRestoreWorkAndNeverReplaceATakenName)
{
    TFatMount fat;
    if (!fat.Mounted()) {
        GTEST_SKIP() << fat.Problem();
    }
    TTempDir dir;
    const std::string wav = dir.WriteFile("song.wav", mp3fix::PcmWav(44100, 2, 44100));
    ASSERT_EQ(mp3fix::RunCommand({"lame", "--quiet", "-b", "320", wav, dir / "song.mp3"}), 0);
    const std::string original = ReadFileBytes(dir / "song.mp3");
    // What a conversion of the song gives on an ordinary file system.
    std::string output;
    ASSERT_EQ(mp3fix::RunCommand({VT_CLI_PATH, "convert", dir / "song.mp3"}, &output), 0) << output;
    const std::string converted = ReadFileBytes(dir / "song.mp3");
    ASSERT_NE(converted, original);

    const std::string song = fat / "song.mp3";
    const auto convert = [&](std::vector<std::string> options) {
        std::vector<std::string> command = {VT_CLI_PATH, "convert"};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(song);
        return mp3fix::RunCommand(command, &output);
    };

    // This is the file system meant: one without hard links, and without a rename that
    // refuses to replace.
    Write(song, original);
    ASSERT_NE(::link(song.c_str(), (fat / "second-name.mp3").c_str()), 0);
    ASSERT_NE(::renameat2(AT_FDCWD, song.c_str(), AT_FDCWD, (fat / "moved.mp3").c_str(),
                          RENAME_NOREPLACE),
              0);

    {
        SCOPED_TRACE("in place");
        EXPECT_EQ(convert({}), 0) << output;
        EXPECT_EQ(ReadFileBytes(song), converted);
        EXPECT_EQ(Names(fat.path()), std::vector<std::string>{"song.mp3"});
    }
    {
        SCOPED_TRACE("with a backup");
        Write(song, original);
        EXPECT_EQ(convert({"--backup"}), 0) << output;
        EXPECT_EQ(ReadFileBytes(song), converted);
        EXPECT_EQ(ReadFileBytes(song + ".bak"), original);
        EXPECT_EQ(Names(fat.path()), (std::vector<std::string>{"song.mp3", "song.mp3.bak"}));
    }
    {
        SCOPED_TRACE("restore");
        EXPECT_EQ(mp3fix::RunCommand({VT_CLI_PATH, "restore", song}, &output), 0) << output;
        EXPECT_EQ(ReadFileBytes(song), original);
        EXPECT_EQ(Names(fat.path()), std::vector<std::string>{"song.mp3"});
    }
    const std::string out = fat / "out";
    const std::string result = out + "/song.mp3";
    {
        SCOPED_TRACE("into an output folder");
        EXPECT_EQ(convert({"--output-folder", out}), 0) << output;
        EXPECT_EQ(ReadFileBytes(result), converted);
        EXPECT_EQ(ReadFileBytes(song), original);
        EXPECT_EQ(Names(out), std::vector<std::string>{"song.mp3"});
    }
    {
        SCOPED_TRACE("onto a taken name, without --overwrite");
        Write(result, "the user's own file");
        (void)convert({"--output-folder", out});
        EXPECT_EQ(ReadFileBytes(result), "the user's own file");
        EXPECT_EQ(Names(out), std::vector<std::string>{"song.mp3"});
    }
    {
        SCOPED_TRACE("onto a taken name, with --overwrite");
        EXPECT_EQ(convert({"--output-folder", out, "--overwrite"}), 0) << output;
        EXPECT_EQ(ReadFileBytes(result), converted);
        EXPECT_EQ(Names(out), std::vector<std::string>{"song.mp3"});
    }
}

} // namespace
