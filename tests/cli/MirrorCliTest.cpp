// vellumtrack-cli mirror, run as a separate process on real library trees.
#include "core/analysis/Mp3Info.h"
#include "core/platform/Platform.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

struct TStat
{
    int64_t size = -1;
    int64_t mtime = 0;
};

TStat StatOf(const std::string& path)
{
    TStat stat;
    (void)platform::FileSizeAndTime(path, stat.size, stat.mtime);
    return stat;
}

std::string LastLine(const std::string& output)
{
    std::istringstream lines(output);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        last = line;
    }
    return last;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A small library: candidates, songs below the minimum, a song that grows when converted, a file
// that is no MP3 at all, covers, a cue sheet, a playlist, a folder without songs and a file that
// no pattern picks.
class MirrorCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Encode("Rock/Album/01 big.mp3", {"-b", "320"});
        Encode("Rock/Album/02 big.mp3", {"-b", "256"});
        Encode("Rock/Album/03 low.mp3", {"-b", "32", "-m", "m"});
        Encode("Jazz/grows.mp3", {"-b", "56", "-m", "m"});
        dir.WriteFile("lib/Rock/Album/Cover.JPG", "jpeg bytes");
        dir.WriteFile("lib/Rock/Album/album.cue", "FILE \"01 big.mp3\" MP3\n");
        dir.WriteFile("lib/Jazz/broken.mp3", "no audio in here");
        dir.WriteFile("lib/list.m3u", "Rock/Album/01 big.mp3\n");
        dir.WriteFile("lib/Scans/booklet.pdf", "%PDF-1.4");
        dir.WriteFile("lib/Rock/Album/desktop.ini", "not mirrored");
    }

    void Encode(const std::string& rel, const std::vector<std::string>& lameArgs)
    {
        const std::string wav = dir.WriteFile("tone.wav", mp3fix::PcmWav(44100, 2, 44100 * 2));
        const std::string target = dir.WriteFile("lib/" + rel, "");
        std::vector<std::string> command = {"lame", "--quiet"};
        command.insert(command.end(), lameArgs.begin(), lameArgs.end());
        command.push_back(wav);
        command.push_back(target);
        ASSERT_EQ(mp3fix::RunCommand(command), 0);
    }

    // Runs the mirror of lib into out (or other folders) with a configuration of its own and
    // the minimum of 40 kbps, so that the 32 kbps song is below it and the 56 kbps one is not.
    int Mirror(std::vector<std::string> args, std::string& output)
    {
        std::vector<std::string> command = {VT_CLI_PATH,   "mirror",        "--config",
                                            dir / "t.cfg", "--min-bitrate", "40"};
        command.insert(command.end(), args.begin(), args.end());
        // Folders given last are absolute; otherwise lib and out.
        if (args.empty() || !args.back().starts_with("/")) {
            command.push_back(dir / "lib");
            command.push_back(dir / "out");
        }
        return mp3fix::RunCommand(command, &output);
    }

    std::string lib(const std::string& rel) const { return dir / ("lib/" + rel); }
    std::string out(const std::string& rel) const { return dir / ("out/" + rel); }

    TTempDir dir;
};

const std::vector<std::string> Converted = {"Rock/Album/01 big.mp3", "Rock/Album/02 big.mp3"};
const std::vector<std::string> CopiedAsTheyAre = {
    "Rock/Album/03 low.mp3", "Jazz/grows.mp3", "Jazz/broken.mp3",  "Rock/Album/Cover.JPG",
    "Rock/Album/album.cue",  "list.m3u",       "Scans/booklet.pdf"};

