// Damaged songs through the command: the scan names them and leaves them out of the candidates;
// converting one explicitly converts what is there and says so; a song whose frames fall short
// of the promise without having been flagged is still refused and kept.
#include "core/analysis/Mp3Info.h"
#include "core/platform/Platform.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class DamageCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string wav = dir.WriteFile("source.wav", mp3fix::PcmWav(44100, 2, 44100 * 12));
        std::string output;
        ASSERT_EQ(
            mp3fix::RunCommand({"lame", "--quiet", "-b", "320", wav, dir / "whole.mp3"}, &output),
            0)
            << output;
        ASSERT_TRUE(platform::DeleteFile(wav));
        whole = ReadFileBytes(dir / "whole.mp3");
        config = dir.WriteFile("vt.cfg", R"({"scan":{"minBitrate":192}})");
    }

    static int Run(const std::vector<std::string>& args, std::string& out, std::string& err)
    {
        std::vector<std::string> command = {VT_CLI_PATH};
        command.insert(command.end(), args.begin(), args.end());
        return mp3fix::RunCommand(command, &out, &err);
    }

    std::string Half() const { return whole.substr(0, whole.size() / 2); }

    TTempDir dir;
    std::string whole;
    std::string config;
};

std::string LineWith(const std::string& text, const std::string& part)
{
    const size_t at = text.find(part);
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t begin = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    return text.substr(begin == std::string::npos ? 0 : begin + 1,
                       end == std::string::npos
                           ? std::string::npos
                           : end - (begin == std::string::npos ? 0 : begin + 1));
}

} // namespace

TEST_F(DamageCli, ScanNamesTheDamageAndCountsNoCandidate)
{
    const std::string cut = dir.WriteFile("m/cut.mp3", Half());
    std::string holed = whole;
    std::fill(holed.begin() + static_cast<std::ptrdiff_t>(whole.size() * 4 / 10),
              holed.begin() + static_cast<std::ptrdiff_t>(whole.size() * 6 / 10), '\0');
    const std::string hole = dir.WriteFile("m/hole.mp3", holed);
    dir.WriteFile("m/whole.mp3", whole);

    std::string out, err;
    ASSERT_EQ(Run({"scan", "--config", config, dir / "m"}, out, err), 0) << out << err;
    EXPECT_NE(out.find(cut + ": cut short: the header promises 0:12, the frames hold 0:06\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(hole + ": hole: no frames from 0:05 to 0:07\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n1 candidates ("), std::string::npos) << out;

    // The second scan takes the damage from the cache.
    out.clear();
    ASSERT_EQ(Run({"scan", "--json", "--config", config, dir / "m"}, out, err), 0) << err;
    const std::string cutLine = LineWith(out, "cut.mp3\"");
    EXPECT_NE(cutLine.find("\"promisedSeconds\":12."), std::string::npos) << cutLine;
    EXPECT_NE(cutLine.find("\"damage\":\"cut short\",\"damageText\":\"cut short: the header "
                           "promises 0:12, the frames hold 0:06\""),
              std::string::npos)
        << cutLine;
    EXPECT_TRUE(cutLine.ends_with("\"candidate\":false}")) << cutLine;
    const std::string holeLine = LineWith(out, "/hole.mp3\"");
    EXPECT_NE(holeLine.find("\"damage\":\"hole\""), std::string::npos) << holeLine;
    EXPECT_TRUE(holeLine.ends_with("\"candidate\":false}")) << holeLine;
    const std::string wholeLine = LineWith(out, "whole.mp3\"");
    EXPECT_NE(wholeLine.find("\"damage\":\"\",\"damageText\":\"\""), std::string::npos)
        << wholeLine;
    EXPECT_TRUE(wholeLine.ends_with("\"candidate\":true}")) << wholeLine;
}

// Chosen by name, a cut-short song is converted as it is, and the line says what it was.
TEST_F(DamageCli, ExplicitConversionOfACutSongCarriesTheNote)
{
    const std::string cut = dir.WriteFile("cut.mp3", Half());
    std::string out, err;
    ASSERT_EQ(
        Run({"convert", "--jobs", "1", "--output-folder", dir / "out", "--base", dir.path(), cut},
            out, err),
        0)
        << out << err;
    const std::string line = LineWith(out, "OK    " + cut);
    EXPECT_TRUE(line.ends_with(" (the source was cut short: 0:06 of 0:12)")) << out;
    const TMp3Info result = AnalyzeMp3(dir / "out/cut.mp3");
    ASSERT_TRUE(result.valid);
    EXPECT_NEAR(result.duration, 6.0, 0.5);
    EXPECT_EQ(result.damage, mdNone);
}

// The promise is checked again while converting: frames that fall short of it without the scan
// having seen it (here a header that gives no byte count to compare with) fail, and the song
// stays as it was.
TEST_F(DamageCli, UnflaggedShortSongFailsAndStays)
{
    std::string bytes = Half();
    const TMp3Info before = AnalyzeMp3(dir.WriteFile("probe.mp3", bytes));
    ASSERT_EQ(before.damage, mdCutShort);
    // Turn the Info header into one without a byte count and without the LAME tag's length, so
    // that only the frame count is promised: a VBR-style header with flags for frames only.
    const size_t x = bytes.find("Info");
    ASSERT_NE(x, std::string::npos);
    bytes.replace(x, 4, "Xing");
    const uint32_t flags = (uint8_t(bytes[x + 7]) & ~0x2u);
    bytes[x + 7] = static_cast<char>(flags);
    // Without the bytes field the fields after it move up by four; the LAME tag is cleared.
    bytes.erase(x + 12, 4);
    bytes.insert(x + 12 + 100 + 4, std::string(4, '\0'));
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(x + 12 + 104),
              bytes.begin() + static_cast<std::ptrdiff_t>(x + 12 + 104 + 36), '\0');
    const std::string song = dir.WriteFile("song.mp3", bytes);
    const TMp3Info flagless = AnalyzeMp3(song);
    ASSERT_TRUE(flagless.valid);
    ASSERT_EQ(flagless.damage, mdNone);
    ASSERT_NEAR(flagless.promisedSeconds, 12.0, 0.1);

    std::string out, err;
    EXPECT_EQ(Run({"convert", "--jobs", "1", song}, out, err), 1) << out << err;
    EXPECT_NE(out.find("FAIL  " + song + " - the frames hold 0:06 of the 0:12 the header promises"),
              std::string::npos)
        << out;
    EXPECT_EQ(ReadFileBytes(song), bytes);
}
