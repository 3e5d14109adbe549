// The tags after the audio: found in any order they are stacked in, never taken from the audio
// itself, copied in pieces of any size, and an APE tag rewritten without the gain-undo items only.
#include "core/analysis/TrailingTags.h"

#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <functional>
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

// What CopyTrailingTag gives for each tag found in file, in pieces of pieceSize, end to end.
std::string CopyAll(platform::TFile& file, const TTrailingTags& found, std::size_t pieceSize)
{
    std::string copy;
    for (const TTrailingTag& tag : found.tags) {
        const TTagSink sink = [&](const char* data, std::size_t count) {
            // An APE tag's header and footer are written whole.
            EXPECT_LE(count, std::max<std::size_t>(pieceSize, 32));
            copy.append(data, count);
        };
        EXPECT_EQ(CopyTrailingTag(file, tag, pieceSize, sink), tcCopied);
    }
    return copy;
}

// The tags of audio + tail as copied in pieces of pieceSize.
std::string CopyTags(const std::string& audio, const std::string& tail, std::size_t pieceSize)
{
    TTempDir dir;
    platform::TFile file;
    EXPECT_TRUE(file.OpenRead(dir.WriteFile("x.mp3", audio + tail)));
    TTrailingTags found;
    EXPECT_TRUE(FindTrailingTags(file, static_cast<int64_t>(audio.size() + tail.size()), 0, found));
    EXPECT_EQ(found.start, static_cast<int64_t>(audio.size()));
    return CopyAll(file, found, pieceSize);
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
            EXPECT_EQ(found.tags[k].size, static_cast<int64_t>(row.tags[k].second.size()));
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
        {"APE identifier without a tag", "APETAGEX not really" + std::string(40, ' ')},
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

// Copied in pieces of any size, every tag comes out whole; an APE tag loses the gain-undo items
// only, and nothing is left of one that held nothing else.
TEST(TrailingTags, CopiesInPiecesAndApeTagLosesOnlyTheGainUndoItems)
{
    const std::string audio = Frames(Cbr128, 4);
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"REPLAYGAIN_TRACK_GAIN", "-6.20 dB"}, {"MP3GAIN_ALBUM_MINMAX", "100,200"}, {"Cover", "x"}};
    const std::string id3v1 = Id3v1("a title");
    const std::string lyrics = Lyrics3v2("la la la");
    for (const bool header : {true, false}) {
        SCOPED_TRACE(header ? "with header" : "without header");
        const std::string plain = ApeTag(kept, header);
        const std::string gained = ApeTag({{"MP3GAIN_MINMAX", "080,210"},
                                           kept[0],
                                           {"mp3gain_undo", "+003,+003,N"},
                                           kept[1],
                                           kept[2]},
                                          header);
        // Padding after the counted items stays, and counts in the size fields.
        const auto padded = [&](std::vector<std::pair<std::string, std::string>> items) {
            std::string tag = ApeTag(items, header);
            tag.insert(tag.size() - 32, std::string(5, '\0'));
            for (const std::size_t frame : {std::size_t{0}, tag.size() - 32}) {
                if (tag.compare(frame, 8, "APETAGEX") == 0) {
                    tag[frame + 12] = static_cast<char>(tag[frame + 12] + 5); // small tags only
                }
            }
            return tag;
        };
        struct TCase
        {
            const char* name;
            std::string tail;
            std::string expected;
        };
        const TCase cases[] = {
            {"no gain items", plain + id3v1, plain + id3v1},
            {"gain items dropped", lyrics + gained + id3v1, lyrics + plain + id3v1},
            {"nothing else in the tag", ApeTag({{"MP3GAIN_UNDO", "+001,+001,N"}}, header), ""},
            {"padding after the items", padded({kept[0], {"MP3GAIN_UNDO", "+001,+001,N"}}),
             padded({kept[0]})},
        };
        for (const TCase& row : cases) {
            SCOPED_TRACE(row.name);
            for (const std::size_t piece :
                 {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1} << 20}) {
                SCOPED_TRACE("pieces of " + std::to_string(piece));
                EXPECT_EQ(CopyTags(audio, row.tail, piece), row.expected);
            }
        }
    }
}

// Tags stacked beyond any tagger's habit stop the search rather than make it hold them all.
TEST(TrailingTags, StopsAtTheLimitOfTags)
{
    const std::string audio = Frames(Cbr128, 4);
    std::string tail;
    for (std::size_t k = 0; k < TrailingTagLimit; ++k) {
        tail += Id3v1("t" + std::to_string(k));
    }
    const TTrailingTags all = Find(audio + tail);
    EXPECT_FALSE(all.overLimit);
    EXPECT_EQ(all.tags.size(), TrailingTagLimit);
    EXPECT_EQ(all.start, static_cast<int64_t>(audio.size()));
    EXPECT_TRUE(Find(audio + Id3v1("one more") + tail).overLimit);
}

// A tag that changes between being found and being copied is reported, whatever part changed.
TEST(TrailingTags, ATagThatChangedAfterItWasFoundIsNotCopied)
{
    const std::string audio = Frames(Cbr128, 4);
    const std::string ape = ApeTag({{"Title", "a song"}, {"MP3GAIN_UNDO", "+001,+001,N"}});
    const std::string id3v1 = Id3v1("a title");
    struct TCase
    {
        const char* name;
        std::function<std::string(std::string)> change; // of the whole file
    };
    const TCase cases[] = {
        {"the file shrank into the tag",
         [&](std::string bytes) { return bytes.substr(0, bytes.size() - 128 - 20); }},
        {"an item no longer parses",
         [&](std::string bytes) {
             bytes[audio.size() + 32] = '\x7F'; // the first item's value size
             return bytes;
         }},
        {"the footer is gone",
         [&](std::string bytes) {
             bytes[bytes.size() - 128 - 32] = 'X';
             return bytes;
         }},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        TTempDir dir;
        const std::string bytes = audio + ape + id3v1;
        const std::string path = dir.WriteFile("x.mp3", bytes);
        platform::TFile file;
        ASSERT_TRUE(file.OpenRead(path));
        TTrailingTags found;
        ASSERT_TRUE(FindTrailingTags(file, static_cast<int64_t>(bytes.size()), 0, found));
        ASSERT_EQ(found.tags.size(), 2u);
        dir.WriteFile("x.mp3", row.change(bytes));
        const TTagSink sink = [](const char*, std::size_t) {};
        EXPECT_EQ(CopyTrailingTag(file, found.tags[0], 64, sink), tcChanged);
    }
}

} // namespace
