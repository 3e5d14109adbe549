// vellumtrack-cli convert, run as a separate process on real files.
#include "core/analysis/Mp3Info.h"
#include "core/lame/LameLoader.h"
#include "core/platform/Platform.h"
#include "core/text/Formatting.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace {

// Each test gets its own TTempDir, so the songs that Encode writes and the folders that the
// commands create are never shared between tests.
class ConvertCli : public ::testing::Test
{
protected:
    // Runs the command with args; output gets stdout and stderr together.
    static int Run(const std::vector<std::string>& args, std::string& output)
    {
        // The subcommand comes right after the program path and the test's arguments follow it, in
        // the same order as a shell would pass them.
        std::vector<std::string> command = {VT_CLI_PATH, "convert"};
        command.insert(command.end(), args.begin(), args.end());
        return mp3fix::RunCommand(command, &output);
    }

    // Writes a PCM WAV, encodes it with the lame command-line tool into name inside the test
    // folder, and returns the MP3's path. As OptionsReachTheConverter shows, name may hold
    // subfolders.
    std::string Encode(const std::string& name, const std::vector<std::string>& lameArgs)
    {
        const std::string wav = dir.WriteFile(name + ".wav", mp3fix::PcmWav(44100, 2, 44100 * 2));
        std::vector<std::string> command = {"lame", "--quiet"};
        command.insert(command.end(), lameArgs.begin(), lameArgs.end());
        command.push_back(wav);
        command.push_back(dir / name);
        // These are EXPECT checks and not ASSERT, because ASSERT cannot be used in a function that
        // returns a value. A failed encode is recorded, but the path is still returned.
        EXPECT_EQ(mp3fix::RunCommand(command), 0);
        // Only the MP3 stays in the folder, so the command sees just the songs the test made.
        EXPECT_TRUE(platform::DeleteFile(wav));
        return dir / name;
    }

    static int64_t SizeOf(const std::string& path)
    {
        // The size starts at -1 and the call's result is ignored, so a missing file reads as -1.
        int64_t size = -1, mtime = 0;
        (void)platform::FileSizeAndTime(path, size, mtime); // -1 when there is no file
        return size;
    }

    TTempDir dir;
};

// One file converted, one not worth it, one not audio: a line each as the window logs them, the
// summary, and exit status 1 for the failure. No progress line when stderr is not a terminal.
TEST_F(ConvertCli, ConvertsInPlaceAndLogsEachOutcome)
{
    // A 320 kbps CBR source is large enough that the default VBR V5 conversion saves space. The -V
    // 9 source is already so small that converting it is skipped.
    const std::string big = Encode("big.mp3", {"-b", "320"});
    const std::string small = Encode("small.mp3", {"-V", "9"});
    // The name ends in .mp3 but the content is plain text, so analysis finds no frames and this
    // file fails.
    const std::string text = dir.WriteFile("text.mp3", "no audio in here");
    const int64_t bigBefore = SizeOf(big);
    // The bytes are kept to show that a skipped file is left exactly as it was.
    const std::string smallBytes = ReadFileBytes(small);

    std::string output;
    // One job converts in this process, in the order given.
    EXPECT_EQ(Run({"--jobs", "1", big, small, text}, output), 1) << output;
    // The converted file's bitrate is what the OK line is expected to report.
    const TMp3Info converted = AnalyzeMp3(big);
    ASSERT_TRUE(converted.valid);
    const int64_t bigAfter = SizeOf(big);
    std::istringstream lines(output);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
        got.push_back(line);
    }
    // There should be five lines: the header, one line per file in argument order, and the
    // summary.
    ASSERT_EQ(got.size(), 5u) << output;
    EXPECT_EQ(got[0], "Converting 3 files, VBR V5, replacing in place");
    EXPECT_EQ(got[1],
              "OK    " + big + " - converted: VBR " + std::to_string(converted.bitrate) + " kbps");
    // rfind with position 0 tests for a prefix. The projected numbers in the middle of the line
    // vary with the encoder, so only the start and end are checked.
    EXPECT_EQ(got[2].rfind("SKIP  " + small + " - would ", 0), 0u) << got[2];
    EXPECT_TRUE(got[2].ends_with(" 5 %): original kept")) << got[2];
    EXPECT_EQ(got[3], "FAIL  " + text + " - not a readable MP3: no MPEG audio frames");
    // The saving is the real size difference. For example, 500000 bytes before and 300000 after
    // give FormatSize(200000).
    EXPECT_EQ(mp3fix::WithoutRunTime(got[4]),
              "Done: 1 converted, 1 skipped, 1 failed; saved " + FormatSize(bigBefore - bigAfter));
    // The run time is written as minutes and then exactly two digits of seconds.
    EXPECT_TRUE(std::regex_search(got[4], std::regex(" in [0-9]+:[0-9]{2}$"))) << got[4];
    // With stderr not a terminal, no progress line is redrawn, so no carriage return appears
    // anywhere.
    EXPECT_EQ(output.find('\r'), std::string::npos);
    EXPECT_EQ(ReadFileBytes(small), smallBytes);
    EXPECT_LT(bigAfter, bigBefore);
}