TEST_F(MirrorCli, MirrorsTheLibraryFileByFile)
{
    std::string output;
    ASSERT_EQ(Mirror({"--jobs", "2"}, output), 0) << output;
    for (const std::string& rel : Converted) {
        SCOPED_TRACE(rel);
        const TMp3Info info = AnalyzeMp3(out(rel));
        EXPECT_TRUE(info.valid);
        EXPECT_EQ(info.mode, mmVBR);
        EXPECT_LT(StatOf(out(rel)).size, StatOf(lib(rel)).size);
        EXPECT_EQ(StatOf(out(rel)).mtime, StatOf(lib(rel)).mtime);
        EXPECT_TRUE(Contains(output, "OK    " + lib(rel))) << output;
    }
    for (const std::string& rel : CopiedAsTheyAre) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(ReadFileBytes(out(rel)), ReadFileBytes(lib(rel)));
        EXPECT_EQ(StatOf(out(rel)).mtime, StatOf(lib(rel)).mtime);
        EXPECT_TRUE(Contains(output, "COPY  " + lib(rel))) << output;
    }
    EXPECT_TRUE(Contains(output, "COPY  " + lib("Jazz/grows.mp3") + " (the result was not smaller"))
        << output;
    EXPECT_TRUE(Contains(output, "COPY  " + lib("Jazz/broken.mp3") + " (not a candidate)"));
    EXPECT_FALSE(platform::EntryExists(out("Rock/Album/desktop.ini")));
    // Folders carry their source's time, the output folder the library's.
    for (const char* rel : {"Rock/Album", "Rock", "Jazz", "Scans", ""}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(StatOf(out(rel)).mtime, StatOf(lib(rel)).mtime);
    }
    // No working file stays behind anywhere.
    std::string listing;
    ASSERT_EQ(mp3fix::RunCommand({"find", dir / "out", "-name", "*~"}, &listing), 0);
    EXPECT_EQ(listing, "");
    EXPECT_TRUE(LastLine(output).starts_with(
        "Done: 2 converted, 7 copied, 0 linked, 0 unchanged, 0 pruned, 0 failed, 0 skipped; "
        "library "))
        << output;

    // A second run over the unchanged library writes nothing.
    const TStat before = StatOf(out(Converted[0]));
    const TStat manifest = StatOf(out(".vellumtrack-mirror.ndjson"));
    ASSERT_EQ(Mirror({}, output), 0) << output;
    EXPECT_TRUE(LastLine(output).starts_with("Done: 0 converted, 0 copied, 0 linked, 9 unchanged, "
                                             "0 pruned, 0 failed, 0 skipped; library "))
        << output;
    EXPECT_EQ(output.find("COPY"), std::string::npos) << output;
    EXPECT_EQ(StatOf(out(Converted[0])).mtime, before.mtime);
    EXPECT_EQ(StatOf(out(".vellumtrack-mirror.ndjson")).size, manifest.size);
}

TEST_F(MirrorCli, ChangedNewAndMissingAreRedone)
{
    std::string output;
    ASSERT_EQ(Mirror({"--jobs", "1"}, output), 0) << output;
    // A changed source, a new song, a result deleted and a result edited by hand.
    dir.WriteFile("lib/Rock/Album/Cover.JPG", "a better scan");
    Encode("Rock/Album/04 new.mp3", {"-b", "320"});
    ASSERT_TRUE(platform::DeleteFile(out("list.m3u")));
    dir.WriteFile("out/Rock/Album/album.cue", "edited");
    ASSERT_EQ(Mirror({"--jobs", "1"}, output), 0) << output;
    EXPECT_TRUE(Contains(output, "Redoing " + out("Rock/Album/Cover.JPG") + ": the source changed"))
        << output;
    EXPECT_TRUE(Contains(output, "Redoing " + out("list.m3u") + ": the result is missing"));
    EXPECT_TRUE(
        Contains(output, "Redoing " + out("Rock/Album/album.cue") + ": the result was changed"));
    EXPECT_TRUE(Contains(output, "OK    " + lib("Rock/Album/04 new.mp3")));
    EXPECT_TRUE(LastLine(output).starts_with(
        "Done: 1 converted, 3 copied, 0 linked, 6 unchanged, 0 pruned, 0 failed, 0 skipped"))
        << output;
    for (const char* rel : {"Rock/Album/Cover.JPG", "list.m3u", "Rock/Album/album.cue"}) {
        EXPECT_EQ(ReadFileBytes(out(rel)), ReadFileBytes(lib(rel))) << rel;
    }
    EXPECT_TRUE(AnalyzeMp3(out("Rock/Album/04 new.mp3")).valid);
}

