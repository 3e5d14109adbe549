/*
 * Runs the scan command of the real program as a child process and checks its printed lines, exit
 * status and cache file. SetUp builds a folder with a 320 kbps song, a 128 kbps song in a
 * subfolder and a file that is not audio, plus a configuration that sets minBitrate to 192. With
 * those settings a scan of m finds three MP3 files and one candidate. Most tests run the program
 * through Cli, which passes arguments after "scan". The cache is expected beside the configuration
 * unless a test moves the program, and its inode shows whether a run replaced the file.
 */
#include "CliFixture.h"
#include "core/platform/Platform.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

namespace {

// Only the bitrate differs between the fixture's songs, so the 192 minimum in the configuration is
// what separates hi from lo; 12 is passed to Frames as the count.
std::string Mp3(int bitrate)
{
    mp3fix::THeaderFields fields;
    fields.bitrate = bitrate;
    return mp3fix::Frames(fields, 12);
}

// status stays -1 until RunCommand fills it in.
struct TRun
{
    int status = -1;
    std::string out, err;
};

// The command becomes env [NAME=value...] program scan args..., so env entries set variables for
// this one child only; stdout and stderr are captured apart.
TRun Cli(std::vector<std::string> args, const std::vector<std::string>& env = {})
{
    std::vector<std::string> command = {"env"};
    command.insert(command.end(), env.begin(), env.end());
    command.push_back(VT_CLI_PATH);
    command.push_back("scan");
    command.insert(command.end(), args.begin(), args.end());
    TRun run;
    run.status = mp3fix::RunCommand(command, &run.out, &run.err);
    return run;
}

// Gives 0 when FileIdentity fails; comparing inodes tells a file rewritten in place or left alone
// from one replaced by a new file.
uint64_t Inode(const std::string& path)
{
    uint64_t device = 0, inode = 0;
    return platform::FileIdentity(path, device, inode) ? inode : 0;
}

class ScanCli : public ::testing::Test
{
protected:
    // hi (320) is at or above 192 and lo (128) below it, and bad.mp3 has no frames, which leads to
    // "3 MP3 files" and "1 candidates" in the tests.
    void SetUp() override
    {
        hi = dir.WriteFile("m/hi.mp3", Mp3(320));
        lo = dir.WriteFile("m/sub/lo.mp3", Mp3(128));
        dir.WriteFile("m/sub/bad.mp3", "not audio");
        config = dir.WriteFile("vt.cfg", R"({"scan":{"minBitrate":192}})");
    }

    TTempDir dir;
    std::string hi, lo, config;
    // Initialised from dir, which works because members are built in declaration order and dir
    // comes first.
    std::string cache = dir / "vt.cache.ndjson";
};

// Two scans sharing one cache, started together again and again: the cache on disk is always
// one whole cache (the header and every file), never empty or cut.
TEST_F(ScanCli, OverlappingScansLeaveAWholeCache)
{
    // Forty more songs make each save long enough for the two runs to overlap.
    for (int i = 0; i < 40; ++i) {
        dir.WriteFile("m/many/" + std::to_string(i) + ".mp3", Mp3(256));
    }
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // $0 is the program, $1 the configuration, $2 the folder; one scan runs in the background
        // and one in front, the front one's status is kept in s, and the script fails if either
        // scan failed.
        const std::string both = "\"$0\" scan --force --config \"$1\" \"$2\" > /dev/null & "
                                 "\"$0\" scan --force --config \"$1\" \"$2\" > /dev/null; "
                                 "s=$?; wait $! && exit $s";
        std::string output;
        ASSERT_EQ(mp3fix::RunCommand({"sh", "-c", both, VT_CLI_PATH, config, dir / "m"}, &output),
                  0)
            << output;
        const auto lines = clitest::Lines(ReadFileBytes(cache));
        // 44 = one header line plus one line per file: 3 from SetUp and the 40 above.
        ASSERT_EQ(lines.size(), 44u);
        EXPECT_EQ(lines[0], "{ \"format\" : \"Vellumtrack-scancache\", \"version\" : 2 }\r");
        for (const std::string& line : lines) {
            EXPECT_EQ(line.back(), '\r');
        }
        // No working file of a save stays behind.
        size_t files = 0;
        // Only the top level of the temporary folder is counted, where a leftover working file
        // beside the cache would show up.
        for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(dir.path())) {
            ++files;
        }
        EXPECT_EQ(files, 3u); // m/, the configuration and the cache
    }
}

