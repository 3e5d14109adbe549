// The source is read through a window of bounded size and its tags are copied in pieces, so that
// a conversion holds the same memory whatever the length of the file. The result is the same, byte
// for byte, at every window size, from one smaller than a frame to one that holds the whole file:
// frames that cross the edge of a window or of a frame search are never lost.
#include "core/analysis/TrailingTags.h"
#include "core/convert/Converter.h"
#include "core/convert/ConverterFixtures.h"
#include "core/convert/EncodeSession.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// How far one frame search looks, and where the examined part of its window ends.
constexpr std::size_t SearchWindow = 131072;

class ConverterWindow : public ::testing::Test
{
protected:
    void SetUp() override { convfix::RequireLame(); }

    // The bytes of source converted into the output folder through a read window of window bytes.
    std::string Convert(const std::string& source, std::size_t window)
    {
        TConvertSizes sizes;
        sizes.readWindow = window;
        const TConvertResult result =
            ConvertFileWithSizes(source, convfix::ToFolderReplacing(dir / "out"), nullptr, sizes);
        EXPECT_EQ(result.status, csConverted) << result.message;
        return ReadFileBytes(result.outputPath);
    }

    TTempDir dir;
};

// Offset of the frame nearest the middle of a file that holds nothing but frames.
std::size_t MiddleFrame(const std::string& bytes)
{
    std::size_t offset = 0;
    TFrameHeader header;
    while (offset < bytes.size() / 2 &&
           ParseFrameHeader(
               ReadBE32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), offset),
               header)) {
        offset += static_cast<std::size_t>(header.frameLength);
    }
    return offset;
}

// Bytes with false frame headers among them, from a fixed seed.
std::string Junk(uint32_t seed, std::size_t size)
{
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>((seed & 0x3F) == 0 ? 0xFF : seed >> 24);
    }
    return bytes;
}

TEST_F(ConverterWindow, ResultIsTheSameAtEveryWindowSize)
{
    const std::string clean =
        ReadFileBytes(convfix::Encode(dir, "clean.mp3", 2.0, 2, 44100, {"-b", "320"}));
    const std::string audio = Convert(dir.WriteFile("plain.mp3", clean), ConvertReadWindow);
    ASSERT_FALSE(audio.empty());
    const std::size_t middle = MiddleFrame(clean);
    const auto withGap = [&](const std::string& gap) {
        return clean.substr(0, middle) + gap + clean.substr(middle);
    };

    std::string id3v2 = mp3fix::Id3v2(100000);
    for (std::size_t i = 10; i < id3v2.size(); ++i) {
        id3v2[i] = static_cast<char>('a' + i % 23);
    }
    const std::vector<std::pair<std::string, std::string>> items = {
        {"REPLAYGAIN_TRACK_GAIN", "-6.20 dB"}, {"Cover", std::string(70000, 'c')}};
    auto withUndo = items;
    withUndo.insert(withUndo.begin() + 1, {"MP3GAIN_UNDO", "+004,+004,N"});
    const std::string ape = mp3fix::ApeTag(items);
    const std::string lyrics = mp3fix::Lyrics3v2(std::string(30000, 'l'));
    const std::string id3v1 = mp3fix::Id3v1("a title");

    struct TSourceCase
    {
        const char* name;
        std::string bytes;
        std::string expected; // empty: only the same at every window
    };
    // Gaps after a frame, placed by index in the window of the frame search that starts one byte
    // after the gap's start (and of the searches after it, each 4 bytes short of a window on):
    // zeros up to a frame at frameAt, with a false header at falseAt when it is not 0.
    const auto gap = [&](std::size_t searches, std::size_t frameAt, std::size_t falseAt) {
        const std::size_t skip = searches * (SearchWindow - 4);
        std::string bytes(1 + skip + frameAt, '\0');
        if (falseAt != 0) {
            // MPEG-1 Layer III, 320 kbps, 32 kHz: a frame of 1440 bytes, with no header after it.
            bytes.replace(1 + skip + falseAt, 4, "\xFF\xFB\xE8\x00");
        }
        return withGap(bytes);
    };
    constexpr std::size_t nearEnd = SearchWindow - 500;
    const TSourceCase cases[] = {
        {"tags at both ends", id3v2 + clean + mp3fix::ApeTag(withUndo) + lyrics + id3v1,
         id3v2 + audio + ape + lyrics + id3v1},
        {"a frame 3 bytes before a search's end", gap(0, SearchWindow - 3, 0), audio},
        {"a frame that ends past a search's end", gap(0, nearEnd, 0), audio},
        // The false frame's end lies past the window; the real frame after it must still be found.
        {"a false header, then a frame, near a search's end", gap(0, nearEnd, nearEnd - 400),
         audio},
        {"the same near the second search's end", gap(1, nearEnd, nearEnd - 400), audio},
        {"junk across several searches", withGap(Junk(77, 3 * SearchWindow)), ""},
    };
    const std::size_t windows[] = {1000, 4099, ConvertReadWindow};
    for (const TSourceCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string source = dir.WriteFile("source.mp3", row.bytes);
        const std::string whole = Convert(source, std::size_t{1} << 30);
        if (!row.expected.empty()) {
            EXPECT_TRUE(whole == row.expected);
        }
        for (const std::size_t window : windows) {
            SCOPED_TRACE("window of " + std::to_string(window) + " bytes");
            EXPECT_TRUE(Convert(source, window) == whole);
        }
    }
}