// A file the mirror did not write is never replaced, nor deleted by pruning; pruning takes only
// what the manifest lists, and only with --prune.
TEST_F(MirrorCli, NeverTouchesFilesItDidNotWrite)
{
    const std::string mine = dir.WriteFile("out/Rock/Album/Cover.JPG", "my own cover");
    std::string output;
    ASSERT_EQ(Mirror({"--jobs", "1"}, output), 0) << output;
    EXPECT_EQ(ReadFileBytes(mine), "my own cover");
    EXPECT_TRUE(Contains(output, "SKIP  " + lib("Rock/Album/Cover.JPG") +
                                     " - already in the output folder: " + mine))
        << output;

    // The album goes from the library; a note of the user's stands in its mirrored folder.
    const std::string note = dir.WriteFile("out/Jazz/note.txt", "mine");
    ASSERT_EQ(mp3fix::RunCommand({"rm", "-r", lib("Jazz"), lib("Scans")}), 0);
    ASSERT_EQ(Mirror({}, output), 0) << output;
    EXPECT_TRUE(Contains(output, "Would prune " + out("Jazz/grows.mp3") + " (its source is gone)"))
        << output;
    EXPECT_TRUE(platform::FileExists(out("Jazz/grows.mp3")));
    EXPECT_TRUE(platform::FileExists(out("Scans/booklet.pdf")));

    ASSERT_EQ(Mirror({"--prune"}, output), 0) << output;
    for (const char* rel : {"Jazz/grows.mp3", "Jazz/broken.mp3", "Scans/booklet.pdf"}) {
        EXPECT_TRUE(Contains(output, "Pruned " + out(rel))) << output;
        EXPECT_FALSE(platform::EntryExists(out(rel))) << rel;
    }
    EXPECT_TRUE(Contains(output, "not ours: " + note)) << output;
    EXPECT_EQ(ReadFileBytes(note), "mine");
    EXPECT_EQ(ReadFileBytes(mine), "my own cover");
    EXPECT_FALSE(platform::EntryExists(out("Scans")));
    EXPECT_TRUE(LastLine(output).find(" 3 pruned, ") != std::string::npos) << output;
}

