// vellumtrack-cli worker as outside data reaches it: hostile request lines sent to a real worker
// process over its pipes, each refused with a "fatal" line before any song, folder or name is
// touched; and what a worker repaired arrives in the parent's log one escaped line per repair.
#include "CliFixture.h"
#include "core/platform/Platform.h"
#include "core/songs/Placement.h"
#include "core/worker/WorkerCommandLine.h"
#include "core/worker/WorkerProtocol.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The names added, gone or changed between two listings of a tree; empty when it is the same.
std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after)
{
    std::string text;
    for (const auto& [name, bytes] : before) {
        const auto now = after.find(name);
        text += now == after.end()     ? "gone: " + name + "\n"
                : now->second != bytes ? "changed: " + name + "\n"
                                       : "";
    }
    for (const auto& [name, bytes] : after) {
        text += before.contains(name) ? "" : "added: " + name + "\n";
    }
    return text;
}

class WorkerInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::IgnoreBrokenPipe(); // a worker that refused a long line no longer reads it
        // Twenty seconds, so that what is sent while the song is in work (a 16 MB line among it)
        // has arrived long before its last frame even when a loaded machine is slow to write it:
        // the worker reads what has come in between two frames.
        song = Encode("music/a.mp3", 20);
        victim = Encode("victim/x.mp3", 2);
        fs::create_directories(dir / "out");
    }

    std::string Encode(const std::string& name, int seconds)
    {
        const std::string wav =
            dir.WriteFile(name + ".wav", mp3fix::PcmWav(44100, 2, 44100 * seconds));
        EXPECT_EQ(mp3fix::RunCommand({"lame", "--quiet", "-b", "320", wav, dir / name}), 0);
        EXPECT_TRUE(platform::DeleteFile(wav));
        return dir / name;
    }

    // Every folder and file under the test folder, each file with its bytes.
    std::map<std::string, std::string> Tree() const
    {
        std::map<std::string, std::string> tree;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            tree[entry.path().string()] =
                entry.is_directory() ? "<folder>" : ReadFileBytes(entry.path().string());
        }
        return tree;
    }

    // A convert request for the song into the output folder, with from replaced by to.
    std::string Request(const std::string& from = "", const std::string& to = "") const
    {
        TWorkerMessage convert;
        convert.kind = wmConvert;
        convert.id = 0;
        convert.path = song;
        convert.options.outputMode = omFolder;
        convert.options.outputFolder = dir / "out";
        convert.options.minSavingPercent = 0;
        std::string line = EncodeWorkerMessage(convert);
        if (!from.empty()) {
            const size_t at = line.find(from);
            EXPECT_NE(at, std::string::npos) << from << " in " << line;
            line.replace(at, from.size(), to);
        }
        return line;
    }

    // Starts a worker with the command line its parent gives it and sends input once it is
    // ready. A hostile input ends the worker; a sound one is followed by the end of the input
    // once its result is in. Returns the exit code; output holds the lines the worker wrote.
    static int Serve(const std::string& input, std::string& output, bool sound = false)
    {
        const TWorkerArgs args = {.protocol = WorkerProtocolVersion, .lamePath = ""};
        platform::TChildProcess child;
        std::string error;
        EXPECT_TRUE(child.Start(VT_CLI_PATH, WorkerCommandLine(VT_CLI_PATH, args), error)) << error;
        while (child.Output().find('\n') == std::string::npos && !child.OutputEnded()) {
            platform::WaitForChildren({&child}, 1000);
        }
        EXPECT_TRUE(child.Output().starts_with("{\"type\":\"ready\"")) << child.Output();
        // A worker that refuses the input early stops reading it: the rest cannot be written.
        (void)child.Send(input);
        const uint64_t deadline = platform::TickMs() + 120000;
        while (!child.OutputEnded() && platform::TickMs() < deadline &&
               !(sound && child.Output().find("\"type\":\"result\"") != std::string::npos)) {
            platform::WaitForChildren({&child}, 1000);
        }
        const platform::TChildExit exit = child.Finish(30000);
        output = child.Output();
        return exit.exited ? exit.code : -1;
    }

    TTempDir dir;
    std::string song;
    std::string victim;
};

// The request the hostile lines are made from converts the song: the checks below would see it.
TEST_F(WorkerInput, TheSoundRequestConverts)
{
    std::string output;
    EXPECT_EQ(Serve(Request(), output, true), 0) << output;
    EXPECT_NE(output.find("\"status\":\"converted\""), std::string::npos) << output;
    EXPECT_TRUE(platform::FileExists(dir / "out/a.mp3"));
}