// LAME's decoder complains about damaged frames; its messages are counted on the file's line and
// never reach standard error between the command's own lines.
TEST_F(ConvertCli, DecoderMessagesGoToTheLogLine)
{
    const std::string clean = Encode("clean.mp3", {"-b", "256"});
    const std::string damaged =
        dir.WriteFile("damaged.mp3", mp3fix::DamageSideInfo(ReadFileBytes(clean), 10));
    std::string output;
    std::string errors;
    // Standard error is captured apart from standard output, so that its emptiness can be checked.
    const int status = mp3fix::RunCommand(
        {VT_CLI_PATH, "convert", "--output-folder", dir / "out", damaged}, &output, &errors);
    // Whether the damaged file converts or fails depends on the damage. Either outcome is
    // accepted, but not a usage error.
    EXPECT_LE(status, 1) << output << errors;
    EXPECT_EQ(errors, "");
    // The outcome line must end with the decoder's warnings given as a count.
    const std::regex line(R"((OK|FAIL)  .*damaged\.mp3 - .*; [0-9]+ decoder warnings\n)");
    EXPECT_TRUE(std::regex_search(output, line)) << output;
}

TEST_F(ConvertCli, OptionsReachTheConverter)
{
    // The nested path lets --base keep the rock folder under the output folder, while --flat drops
    // it.
    const std::string source = Encode("music/rock/song.mp3", {"-b", "320"});
    const std::string original = ReadFileBytes(source);
    struct TOptionCase
    {
        const char* name;
        std::vector<std::string> args;
        std::string firstLine;
        std::string resultPath;
        TMp3Mode mode;
    };
    const std::string out = dir / "out";
    const TOptionCase cases[] = {
        {"abr into a folder with structure",
         {"--abr", "128", "--output-folder", out, "--base", dir / "music", source},
         "Converting 1 file, ABR 128 kbps, to " + out,
         out + "/rock/song.mp3",
         mmABR},
        {"flat",
         {"--vbr", "7", "--quality", "5", "--output-folder", out, "--base", dir / "music", "--flat",
          source},
         "Converting 1 file, VBR V7, to " + out,
         out + "/song.mp3",
         mmVBR},
    };
    for (const TOptionCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The folder is emptied before each row, so a result left by the previous row is not found
        // and skipped.
        std::filesystem::remove_all(out);
        std::string output;
        EXPECT_EQ(Run(row.args, output), 0) << output;
        EXPECT_EQ(output.substr(0, output.find('\n')), row.firstLine);
        EXPECT_NE(output.find("OK    " + source + " - converted: "), std::string::npos) << output;
        // The OK line ends with the result's path in parentheses when the file is written to an
        // output folder.
        EXPECT_NE(output.find(" (" + row.resultPath + ")\n"), std::string::npos) << output;
        EXPECT_EQ(AnalyzeMp3(row.resultPath).mode, row.mode);
        EXPECT_EQ(ReadFileBytes(source), original);
    }

    // In place with a backup, without the date, and a saving asked that cannot be met.
    ASSERT_TRUE(platform::SetFileTime(source, 1000000));
    std::string output;
    // A 90 % saving cannot be reached, so the file is skipped. A skip still exits with 0.
    EXPECT_EQ(Run({"--min-saving", "90", source}, output), 0) << output;
    EXPECT_NE(output.find("SKIP  " + source), std::string::npos) << output;
    // A minimum saving of 0 forces the conversion. The backup keeps the original bytes, and
    // --no-preserve-date leaves the new file's own time.
    EXPECT_EQ(Run({"--backup", "--no-preserve-date", "--min-saving", "0", source}, output), 0)
        << output;
    EXPECT_EQ(ReadFileBytes(source + ".bak"), original);
    int64_t size = 0, mtime = 0;
    ASSERT_TRUE(platform::FileSizeAndTime(source, size, mtime));
    EXPECT_NE(mtime, 1000000);
}

