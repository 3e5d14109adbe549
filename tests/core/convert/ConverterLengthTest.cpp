// A converted song holds exactly the source's samples when the source's LAME tag says where they
// lie, and starts where the source starts: counted and aligned by an independent decoder (ffmpeg,
// which honours the LAME tag), for every kind of source LAME makes.
#include "core/convert/Converter.h"
#include "core/convert/ConverterFixtures.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

struct TPcm
{
    std::vector<int16_t> samples; // interleaved
    int channels = 0;
    int64_t Frames() const { return channels > 0 ? int64_t(samples.size()) / channels : 0; }
};

// What ffmpeg decodes from path, as 16-bit PCM.
TPcm DecodeWithFfmpeg(const std::string& path, int channels)
{
    std::string raw;
    std::string errors;
    const int status = mp3fix::RunCommand(
        {"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-"}, &raw,
        &errors);
    EXPECT_EQ(status, 0) << errors;
    TPcm pcm;
    pcm.channels = channels;
    pcm.samples.resize(raw.size() / 2);
    std::memcpy(pcm.samples.data(), raw.data(), pcm.samples.size() * 2);
    return pcm;
}

// The first channel of pcm, as numbers to correlate.
std::vector<double> FirstChannel(const TPcm& pcm)
{
    std::vector<double> values(static_cast<std::size_t>(pcm.Frames()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = pcm.samples[i * static_cast<std::size_t>(pcm.channels)];
    }
    return values;
}

// The shift of b against a (in sample frames, first channel) at which the two agree best, looked
// for within maxLag either way.
int BestLag(const TPcm& a, const TPcm& b, int maxLag)
{
    const std::vector<double> x = FirstChannel(a);
    const std::vector<double> y = FirstChannel(b);
    const auto window = static_cast<std::size_t>(
        std::min<int64_t>(16384, std::min(a.Frames(), b.Frames()) - 2 * maxLag));
    // The energy of b's window at the current lag, slid along with it (exact: sums of squares of
    // 16-bit samples fit a double's mantissa).
    double energy = 0;
    for (std::size_t i = 0; i < window; ++i) {
        energy += y[i] * y[i];
    }
    int best = 0;
    double bestScore = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        const double* p = x.data() + maxLag;
        const double* q = y.data() + maxLag + lag;
        double dot = 0;
        for (std::size_t i = 0; i < window; ++i) {
            dot += p[i] * q[i];
        }
        const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
        if (lag < maxLag) {
            energy += q[window] * q[window] - q[0] * q[0];
        }
    }
    return best;
}

struct TLengthCase
{
    const char* name;
    double seconds;
    int channels;
    int sampleRate;
    std::vector<std::string> lameArgs;
};

class ConverterLength : public ::testing::Test
{
protected:
    void SetUp() override { convfix::RequireLame(); }

    // Encodes frames sample frames of noise with lame and the given arguments.
    std::string Encode(const TLengthCase& row, int64_t frames)
    {
        const std::string name = row.name;
        const std::string wav =
            dir.WriteFile(name + ".wav", mp3fix::NoiseWav(row.sampleRate, row.channels, frames));
        std::vector<std::string> command = {"lame", "--quiet"};
        command.insert(command.end(), row.lameArgs.begin(), row.lameArgs.end());
        command.insert(command.end(), {wav, dir / (name + ".mp3")});
        std::string output;
        EXPECT_EQ(mp3fix::RunCommand(command, &output), 0) << output;
        EXPECT_TRUE(platform::DeleteFile(wav));
        return dir / (name + ".mp3");
    }

    // The row's source made from its length of noise and converted: the sample frames made, and
    // what ffmpeg decodes from the source and from the result (nothing when it failed).
    struct TRun
    {
        int64_t frames = 0;
        TPcm before;
        TPcm after;
        std::string result;
    };
    TRun Run(const TLengthCase& row)
    {
        TRun run;
        run.frames = static_cast<int64_t>(std::llround(row.seconds * row.sampleRate));
        const std::string source = Encode(row, run.frames);
        const TConvertResult result =
            ConvertFile(source, convfix::ToFolderReplacing(dir / "out"), nullptr);
        EXPECT_EQ(result.status, csConverted) << result.message;
        if (result.status == csConverted) {
            run.before = DecodeWithFfmpeg(source, row.channels);
            run.after = DecodeWithFfmpeg(result.outputPath, row.channels);
            run.result = result.outputPath;
        }
        return run;
    }

    TTempDir dir;
};

