// The converter's own guards for the user's songs: the song's lock, the working file's name, a
// late stop, the longest names, and what a caller in another process learns of the working file.
#include "core/convert/Converter.h"
#include "core/convert/ConverterFixtures.h"
#include "core/songs/Placement.h"

#include <gtest/gtest.h>

namespace {

class ConverterSafety : public ::testing::Test
{
protected:
    void SetUp() override { convfix::RequireLame(); }

    std::string Source(const std::string& name)
    {
        return convfix::Encode(dir, name, 2.0, 2, 44100, {"-b", "320"});
    }

    // Names in the folder that belong to a conversion (working files, ".~old").
    std::vector<std::string> Litter() const
    {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : convfix::Snapshot(dir.path())) {
            if (IsWorkingFileName(name) || name.find(".~old") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }

    TTempDir dir;
};

// A song locked by another conversion (here: by this test) is refused before anything is made.
TEST_F(ConverterSafety, ALockedSongIsRefusedAtOnce)
{
    const std::string song = Source("song.mp3");
    const std::string original = ReadFileBytes(song);
    platform::TFile other;
    ASSERT_TRUE(other.OpenRead(song));
    ASSERT_EQ(other.TryLock(), platform::TFile::lrLocked);
    bool told = false;
    const TConvertResult result = ConvertFile(song, DefaultConvertOptions(), nullptr,
                                              [&](const std::string&) { told = true; });
    EXPECT_EQ(result.status, csFailed);
    EXPECT_EQ(result.message, "file is being converted by another process");
    EXPECT_FALSE(told);
    EXPECT_EQ(ReadFileBytes(song), original);
    EXPECT_TRUE(Litter().empty());
}

// The caller learns the working file's name while the file exists; it is gone afterwards.
TEST_F(ConverterSafety, TheWorkingFileIsNamedToTheCaller)
{
    const std::string song = Source("song.mp3");
    TConvertOptions options = DefaultConvertOptions();
    options.minSavingPercent = 0;
    std::string working;
    bool existed = false;
    const TConvertResult result = ConvertFile(song, options, nullptr, [&](const std::string& p) {
        working = p;
        existed = platform::EntryExists(p);
    });
    ASSERT_EQ(result.status, csConverted) << result.message;
    EXPECT_TRUE(existed);
    EXPECT_EQ(result.workingPath, working);
    EXPECT_EQ(FolderWithDelimiter(working), WithTrailingDelimiter(dir.path()));
    EXPECT_TRUE(IsWorkingFileFor(FileNameOf(working), "song.mp3"));
    EXPECT_FALSE(platform::EntryExists(working));
}

// A stop that arrives after the encoding, right before the result would take the song's name,
// still leaves the song untouched.
TEST_F(ConverterSafety, AStopAfterTheEncodingLeavesTheSong)
{
    const std::string song = Source("song.mp3");
    const std::string original = ReadFileBytes(song);
    TConvertOptions options = DefaultConvertOptions();
    options.minSavingPercent = 0;
    // The last call comes once the encoding is done: count the calls of a run, then stop there.
    int calls = 0;
    const TConvertResult counted = ConvertFile(song, convfix::ToFolder(dir / "out"),
                                               [&](int64_t, int64_t, bool&) { ++calls; });
    ASSERT_EQ(counted.status, csConverted) << counted.message;
    int call = 0;
    int64_t lastDone = 0, lastTotal = 0;
    const TConvertResult result =
        ConvertFile(song, options, [&](int64_t done, int64_t total, bool& cancel) {
            lastDone = done;
            lastTotal = total;
            cancel = ++call == calls;
        });
    EXPECT_EQ(result.status, csCancelled);
    EXPECT_EQ(lastDone, lastTotal);
    EXPECT_EQ(ReadFileBytes(song), original);
    EXPECT_TRUE(Litter().empty());
}

// Names of up to 255 bytes convert in place, with and without room for ".~old".
TEST_F(ConverterSafety, LongestNamesConvert)
{
    TConvertOptions options = DefaultConvertOptions();
    options.minSavingPercent = 0;
    for (const size_t length : {250u, 251u, 255u}) {
        SCOPED_TRACE(length);
        const std::string song = dir / (std::string(length - 4, 'n') + ".mp3");
        std::filesystem::rename(Source("short.mp3"), song);
        const std::string original = ReadFileBytes(song);
        const TConvertResult result = ConvertFile(song, options, nullptr);
#if defined(_WIN32)
        if (length > 250) {
            // Windows cannot swap two files in one step: without room for ".~old" the song
            // stays as it is.
            EXPECT_EQ(result.status, csFailed);
            EXPECT_EQ(result.message.rfind("cannot move " + song + " aside: ", 0), 0u)
                << result.message;
            EXPECT_EQ(ReadFileBytes(song), original);
            EXPECT_TRUE(Litter().empty());
            (void)platform::DeleteFile(song);
            continue;
        }
#endif
        ASSERT_EQ(result.status, csConverted) << result.message;
        EXPECT_EQ(AnalyzeMp3(song).mode, mmVBR);
        EXPECT_TRUE(Litter().empty());
        (void)platform::DeleteFile(song); // may not exist yet
    }
}

} // namespace
