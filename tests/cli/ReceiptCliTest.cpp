// vellumtrack-cli convert --report, --retry and restore --report as a user runs them, and the
// refusal of a file whose result cannot fit on the disk before anything is written.
#include "CliFixture.h"
#include "core/platform/Platform.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace {

using clitest::LameSong;
using clitest::Lines;
using clitest::RunCli;

class ReceiptCli : public ::testing::Test
{
protected:
    TTempDir dir;
};

// A JSON report: one object per file with every key, in the order given, then the summary; the
// CSV report has the same columns. The converted song names its backup and its receipt.
TEST_F(ReceiptCli, TheReportHoldsEveryFileAndTheTotals)
{
    const std::string song = LameSong(dir, "song.mp3");
    const std::string text = dir.WriteFile("notes.mp3", "not audio");
    for (const char* name : {"run.json", "run.csv"}) {
        SCOPED_TRACE(name);
        const std::string copy = dir / (std::string(name) + ".mp3");
        std::filesystem::copy_file(song, copy);
        std::string output;
        EXPECT_EQ(RunCli({"convert", "--jobs", "1", "--backup", "--report", dir / name, copy, text},
                         output),
                  1)
            << output;
        const std::vector<std::string> lines = Lines(ReadFileBytes(dir / name));
        if (std::string(name).ends_with(".csv")) {
            ASSERT_EQ(lines.size(), 3u) << ReadFileBytes(dir / name);
            EXPECT_EQ(lines[0], "path,outcome,reason,result,backup,sourceSize,resultSize,"
                                "sourceSamples,resultSamples,tags,rewritten,describesSource,"
                                "resultModified");
            EXPECT_EQ(lines[1].rfind(copy + ",converted,,", 0), 0u) << lines[1];
            EXPECT_NE(lines[1].find(",88200,88200,ID3v2: absent; ID3v1: absent; APEv2: absent; "
                                    "Lyrics3: absent,,,"),
                      std::string::npos)
                << lines[1];
            EXPECT_EQ(lines[2].rfind(text + ",failed,not a readable MP3: ", 0), 0u) << lines[2];
            continue;
        }
        ASSERT_EQ(lines.size(), 3u) << ReadFileBytes(dir / name);
        const std::regex converted(
            "\\{\"path\":\"" + copy + "\",\"outcome\":\"converted\",\"reason\":\"\",\"result\":\"" +
            copy + "\",\"backup\":\"" + copy +
            ".bak\",\"sourceSize\":[0-9]+,\"resultSize\":[0-9]+,\"sourceSamples\":88200,"
            "\"resultSamples\":88200,\"tags\":\\{\"ID3v2\":\"absent\",\"ID3v1\":\"absent\","
            "\"APEv2\":\"absent\",\"Lyrics3\":\"absent\"\\},\"rewritten\":\\[\\],"
            "\"describesSource\":\\[\\],\"resultModified\":[0-9]+\\}");
        EXPECT_TRUE(std::regex_match(lines[0], converted)) << lines[0];
        EXPECT_EQ(lines[1].rfind("{\"path\":\"" + text +
                                     "\",\"outcome\":\"failed\",\"reason\":\"not a readable MP3: ",
                                 0),
                  0u)
            << lines[1];
        EXPECT_TRUE(std::regex_match(
            lines[2],
            std::regex("\\{\"summary\":true,\"files\":2,\"converted\":1,\"skipped\":0,"
                       "\"failed\":1,\"stopped\":0,\"sourceBytes\":[0-9]+,"
                       "\"resultBytes\":[0-9]+,\"saved\":[0-9]+,\"durationMs\":[0-9]+\\}")))
            << lines[2];
    }
}

// Undo by report puts back every song the run replaced with a backup, leaves alone a song changed
// since the run (its backup stays), and is silent about songs the run did not replace.
TEST_F(ReceiptCli, RestoreByReportLeavesSongsChangedSinceTheRun)
{
    const std::string a = LameSong(dir, "a.mp3");
    const std::string b = LameSong(dir, "b.mp3");
    const std::string c = LameSong(dir, "c.mp3");
    const std::string aBytes = ReadFileBytes(a);
    const std::string report = dir / "run.json";
    std::string output;
    ASSERT_EQ(RunCli({"convert", "--jobs", "1", "--backup", "--report", report, a, b}, output), 0)
        << output;
    // c was converted without a backup by another run: nothing to put back.
    ASSERT_EQ(RunCli({"convert", c}, output), 0) << output;
    // The user edits b after the run.
    const std::string edited = ReadFileBytes(b) + "edited";
    dir.WriteFile("b.mp3", edited);

    EXPECT_EQ(RunCli({"restore", "--report", report}, output), 0) << output;
    const std::vector<std::string> lines = Lines(output);
    ASSERT_EQ(lines.size(), 3u) << output;
    EXPECT_EQ(lines[0], "Restored " + a + " from its backup");
    EXPECT_EQ(lines[1], "SKIP  " + b + " - changed since the run");
    EXPECT_EQ(lines[2], "Done: 1 restored, 1 changed since the run, 0 failed");
    EXPECT_EQ(ReadFileBytes(a), aBytes);
    EXPECT_FALSE(platform::EntryExists(a + ".bak"));
    EXPECT_EQ(ReadFileBytes(b), edited);
    EXPECT_TRUE(platform::EntryExists(b + ".bak"));

    // A second undo finds a no longer the run's result either, and touches neither song.
    EXPECT_EQ(RunCli({"restore", "--report", report}, output), 0) << output;
    EXPECT_EQ(Lines(output).back(), "Done: 0 restored, 2 changed since the run, 0 failed");
    EXPECT_EQ(ReadFileBytes(a), aBytes);
    EXPECT_EQ(ReadFileBytes(b), edited);

    EXPECT_EQ(RunCli({"restore", "--report", dir / "missing.json"}, output), 2) << output;
    EXPECT_NE(output.find("cannot read the report: "), std::string::npos) << output;
    dir.WriteFile("bad.json", "{\"path\":1}\n");
    EXPECT_EQ(RunCli({"restore", "--report", dir / "bad.json"}, output), 2) << output;
    EXPECT_NE(output.find("line 1 is not a report record"), std::string::npos) << output;
}

