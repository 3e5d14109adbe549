// The converter walks the frames itself and hands LAME's decoder whole frames only: junk before
// the first frame, runs of zeros and inserted bytes between frames are skipped, and a decoder
// that gives up early can never make a song shorter.
#include "core/convert/Converter.h"
#include "core/convert/ConverterFixtures.h"

#include <gtest/gtest.h>

namespace {

class ConverterWalk : public ::testing::Test
{
protected:
    void SetUp() override { convfix::RequireLame(); }

    // The result of converting bytes (written to dir/name) into the output folder.
    TConvertResult Convert(const std::string& name, const std::string& bytes)
    {
        return ConvertFile(dir.WriteFile(name, bytes), convfix::ToFolderReplacing(dir / "out"),
                           nullptr);
    }

    // Offsets of the frames of a file that has nothing but frames, in order.
    static std::vector<std::size_t> FrameOffsets(const std::string& bytes)
    {
        std::vector<std::size_t> offsets;
        std::size_t offset = 0;
        TFrameHeader header;
        while (offset + 4 <= bytes.size() &&
               ParseFrameHeader(
                   ReadBE32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), offset),
                   header)) {
            offsets.push_back(offset);
            offset += static_cast<std::size_t>(header.frameLength);
        }
        return offsets;
    }

    TTempDir dir;
};

// What sits between frames never reaches the decoder, so the song converts exactly as without it.
TEST_F(ConverterWalk, BytesBetweenFramesAreSkipped)
{
    const std::string clean =
        ReadFileBytes(convfix::Encode(dir, "clean.mp3", 4.0, 2, 44100, {"-b", "256"}));
    const TConvertResult plain = Convert("plain.mp3", clean);
    ASSERT_EQ(plain.status, csConverted) << plain.message;
    const std::string expected = ReadFileBytes(plain.outputPath);
    const std::vector<std::size_t> frames = FrameOffsets(clean);
    ASSERT_GT(frames.size(), 100u);
    const std::size_t middle = frames[frames.size() / 2];

    // Junk that holds false frame headers, from fixed seeds.
    const auto junk = [](uint32_t seed, std::size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
            if ((seed & 0x3F) == 0) {
                c = '\xFF';
            }
        }
        return bytes;
    };
    struct TGapCase
    {
        const char* name;
        std::string bytes;
    };
    std::vector<TGapCase> cases;
    for (const uint32_t seed : {1u, 7u, 42u, 1234u, 99999u}) {
        cases.push_back({"junk before the first frame", junk(seed, 2000 + seed % 5000) + clean});
    }
    cases.push_back({"1 MB of zeros inside the audio",
                     clean.substr(0, middle) + std::string(1 << 20, '\0') + clean.substr(middle)});
    cases.push_back(
        {"junk inside the audio", clean.substr(0, middle) + junk(5, 3000) + clean.substr(middle)});
    cases.push_back(
        {"one byte between two frames", clean.substr(0, middle) + "\x55" + clean.substr(middle)});
    for (const TGapCase& row : cases) {
        SCOPED_TRACE(row.name);
        const TConvertResult result = Convert("gap.mp3", row.bytes);
        ASSERT_EQ(result.status, csConverted) << result.message;
        EXPECT_EQ(ReadFileBytes(result.outputPath), expected);
    }
}

// One byte inserted anywhere, in sources where LAME's decoder, fed the raw stream, gives up for
// good at the damage (VBR without a VBR header, CRC-protected frames): the result holds the whole
// song but for the frame the byte damaged, or the file fails; it is never a song cut short.
TEST_F(ConverterWalk, AnInsertedByteNeverShortensTheSong)
{
    struct TSourceCase
    {
        const char* name;
        std::vector<std::string> lameArgs;
    };
    const TSourceCase sources[] = {
        {"VBR without VBR header", {"-V", "2", "-t"}},
        {"CRC-protected", {"-p", "-b", "192"}},
    };
    for (const TSourceCase& source : sources) {
        SCOPED_TRACE(source.name);
        const std::string clean = ReadFileBytes(convfix::Encode(
            dir, std::string(source.name) + ".mp3", 3.0, 2, 44100, source.lameArgs));
        const TConvertResult plain = Convert("plain.mp3", clean);
        ASSERT_EQ(plain.status, csConverted) << plain.message;
        const int64_t full = convfix::DecodeFile(plain.outputPath, ConvertBlockSize).samples;
        for (std::size_t at = 1000; at < clean.size(); at += clean.size() / 13) {
            SCOPED_TRACE("byte inserted at " + std::to_string(at));
            const TConvertResult result =
                Convert("inserted.mp3", clean.substr(0, at) + "\x2A" + clean.substr(at));
            if (result.status != csConverted) {
                EXPECT_EQ(result.status, csFailed);
                EXPECT_EQ(result.message.rfind("the decoder stopped at frame ", 0), 0u)
                    << result.message;
                continue;
            }
            // A byte inside a header takes its frame with it, and the frame after a gap may
            // lack the earlier bytes its audio starts in: two frames at most.
            const int64_t samples =
                convfix::DecodeFile(result.outputPath, ConvertBlockSize).samples;
            EXPECT_GE(samples, full - 2 * 1152);
            EXPECT_LE(samples, full + 1152);
        }
    }
}

// A frame count of 0 in the VBR header says nothing of the length; the frames walked do.
TEST_F(ConverterWalk, ZeroFrameCountInTheVbrHeaderKeepsTheLengthCheck)
{
    std::string bytes = ReadFileBytes(convfix::Encode(dir, "vbr.mp3", 3.0, 2, 44100, {"-V", "2"}));
    const std::size_t xing = bytes.find("Xing");
    ASSERT_NE(xing, std::string::npos);
    bytes.replace(xing + 8, 4, std::string(4, '\0')); // the frame count
    const TMp3Info info = AnalyzeMp3(dir.WriteFile("zero.mp3", bytes));
    ASSERT_EQ(info.duration, 0);
    const TConvertResult result = Convert("zero.mp3", bytes);
    ASSERT_EQ(result.status, csConverted) << result.message;

    // Damaged frames that the decoder drops make the file fail all the same.
    const TConvertResult damaged = Convert("damaged.mp3", mp3fix::DamageSideInfo(bytes, 10));
    EXPECT_EQ(damaged.status, csFailed);
    EXPECT_EQ(damaged.message.rfind("the decoder stopped at frame ", 0), 0u) << damaged.message;
}

} // namespace
