// vellumtrack-cli analyze, run as a separate process on files built in the test.
#include "CliFixture.h"
#include "core/json/JsonText.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

using namespace mp3fix;

namespace {

// Puts the binary path and "analyze" before args; out and err are captured apart, so tests can
// require an empty standard error.
int RunAnalyze(const std::vector<std::string>& args, std::string& out, std::string& err)
{
    std::vector<std::string> command = {VT_CLI_PATH, "analyze"};
    command.insert(command.end(), args.begin(), args.end());
    return RunCommand(command, &out, &err);
}

// The number that follows "key": in a JSON line.
double NumberAfter(const std::string& line, const std::string& key)
{
    // The value begins key.size() + 3 characters past the match, skipping the two quotes and the
    // colon; for "duration" that is 11 characters on.
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) {
        // No parse can give this, so a missing key fails any equality check against a real
        // duration.
        return -1e300;
    }
    return std::strtod(line.c_str() + at + key.size() + 3, nullptr);
}

} // namespace

TEST(AnalyzeCli, JsonLinesCarryEveryKeyInOrder)
{
    TTempDir dir;
    // The exact line below expects audioEnd 8340, which is 20 frames of 417 bytes, and a duration
    // of 8340 * 8 / 128000 = 0.52125 s, derived from bytes and bitrate, not frame count.
    const std::string cbr = dir.WriteFile("cbr.mp3", Frames(THeaderFields{}, 20));
    const THeaderFields at48k{.mpeg = 1, .bitrate = 128, .sampleRate = 48000};
    // The quotes in the name test JSON escaping of the path. The Xing frame claims 1000 frames, so
    // the duration is 1000 * 1152 / 44100 even though only two 48 kHz frames follow, ending with
    // an ID3v1 tag.
    const std::string vbr = dir.WriteFile(
        "vbr \"quoted\".mp3",
        XingFrame(THeaderFields{}, {.frames = 1000u, .lame = TLameExtension{.padding = 700}}) +
            Frames(at48k, 2) + Id3v1());
    // Bytes with no frame sync, reported as invalid with mpeg 0 and mode "?".
    const std::string text = dir.WriteFile("notes.mp3", "just text");
    // Never written, so analysis must report an open failure naming this path.
    const std::string missing = dir / "missing.mp3";

    std::string out, err;
    // Invalid and missing files still give exit status 0 and one line each, in argument order.
    ASSERT_EQ(RunAnalyze({"--json", cbr, vbr, text, missing}, out, err), 0) << err;
    EXPECT_EQ(err, "");
    const std::vector<std::string> lines = clitest::Lines(out);
    ASSERT_EQ(lines.size(), 4u) << out;

    // Whole-line equality fixes the order of keys; delay and padding are -1 when no LAME data is
    // present.
    EXPECT_EQ(lines[0], "{\"path\":" + JsonString(cbr) +
                            ",\"valid\":true,\"error\":\"\",\"mpeg\":1,\"bitrate\":128,"
                            "\"mode\":\"CBR\",\"sampleRate\":44100,\"channels\":2,"
                            "\"duration\":0.52125,\"id3v2\":0,\"id3v1\":false,\"audioStart\":0,"
                            "\"audioEnd\":8340,\"delay\":-1,\"padding\":-1,\"encoder\":\"\","
                            "\"promisedSeconds\":0,\"damage\":\"\",\"damageText\":\"\"}");

    // Duration in full precision: it reads back as the very same double.
    EXPECT_EQ(NumberAfter(lines[1], "duration"), 1000 * 1152 / 44100.0) << lines[1];
    EXPECT_NE(lines[1].find("\"path\":" + JsonString(vbr)), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"mode\":\"VBR\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"id3v1\":true"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"delay\":576,\"padding\":700,\"encoder\":\"LAME3.100\","),
              std::string::npos)
        << lines[1];

    EXPECT_NE(lines[2].find("\"valid\":false,\"error\":\"no MPEG audio frames\",\"mpeg\":0"),
              std::string::npos)
        << lines[2];
    EXPECT_NE(lines[2].find("\"mode\":\"?\""), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("\"valid\":false"), std::string::npos) << lines[3];
    // The search starts after "error" so that the path field itself cannot satisfy it.
    EXPECT_NE(lines[3].find(missing, lines[3].find("\"error\"")), std::string::npos) << lines[3];
}

TEST(AnalyzeCli, NamesThatAreNotUtf8StillGiveValidJson)
{
    TTempDir dir;
    // A lone 0xE9 byte is not valid UTF-8; the output must show it as U+FFFD, encoded as EF BF BD.
    const std::string odd = dir.WriteFile("caf\xE9.mp3", Frames(THeaderFields{}, 3));
    std::string out, err;
    ASSERT_EQ(RunAnalyze({"--json", odd, dir / "gone\xFF.mp3"}, out, err), 0) << err;
    EXPECT_TRUE(IsValidUtf8(out)) << out;
    const std::vector<std::string> lines = clitest::Lines(out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("caf\xEF\xBF\xBD.mp3"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"valid\":true"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("gone\xEF\xBF\xBD.mp3"), std::string::npos) << lines[1];
}

TEST(AnalyzeCli, ReadableLinesAndExitStatus)
{
    TTempDir dir;
    const std::string cbr = dir.WriteFile("a.mp3", Frames(THeaderFields{}, 20));
    // A name beginning with a dash, used below to check that "--" ends option parsing.
    dir.WriteFile("-b.mp3", Frames(THeaderFields{.bitrate = 320}, 5));
    std::string out, err;
    ASSERT_EQ(RunAnalyze({cbr, dir / "none.mp3"}, out, err), 0) << err;
    const std::vector<std::string> lines = clitest::Lines(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0], cbr + ": MPEG-1 CBR 128 kbps, 44100 Hz, stereo, 0.521 s, audio 0-8340");
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(lines[1].rfind(dir / "none.mp3: ", 0), 0u) << lines[1];

    // After "--" a name that begins with a dash is a file.
    ASSERT_EQ(RunCommand({"sh", "-c", "cd \"$1\" && exec \"$0\" analyze -- -b.mp3", VT_CLI_PATH,
                          dir.path()},
                         &out),
              0)
        << out;
    // In the sh script $0 is the binary and $1 the folder; the cd lets "-b.mp3" be given as a bare
    // relative name.
    EXPECT_EQ(out.rfind("-b.mp3: MPEG-1 CBR 320 kbps", 0), 0u) << out;

    // clang-format off
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
    } usageErrors[] = {
        {"no file",            {}                  },
        {"only --json",        {"--json"}          },
        {"unknown option",     {"--fast", cbr}     },
        {"a name like an option", {"-b.mp3"}       },
    };
    // clang-format on
    for (const Row& row : usageErrors) {
        SCOPED_TRACE(row.name);
        // Usage errors exit with 2 and write nothing to standard output.
        EXPECT_EQ(RunAnalyze(row.args, out, err), 2);
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find("usage: vellumtrack-cli analyze [--json] FILE..."), std::string::npos)
            << err;
    }
}

TEST(AnalyzeCli, OutputThatCannotBeWrittenFails)
{
    TTempDir dir;
    const std::string cbr = dir.WriteFile("a.mp3", Frames(THeaderFields{}, 20));
    std::string out;
    // Every write to /dev/full fails; the single capture collects the error text, and the status
    // must be 1.
    const int status = RunCommand(
        {"sh", "-c", "exec \"$0\" analyze --json \"$1\" >/dev/full", VT_CLI_PATH, cbr}, &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("cannot write"), std::string::npos) << out;
}