// Whether count bytes at offsetA of a and at offsetB of b are the same, read a piece at a time.
bool SameBytes(const std::string& a, int64_t offsetA, const std::string& b, int64_t offsetB,
               int64_t count)
{
    platform::TFile fileA;
    platform::TFile fileB;
    if (!fileA.OpenRead(a) || !fileB.OpenRead(b)) {
        return false;
    }
    std::string pieceA(1 << 20, '\0');
    std::string pieceB(1 << 20, '\0');
    for (int64_t done = 0; done < count;) {
        const auto n = static_cast<std::size_t>(std::min<int64_t>(count - done, 1 << 20));
        if (fileA.ReadAt(pieceA.data(), n, offsetA + done) != static_cast<int64_t>(n) ||
            fileB.ReadAt(pieceB.data(), n, offsetB + done) != static_cast<int64_t>(n) ||
            pieceA.compare(0, n, pieceB, 0, n) != 0) {
            return false;
        }
        done += static_cast<int64_t>(n);
    }
    return true;
}

// A tag of tens of megabytes (mostly a hole in the file) heads the result byte for byte, marks at
// the edges of the pieces it is copied in included, with the audio right behind it.
TEST_F(ConverterWindow, HugeId3v2TagIsCopiedExactly)
{
    const std::string clean =
        ReadFileBytes(convfix::Encode(dir, "clean.mp3", 2.0, 2, 44100, {"-b", "320"}));
    const std::string audio = Convert(dir.WriteFile("plain.mp3", clean), ConvertReadWindow);

    constexpr uint32_t body = 40u << 20;
    const int64_t tagSize = int64_t{body} + 10;
    const std::string source = dir.WriteFile("huge.mp3", mp3fix::Id3v2(0));
    std::filesystem::resize_file(source, static_cast<uintmax_t>(tagSize));
    {
        platform::TFile file;
        ASSERT_TRUE(file.OpenWrite(source));
        // The tag's size, as four synchsafe bytes.
        const std::string size = {
            static_cast<char>(body >> 21 & 0x7F), static_cast<char>(body >> 14 & 0x7F),
            static_cast<char>(body >> 7 & 0x7F), static_cast<char>(body & 0x7F)};
        ASSERT_TRUE(file.WriteAt(size.data(), size.size(), 6));
        const std::string mark = "TXXX mark of a piece's edge";
        for (const int64_t at : {int64_t{10}, int64_t{ConvertReadWindow} - 5,
                                 int64_t{ConvertReadWindow} * 37 + 3, tagSize - 30}) {
            ASSERT_TRUE(file.WriteAt(mark.data(), mark.size(), at));
        }
        ASSERT_TRUE(file.WriteAt(clean.data(), clean.size(), tagSize));
        ASSERT_TRUE(file.Close());
    }
    TConvertResult result = ConvertFile(source, convfix::ToFolder(dir / "huge"), nullptr);
    ASSERT_EQ(result.status, csConverted) << result.message;
    EXPECT_EQ(result.newSize, tagSize + static_cast<int64_t>(audio.size()));
    EXPECT_TRUE(SameBytes(source, 0, result.outputPath, 0, tagSize));
    const std::string plain = dir.WriteFile("audio.mp3", audio);
    EXPECT_TRUE(
        SameBytes(plain, 0, result.outputPath, tagSize, static_cast<int64_t>(audio.size())));
}

// Tags stacked after the audio beyond any tagger's habit are not peeled off one by one into memory:
// the file fails, untouched, and so does the song in place.
TEST_F(ConverterWindow, StackedTagsBeyondTheLimitFailWithTheSongUntouched)
{
    const std::string clean =
        ReadFileBytes(convfix::Encode(dir, "clean.mp3", 1.0, 2, 44100, {"-b", "320"}));
    std::string tail;
    for (std::size_t k = 0; k <= TrailingTagLimit; ++k) {
        tail += mp3fix::Id3v1("t");
    }
    const std::string source = dir.WriteFile("stacked.mp3", clean + tail);
    const TConvertResult result = ConvertFile(source, DefaultConvertOptions(), nullptr);
    EXPECT_EQ(result.status, csFailed);
    EXPECT_EQ(result.message, "more than 256 tags at the end of " + source);
    EXPECT_TRUE(ReadFileBytes(source) == clean + tail);
    EXPECT_EQ(convfix::Snapshot(dir.path()).size(), 2u); // the two songs, no working file
}

} // namespace
