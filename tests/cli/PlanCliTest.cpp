// vellumtrack-cli plan and convert FOLDER: the plan of a folder as JSON and as text, predictions
// kept in the scan cache per settings, and a folder's candidates converted without those
// predicted to grow.
#include "CliFixture.h"
#include "core/platform/Platform.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

using clitest::Cli;
using TRun = clitest::TCliRun;

// Noise encoded by lame as CBR of kbps: the encoder's worst case, so that a V0 result of a
// 64 kbps source grows.
std::string NoiseSong(const TTempDir& dir, const std::string& name, double seconds, int kbps)
{
    const std::string wav = dir.WriteFile(
        name + ".wav", mp3fix::NoiseWav(44100, 2, static_cast<int64_t>(seconds * 44100)));
    std::string output;
    EXPECT_EQ(mp3fix::RunCommand({"lame", "--quiet", "-b", std::to_string(kbps), wav, dir / name},
                                 &output),
              0)
        << output;
    EXPECT_TRUE(platform::DeleteFile(wav));
    return dir / name;
}

// The line of text holding part.
std::string LineWith(const std::string& text, const std::string& part)
{
    for (const std::string& line : clitest::Lines(text)) {
        if (line.find(part) != std::string::npos) {
            return line;
        }
    }
    return std::string();
}

// The scan cache's line for a song: the last one that names it, which is the one a load keeps,
// since a save that changed few entries appends their new lines after the old ones.
std::string CachedLine(const std::string& cacheFile, const std::string& part)
{
    std::string found;
    for (const std::string& line : clitest::Lines(ReadFileBytes(cacheFile))) {
        if (line.find(part) != std::string::npos) {
            found = line;
        }
    }
    return found;
}

// The whole number after "key": in a JSON line; -1 when there is none.
int64_t NumberOf(const std::string& line, const std::string& key)
{
    std::smatch match;
    if (!std::regex_search(line, match, std::regex("\"" + key + "\":(-?[0-9]+)"))) {
        return -1;
    }
    return std::stoll(match[1]);
}

class PlanCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        big = clitest::LameSong(dir, "m/big.mp3", 20.0, 320);
        low = clitest::LameSong(dir, "m/sub/low.mp3", 3.0, 128);
        dir.WriteFile("m/sub/bad.mp3", "not audio");
        const std::string whole = ReadFileBytes(clitest::LameSong(dir, "whole.mp3", 12.0, 320));
        cut = dir.WriteFile("m/cut.mp3", whole.substr(0, whole.size() / 2));
        config = dir.WriteFile("vt.cfg", R"({"scan":{"minBitrate":192}})");
    }

    TTempDir dir;
    std::string big, low, cut, config;
};

