// Conversions that succeed or are skipped: what the produced file holds, where it goes, and the
// rule that decides whether an in-place result is small enough.
#include "core/convert/Converter.h"

#include "core/convert/ConverterFixtures.h"
#include "core/text/Formatting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class Converter : public ::testing::Test
{
protected:
    void SetUp() override { convfix::RequireLame(); }

    // A stereo CBR 320 source of a few seconds, the usual candidate for conversion.
    std::string Source(const std::string& name, double seconds = 3.0)
    {
        return convfix::Encode(dir, name, seconds, 2, 44100, {"-b", "320"});
    }

    TTempDir dir;
};

struct TResultCase
{
    const char* name;
    int channels;
    int sampleRate;
    std::vector<std::string> lameArgs;
    TEncodeMode encodeMode;
    TMp3Mode expectedMode;
};

// The result is VBR or ABR with a LAME tag at the head of its audio, keeps rate and channels,
// and holds the source's audio to within one frame: no silence grows at the start, nothing is
// lost at the end.
TEST_F(Converter, ResultHoldsTheSourcesAudioBehindALameTag)
{
    const TResultCase cases[] = {
        {"cbr320 stereo with lame tag, vbr", 2, 44100, {"-b", "320"}, emVBR, mmVBR},
        {"cbr256 without vbr header, abr", 2, 44100, {"-b", "256", "-t"}, emABR, mmABR},
        {"mono stays mono", 1, 44100, {"-b", "192", "-m", "m"}, emVBR, mmVBR},
        {"mpeg2 22050 mono", 1, 22050, {"-b", "128", "-m", "m"}, emVBR, mmVBR},
        {"48000 vbr source, abr", 2, 48000, {"-V", "0"}, emABR, mmABR},
    };
    for (const TResultCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string source = convfix::Encode(dir, std::string(row.name) + ".mp3", 4.0,
                                                   row.channels, row.sampleRate, row.lameArgs);
        TConvertOptions options = convfix::ToFolder(dir / "out");
        options.encodeMode = row.encodeMode;
        options.abrKbps = 96;
        const TConvertResult result = ConvertFile(source, options, nullptr);
        ASSERT_EQ(result.status, csConverted) << result.message;
        EXPECT_EQ(result.message, "");
        EXPECT_EQ(result.outputPath, dir / "out/" + std::string(row.name) + ".mp3");
        EXPECT_EQ(result.newSize, static_cast<int64_t>(ReadFileBytes(result.outputPath).size()));
        EXPECT_EQ(result.oldSize, static_cast<int64_t>(ReadFileBytes(source).size()));

        const TMp3Info info = AnalyzeMp3(result.outputPath);
        ASSERT_TRUE(info.valid) << info.error;
        EXPECT_EQ(info.mode, row.expectedMode);
        EXPECT_EQ(info.audioStart, 0);
        EXPECT_EQ(info.encoder.rfind("LAME", 0), 0u) << info.encoder;
        EXPECT_EQ(info.delay, 576);
        EXPECT_EQ(info.channels, row.channels);
        EXPECT_EQ(info.sampleRate, row.sampleRate);

        const convfix::TDecodeCount before = convfix::DecodeFile(source, ConvertBlockSize);
        const convfix::TDecodeCount after = convfix::DecodeFile(result.outputPath, 4096);
        EXPECT_EQ(after.channels, row.channels);
        const int64_t difference = convfix::ContentSamples(after) - convfix::ContentSamples(before);
        EXPECT_GE(difference, 0);
        EXPECT_LE(difference, 1152);
    }
}

// The ID3v2 tag heads the result byte for byte with the LAME tag frame right behind it, and the
// ID3v1 tag ends it; neither reaches the decoder.
TEST_F(Converter, TagsAreCopiedByteForByte)
{
    const std::string plain = Source("plain.mp3");
    const std::string source = convfix::WithTags(dir, "tagged.mp3", plain, 5000, true);
    const std::string original = ReadFileBytes(source);
    const std::size_t tagSize = 5010;

    const TConvertResult result = ConvertFile(source, convfix::ToFolder(dir / "out"), nullptr);
    ASSERT_EQ(result.status, csConverted) << result.message;
    const std::string converted = ReadFileBytes(result.outputPath);
    ASSERT_GT(converted.size(), tagSize + 128);
    EXPECT_EQ(converted.substr(0, tagSize), original.substr(0, tagSize));
    EXPECT_EQ(converted.substr(converted.size() - 128), original.substr(original.size() - 128));

    const TMp3Info info = AnalyzeMp3(result.outputPath);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.id3v2, static_cast<int64_t>(tagSize));
    EXPECT_EQ(info.audioStart, static_cast<int64_t>(tagSize));
    EXPECT_EQ(info.mode, mmVBR);
    EXPECT_EQ(info.delay, 576);
    EXPECT_TRUE(info.id3v1);
    // One ID3v1 tag only: the source's was not decoded into audio nor written twice.
    EXPECT_NE(converted.substr(converted.size() - 256, 3), "TAG");
    // The audio between the tags is what converting the untagged file gives.
    const TConvertResult untagged = ConvertFile(plain, convfix::ToFolder(dir / "out2"), nullptr);
    ASSERT_EQ(untagged.status, csConverted);
    EXPECT_EQ(converted.substr(tagSize, converted.size() - tagSize - 128),
              ReadFileBytes(untagged.outputPath));
}

