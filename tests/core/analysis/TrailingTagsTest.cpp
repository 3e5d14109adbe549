// The tags after the audio: found in any order they are stacked in, never taken from the audio
// itself, and an APE tag rewritten without the gain-undo items only.
#include "core/analysis/TrailingTags.h"

#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace mp3fix;

namespace {

const THeaderFields Cbr128{}; // MPEG-1 44.1 kHz, 417 bytes a frame

// The tags found in a file made of bytes, whose audio starts at audioStart.
TTrailingTags Find(const std::string& bytes, int64_t audioStart = 0)
{
    TTempDir dir;
    platform::TFile file;
    EXPECT_TRUE(file.OpenRead(dir.WriteFile("x.mp3", bytes)));
    TTrailingTags found;
    EXPECT_TRUE(FindTrailingTags(file, static_cast<int64_t>(bytes.size()), audioStart, found));
    return found;
}

TEST(TrailingTags, FindsEveryStackedTagInFileOrder)
{
    const std::string audio = Frames(Cbr128, 10);
    const std::string ape = ApeTag({{"REPLAYGAIN_TRACK_GAIN", "-6.20 dB"}, {"Artist", "someone"}});
    const std::string headerless = ApeTag({{"Title", "a song"}}, false);
    const std::string lyrics = Lyrics3v2("la la la");
    const std::string id3v1 = Id3v1("a title");
    struct TCase
    {
        const char* name;
        std::vector<std::pair<TTrailingTagKind, std::string>> tags;
    };
    const TCase cases[] = {
        {"none", {}},
        {"ID3v1 alone", {{ttId3v1, id3v1}}},
        {"APE then ID3v1", {{ttApe, ape}, {ttId3v1, id3v1}}},
        {"ID3v1 then APE", {{ttId3v1, id3v1}, {ttApe, ape}}},
        {"APE without header", {{ttApe, headerless}}},
        {"Lyrics3 then ID3v1", {{ttLyrics3, lyrics}, {ttId3v1, id3v1}}},
        {"Lyrics3, APE, ID3v1", {{ttLyrics3, lyrics}, {ttApe, headerless}, {ttId3v1, id3v1}}},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::string bytes = audio;
        for (const auto& tag : row.tags) {
            bytes += tag.second;
        }
        const TTrailingTags found = Find(bytes);
        EXPECT_EQ(found.start, static_cast<int64_t>(audio.size()));
        ASSERT_EQ(found.tags.size(), row.tags.size());
        int64_t offset = static_cast<int64_t>(audio.size());
        for (std::size_t k = 0; k < row.tags.size(); ++k) {
            EXPECT_EQ(found.tags[k].kind, row.tags[k].first);
            EXPECT_EQ(found.tags[k].offset, offset);
            EXPECT_EQ(found.tags[k].bytes, row.tags[k].second);
            offset += static_cast<int64_t>(row.tags[k].second.size());
        }
    }
}

// What only looks like a tag stays audio: a footer whose items do not parse, a size reaching
// below the audio, a tag inside the first frame.
TEST(TrailingTags, LookalikesAreNotTags)
{
    const std::string audio = Frames(Cbr128, 4);
    std::string brokenApe = ApeTag({{"Artist", "someone"}});
    brokenApe[32] = '\x7F'; // the first item's value size now runs past the footer
    std::string hugeLyrics = Lyrics3v2("words");
    hugeLyrics.replace(hugeLyrics.size() - 15, 6, "999999");
    struct TCase
    {
        const char* name;
        std::string tail;
    };
    const TCase cases[] = {
        {"APE whose items do not parse", brokenApe},
        {"Lyrics3 larger than the file", hugeLyrics},
        {"Lyrics3 end without its beginning", std::string(20, 'y') + "000020LYRICS200"},
        {"TAG not 128 bytes from the end", "TAG" + std::string(60, 'x')},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        const TTrailingTags found = Find(audio + row.tail);
        EXPECT_TRUE(found.tags.empty());
        EXPECT_EQ(found.start, static_cast<int64_t>(audio.size() + row.tail.size()));
    }
    // Nothing is taken from below the audio's start, even a real tag.
    EXPECT_TRUE(Find(Id3v1("x"), 1).tags.empty());
    EXPECT_EQ(Find(Id3v1("x"), 0).tags.size(), 1u);
}

TEST(TrailingTags, ApeTagLosesOnlyTheGainUndoItems)
{
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"REPLAYGAIN_TRACK_GAIN", "-6.20 dB"}, {"MP3GAIN_ALBUM_MINMAX", "100,200"}, {"Cover", "x"}};
    for (const bool header : {true, false}) {
        SCOPED_TRACE(header ? "with header" : "without header");
        const std::string plain = ApeTag(kept, header);
        EXPECT_EQ(WithoutMp3GainItems(plain), plain);
        const std::string gained = ApeTag({{"MP3GAIN_MINMAX", "080,210"},
                                           kept[0],
                                           {"mp3gain_undo", "+003,+003,N"},
                                           kept[1],
                                           kept[2]},
                                          header);
        EXPECT_EQ(WithoutMp3GainItems(gained), plain);
        EXPECT_EQ(WithoutMp3GainItems(ApeTag({{"MP3GAIN_UNDO", "+001,+001,N"}}, header)), "");
    }
    // A tag that does not parse is left as it is.
    const std::string odd = "APETAGEX not really";
    EXPECT_EQ(WithoutMp3GainItems(odd), odd);
}

} // namespace