TEST_F(ScanCli, ScansThenTakesEverythingFromTheCache)
{
    const std::string configBytes = ReadFileBytes(config);
    // Whole KiB of hi followed by a dot, e.g. 13000 bytes gives 13000 / 1024 = 12 and "12.", the
    // start of the size in the candidates line.
    const std::string size = std::to_string(ReadFileBytes(hi).size() / 1024) + ".";
    // The trailing slash on m/ is given on purpose; the expected "Scanning" line has none.
    TRun run = Cli({"--config", config, dir / "m/"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = clitest::Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], "Scanning " + dir / "m");
    // The elapsed time is printed with one decimal place.
    EXPECT_TRUE(std::regex_match(lines[1],
                                 std::regex(R"(3 MP3 files: 3 read, 0 from cache \(\d+\.\d s\))")))
        << lines[1];
    EXPECT_TRUE(lines[2].starts_with("1 candidates (" + size)) << lines[2];
    EXPECT_TRUE(platform::FileExists(cache));
    // Kept so the second run can show that an unchanged cache was not replaced.
    const uint64_t inode = Inode(cache);

    run = Cli({"--config", config, dir / "m"});
    ASSERT_EQ(run.status, 0) << run.err;
    lines = clitest::Lines(run.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].starts_with("3 MP3 files: 0 read, 3 from cache")) << lines[1];
    EXPECT_EQ(Inode(cache), inode) << "an unchanged cache is not rewritten";
    EXPECT_EQ(ReadFileBytes(config), configBytes) << "the configuration is never written";

    // --force rereads all three files, and --min-bitrate 100 overrides the configuration's 192, so
    // lo at 128 also counts: 2 candidates.
    run = Cli({"--config", config, "--force", "--min-bitrate", "100", dir / "m"});
    lines = clitest::Lines(run.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Scanning " + dir / "m" + " (forced rescan)");
    EXPECT_TRUE(lines[1].starts_with("3 MP3 files: 3 read, 0 from cache")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("2 candidates (")) << lines[2];

    // Only hi sits directly in m; it comes from the cache because the forced run just refreshed
    // it.
    run = Cli({"--config", config, "--no-recursive", dir / "m"});
    EXPECT_TRUE(clitest::Lines(run.out)[1].starts_with("1 MP3 files: 0 read, 1 from cache"))
        << run.out;
}