// The tags after the audio come through in their order, byte for byte, and the decoder never
// sees them: the audio is what the untagged file converts to. Of an APE tag only the two items
// that undo gain changes to the old frames are dropped.
TEST_F(Converter, TrailingTagsAreKeptInTheirOrder)
{
    const std::string plain = Source("plain.mp3", 2.0);
    const TConvertResult untagged = ConvertFile(plain, convfix::ToFolder(dir / "plain"), nullptr);
    ASSERT_EQ(untagged.status, csConverted) << untagged.message;
    const std::string audio = ReadFileBytes(untagged.outputPath);

    const std::vector<std::pair<std::string, std::string>> gain = {
        {"REPLAYGAIN_TRACK_GAIN", "-6.20 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.98"}};
    auto withUndo = gain;
    withUndo.insert(withUndo.begin() + 1, {"MP3GAIN_UNDO", "+004,+004,N"});
    withUndo.push_back({"MP3GAIN_MINMAX", "120,190"});
    const std::string ape = mp3fix::ApeTag(gain);
    const std::string id3v1 = mp3fix::Id3v1("a title");
    const std::string lyrics = mp3fix::Lyrics3v2("words of the song");
    struct TTailCase
    {
        const char* name;
        std::string tail;
        std::string expected;
    };
    const TTailCase cases[] = {
        {"APE then ID3v1", ape + id3v1, ape + id3v1},
        {"ID3v1 then APE", id3v1 + ape, id3v1 + ape},
        {"Lyrics3 then ID3v1", lyrics + id3v1, lyrics + id3v1},
        {"APE without header", mp3fix::ApeTag(gain, false), mp3fix::ApeTag(gain, false)},
        {"mp3gain items dropped", mp3fix::ApeTag(withUndo) + id3v1, ape + id3v1},
    };
    for (const TTailCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string source =
            dir.WriteFile(std::string(row.name) + ".mp3", ReadFileBytes(plain) + row.tail);
        const TConvertResult result = ConvertFile(source, convfix::ToFolder(dir / "out"), nullptr);
        ASSERT_EQ(result.status, csConverted) << result.message;
        EXPECT_EQ(ReadFileBytes(result.outputPath), audio + row.expected);
        EXPECT_EQ(result.newSize, static_cast<int64_t>(audio.size() + row.expected.size()));
    }
}

TEST_F(Converter, SavingLimitTruncatesInSixtyFourBits)
{
    struct TLimitCase
    {
        int64_t sourceSize;
        int32_t percent;
        int64_t limit;
    };
    const TLimitCase cases[] = {
        {1000000, 5, 950000},
        {1000000, 0, 1000000},
        {999, 5, 949}, // 949.05 truncated
        {19, 90, 1},   // 1.9 truncated
        {5000000000, 10, 4500000000},
        {0, 5, 0},
    };
    for (const TLimitCase& row : cases) {
        SCOPED_TRACE(std::to_string(row.sourceSize) + " at " + std::to_string(row.percent) + "%");
        EXPECT_EQ(SavingLimit(row.sourceSize, row.percent), row.limit);
    }
}