// Retry by report converts again exactly the files that failed; a report with nothing to retry
// converts nothing.
TEST_F(ReceiptCli, RetryByReportTakesUpTheFailedFiles)
{
    const std::string good = LameSong(dir, "good.mp3");
    const std::string late = dir.WriteFile("late.mp3", "still downloading");
    for (const char* name : {"run.json", "run.csv"}) {
        SCOPED_TRACE(name);
        const std::string report = dir / name;
        std::string output;
        ASSERT_EQ(
            RunCli({"convert", "--output-folder", dir / "out", "--report", report, good, late},
                   output),
            1)
            << output;
        std::filesystem::copy_file(good, late, std::filesystem::copy_options::overwrite_existing);
        // the download finished
        EXPECT_EQ(RunCli({"convert", "--output-folder", dir / "out", "--retry", report}, output), 0)
            << output;
        const std::vector<std::string> lines = Lines(output);
        ASSERT_EQ(lines.size(), 3u) << output;
        EXPECT_EQ(lines[0], "Converting 1 file, VBR V5, to " + dir / "out");
        EXPECT_EQ(lines[1].rfind("OK    " + late + " - ", 0), 0u) << lines[1];
        EXPECT_TRUE(platform::EntryExists(dir / "out/late.mp3"));
        dir.WriteFile("late.mp3", "still downloading");
        (void)platform::DeleteFile(dir / "out/late.mp3");
        (void)platform::DeleteFile(dir / "out/good.mp3");
    }
    const std::string clean = dir / "clean.json";
    std::string output;
    ASSERT_EQ(RunCli({"convert", "--output-folder", dir / "out2", "--report", clean, good}, output),
              0)
        << output;
    EXPECT_EQ(RunCli({"convert", "--retry", clean}, output), 0) << output;
    EXPECT_EQ(output, "Nothing to retry in " + clean + "\n");
}

// On a nearly full disk a song whose result cannot fit fails at once, with the space it needs and
// the space there is, and writes nothing; a shorter song whose result fits is still converted.
TEST_F(ReceiptCli, ASongThatCannotFitFailsBeforeAnythingIsWritten)
{
    if (mp3fix::RunCommand({"unshare", "-m", "true"}) != 0) {
        GTEST_SKIP() << "no mount namespace here";
    }
    const std::string small = LameSong(dir, "small.mp3", 1.0);
    const std::string large = LameSong(dir, "large.mp3", 8.0);
    const std::string disk = dir / "disk";
    ASSERT_TRUE(platform::CreateDirectories(disk));
    // In a namespace of its own: a 256 KiB disk that only this run sees.
    const std::string script =
        "mount -t tmpfs -o size=256k tmpfs \"$1\" && \"$2\" convert "
        "--jobs 1 --output-folder \"$1/out\" \"$3\" \"$4\"; ls -a \"$1/out\"";
    std::string output;
    EXPECT_EQ(
        mp3fix::RunCommand(
            {"unshare", "-m", "sh", "-c", script, "sh", disk, VT_CLI_PATH, large, small}, &output),
        0)
        << output;
    const std::vector<std::string> lines = Lines(output);
    ASSERT_GE(lines.size(), 4u) << output;
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex("FAIL  " + large + " - not enough free space in " +
                                              disk + "/out: needs 3[0-9.]+ KB, has 25[0-9.]+ KB")))
        << lines[1];
    EXPECT_EQ(lines[2].rfind("OK    " + small + " - ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("Done: 1 converted, 0 skipped, 1 failed", 0), 0u) << lines[3];
    // The folder on that disk holds the small song's result and nothing of the large one's.
    const std::vector<std::string> listed(lines.begin() + 4, lines.end());
    EXPECT_EQ(listed, (std::vector<std::string>{".", "..", "small.mp3"})) << output;
}

} // namespace