TEST_F(ConvertCli, UsageErrorsExitWithTwo)
{
    const std::string source = Encode("song.mp3", {"-b", "320"});
    const std::string original = ReadFileBytes(source);
    // Each row is a usage error: no arguments, VBR 10, ABR 31, two modes at once, a non-numeric
    // quality, a saving of 91, jobs of 0, 65 or "two", a missing or empty folder, and an unknown
    // option.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--vbr", "10", source},
        {"--abr", "31", source},
        {"--abr", "128", "--vbr", "2", source},
        {"--quality", "x", source},
        {"--min-saving", "91", source},
        {"--jobs", "0", source},
        {"--jobs", "65", source},
        {"--jobs", "two", source},
        {"--output-folder"},
        {"--output-folder", "", source},
        {"--frobnicate", source},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const std::string& arg : args) {
            joined += arg + " ";
        }
        SCOPED_TRACE(joined);
        std::string output;
        EXPECT_EQ(Run(args, output), 2) << output;
        EXPECT_NE(output.find("usage: vellumtrack-cli convert"), std::string::npos) << output;
    }
    // No usage error may touch the source.
    EXPECT_EQ(ReadFileBytes(source), original);
}

// A library that lacks entry points stops the command before any file is touched, with the
// binding's own message, whether this process or its workers load it.
TEST_F(ConvertCli, UnusableLibraryExitsWithTwo)
{
    const std::string source = Encode("song.mp3", {"-b", "320"});
    const std::string original = ReadFileBytes(source);
    // The stub defines only lame_init, so every other required entry point is reported missing.
    const std::string c = dir.WriteFile("stub.c", "void lame_init(void) {}\n");
    const std::string stub = dir / "libstub.so";
    ASSERT_EQ(mp3fix::RunCommand({"cc", "-shared", "-fPIC", "-o", stub, c}), 0);
    // With one job the command loads the library in its own process; with two, its workers load
    // it. The message must be the same both ways.
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        std::string output;
        EXPECT_EQ(Run({"--jobs", jobs, "--lame", stub, source}, output), 2);
        // The whole output is the message, with no header, no outcome lines and no usage text.
        EXPECT_EQ(
            output,
            stub + " is not a usable libmp3lame (missing: lame_close, lame_set_in_samplerate, "
                   "lame_set_out_samplerate, lame_set_num_channels, lame_set_quality, "
                   "lame_set_VBR, lame_set_VBR_q, lame_set_VBR_mean_bitrate_kbps, "
                   "lame_set_bWriteVbrTag, lame_set_write_id3tag_automatic, lame_init_params, "
                   "lame_encode_buffer, lame_encode_flush, lame_get_lametag_frame, "
                   "get_lame_version, hip_decode_init, hip_decode_exit, hip_decode1_headersB)\n");
        EXPECT_EQ(ReadFileBytes(source), original);
    }
}

// With the system's library hidden (an empty file mounted over it in a private mount namespace)
// the search finds nothing and names the first library name.
TEST_F(ConvertCli, LibraryNotFoundAnywhere)
{
    std::string error;
    // An empty path uses the default search. Loading the library into the test process makes its
    // file appear in /proc/self/maps.
    ASSERT_TRUE(LoadLame("", error)) << error;
    std::string libraryFile;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        // In a maps line, the mapped file's path starts at the first slash.
        const auto at = line.find('/');
        if (at != std::string::npos && line.find("libmp3lame") != std::string::npos) {
            libraryFile = line.substr(at);
            break;
        }
    }
    ASSERT_FALSE(libraryFile.empty());
    const std::string source = Encode("song.mp3", {"-b", "320"});
    std::string output;
    // This probes whether a private mount namespace can be created here; without the needed
    // privileges the test is skipped.
    if (mp3fix::RunCommand(
            {"unshare", "-m", "sh", "-c", "mount --bind /dev/null \"$1\"", "sh", libraryFile},
            &output) != 0) {
        GTEST_SKIP() << "no private mount namespace here: " << output;
    }
    // The script's arguments after "sh" become $1 to $3. The bind mount hides the library only
    // inside the namespace, and exec runs the program there.
    const int status = mp3fix::RunCommand(
        {"unshare", "-m", "sh", "-c", "mount --bind /dev/null \"$1\" && exec \"$2\" convert \"$3\"",
         "sh", libraryFile, VT_CLI_PATH, source},
        &output);
    EXPECT_EQ(status, 2) << output;
    EXPECT_EQ(output, "LAME library (libmp3lame.so.0) not found. Place it next to the program or "
                      "set its path in Settings.\n");

    // --version still answers, and says why there is no LAME to report.
    EXPECT_EQ(mp3fix::RunCommand({"unshare", "-m", "sh", "-c",
                                  "mount --bind /dev/null \"$1\" && exec \"$2\" --version", "sh",
                                  libraryFile, VT_CLI_PATH},
                                 &output),
              0);
    // VT_VERSION is a string literal joined at compile time; --version still exits with 0 when
    // LAME is missing.
    EXPECT_EQ(output, "vellumtrack-cli " VT_VERSION "\nLAME could not be loaded: LAME library "
                      "(libmp3lame.so.0) not found. Place it next to the program or set its path "
                      "in Settings.\n");
}

} // namespace
