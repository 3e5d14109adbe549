// The prediction against the real conversion of the same songs: made with the lame command,
// predicted, then converted into an output folder.
#include "core/plan/Predictor.h"

#include "core/convert/Converter.h"
#include "core/lame/LameLoader.h"
#include "core/plan/Plan.h"
#include "core/platform/Platform.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

enum TContent : int32_t
{
    ctTone, // a quiet tone with a little noise
    ctNoise // softened noise: the encoder's worst case
};

// Encodes seconds of generated PCM with `lame` and lameArgs into dir/name.
std::string MakeSong(const TTempDir& dir, const std::string& name, TContent content, double seconds,
                     int channels, int rate, const std::vector<std::string>& lameArgs)
{
    const auto frames = static_cast<int64_t>(seconds * rate);
    const std::string wav =
        dir.WriteFile(name + ".wav", content == ctTone ? mp3fix::PcmWav(rate, channels, frames)
                                                       : mp3fix::NoiseWav(rate, channels, frames));
    std::vector<std::string> command = {"lame", "--quiet"};
    command.insert(command.end(), lameArgs.begin(), lameArgs.end());
    command.push_back(wav);
    command.push_back(dir / name);
    std::string output;
    EXPECT_EQ(mp3fix::RunCommand(command, &output), 0) << output;
    EXPECT_TRUE(platform::DeleteFile(wav));
    return dir / name;
}

TConvertOptions IntoFolder(const TTempDir& dir, TEncodeMode mode)
{
    TConvertOptions options;
    options.encodeMode = mode;
    options.vbrQuality = 5;
    options.abrKbps = 128;
    options.outputMode = omFolder;
    options.outputFolder = dir / "out";
    options.baseFolder = dir.path();
    return options;
}

class Predictor : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        ASSERT_TRUE(LoadLame("", error)) << error;
    }
};

TEST_F(Predictor, CloseToTheRealConversion)
{
    TTempDir dir;
    ASSERT_TRUE(platform::CreateDirectories(dir / "out"));
    struct TCase
    {
        const char* name;
        TContent content;
        double seconds;
        int channels;
        int rate;
        TEncodeMode mode;
        bool whole;       // short enough to be encoded whole
        double tolerance; // percent of the real size
    };
    // Slices of a steady signal stand for it well; an encode of the whole song is exact but for
    // the bytes of the tags the analysis and the converter count alike.
    const TCase cases[] = {
        {"tone.mp3", ctTone, 30, 2, 44100, emVBR, false, 6},
        {"noise.mp3", ctNoise, 30, 2, 44100, emVBR, false, 6},
        {"mono22.mp3", ctTone, 30, 1, 22050, emVBR, false, 6},
        {"abr48.mp3", ctNoise, 30, 2, 48000, emABR, false, 6},
        {"short.mp3", ctNoise, 5, 2, 44100, emVBR, true, 0.5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string song = MakeSong(dir, c.name, c.content, c.seconds, c.channels, c.rate,
                                          {"-b", c.rate == 22050 ? "160" : "320"});
        const TMp3Info info = AnalyzeMp3(song);
        ASSERT_TRUE(info.valid) << info.error;
        const TConvertOptions options = IntoFolder(dir, c.mode);

        const TPrediction prediction = PredictConversion(song, info, options);
        ASSERT_TRUE(prediction.valid) << prediction.error;
        EXPECT_EQ(prediction.key, PlanKey(options));
        EXPECT_EQ(prediction.whole, c.whole);
        EXPECT_GT(prediction.seconds, 0);
        if (!c.whole) {
            // Three slices and their lead-ins: a fraction of the song.
            EXPECT_LT(prediction.sampledSeconds, c.seconds / 2);
        }

        const TConvertResult result = ConvertFile(song, options, {});
        ASSERT_EQ(result.status, csConverted) << result.message;
        const double error = std::abs(static_cast<double>(prediction.size - result.newSize)) *
                             100.0 / static_cast<double>(result.newSize);
        EXPECT_LE(error, c.tolerance)
            << "predicted " << prediction.size << ", real " << result.newSize;
    }
}

TEST_F(Predictor, CountsTheTagsTheConversionCopies)
{
    TTempDir dir;
    ASSERT_TRUE(platform::CreateDirectories(dir / "out"));
    const std::string bare = MakeSong(dir, "bare.mp3", ctTone, 20, 2, 44100, {"-b", "256"});
    const std::string audio = ReadFileBytes(bare);
    // A large picture in the ID3v2 tag and an ID3v1 tag: bytes a prediction of audio alone
    // would miss.
    const std::string tagged =
        mp3fix::WriteParts(dir, "tagged.mp3", {mp3fix::Id3v2(300000), audio, mp3fix::Id3v1()});
    const TConvertOptions options = IntoFolder(dir, emVBR);
    const TPrediction plain = PredictConversion(bare, AnalyzeMp3(bare), options);
    const TPrediction withTags = PredictConversion(tagged, AnalyzeMp3(tagged), options);
    ASSERT_TRUE(plain.valid) << plain.error;
    ASSERT_TRUE(withTags.valid) << withTags.error;
    EXPECT_EQ(withTags.size - plain.size, 300010 + 128);
}

TEST_F(Predictor, FailsWithAReasonInsteadOfGuessing)
{
    TTempDir dir;
    const std::string song = MakeSong(dir, "a.mp3", ctTone, 20, 2, 44100, {"-b", "320"});
    const TMp3Info info = AnalyzeMp3(song);
    const TConvertOptions options = IntoFolder(dir, emVBR);

    TMp3Info invalid;
    invalid.error = "no MPEG audio frames";
    const TPrediction unreadable = PredictConversion(song, invalid, options);
    EXPECT_FALSE(unreadable.valid);
    EXPECT_FALSE(unreadable.error.empty());

    // The file went away after its analysis.
    ASSERT_TRUE(platform::DeleteFile(song));
    const TPrediction gone = PredictConversion(song, info, options);
    EXPECT_FALSE(gone.valid);
    EXPECT_FALSE(gone.error.empty());
    EXPECT_EQ(gone.size, 0);

    // Replaced by bytes that hold no frames where the analysis found them.
    dir.WriteFile("a.mp3", std::string(static_cast<size_t>(info.audioEnd), '\0'));
    const TPrediction zeros = PredictConversion(song, info, options);
    EXPECT_FALSE(zeros.valid);
    EXPECT_FALSE(zeros.error.empty());
}

} // namespace