// With 50 % to save, a source of S bytes whose result has R bytes (R < S / 2) can be given an
// ID3v2 tag of T = S - 2R bytes: both grow by T and the result is exactly at the limit. One more
// tag byte puts it one byte over.
TEST_F(Converter, MinimumSavingBoundaryInPlace)
{
    const std::string plain = Source("plain.mp3");
    const TConvertResult probe = ConvertFile(plain, convfix::ToFolder(dir / "probe"), nullptr);
    ASSERT_EQ(probe.status, csConverted);
    const int64_t sourceBytes = probe.oldSize;
    const int64_t resultBytes = probe.newSize;
    const int64_t tagBytes = sourceBytes - 2 * resultBytes;
    ASSERT_GT(tagBytes, 20);

    TConvertOptions options = DefaultConvertOptions();
    options.minSavingPercent = 50;
    struct TBoundaryCase
    {
        const char* name;
        int64_t tagBytes;
        TConvertStatus status;
    };
    const TBoundaryCase cases[] = {
        {"exactly at the limit", tagBytes, csConverted},
        {"one byte over", tagBytes + 1, csSkipped},
    };
    for (const TBoundaryCase& row : cases) {
        SCOPED_TRACE(row.name);
        TTempDir folder;
        const std::string source = convfix::WithTags(
            folder, "song.mp3", plain, static_cast<uint32_t>(row.tagBytes - 10), false);
        const std::string original = ReadFileBytes(source);
        const TConvertResult result = ConvertFile(source, options, nullptr);
        EXPECT_EQ(result.status, row.status) << result.message;
        EXPECT_EQ(result.oldSize, sourceBytes + row.tagBytes);
        EXPECT_EQ(result.newSize, resultBytes + row.tagBytes);
        if (row.status == csSkipped) {
            EXPECT_EQ(result.newSize, SavingLimit(result.oldSize, 50) + 1);
            EXPECT_EQ(result.message, SavingTooSmallText(result.newSize, result.oldSize, 50));
            EXPECT_EQ(result.outputPath, "");
            EXPECT_EQ(ReadFileBytes(source), original);
        } else {
            EXPECT_EQ(result.newSize, SavingLimit(result.oldSize, 50));
            EXPECT_EQ(result.outputPath, source);
            EXPECT_EQ(ReadFileBytes(source).size(), static_cast<std::size_t>(result.newSize));
        }
        EXPECT_EQ(convfix::Snapshot(folder.path()).size(), 1u); // no temp, no ".~old"
    }
}

// Into an output folder every result is placed, even one larger than its source; the source
// stays as it was.
TEST_F(Converter, OutputFolderWithAndWithoutStructure)
{
    const std::string source =
        convfix::Encode(dir, "music/rock/live/small.mp3", 3.0, 2, 44100, {"-V", "9"});
    const std::string original = ReadFileBytes(source);
    struct TFolderCase
    {
        const char* name;
        bool keepStructure;
        std::string base;
        std::string expected;
    };
    const TFolderCase cases[] = {
        {"structure kept", true, dir / "music", dir / "out/rock/live/small.mp3"},
        {"base with trailing delimiter", true, dir / "music/", dir / "out/rock/live/small.mp3"},
        {"flat", false, dir / "music", dir / "out/small.mp3"},
        {"source outside the base", true, dir / "elsewhere", dir / "out/small.mp3"},
    };
    for (const TFolderCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(dir / "out");
        TConvertOptions options = convfix::ToFolder(dir / "out");
        options.keepStructure = row.keepStructure;
        options.baseFolder = row.base;
        options.vbrQuality = 0; // larger than the V9 source
        const TConvertResult result = ConvertFile(source, options, nullptr);
        ASSERT_EQ(result.status, csConverted) << result.message;
        EXPECT_EQ(result.outputPath, row.expected);
        EXPECT_GT(result.newSize, result.oldSize);
        EXPECT_TRUE(AnalyzeMp3(row.expected).valid);
        EXPECT_EQ(ReadFileBytes(source), original);
        EXPECT_EQ(convfix::Snapshot(dir / "out").size(), 1u);
    }
}

// A file already at the final path stays unless replacing is allowed; then the new result swaps
// it out through ".~old".
TEST_F(Converter, EarlierResultInTheOutputFolderIsReplacedOnlyWhenAllowed)
{
    const std::string first = Source("a/song.mp3");
    const std::string second = Source("b/song.mp3", 2.0);
    TConvertOptions options = convfix::ToFolder(dir / "out");
    ASSERT_EQ(ConvertFile(first, options, nullptr).status, csConverted);
    const std::string firstResult = ReadFileBytes(dir / "out/song.mp3");
    const TConvertResult kept = ConvertFile(second, options, nullptr);
    EXPECT_EQ(kept.status, csSkipped);
    EXPECT_EQ(kept.message, "already in the output folder: " + dir / "out/song.mp3");
    EXPECT_EQ(ReadFileBytes(dir / "out/song.mp3"), firstResult);
    options.overwriteExisting = true;
    const TConvertResult result = ConvertFile(second, options, nullptr);
    ASSERT_EQ(result.status, csConverted) << result.message;
    EXPECT_EQ(static_cast<int64_t>(ReadFileBytes(dir / "out/song.mp3").size()), result.newSize);
    EXPECT_EQ(convfix::Snapshot(dir / "out").size(), 1u);
}

