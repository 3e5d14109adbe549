// The converter's own guards for the user's songs: the song's lock, the working file's name, a
// late stop, the longest names, and what a caller in another process learns of the working file.
#include "core/convert/Converter.h"
#include "core/convert/ConverterFixtures.h"
#include "core/songs/Placement.h"

#include <filesystem>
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

// A stop is honoured until the first rename: one that comes after the encoding or while the
// result is flushed to disk leaves the song untouched; once the renames have begun they are
// completed, and the result says that the stop came during the swap.
TEST_F(ConverterSafety, AStopIsHonouredUntilTheFirstRename)
{
    struct TCase
    {
        const char* name;
        bool toFolder;
        const char* operation; // the stop comes as this operation starts...
        bool onWorkingFile;    // ...on the working file, else on the song
        TConvertStatus status;
    };
    const TCase cases[] = {
        {"in place, after the encoding", false, "settime", true, csCancelled},
        {"in place, while the result is flushed", false, "sync", true, csCancelled},
        {"in place, as the song steps aside", false, "rename", false, csConverted},
        {"output folder, while the result is flushed", true, "sync", true, csCancelled},
        {"output folder, as the result takes its name", true, "rename", true, csConverted},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string song = Source("song.mp3");
        const std::string original = ReadFileBytes(song);
        TConvertOptions options =
            row.toFolder ? convfix::ToFolder(dir / "out") : DefaultConvertOptions();
        options.minSavingPercent = 0;
        std::string working;
        bool stop = false;
        platform::SetFaultHook([&](std::string_view operation, const std::string& path) {
            if (operation == row.operation && path == (row.onWorkingFile ? working : song)) {
                stop = true;
            }
            return 0;
        });
        const TConvertResult result = ConvertFile(
            song, options, [&](int64_t, int64_t, bool& cancel) { cancel = stop; },
            [&](const std::string& path) { working = path; });
        platform::SetFaultHook(nullptr);
        EXPECT_TRUE(stop);
        EXPECT_EQ(result.status, row.status) << result.message;
        const std::string target = row.toFolder ? dir / "out/song.mp3" : song;
        if (row.status == csCancelled) {
            EXPECT_FALSE(result.stopCameDuringSwap);
            EXPECT_EQ(ReadFileBytes(song), original);
            EXPECT_EQ(platform::EntryExists(target), !row.toFolder);
        } else {
            EXPECT_TRUE(result.stopCameDuringSwap);
            EXPECT_EQ(AnalyzeMp3(target).mode, mmVBR);
        }
        EXPECT_TRUE(Litter().empty());
        std::filesystem::remove_all(dir / "out");
    }
}

// Names of up to 255 bytes convert in place, with and without room for ".~old". A backup is
// kept while its name fits; where it cannot, the song is not converted rather than replaced
// without the backup asked for.
TEST_F(ConverterSafety, LongestNamesConvert)
{
    struct TCase
    {
        size_t length;
        bool keepBackup;
        TConvertStatus status;
    };
    const TCase cases[] = {
        {250, false, csConverted}, {251, false, csConverted}, {255, false, csConverted},
        {251, true, csConverted},  {252, true, csSkipped},    {255, true, csSkipped},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(std::to_string(row.length) + (row.keepBackup ? " with backup" : ""));
        TConvertOptions options = DefaultConvertOptions();
        options.minSavingPercent = 0;
        options.keepBackup = row.keepBackup;
        const std::string song = dir / (std::string(row.length - 4, 'n') + ".mp3");
        std::filesystem::rename(Source("short.mp3"), song);
        const std::string original = ReadFileBytes(song);
        const TConvertResult result = ConvertFile(song, options, nullptr);
#if defined(_WIN32)
        if (row.length > 250 && !row.keepBackup) {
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
        ASSERT_EQ(result.status, row.status) << result.message;
        if (row.status == csSkipped) {
            EXPECT_EQ(result.message, "name too long for a backup (.bak) beside it");
            EXPECT_EQ(ReadFileBytes(song), original);
        } else {
            EXPECT_EQ(AnalyzeMp3(song).mode, mmVBR);
            if (row.keepBackup) {
                EXPECT_EQ(ReadFileBytes(song + ".bak"), original);
            }
        }
        EXPECT_TRUE(Litter().empty());
        (void)platform::DeleteFile(song); // may not exist yet
        (void)platform::DeleteFile(song + ".bak");
    }
}

} // namespace
