// The analysis on real files written by the `lame` command, checked against what LAME reports.
#include "core/analysis/Mp3Info.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

using namespace mp3fix;

namespace {

// What LAME's "Encoding as 22.05 kHz j-stereo MPEG-2 Layer III VBR(q=2)" line says.
struct TLameReport
{
    // Sample rate in Hz, rounded from LAME's kHz text: "22.05" gives lround(22050.0) = 22050.
    int sampleRate = 0;
    int channels = 0;
    // 1, 2 or 25, the numbering TMp3Info::mpeg uses; 0 if the text is none of "1", "2" or "2.5".
    int mpeg = 0;
    TMp3Mode mode = mmUnknown;
    int bitrate = 0; // CBR and ABR only
};

// Returns true only when the "Encoding as" line is found and its rest names a mode: a line with
// "average" but no "N kbps" figure, or with neither a figure nor "VBR(", leaves the mode unknown
// and fails.
bool ParseLameReport(const std::string& output, TLameReport& report)
{
    static const std::regex line(R"(Encoding as ([0-9.]+) kHz (\S+) MPEG-([0-9.]+) Layer III(.*))");
    std::smatch m;
    if (!std::regex_search(output, m, line)) {
        return false;
    }
    report.sampleRate = static_cast<int>(std::lround(std::stod(m[1]) * 1000));
    // Only "single-ch" and "mono" count as one channel, so "stereo", "j-stereo" and any other word
    // give 2.
    report.channels = m[2] == "single-ch" || m[2] == "mono" ? 1 : 2;
    report.mpeg = m[3] == "1" ? 1 : m[3] == "2" ? 2 : m[3] == "2.5" ? 25 : 0;
    const std::string rest = m[4];
    std::smatch kbps;
    const bool hasKbps = std::regex_search(rest, kbps, std::regex(R"((\d+) kbps)"));
    // VBR is tested first, so a VBR line that also carries a kbps figure stays VBR and keeps
    // bitrate 0.
    if (rest.find("VBR(") != std::string::npos) {
        report.mode = mmVBR;
    } else if (rest.find("average") != std::string::npos && hasKbps) {
        report.mode = mmABR;
        report.bitrate = std::stoi(kbps[1]);
    } else if (hasKbps) {
        report.mode = mmCBR;
        report.bitrate = std::stoi(kbps[1]);
    }
    return report.mode != mmUnknown;
}

int64_t FileSize(const std::string& path)
{
    struct stat st
    {
    };
    // -1 when stat fails; callers compare the result straight to audioEnd, so a failure shows up
    // as a mismatch.
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

} // namespace

TEST(AnalyzeMp3Lame, AgreesWithWhatLameWrote)
{
    TTempDir dir;
    constexpr int sourceRate = 44100;
    // 88200 + 12345 = 100545 samples per channel; at 1152 samples per MPEG-1 frame that is 87.28
    // frames, so the last frame is part-filled.
    constexpr int64_t sourceFrames = 2 * sourceRate + 12345; // not a whole number of frames
    const std::string wav = dir.WriteFile("source.wav", PcmWav(sourceRate, 2, sourceFrames));
    // clang-format off
    struct Row
    {
        const char* name;
        std::vector<std::string> options;
        bool lameTag; // the LAME tag is read (-t leaves it out)
    } rows[] = {
        {"CBR 128",              {"-b", "128"},                          true },
        {"CBR 320",              {"-b", "320"},                          true },
        {"VBR -V2",              {"-V", "2"},                            true },
        {"ABR 160",              {"--abr", "160"},                       true },
        {"mono",                 {"-m", "m", "-b", "64"},                true },
        {"MPEG-2 22.05 kHz",     {"--resample", "22.05", "-b", "64"},    true },
        {"MPEG-2 24 kHz VBR",    {"--resample", "24", "-V", "4"},        true },
        {"MPEG-2.5 11.025 kHz",  {"--resample", "11.025", "-b", "32"},   true },
        {"MPEG-2.5 8 kHz VBR",   {"--resample", "8", "-V", "6"},         true },
        // LAME puts its tag where a frame without CRC has it, 2 bytes before the CRC's place.
        {"CRC-protected VBR",    {"-p", "-V", "3"},                      true },
        {"CRC-protected CBR",    {"-p", "-b", "256"},                    true },
        {"CBR without LAME tag", {"-t", "-b", "192"},                    false},
        {"VBR without LAME tag", {"-t", "-V", "2"},                      false},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string mp3 = dir / (std::string(row.name) + ".mp3");
        std::vector<std::string> args = {"lame", "--verbose"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        // LAME reads the WAV and writes the MP3; the text it prints on this run is what
        // ParseLameReport reads.
        args.insert(args.end(), {wav, mp3});
        std::string output;
        ASSERT_EQ(RunCommand(args, &output), 0) << output;
        TLameReport lame;
        ASSERT_TRUE(ParseLameReport(output, lame)) << output;

        const TMp3Info info = AnalyzeMp3(mp3);
        ASSERT_TRUE(info.valid) << info.error;
        EXPECT_EQ(info.mpeg, lame.mpeg);
        EXPECT_EQ(info.sampleRate, lame.sampleRate);
        EXPECT_EQ(info.channels, lame.channels);
        EXPECT_EQ(info.mode, lame.mode);
        // No tags are asked for, so the audio must span the whole file, from 0 to its size.
        EXPECT_EQ(info.audioStart, 0);
        EXPECT_EQ(info.audioEnd, FileSize(mp3));
        // Only CBR must match LAME's figure exactly; for VBR and ABR the analysis reports the
        // average over the whole file.
        if (lame.mode == mmCBR) {
            EXPECT_EQ(info.bitrate, lame.bitrate);
        } else {
            // The VBR header counts every byte of the file, its own frame included.
            const double seconds = info.duration;
            EXPECT_NEAR(info.bitrate, static_cast<double>(FileSize(mp3)) * 8 / seconds / 1000, 1);
        }
        if (lame.mode == mmABR) {
            // For ABR the real average may stray from LAME's target; a quarter of the target is
            // the tolerance.
            EXPECT_NEAR(info.bitrate, lame.bitrate, lame.bitrate / 4);
        }

        // The expected sample count after resampling: at 22.05 kHz, 100545 * 22050 / 44100 =
        // 50272.5, which is why the match below allows one sample.
        const double samplesOut =
            static_cast<double>(sourceFrames) * lame.sampleRate / static_cast<double>(sourceRate);
        // MPEG-1 frames hold 1152 samples; the MPEG-2 and 2.5 rows hold 576.
        const double samplesPerFrame = lame.mpeg == 1 ? 1152 : 576;
        const double playedSamples = info.duration * lame.sampleRate;
        if (row.lameTag) {
            // Every LAME-tagged row must report a delay of 576 samples.
            EXPECT_EQ(info.delay, 576);
            EXPECT_EQ(info.encoder.rfind("LAME3.", 0), 0u) << info.encoder;
            // LAME's delay and padding frame the source exactly (to a sample when resampled).
            EXPECT_NEAR(playedSamples, samplesOut + info.delay + info.padding, 1.0);
            EXPECT_GE(info.padding, 0);
            EXPECT_LT(info.padding, 2 * samplesPerFrame);
        } else {
            EXPECT_EQ(info.delay, -1);
            EXPECT_EQ(info.padding, -1);
            EXPECT_EQ(info.encoder, "");
            // Delay and padding are in the frames but unknown here: at most three frames more.
            EXPECT_GE(playedSamples, samplesOut - samplesPerFrame);
            EXPECT_LE(playedSamples, samplesOut + 3 * samplesPerFrame);
        }
    }
}

TEST(AnalyzeMp3Lame, TagsWrittenByLame)
{
    TTempDir dir;
    const std::string wav = dir.WriteFile("source.wav", PcmWav(44100, 2, 44100));
    const std::string both = dir / "both.mp3";
    const std::string v1 = dir / "v1.mp3";
    std::string output;
    // The padding makes the ID3v2 tag larger than 3000 bytes, which the EXPECT_GT below relies on.
    ASSERT_EQ(RunCommand({"lame", "-V", "4", "--add-id3v2", "--pad-id3v2-size", "3000", "--tt",
                          "Title", "--ta", "Artist", wav, both},
                         &output),
              0)
        << output;
    // This CBR file carries only an ID3v1 tag, in its last 128 bytes.
    ASSERT_EQ(RunCommand({"lame", "-b", "96", "--id3v1-only", "--tt", "Title", wav, v1}, &output),
              0)
        << output;

    TMp3Info info = AnalyzeMp3(both);
    ASSERT_TRUE(info.valid) << info.error;
    EXPECT_GT(info.id3v2, 3000);
    // The audio starts right after the ID3v2 tag, so the tag's size and audioStart agree.
    EXPECT_EQ(info.audioStart, info.id3v2);
    EXPECT_TRUE(info.id3v1);
    // The 128-byte ID3v1 tag at the end is left out of the audio.
    EXPECT_EQ(info.audioEnd, FileSize(both) - 128);
    EXPECT_EQ(info.mode, mmVBR);
    EXPECT_EQ(info.delay, 576);

    info = AnalyzeMp3(v1);
    ASSERT_TRUE(info.valid) << info.error;
    EXPECT_EQ(info.id3v2, 0);
    EXPECT_TRUE(info.id3v1);
    EXPECT_EQ(info.mode, mmCBR);
    EXPECT_EQ(info.bitrate, 96);
}