// In place: the date and the permissions of the source carry over, a backup keeps the original
// bytes, and no working file stays behind.
#if !defined(_WIN32) // POSIX only
TEST_F(Converter, InPlaceKeepsDatePermissionsAndOptionalBackup)
{
    struct TPlaceCase
    {
        const char* name;
        bool keepBackup;
        bool preserveDate;
        mode_t mode;
    };
    const TPlaceCase cases[] = {
        {"private file, date kept", false, true, 0600},
        {"group readable, backup", true, true, 0640},
        {"date not kept", false, false, 0644},
    };
    const int64_t oldTime = 1262304000123; // 2010-01-01 00:00:00.123 UTC
    for (const TPlaceCase& row : cases) {
        SCOPED_TRACE(row.name);
        TTempDir folder;
        const std::string source = folder.WriteFile("song.mp3", ReadFileBytes(Source("src.mp3")));
        const std::string original = ReadFileBytes(source);
        ASSERT_EQ(::chmod(source.c_str(), row.mode), 0);
        ASSERT_EQ(::chown(source.c_str(), 1234, 5678), 0);
        ASSERT_TRUE(platform::SetFileTime(source, oldTime));

        TConvertOptions options = DefaultConvertOptions();
        options.keepBackup = row.keepBackup;
        options.preserveDate = row.preserveDate;
        const TConvertResult result = ConvertFile(source, options, nullptr);
        ASSERT_EQ(result.status, csConverted) << result.message;
        EXPECT_EQ(result.outputPath, source);

        struct stat st
        {
        };
        ASSERT_EQ(::stat(source.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
        int64_t size = 0, mtime = 0;
        ASSERT_TRUE(platform::FileSizeAndTime(source, size, mtime));
        EXPECT_EQ(size, result.newSize);
        EXPECT_EQ(mtime == oldTime, row.preserveDate);

        auto files = convfix::Snapshot(folder.path());
        EXPECT_EQ(files.size(), row.keepBackup ? 2u : 1u);
        if (row.keepBackup) {
            EXPECT_EQ(files["song.mp3.bak"], original);
        }
    }
}
#endif

TEST_F(Converter, CancelDuringTheFirstBlockLeavesEverythingAsItWas)
{
    const std::string source = Source("song.mp3");
    const auto before = convfix::Snapshot(dir.path());
    int calls = 0;
    int64_t firstDone = 0;
    int64_t firstTotal = 0;
    const TConvertResult result = ConvertFile(source, DefaultConvertOptions(),
                                              [&](int64_t done, int64_t total, bool& cancel) {
                                                  EXPECT_FALSE(cancel);
                                                  ++calls;
                                                  firstDone = done;
                                                  firstTotal = total;
                                                  cancel = true;
                                              });
    EXPECT_EQ(result.status, csCancelled);
    EXPECT_EQ(result.message, "cancelled");
    EXPECT_EQ(result.outputPath, "");
    EXPECT_EQ(result.oldSize, static_cast<int64_t>(before.at("song.mp3").size()));
    EXPECT_EQ(result.newSize, 0);
    EXPECT_EQ(calls, 1);
    // The first report comes after the first frame that completes a block of bytes.
    EXPECT_GE(firstDone, static_cast<int64_t>(ConvertBlockSize));
    EXPECT_LT(firstDone, static_cast<int64_t>(ConvertBlockSize) + 1045);
    EXPECT_EQ(firstTotal, result.oldSize);
    EXPECT_EQ(convfix::Snapshot(dir.path()), before);
}

// Progress runs over the whole file, tags included, a report a block of bytes or so, and ends at
// the audio's end.
TEST_F(Converter, ProgressCountsSourceBytesUpToTheAudioEnd)
{
    const std::string source = convfix::WithTags(dir, "song.mp3", Source("plain.mp3"), 1000, true);
    const auto size = static_cast<int64_t>(ReadFileBytes(source).size());
    std::vector<int64_t> done;
    const TConvertResult result =
        ConvertFile(source, convfix::ToFolder(dir / "out"), [&](int64_t d, int64_t total, bool&) {
            EXPECT_EQ(total, size);
            done.push_back(d);
        });
    ASSERT_EQ(result.status, csConverted) << result.message;
    ASSERT_FALSE(done.empty());
    EXPECT_GE(done.front(), 1010 + static_cast<int64_t>(ConvertBlockSize));
    EXPECT_LT(done.front(), 1010 + static_cast<int64_t>(ConvertBlockSize) + 1045);
    // The last block ends at the audio's end; two more calls, at the total, come right before
    // the first rename (a stop there leaves the song) and once the result took its place.
    ASSERT_GE(done.size(), 3u);
    EXPECT_EQ(done[done.size() - 3], size - 128);
    EXPECT_EQ(done[done.size() - 2], size);
    EXPECT_EQ(done.back(), size);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
}

} // namespace
