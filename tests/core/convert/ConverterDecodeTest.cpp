// The decode loop hands every frame of the source to the encoder, whatever the block size: the
// decoder is asked again with no new input until it holds nothing more.
#include "core/convert/ConverterFixtures.h"

#include <gtest/gtest.h>

namespace {

struct TSourceCase
{
    const char* name;
    double seconds;
    int channels;
    int sampleRate;
    std::vector<std::string> lameArgs;
    uint32_t id3v2Body;
    bool id3v1;
};

const std::vector<TSourceCase>& SourceCases()
{
    // The longer sources span more than one of the largest blocks below.
    static const std::vector<TSourceCase> cases = {
        {"cbr192 6s info tag", 6.0, 2, 44100, {"-b", "192"}, 0, false},
        {"cbr192 6s no vbr header", 6.0, 2, 44100, {"-b", "192", "-t"}, 0, false},
        {"cbr320 4s tags both ends", 4.0, 2, 44100, {"-b", "320"}, 3000, true},
        {"vbr V2 short", 0.4, 2, 44100, {"-V", "2"}, 0, false},
        {"vbr V0 6s with tags", 6.0, 2, 44100, {"-V", "0"}, 700, true},
        {"vbr V4 no vbr header", 8.0, 2, 44100, {"-V", "4", "-t"}, 0, true},
        {"abr 160 mono", 6.0, 1, 44100, {"--abr", "160", "-m", "m"}, 0, false},
        {"mpeg2 22050 vbr mono", 5.0, 1, 22050, {"-V", "3", "-m", "m"}, 0, false},
        {"mpeg2.5 8000 cbr", 3.0, 2, 8000, {"-b", "32"}, 0, false},
    };
    return cases;
}

class ConverterDecode : public ::testing::Test
{
protected:
    void SetUp() override { convfix::RequireLame(); }
    TTempDir dir;
};

TEST_F(ConverterDecode, EveryFrameIsDecodedAtEveryBlockSize)
{
    const std::size_t blockSizes[] = {ConvertBlockSize, 65536, 4096, 1500, 97};
    for (const TSourceCase& source : SourceCases()) {
        SCOPED_TRACE(source.name);
        const std::string plain =
            convfix::Encode(dir, std::string(source.name) + ".raw.mp3", source.seconds,
                            source.channels, source.sampleRate, source.lameArgs);
        const std::string path = convfix::WithTags(dir, std::string(source.name) + ".mp3", plain,
                                                   source.id3v2Body, source.id3v1);
        const convfix::TFrameCount frames = convfix::CountFrames(path);
        ASSERT_GT(frames.audioFrames, 0);
        const int64_t expected = frames.audioFrames * frames.samplesPerFrame;
        for (const std::size_t blockSize : blockSizes) {
            SCOPED_TRACE("block size " + std::to_string(blockSize));
            const convfix::TDecodeCount decoded = convfix::DecodeFile(path, blockSize);
            EXPECT_EQ(decoded.samples, expected);
            EXPECT_EQ(decoded.channels, source.channels);
            EXPECT_EQ(decoded.sampleRate, source.sampleRate);
        }
    }
}

// Only a source with a LAME tag reports a delay to skip; the decoded content then matches the
// PCM the source was made from to within the encoder's padding.
TEST_F(ConverterDecode, ReportedDelayComesFromTheLameTagOnly)
{
    const double seconds = 4.0;
    const auto pcmSamples = static_cast<int64_t>(seconds * 44100);
    const std::string tagged = convfix::Encode(dir, "tagged.mp3", seconds, 2, 44100, {"-b", "256"});
    const std::string bare =
        convfix::Encode(dir, "bare.mp3", seconds, 2, 44100, {"-b", "256", "-t"});

    const convfix::TDecodeCount withTag = convfix::DecodeFile(tagged, ConvertBlockSize);
    EXPECT_EQ(withTag.delay, 576);
    const int64_t content = convfix::ContentSamples(withTag);
    EXPECT_GE(content, pcmSamples);
    EXPECT_LT(content, pcmSamples + 1152);

    const convfix::TDecodeCount withoutTag = convfix::DecodeFile(bare, ConvertBlockSize);
    EXPECT_LE(withoutTag.delay, 0);
    EXPECT_EQ(convfix::ContentSamples(withoutTag), withoutTag.samples);
}

} // namespace