TEST_F(MirrorCli, FoldersThatDoNotFit)
{
    std::string output;
    // Inside the library the output folder is left out of what is mirrored.
    ASSERT_EQ(Mirror({"--jobs", "1", dir / "lib", lib("Phone")}, output), 0) << output;
    EXPECT_TRUE(Contains(output, "Leaving out " + lib("Phone") +
                                     ": the output folder lies inside the library"))
        << output;
    EXPECT_TRUE(platform::FileExists(lib("Phone/list.m3u")));
    EXPECT_FALSE(platform::EntryExists(lib("Phone/Phone")));
    ASSERT_EQ(Mirror({dir / "lib", lib("Phone")}, output), 0) << output;
    EXPECT_TRUE(Contains(output, " 0 converted, 0 copied, ")) << output;

    struct TCase
    {
        const char* name;
        std::string library;
        std::string output;
        std::string message;
    };
    const TCase cases[] = {
        {"library inside the output", lib("Rock"), dir / "lib",
         "The library lies inside the output folder: " + lib("Rock")},
        {"the same folder", dir / "lib", dir / "lib/./", "The output folder is the library itself"},
        {"no library", dir / "none", dir / "out", "Folder does not exist: " + (dir / "none")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(Mirror({c.library, c.output}, output), 0);
        EXPECT_TRUE(Contains(output, c.message)) << output;
    }
    EXPECT_FALSE(platform::EntryExists(lib("Rock/Album/Rock")));
}

TEST_F(MirrorCli, SecondRunIntoTheSameOutputIsRefused)
{
    ASSERT_TRUE(platform::CreateDirectories(out("")));
    platform::TFile held;
    ASSERT_TRUE(held.CreateNew(out(".vellumtrack-mirror.lock")));
    ASSERT_EQ(held.TryLock(), platform::TFile::lrLocked);
    std::string output;
    EXPECT_EQ(Mirror({}, output), 1);
    EXPECT_TRUE(Contains(output, "The output folder is being mirrored by another process"))
        << output;
    EXPECT_FALSE(platform::EntryExists(out("list.m3u")));
    ASSERT_TRUE(held.Close());
    EXPECT_EQ(Mirror({"--jobs", "1"}, output), 0) << output;
}

// Killed in the middle of its conversions, a run leaves no half-written file under a result's
// name; the next run finishes the job and a third finds nothing to do.
TEST_F(MirrorCli, KilledRunResumes)
{
    for (int i = 0; i < 6; ++i) {
        Encode("Many/" + std::to_string(i) + ".mp3", {"-b", "320"});
    }
    platform::TChildProcess child;
    std::string errorText;
    ASSERT_TRUE(child.Start(
        VT_CLI_PATH,
        {VT_CLI_PATH, "mirror", "--config", dir / "t.cfg", "--jobs", "1", dir / "lib", dir / "out"},
        errorText))
        << errorText;
    // Killed once the first song is converted and the others are under way.
    for (int i = 0; i < 600 && !Contains(child.Output(), "OK    "); ++i) {
        platform::WaitForChildren({&child}, 100);
    }
    ASSERT_TRUE(Contains(child.Output(), "OK    ")) << child.Output();
    child.Kill();
    (void)child.Finish(5000);
    for (int i = 0; i < 6; ++i) {
        const std::string result = out("Many/" + std::to_string(i) + ".mp3");
        if (platform::FileExists(result)) {
            EXPECT_TRUE(AnalyzeMp3(result).valid) << result;
        }
    }

    std::string output;
    ASSERT_EQ(Mirror({"--min-bitrate", "256", "--jobs", "2"}, output), 0) << output;
    for (int i = 0; i < 6; ++i) {
        const std::string rel = "Many/" + std::to_string(i) + ".mp3";
        EXPECT_TRUE(AnalyzeMp3(out(rel)).valid) << rel;
        EXPECT_LT(StatOf(out(rel)).size, StatOf(lib(rel)).size) << rel;
    }
    EXPECT_EQ(output.find("already in the output folder"), std::string::npos) << output;
    EXPECT_FALSE(platform::EntryExists(out(".vellumtrack-mirror.journal")));
    ASSERT_EQ(Mirror({"--min-bitrate", "256"}, output), 0) << output;
    EXPECT_TRUE(Contains(LastLine(output), " 0 converted, 0 copied, 0 linked, 15 unchanged"))
        << output;
    std::string listing;
    ASSERT_EQ(mp3fix::RunCommand({"find", dir / "out", "-name", "*~"}, &listing), 0);
    EXPECT_EQ(listing, "");
}

TEST_F(MirrorCli, LinksInsteadOfCopies)
{
    // A symbolic link in the library is linked where it leads: the mirror holds the file.
    ASSERT_EQ(mp3fix::RunCommand({"ln", "-s", "Cover.JPG", lib("Rock/Album/folder.jpg")}), 0);
    std::string output;
    ASSERT_EQ(Mirror({"--jobs", "1", "--link", "--copy", "*.cue; *.JPG"}, output), 0) << output;
    EXPECT_FALSE(platform::IsSymbolicLink(out("Rock/Album/folder.jpg")));
    // Each result and the file whose data it must share.
    const std::pair<const char*, const char*> links[] = {
        {"Rock/Album/Cover.JPG", "Rock/Album/Cover.JPG"},
        {"Rock/Album/03 low.mp3", "Rock/Album/03 low.mp3"},
        {"Rock/Album/folder.jpg", "Rock/Album/Cover.JPG"},
    };
    for (const auto& [rel, data] : links) {
        uint64_t sourceDevice = 0, sourceInode = 0, device = 0, inode = 0;
        ASSERT_TRUE(platform::FileIdentity(lib(data), sourceDevice, sourceInode));
        ASSERT_TRUE(platform::FileIdentity(out(rel), device, inode));
        EXPECT_EQ(inode, sourceInode) << rel;
        EXPECT_TRUE(Contains(output, "LINK  " + lib(rel))) << output;
    }
    EXPECT_FALSE(platform::EntryExists(out("list.m3u")));
    EXPECT_TRUE(Contains(LastLine(output), "Done: 2 converted, 0 copied, 6 linked, ")) << output;
}

} // namespace