TEST_F(WorkerInput, HostileLinesAreRefusedAndNothingIsTouched)
{
    const std::string tooLong = std::string(16 * 1024 * 1024, 'x');
    const std::string limit = std::to_string(WorkerLineLimit);
    struct TCase
    {
        const char* name;
        std::string input;
        std::string fatal;
        bool cancelsFirst = false; // a file in work is cancelled (its result comes first)
    };
    const TCase cases[] = {
        {"NUL in the path", Request(".mp3\"", ".mp3\\u0000/../../victim/x.mp3\""),
         "malformed request: \"path\" holds a NUL byte"},
        {"NUL in the path's hex",
         Request(
             "\"path\":\"" + song + "\"",
             "\"pathHex\":\"" +
                 [&] {
                     std::string hex;
                     for (const char c : song + '\0' + "/../../victim/x.mp3") {
                         char two[3];
                         std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
                         hex += two;
                     }
                     return hex;
                 }() +
                 "\""),
         "malformed request: \"path\" holds a NUL byte"},
        {"NUL in the output folder", Request("/out\"", "/out\\u0000/../victim\""),
         "malformed request: \"outputFolder\" holds a NUL byte"},
        {"negative id", Request("\"id\":0", "\"id\":-1"), "malformed request: \"id\" out of range"},
        {"id out of range", Request("\"id\":0", "\"id\":9223372036854775807"),
         "malformed request: \"id\" out of range"},
        {"fractional id", Request("\"id\":0", "\"id\":0.5"),
         "malformed request: missing or mistyped \"id\""},
        {"quality out of range", Request("\"vbrQuality\":5", "\"vbrQuality\":99"),
         "malformed request: \"vbrQuality\" out of range"},
        {"bitrate out of range", Request("\"abrKbps\":192", "\"abrKbps\":-5"),
         "malformed request: \"abrKbps\" out of range"},
        {"no output folder",
         Request("\"outputFolder\":\"" + dir / "out" + "\"", "\"outputFolder\":\"\""),
         "malformed request: \"outputFolder\" empty while results go to a folder"},
        {"not JSON", "rm -rf /\n", "malformed request: not a JSON object"},
        {"a parent's message", "{\"type\":\"ready\",\"version\":2,\"lame\":\"x\"}\n",
         "unexpected request"},
        {"a line beyond the limit", tooLong + "\n",
         "malformed request: a line longer than " + limit + " bytes"},
        {"a request beyond the limit", Request(".mp3\"", ".mp3" + tooLong + "\""),
         "malformed request: a line longer than " + limit + " bytes"},
        {"a second request in work", Request() + Request("\"id\":0", "\"id\":1"),
         "a second request came while file 0 was in work", true},
        {"garbage in work", Request() + "garbage\n", "malformed request: not a JSON object", true},
        {"a line beyond the limit in work", Request() + tooLong,
         "malformed request: a line longer than " + limit + " bytes", true},
    };
    const std::map<std::string, std::string> before = Tree();
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::string output;
        EXPECT_EQ(Serve(row.input, output), 2) << output;
        const std::vector<std::string> lines = clitest::Lines(output);
        ASSERT_GE(lines.size(), 2u) << output;
        TWorkerMessage last;
        std::string error;
        ASSERT_TRUE(DecodeWorkerMessage(lines.back(), last, error)) << error << ": " << output;
        EXPECT_EQ(last.kind, wmFatal) << output;
        EXPECT_EQ(last.text, row.fatal);
        TWorkerMessage result;
        const bool hasResult =
            DecodeWorkerMessage(lines[lines.size() - 2], result, error) && result.kind == wmResult;
        EXPECT_EQ(hasResult, row.cancelsFirst) << output;
        if (hasResult) {
            EXPECT_EQ(result.result.status, csCancelled) << output;
        }
        EXPECT_EQ(Differences(before, Tree()), "");
    }
}

// A repair whose song has a newline in its name prints as one escaped line, in the process and in
// workers alike: the name cannot forge a line of the log.
TEST(WorkerLog, ARepairOfANameWithANewlineIsOneEscapedLine)
{
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        TTempDir dir;
        const std::string name = "a\nOK    forged.mp3";
        // A swap cut between its renames: the song aside, its working file beside it.
        const std::string wav = dir.WriteFile("tone.wav", mp3fix::PcmWav(44100, 2, 44100 * 2));
        ASSERT_EQ(mp3fix::RunCommand({"lame", "--quiet", "-b", "320", wav, dir / (name + ".~old")}),
                  0);
        dir.WriteFile(WorkingFilePrefix(name) + "abcd1234.tmp~", "half a song");
        std::string output;
        EXPECT_EQ(
            mp3fix::RunCommand(
                {VT_CLI_PATH, "convert", "--jobs", jobs, "--min-saving", "0", dir / name}, &output),
            0)
            << output;
        const std::vector<std::string> lines = clitest::Lines(output);
        const std::string escaped = dir.path() + "/a\\nOK    forged.mp3";
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Restored " + escaped + " after an interrupted conversion"),
                  1)
            << output;
        for (const std::string& line : lines) {
            EXPECT_FALSE(line.starts_with("OK    forged.mp3")) << output;
        }
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("OK    " + escaped + " - converted");
        })) << output;
    }
}

} // namespace