TEST_F(PlanCli, JsonGivesEveryFileItsReasonAndTheTotals)
{
    const TRun run = Cli({"plan", "--json", "--jobs", "1", "--config", config, dir / "m"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> lines = clitest::Lines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;

    const std::string bigLine = LineWith(run.out, "big.mp3\"");
    EXPECT_TRUE(bigLine.starts_with("{\"path\":")) << bigLine;
    EXPECT_NE(bigLine.find("\"bitrate\":320"), std::string::npos) << bigLine;
    EXPECT_NE(bigLine.find("\"candidate\":true,\"reason\":\"candidate\",\"predictedSize\":"),
              std::string::npos)
        << bigLine;
    const int64_t bigSize = NumberOf(bigLine, "size");
    const int64_t bigPredicted = NumberOf(bigLine, "predictedSize");
    // V5 of a quiet tone: far below the 320 kbps source.
    EXPECT_GT(bigPredicted, 0);
    EXPECT_LT(bigPredicted, bigSize / 2);
    EXPECT_NE(bigLine.find("\"predictedSeconds\":"), std::string::npos) << bigLine;

    struct TCase
    {
        const char* file;
        const char* reason;
    };
    for (const TCase c : {
             TCase{"low.mp3\"", "below the minimum bitrate (128 < 192 kbps)"},
             TCase{"bad.mp3\"", "could not be read: no MPEG audio frames"},
             TCase{"cut.mp3\"", "cut short: the header promises 0:12, the frames hold 0:06"},
         }) {
        SCOPED_TRACE(c.file);
        const std::string line = LineWith(run.out, c.file);
        EXPECT_NE(line.find(std::string("\"candidate\":false,\"reason\":\"") + c.reason + "\"}"),
                  std::string::npos)
            << line;
        EXPECT_EQ(line.find("predictedSize"), std::string::npos) << line;
    }

    const std::string summary = lines.back();
    EXPECT_TRUE(summary.starts_with("{\"summary\":true,\"files\":4,\"candidates\":1,")) << summary;
    EXPECT_EQ(NumberOf(summary, "candidateSize"), bigSize);
    EXPECT_EQ(NumberOf(summary, "predictedSize"), bigPredicted);
    EXPECT_EQ(NumberOf(summary, "predictedSaving"), bigSize - bigPredicted);
    EXPECT_NE(summary.find("\"predictedSeconds\":"), std::string::npos) << summary;
    EXPECT_EQ(NumberOf(summary, "leftOut"), 0);
    EXPECT_EQ(NumberOf(summary, "jobs"), 1);
}

// A second run takes the prediction from the cache; other settings are planned beside it, and
// the first settings are still there when they come back. Worker processes predict what this
// process predicts.
TEST_F(PlanCli, PredictionsKeptPerSettingsInTheCache)
{
    const std::string cache = dir / "vt.cache.ndjson";
    const TRun first = Cli({"plan", "--json", "--jobs", "1", "--config", config, dir / "m"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("Planned 1 files"), std::string::npos) << first.err;
    const int64_t v5 = NumberOf(LineWith(first.out, "big.mp3\""), "predictedSize");
    EXPECT_NE(CachedLine(cache, "big.mp3").find("\"plans\" : { \"V5q2\" : { "), std::string::npos);

    const TRun again = Cli({"plan", "--json", "--jobs", "1", "--config", config, dir / "m"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("Planned"), std::string::npos) << again.err;
    EXPECT_EQ(NumberOf(LineWith(again.out, "big.mp3\""), "predictedSize"), v5);

    const TRun v0 = Cli({"plan", "--json", "--vbr", "0", "--config", config, dir / "m"});
    ASSERT_EQ(v0.status, 0) << v0.err;
    EXPECT_NE(v0.err.find("Planned 1 files"), std::string::npos) << v0.err;
    const int64_t v0Size = NumberOf(LineWith(v0.out, "big.mp3\""), "predictedSize");
    EXPECT_GT(v0Size, v5);
    const std::string cached = CachedLine(cache, "big.mp3");
    EXPECT_NE(cached.find("\"V5q2\""), std::string::npos) << cached;
    EXPECT_NE(cached.find("\"V0q2\""), std::string::npos) << cached;

    const TRun back = Cli({"plan", "--json", "--config", config, dir / "m"});
    EXPECT_EQ(back.err.find("Planned"), std::string::npos) << back.err;
    EXPECT_EQ(NumberOf(LineWith(back.out, "big.mp3\""), "predictedSize"), v5);

    // The song changes: its predictions are gone and it is planned again, in two workers.
    clitest::LameSong(dir, "m/big.mp3", 15.0, 320);
    const TRun changed = Cli({"plan", "--json", "--jobs", "2", "--config", config, dir / "m"});
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_NE(changed.err.find("Planned 1 files"), std::string::npos) << changed.err;
    EXPECT_LT(NumberOf(LineWith(changed.out, "big.mp3\""), "predictedSize"), v5);
    const TRun inProcess =
        Cli({"plan", "--json", "--jobs", "1", "--config",
             dir.WriteFile("other.cfg", R"({"scan":{"minBitrate":192}})"), dir / "m"});
    EXPECT_EQ(NumberOf(LineWith(inProcess.out, "big.mp3\""), "predictedSize"),
              NumberOf(LineWith(changed.out, "big.mp3\""), "predictedSize"));
}

TEST_F(PlanCli, TextOverview)
{
    const TRun run = Cli({"plan", "--abr", "160", "--config", config, dir / "m"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string expected : {
             "Settings: ABR 160 kbps, algorithm quality 2, in place (minimum saving 5 %), minimum "
             "bitrate 192 kbps\n",
             "Collection: 4 files (",
             "Candidates: 1 (",
             "Predicted: ",
         }) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
    // The bands: two 320 kbps CBR songs (one cut short) and one of 128.
    EXPECT_NE(LineWith(run.out, "257\xe2\x80\x93"
                                "320")
                  .find(" 2 ("),
              std::string::npos)
        << run.out;
    EXPECT_NE(LineWith(run.out, "\xe2\x89\xa4"
                                "128")
                  .find(" 1 ("),
              std::string::npos)
        << run.out;
    // Why the damaged and the unreadable file are left out; low bitrates need no line.
    EXPECT_NE(run.err.find(cut + ": cut short: the header promises 0:12"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(dir / "m/sub/bad.mp3: could not be read"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(low + ":"), std::string::npos) << run.err;
}

TEST_F(PlanCli, MistakesAreUsageErrors)
{
    struct TCase
    {
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    const TCase cases[] = {
        {{"plan"}, 2, "no folder given"},
        {{"plan", "--vbr", "2", "--abr", "128", dir / "m"},
         2,
         "--vbr and --abr exclude each other"},
        {{"plan", "--jobs", "0", dir / "m"}, 2, "--jobs needs a whole number from 1 to 64: 0"},
        {{"plan", dir / "m", dir / "m"}, 2, "only one folder can be planned"},
        {{"plan", "--config", config, dir / "nowhere"}, 2, "Folder does not exist: "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.error);
        const TRun run = Cli(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// convert FOLDER converts the candidates as the window's "Convert candidates" does: a song
// predicted to grow stays out with its reason, chosen by name it is converted.
TEST(ConvertFolderCli, ConvertsTheCandidatesAndLeavesOutWhatWouldGrow)
{
    TTempDir dir;
    const std::string dense = NoiseSong(dir, "m/dense.mp3", 15, 320);
    const std::string thin = NoiseSong(dir, "m/thin.mp3", 15, 64);
    // The configuration's settings: V0 into an output folder, every bitrate a candidate.
    const std::string config = dir.WriteFile(
        "vt.cfg", R"({"scan":{"minBitrate":32},"convert":{"vbrQuality":0,"outputMode":"folder",)"
                  R"("outputFolder":")" +
                      dir / "out" + R"(","jobs":1}})");
    const TRun run = Cli({"convert", "--config", config, "--min-bitrate", "64", dir / "m"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Left out: " + thin + " - would grow by about "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n1 candidates ("), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("OK    " + dense), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("OK    " + thin), std::string::npos) << run.out;
    EXPECT_TRUE(platform::FileExists(dir / "out/dense.mp3"));
    EXPECT_FALSE(platform::FileExists(dir / "out/thin.mp3"));
    // The prediction was right about the song it converted.
    EXPECT_LT(ReadFileBytes(dir / "out/dense.mp3").size(), ReadFileBytes(dense).size());

    // The flags go over the configuration: ABR 32 makes even the thin song smaller.
    const TRun v9 = Cli({"convert", "--config", config, "--abr", "32", "--overwrite",
                         "--min-bitrate", "64", dir / "m"});
    ASSERT_EQ(v9.status, 0) << v9.out << v9.err;
    EXPECT_EQ(v9.out.find("Left out"), std::string::npos) << v9.out;
    EXPECT_NE(v9.out.find("OK    " + thin), std::string::npos) << v9.out;

    // Chosen by name, a song predicted to grow is converted.
    const TRun named = Cli({"convert", "--jobs", "1", "--vbr", "0", "--output-folder",
                            dir / "named", "--base", dir / "m", thin});
    ASSERT_EQ(named.status, 0) << named.out << named.err;
    EXPECT_GT(ReadFileBytes(dir / "named/thin.mp3").size(), ReadFileBytes(thin).size());
}

} // namespace