TEST_F(ScanCli, JsonLinesOnStdout)
{
    // With --json each file is one object on stdout, and the summary goes to stderr, as checked at
    // the end.
    const TRun run = Cli({"--json", "--config", config, dir / "m"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = clitest::Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    int matched = 0;
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(line.starts_with("{\"path\":") && line.ends_with("}"));
        // The size expected in a line is taken from whichever file the line names, bad.mp3 when
        // neither song does.
        const std::string size = std::to_string(
            ReadFileBytes(line.find("hi.mp3") != std::string::npos   ? hi
                          : line.find("lo.mp3") != std::string::npos ? lo
                                                                     : dir / "m/sub/bad.mp3")
                .size());
        EXPECT_NE(line.find("\"size\":" + size + ",\"mtime\":"), std::string::npos);
        // Only hi is a candidate; lo and bad.mp3 must end with candidate false.
        if (line.find("hi.mp3") != std::string::npos) {
            EXPECT_NE(line.find("\"bitrate\":320"), std::string::npos);
            EXPECT_TRUE(line.ends_with(",\"candidate\":true}"));
            ++matched;
        } else {
            EXPECT_TRUE(line.ends_with(",\"candidate\":false}"));
        }
    }
    EXPECT_EQ(matched, 1);
    EXPECT_NE(run.err.find("1 candidates ("), std::string::npos) << run.err;
}

TEST_F(ScanCli, RelativeFolderIsCachedUnderItsFullPath)
{
    // Run through a shell so that the working folder is the temporary one.
    TRun shell;
    // The shell changes into the temporary folder and then execs the program ($0) with a relative
    // configuration and folder ($1 is the folder to enter).
    shell.status = mp3fix::RunCommand(
        {"sh", "-c", "cd \"$1\" && exec \"$0\" scan --config vt.cfg ./m", VT_CLI_PATH, dir.path()},
        &shell.out, &shell.err);
    ASSERT_EQ(shell.status, 0) << shell.err;
    // The stored path is the working folder joined to "./m" as given, with the "./" kept.
    EXPECT_NE(ReadFileBytes(cache).find("\"path\" : \"" + dir.path() + "/./m/hi.mp3\""),
              std::string::npos)
        << ReadFileBytes(cache);
}

// Each case must exit with 2, print nothing on stdout and start stderr with its message; blank
// input is reported as an empty folder name, and a file path is reported as a missing folder.
TEST_F(ScanCli, UsageErrors)
{
    struct
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{dir / "none"}, "Folder does not exist: " + dir / "none" + "\n"},
        {{"  "}, "Folder does not exist: \n"},
        {{"--config", config, hi}, "Folder does not exist: " + hi + "\n"},
        {{}, "no folder given"},
        {{"--bogus", dir / "m"}, "unknown option: --bogus"},
        {{"--min-bitrate", "abc", dir / "m"},
         "--min-bitrate needs a whole number from 32 to 320: abc"},
        {{"--min-bitrate"}, "--min-bitrate needs a value"},
        {{dir / "m", dir / "m"}, "only one folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const TRun run = Cli(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.empty());
        EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
    }
    // None of the refused runs may create a cache.
    EXPECT_FALSE(platform::FileExists(cache));
}

// A copy of the program in a folder of its own, so that its configuration location can be watched.
std::string CopyProgram(const TTempDir& dir)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir / "bin");
    fs::copy_file(VT_CLI_PATH, dir / "bin/vellumtrack-cli");
    return dir / "bin/vellumtrack-cli";
}

// Without --config the cache is named after the program and placed beside it, and no configuration
// file gets written there.
TEST_F(ScanCli, CacheBesideAWritableProgram)
{
    const std::string program = CopyProgram(dir);
    TRun run;
    run.status = mp3fix::RunCommand({program, "scan", dir / "m"}, &run.out, &run.err);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(platform::FileExists(dir / "bin/vellumtrack-cli.cache.ndjson"));
    EXPECT_FALSE(platform::FileExists(dir / "bin/vellumtrack-cli.cfg"));
}

TEST_F(ScanCli, CacheInTheUserFolderWhenTheProgramsFolderIsReadOnly)
{
    const std::string program = CopyProgram(dir);
    // Inside a private mount namespace bin is bind-mounted read-only onto itself, and
    // XDG_CONFIG_HOME points into the temporary folder so the fallback location can be checked.
    const std::string script = "mount --bind -o ro \"$1/bin\" \"$1/bin\" && "
                               "XDG_CONFIG_HOME=\"$1/config\" exec \"$1/bin/vellumtrack-cli\" scan "
                               "\"$1/m\"";
    TRun run;
    // "sh" fills $0 of the script, so dir.path() becomes $1.
    run.status = mp3fix::RunCommand({"unshare", "-m", "sh", "-c", script, "sh", dir.path()},
                                    &run.out, &run.err);
    // A failure with nothing on stdout is taken to mean unshare or mount is not allowed here, and
    // the test is skipped.
    if (run.status != 0 && run.out.empty()) {
        GTEST_SKIP() << "no private mount namespace here: " << run.err;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    // The fallback puts the cache in a folder named after the program under XDG_CONFIG_HOME.
    EXPECT_TRUE(platform::FileExists(dir / "config/vellumtrack-cli/Vellumtrack.cache.ndjson"));
    EXPECT_FALSE(platform::FileExists(dir / "bin/vellumtrack-cli.cache.ndjson"));
}

} // namespace