TEST_F(ConverterLength, ResultHoldsExactlyTheSourcesSamples)
{
    // The 4 s and 12 s rows are long enough for their frames, and the bit reservoir between them,
    // to cross many of the blocks the converter reads and walks the song in; the others try the
    // rates, modes and lengths at the edges of LAME's delay and padding.
    // clang-format off
    const TLengthCase cases[] = {
        {"cbr320 44.1 stereo 4s",     4.0, 2, 44100, {"-b", "320"}},
        {"cbr256 48 stereo 5s",       5.0, 2, 48000, {"-b", "256"}},
        {"cbr128 32 mono 5s",         5.0, 1, 32000, {"-b", "128", "-m", "m"}},
        {"cbr32 8 mono 5s",           5.0, 1, 8000,  {"-b", "32", "-m", "m"}},
        {"vbr V2 44.1 stereo 5s",     5.0, 2, 44100, {"-V", "2"}},
        {"vbr V0 48 stereo 0.5s",     0.5, 2, 48000, {"-V", "0"}},
        {"vbr V4 22.05 mono 12s",    12.0, 1, 22050, {"-V", "4", "-m", "m"}},
        {"vbr V6 8 stereo 0.5s",      0.5, 2, 8000,  {"-V", "6"}},
        {"abr192 44.1 stereo 5s",     5.0, 2, 44100, {"--abr", "192"}},
        {"abr64 22.05 stereo 0.5s",   0.5, 2, 22050, {"--abr", "64"}},
        {"abr96 32 mono 5s",          5.0, 1, 32000, {"--abr", "96", "-m", "m"}},
        {"100 samples",          100.0 / 44100, 2, 44100, {"-b", "320"}},
    };
    // clang-format on
    for (const TLengthCase& row : cases) {
        SCOPED_TRACE(row.name);
        const TRun run = Run(row);
        EXPECT_EQ(run.before.Frames(), run.frames) << "lame and ffmpeg agree on the source";
        EXPECT_EQ(run.after.Frames(), run.frames);
        EXPECT_EQ(AnalyzeMp3(run.result).delay, 576);
        if (run.frames >= 4 * 1152) {
            EXPECT_EQ(BestLag(run.before, run.after, 1200), 0);
        }
    }
}

// A LAME tag whose padding is shorter than the decoder's delay: the song's last samples are still
// inside the decoder after the last frame, and come out all the same. (LAME itself always pads
// more; the tag is patched here, which moves the song's end into the old padding.)
TEST_F(ConverterLength, PaddingShorterThanTheDecoderDelay)
{
    const TLengthCase row = {"short padding", 3.0, 2, 44100, {"-b", "256"}};
    const std::string made = Encode(row, 3 * 44100);
    std::string bytes = ReadFileBytes(made);
    const std::size_t lame = bytes.find("LAME3.");
    ASSERT_NE(lame, std::string::npos);
    for (const int padding : {0, 100, 528}) {
        SCOPED_TRACE("padding " + std::to_string(padding));
        // Delay and padding are two 12-bit numbers in bytes 21 to 23 of the LAME extension.
        bytes[lame + 22] = static_cast<char>((bytes[lame + 22] & 0xF0) | (padding >> 8));
        bytes[lame + 23] = static_cast<char>(padding & 0xFF);
        const std::string source = dir.WriteFile("padding.mp3", bytes);
        const TMp3Info info = AnalyzeMp3(source);
        ASSERT_EQ(info.padding, padding);
        const auto decoded = static_cast<int64_t>(std::llround(info.duration * info.sampleRate));
        const int64_t song = decoded - info.delay - padding;

        const TConvertResult result =
            ConvertFile(source, convfix::ToFolderReplacing(dir / "out"), nullptr);
        ASSERT_EQ(result.status, csConverted) << result.message;
        EXPECT_EQ(DecodeWithFfmpeg(result.outputPath, 2).Frames(), song);
    }
}

// Without a LAME tag nothing says where the samples lie: every decoded sample is kept, so nothing
// is lost, and the result is longer by the decoder's delay and the source's padding.
TEST_F(ConverterLength, SourceWithoutLameTagLosesNothing)
{
    const TLengthCase cases[] = {
        {"cbr256 44.1 stereo, no tag", 5.0, 2, 44100, {"-b", "256", "-t"}},
        {"vbr V2 48 stereo, no tag", 5.0, 2, 48000, {"-V", "2", "-t"}},
        {"cbr32 8 mono, no tag", 2.0, 1, 8000, {"-b", "32", "-m", "m", "-t"}},
    };
    for (const TLengthCase& row : cases) {
        SCOPED_TRACE(row.name);
        const TRun run = Run(row);
        const int samplesPerFrame = row.sampleRate >= 32000 ? 1152 : 576;
        EXPECT_GE(run.after.Frames(), run.before.Frames());
        EXPECT_LE(run.after.Frames(), run.before.Frames() + 2 * samplesPerFrame);
    }
}

} // namespace
