// Where a converted file goes and how it takes its place without ever overwriting a file.
#include "core/songs/Placement.h"

#include "core/convert/TargetPath.h"
#include "support/TempDir.h"

#if defined(_WIN32)
#include "core/platform/win32/Win32Support.h"
#endif

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

TConvertOptions OutputOptions(std::string outputFolder, std::string baseFolder, bool keepStructure)
{
    TConvertOptions options = DefaultConvertOptions();
    options.outputMode = omFolder;
    options.outputFolder = std::move(outputFolder);
    options.baseFolder = std::move(baseFolder);
    options.keepStructure = keepStructure;
    return options;
}

#if !defined(_WIN32)
TEST(BuildTargetPathTest, FinalPathsForEachOption)
{
    struct TCase
    {
        const char* name;
        const char* source;
        TConvertOptions options;
        const char* expected;
    };
    TConvertOptions inPlace = DefaultConvertOptions();
    inPlace.outputFolder = "/out"; // ignored when replacing in place
    const TCase cases[] = {
        {"in place", "/music/Rock/a.mp3", inPlace, "/music/Rock/a.mp3"},
        {"keep structure", "/music/Rock/a.mp3", OutputOptions("/out", "/music", true),
         "/out/Rock/a.mp3"},
        {"base with delimiter", "/music/Rock/a.mp3", OutputOptions("/out", "/music/", true),
         "/out/Rock/a.mp3"},
        {"output with delimiter", "/music/Rock/a.mp3", OutputOptions("/out/", "/music", true),
         "/out/Rock/a.mp3"},
        {"source outside base", "/other/b.mp3", OutputOptions("/out", "/music", true),
         "/out/b.mp3"},
        {"base is only a name prefix", "/musicbox/c.mp3", OutputOptions("/out", "/music", true),
         "/out/c.mp3"},
        // Linux tells /Music and /music apart, so this source lies outside the base.
        {"base differs in case", "/music/Rock/a.mp3", OutputOptions("/out", "/Music", true),
         "/out/a.mp3"},
        {"flat output", "/music/Rock/a.mp3", OutputOptions("/out", "/music", false), "/out/a.mp3"},
        {"no base folder", "/music/Rock/a.mp3", OutputOptions("/out", "", true), "/out/a.mp3"},
        // A colon is an ordinary character of a Linux file name, and so is a backslash.
        {"colon in name", "/music/Live: Intro.mp3", OutputOptions("/out", "", false),
         "/out/Live: Intro.mp3"},
        {"colon in folder", "/music/Live: 2001/Intro.mp3", OutputOptions("/out", "/music", true),
         "/out/Live: 2001/Intro.mp3"},
        {"backslash in name", "/music/AC\\DC.mp3", OutputOptions("/out", "/other", true),
         "/out/AC\\DC.mp3"},
        // The source is normalised before its part below the base is taken: ".." cannot pass
        // for a subfolder, nor reach the output.
        {"dot-dot out of the base", "/music/../other/x.mp3", OutputOptions("/out", "/music", true),
         "/out/x.mp3"},
        {"dot-dot within the base", "/music/Rock/../Pop/x.mp3",
         OutputOptions("/out", "/music", true), "/out/Pop/x.mp3"},
        {"doubled delimiters and dots", "/music//Rock/./x.mp3",
         OutputOptions("/out", "/music/./", true), "/out/Rock/x.mp3"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildTargetPath(c.source, c.options), c.expected);
    }
}

TEST(SameFilePathTest, ComparesResolvedAbsolutePaths)
{
    TTempDir dir;
    const std::string before = platform::CurrentDirectory();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const std::string here = platform::CurrentDirectory();
    struct TCase
    {
        std::string a;
        std::string b;
        bool same;
    };
    const TCase cases[] = {
        {"/a/b/c.mp3", "/a/b/c.mp3", true},
        {"/a/./b/../b/c.mp3", "/a/b/c.mp3", true},
        {"/a//b/c.mp3", "/a/b/c.mp3", true},
        {"/../../a.mp3", "/a.mp3", true},
        {"/a/b/", "/a/b", true},
        {"c.mp3", here + "/c.mp3", true},
        {"./sub/../c.mp3", here + "/c.mp3", true},
        {"../x/c.mp3", here + "/../x/c.mp3", true},
        {"c.mp3", "/c.mp3", false},
        {"/a/b/C.mp3", "/a/b/c.mp3", false},  // two files on Linux
        {"/a/b\\c.mp3", "/a/b/c.mp3", false}, // a backslash belongs to the name
        {"/a/b/c.mp3", "/a/b/c.mp3.tmp~", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(SameFilePath(c.a, c.b), c.same);
        EXPECT_EQ(SameFilePath(c.b, c.a), c.same);
    }
    ASSERT_EQ(chdir(before.c_str()), 0);
}
#else
// Drive letters, both delimiters and letter case as Windows has them.
TEST(BuildTargetPathTest, FinalPathsForEachOption)
{
    struct TCase
    {
        const char* name;
        const char* source;
        TConvertOptions options;
        const char* expected;
    };
    TConvertOptions inPlace = DefaultConvertOptions();
    inPlace.outputFolder = "D:\\Out"; // ignored when replacing in place
    const char* const song = "C:\\Music\\Rock\\a.mp3";
    const TCase cases[] = {
        {"in place", song, inPlace, song},
        {"keep structure", song, OutputOptions("D:\\Out", "C:\\Music", true),
         "D:\\Out\\Rock\\a.mp3"},
        {"base with delimiter", song, OutputOptions("D:\\Out", "C:\\Music\\", true),
         "D:\\Out\\Rock\\a.mp3"},
        {"output with delimiter", song, OutputOptions("D:\\Out\\", "C:\\Music", true),
         "D:\\Out\\Rock\\a.mp3"},
        {"output ending in a slash", song, OutputOptions("D:/Out/", "C:\\Music", true),
         "D:/Out/Rock\\a.mp3"},
        // Windows names ignore letter case, so the source lies below this base.
        {"base differs in case", song, OutputOptions("D:\\Out", "c:\\MUSIC", true),
         "D:\\Out\\Rock\\a.mp3"},
        {"other drive than the base", "E:\\Music\\Rock\\a.mp3",
         OutputOptions("D:\\Out", "C:\\Music", true), "D:\\Out\\a.mp3"},
        {"base is only a name prefix", "C:\\Musicbox\\c.mp3",
         OutputOptions("D:\\Out", "C:\\Music", true), "D:\\Out\\c.mp3"},
        {"flat output", song, OutputOptions("D:\\Out", "C:\\Music", false), "D:\\Out\\a.mp3"},
        {"drive root as base", "C:\\Rock\\a.mp3", OutputOptions("D:\\Out", "C:\\", true),
         "D:\\Out\\Rock\\a.mp3"},
        {"drive root as output", song, OutputOptions("D:\\", "C:\\Music", true), "D:\\Rock\\a.mp3"},
        {"network share", "\\\\nas\\music\\Rock\\a.mp3",
         OutputOptions("D:\\Out", "\\\\NAS\\Music", true), "D:\\Out\\Rock\\a.mp3"},
        // A slash delimits too, and the colon of a drive ends the folder part.
        {"name after a slash", "C:\\Music/Rock/a.mp3", OutputOptions("D:\\Out", "", true),
         "D:\\Out\\a.mp3"},
        {"name on a drive without folder", "C:a.mp3", OutputOptions("D:\\Out", "", false),
         "D:\\Out\\a.mp3"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildTargetPath(c.source, c.options), c.expected);
    }
}

TEST(SameFilePathTest, ComparesResolvedAbsolutePaths)
{
    struct TCase
    {
        std::string a;
        std::string b;
        bool same;
    };
    const TCase cases[] = {
        {"C:\\Music\\Song.mp3", "C:\\Music\\Song.mp3", true},
        // Names that differ only in letter case are one file on Windows.
        {"C:\\Music\\Song.mp3", "c:\\MUSIC\\song.MP3", true},
        {"C:/Music/Song.mp3", "C:\\Music\\Song.mp3", true},
        {"C:\\Music\\.\\x\\..\\Song.mp3", "C:\\Music\\Song.mp3", true},
        {"C:\\Music\\\\Song.mp3", "C:\\Music\\Song.mp3", true},
        {"C:\\..\\Song.mp3", "C:\\Song.mp3", true},
        {"C:\\Music\\Song.mp3", "D:\\Music\\Song.mp3", false},
        {"C:\\Music\\Song.mp3", "C:\\Music\\Song.mp3.tmp~", false},
        {"C:\\Music\\Sóng.mp3", "C:\\Music\\SÓNG.mp3", false}, // only ASCII letters fold
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(SameFilePath(c.a, c.b), c.same);
        EXPECT_EQ(SameFilePath(c.b, c.a), c.same);
    }
}
#endif

// Records every operation the platform layer is asked to do, and fails the chosen ones.
class PlacementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        temp = dir.WriteFile("a.mp3.tmp~", "new");
        target = dir / "a.mp3";
        platform::SetFaultHook([this](std::string_view op, const std::string& path) {
            calls.emplace_back(std::string(op), path);
            if (op == "rename" && path == temp) {
                targetPresentWhenTempMoved = platform::FileExists(target);
            }
            for (const auto& [failOp, failPath] : faults) {
                if (op == failOp && path == failPath) {
                    return EIO;
                }
            }
            return 0;
        });
    }
    void TearDown() override { platform::SetFaultHook(nullptr); }

    // A request for the working file as it now stands.
    TPlaceRequest Request(bool keepBackup) const
    {
        TPlaceRequest request;
        request.tempPath = temp;
        request.targetPath = target;
        request.keepBackup = keepBackup;
        EXPECT_TRUE(platform::EntryIdentity(temp, request.tempDevice, request.tempInode));
        return request;
    }

    bool Called(const std::string& op, const std::string& path) const
    {
        for (const auto& call : calls) {
            if (call.first == op && call.second == path) {
                return true;
            }
        }
        return false;
    }
    size_t IndexOf(const std::string& op, const std::string& path) const
    {
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].first == op && calls[i].second == path) {
                return i;
            }
        }
        return calls.size();
    }

    TTempDir dir;
    std::string temp;
    std::string target;
    std::vector<std::pair<std::string, std::string>> faults;
    std::vector<std::pair<std::string, std::string>> calls;
    bool targetPresentWhenTempMoved = true;
};

TEST_F(PlacementTest, NewResultTakesAFreeName)
{
    std::string error = "stale";
    ASSERT_TRUE(PlaceConvertedFile(temp, target, false, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_FALSE(platform::FileExists(temp));
}

TEST_F(PlacementTest, ReplacingInPlaceLeavesNoWorkingFileBehind)
{
    dir.WriteFile("a.mp3", "old");
    std::string error;
    ASSERT_TRUE(PlaceConvertedFile(temp, target, false, error)) << error;
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_FALSE(platform::FileExists(temp));
    EXPECT_FALSE(platform::FileExists(target + ".~old"));
    EXPECT_FALSE(platform::FileExists(target + ".bak"));
    EXPECT_FALSE(targetPresentWhenTempMoved);
}

TEST_F(PlacementTest, BackupKeepsTheReplacedSource)
{
    dir.WriteFile("a.mp3", "old");
    TPlaceRequest request = Request(true);
    const TPlaceResult result = PlaceFile(request);
    ASSERT_EQ(result.outcome, prPlaced) << result.errorText;
    EXPECT_FALSE(result.keptEarlierBackup);
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_EQ(ReadFileBytes(target + ".bak"), "old");
    EXPECT_FALSE(platform::FileExists(target + ".~old"));
}

// An earlier backup holds the true original: a second conversion keeps it, and the intermediate
// steps aside through ".~old" as without a backup.
TEST_F(PlacementTest, AnEarlierBackupIsNeverReplaced)
{
    dir.WriteFile("a.mp3", "intermediate");
    dir.WriteFile("a.mp3.bak", "true original");
    const TPlaceResult result = PlaceFile(Request(true));
    ASSERT_EQ(result.outcome, prPlaced) << result.errorText;
    EXPECT_TRUE(result.keptEarlierBackup);
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_EQ(ReadFileBytes(target + ".bak"), "true original");
    EXPECT_FALSE(platform::FileExists(target + ".~old"));
    EXPECT_FALSE(Called("delete", target + ".bak"));
}

// Without leave to replace, a file at the target stays as it is, and so does the working file.
TEST_F(PlacementTest, AnExistingTargetStaysUnlessReplacingIsAllowed)
{
    dir.WriteFile("a.mp3", "someone else's");
    TPlaceRequest request = Request(false);
    request.replaceExisting = false;
    EXPECT_EQ(PlaceFile(request).outcome, prTargetExists);
    EXPECT_EQ(ReadFileBytes(target), "someone else's");
    EXPECT_EQ(ReadFileBytes(temp), "new");
}

// Another program put its own file at the working name: it is neither placed nor touched.
TEST_F(PlacementTest, AWorkingFileSwappedByAnotherProgramIsRefused)
{
    dir.WriteFile("a.mp3", "source");
    const TPlaceRequest request = Request(false);
    // Made while the first still exists, so that it cannot reuse the first one's inode.
    const std::string other = dir.WriteFile("other.tmp", "half-written by another run");
    ASSERT_TRUE(platform::ReplaceFile(other, temp));
    const TPlaceResult result = PlaceFile(request);
    EXPECT_EQ(result.outcome, prFailed);
    EXPECT_EQ(result.errorText,
              "the working file " + temp + " was replaced or removed by another program");
    EXPECT_EQ(ReadFileBytes(target), "source");
    EXPECT_EQ(ReadFileBytes(temp), "half-written by another run");
    EXPECT_FALSE(Called("rename", target));
}

// A song of the longest name a file system allows has no room for ".~old": the new file and the
// song change places in one step.
TEST_F(PlacementTest, ASongOfTheLongestNameIsReplacedInOneStep)
{
    const std::string name = std::string(251, 'x') + ".mp3";
    target = dir.WriteFile(name, "old");
    const TPlaceResult result = PlaceFile(Request(false));
#if defined(_WIN32)
    // Windows cannot swap two files in one step, and the song is never left under a name that
    // nothing would bring back: it stays as it was.
    EXPECT_EQ(result.outcome, prFailed);
    EXPECT_EQ(result.errorText.rfind("cannot move " + target + " aside: ", 0), 0u)
        << result.errorText;
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(ReadFileBytes(temp), "new");
    return;
#endif
    ASSERT_EQ(result.outcome, prPlaced) << result.errorText;
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_FALSE(platform::EntryExists(temp));
    // A backup cannot be named at all: the song stays as it was, rather than be swapped without
    // the backup asked for.
    dir.WriteFile("a.mp3.tmp~", "newer");
    calls.clear();
    const TPlaceResult withBackup = PlaceFile(Request(true));
    EXPECT_EQ(withBackup.outcome, prFailed);
    EXPECT_EQ(withBackup.errorText,
              "no backup can be kept beside " + target + ": the name is too long");
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_EQ(ReadFileBytes(temp), "newer");
    EXPECT_FALSE(Called("exchange", temp));
    EXPECT_FALSE(Called("rename", target));
}

TEST_F(PlacementTest, ExistingResultIsSwappedOutThroughOld)
{
    // An earlier run's result at the final path.
    dir.WriteFile("a.mp3", "earlier result");
    std::string error;
    ASSERT_TRUE(PlaceConvertedFile(temp, target, false, error)) << error;
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_FALSE(platform::FileExists(target + ".~old"));
    // The result moved aside before the new file took the name: no rename replaced it.
    EXPECT_FALSE(targetPresentWhenTempMoved);
    EXPECT_LT(IndexOf("rename", target), IndexOf("rename", temp));
    EXPECT_FALSE(Called("replace", temp));
}

TEST_F(PlacementTest, DataAndNamesReachTheDiskInOrder)
{
    dir.WriteFile("a.mp3", "old");
    std::string error;
    ASSERT_TRUE(PlaceConvertedFile(temp, target, false, error)) << error;
    const size_t syncTemp = IndexOf("sync", temp);
    const size_t moveTemp = IndexOf("rename", temp);
    const size_t syncFolder = IndexOf("sync", dir.path());
    const size_t deleteAside = IndexOf("delete", target + ".~old");
    ASSERT_LT(deleteAside, calls.size());
    EXPECT_LT(syncTemp, moveTemp);
    EXPECT_LT(moveTemp, syncFolder);
    EXPECT_LT(syncFolder, deleteAside); // the old file goes only once the new name is on disk
}

TEST_F(PlacementTest, FailuresKeepTheSourceAndTheTemporaryFile)
{
    struct TCase
    {
        const char* name;
        bool keepBackup;
        std::vector<std::string> present; // working names already there (their text: "older")
        std::vector<std::pair<std::string, std::string>> faults;
        std::string message;
    };
    const TCase cases[] = {
        {"temp cannot take the name after the source moved aside",
         false,
         {},
         {{"rename", temp}},
         "cannot rename " + temp + " to " + target + ": Input/output error"},
        {"temp cannot take the name, with backup",
         true,
         {},
         {{"rename", temp}},
         "cannot rename " + temp + " to " + target + ": Input/output error"},
        {"source cannot be moved aside",
         false,
         {},
         {{"rename", target}},
         "cannot move " + target + " aside: Input/output error"},
        // A leftover is never removed here: the no-replace rename refuses, and says why.
        {"leftover at the aside name",
         false,
         {".~old"},
         {},
         "cannot move " + target + " aside: File exists"},
        {"leftover at the aside name beside an earlier backup",
         true,
         {".~old", ".bak"},
         {},
         "cannot move " + target + " aside: File exists"},
        {"temporary file cannot be synced",
         false,
         {},
         {{"sync", temp}},
         "cannot sync " + temp + ": Input/output error"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        (void)platform::DeleteFile(target + ".bak");
        (void)platform::DeleteFile(target + ".~old");
        dir.WriteFile("a.mp3", "source");
        dir.WriteFile("a.mp3.tmp~", "new");
        for (const std::string& suffix : c.present) {
            dir.WriteFile("a.mp3" + suffix, "older");
        }
        faults = c.faults;
        calls.clear();
        const TPlaceResult result = PlaceFile(Request(c.keepBackup));
        EXPECT_EQ(result.outcome, prFailed);
        EXPECT_EQ(result.errorText, c.message);
        EXPECT_EQ(ReadFileBytes(target), "source");
        EXPECT_EQ(ReadFileBytes(temp), "new");
        for (const std::string& suffix : c.present) {
            EXPECT_EQ(ReadFileBytes(target + suffix), "older");
        }
    }
}

TEST_F(PlacementTest, AFailedPutBackSaysWhereTheOriginalIs)
{
    for (const bool keepBackup : {false, true}) {
        SCOPED_TRACE(keepBackup ? "with backup" : "without backup");
        const std::string aside = target + (keepBackup ? ".bak" : ".~old");
        // Whichever of the two the last case left (or none).
        (void)platform::DeleteFile(target + ".bak");
        (void)platform::DeleteFile(target + ".~old");
        dir.WriteFile("a.mp3", "source");
        dir.WriteFile("a.mp3.tmp~", "new");
        // The temporary file cannot take the name, and the original cannot come back to it.
        faults = {{"rename", temp}, {"rename", aside}};
        std::string error;
        EXPECT_FALSE(PlaceConvertedFile(temp, target, keepBackup, error));
        EXPECT_EQ(error, "cannot rename " + temp + " to " + target +
                             ": Input/output error; the original is at " + aside);
        EXPECT_EQ(ReadFileBytes(aside), "source");
        EXPECT_EQ(ReadFileBytes(temp), "new");
    }
}

#if !defined(_WIN32) // POSIX only
TEST_F(PlacementTest, ANameTakenByALinkIsNeverReplaced)
{
    // A dangling link is no file, yet its name is taken: without leave to replace, it stays.
    ASSERT_EQ(symlink((dir / "elsewhere.mp3").c_str(), target.c_str()), 0);
    TPlaceRequest request = Request(false);
    request.replaceExisting = false;
    EXPECT_EQ(PlaceFile(request).outcome, prTargetExists);
    struct stat st
    {
    };
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileBytes(temp), "new");
}
#endif

TEST(WorkingNameTest, FixedLengthNamesTiedToTheirSong)
{
    const std::string prefix = WorkingFilePrefix("song.mp3");
    const std::string name = prefix + "0a1b2c3d" + std::string(WorkingFileSuffix);
    EXPECT_EQ(name.size(), 33u);
    EXPECT_EQ(WorkingFilePrefix(std::string(255, 'x')).size(), prefix.size());
    EXPECT_TRUE(IsWorkingFileName(name));
    EXPECT_TRUE(IsWorkingFileFor(name, "song.mp3"));
    // Where names ignore letter case, "Song.mp3" is the same file.
    EXPECT_EQ(IsWorkingFileFor(name, "Song.mp3"), platform::PathsCaseInsensitive());
    const char* others[] = {"song.mp3.tmp~", "song.mp3", ".vtxyz.tmp~",
                            ".vt0123456789abcdef_0a1b2c3d.tmp~"};
    for (const char* other : others) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(IsWorkingFileName(other));
    }
}

TEST(LiesInsideFolderTest, OnlyPathsBelowTheFolder)
{
    EXPECT_TRUE(LiesInsideFolder("/out/a.mp3", "/out"));
    EXPECT_TRUE(LiesInsideFolder("/out/sub/../a.mp3", "/out/"));
    EXPECT_FALSE(LiesInsideFolder("/out/../other/a.mp3", "/out"));
    EXPECT_FALSE(LiesInsideFolder("/outside/a.mp3", "/out"));
    EXPECT_FALSE(LiesInsideFolder("/out", "/out"));
}

#if !defined(_WIN32) // POSIX only
TEST(FileTimesTest, SizeAndTimeToTheMillisecond)
{
    TTempDir dir;
    const std::string path = dir.WriteFile("a.mp3", "1234567");
    const timespec times[2] = {{0, UTIME_OMIT}, {1, 500000000}}; // 1970-01-01 00:00:01.500 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    int64_t size = 0;
    int64_t ms = 0;
    ASSERT_TRUE(GetFileSizeAndTime(path, size, ms));
    EXPECT_EQ(size, 7);
    EXPECT_EQ(ms, 1500);

    for (const int64_t when : {int64_t{-1500}, int64_t{1700000000999}}) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(SetFileModifiedTime(path, when));
        ASSERT_TRUE(GetFileSizeAndTime(path, size, ms));
        EXPECT_EQ(ms, when);
    }

    size = 5;
    ms = 6;
    EXPECT_FALSE(GetFileSizeAndTime(dir / "missing.mp3", size, ms));
    EXPECT_EQ(size, 5);
    EXPECT_EQ(ms, 6);
    EXPECT_FALSE(SetFileModifiedTime(dir / "missing.mp3", 0));
}
#endif

#if !defined(_WIN32) // POSIX only
TEST(FileTimesTest, LocalDateTimeFollowsTheZoneOfThatDate)
{
    const char* old = std::getenv("TZ");
    const std::string oldZone = old != nullptr ? old : "";
    struct stat st
    {
    };
    const bool haveZones = stat("/usr/share/zoneinfo/Europe/Berlin", &st) == 0;
    setenv("TZ", haveZones ? "Europe/Berlin" : "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();

    struct TCase
    {
        int64_t ms;
        platform::TCalendarTime expected;
    };
    const TCase cases[] = {
        {0, {1970, 1, 1, 1, 0, 0, 0}},                  // one hour east of UTC
        {1711846799999, {2024, 3, 31, 1, 59, 59, 999}}, // the last moment of winter time
        {1711846800000, {2024, 3, 31, 3, 0, 0, 0}},     // summer time begins
        {-1500, {1970, 1, 1, 0, 59, 58, 500}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ms);
        const platform::TCalendarTime t = UnixMsToLocalDateTime(c.ms);
        EXPECT_EQ(t.year, c.expected.year);
        EXPECT_EQ(t.month, c.expected.month);
        EXPECT_EQ(t.day, c.expected.day);
        EXPECT_EQ(t.hour, c.expected.hour);
        EXPECT_EQ(t.minute, c.expected.minute);
        EXPECT_EQ(t.second, c.expected.second);
        EXPECT_EQ(t.millisecond, c.expected.millisecond);
    }

    if (old != nullptr) {
        setenv("TZ", oldZone.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
#endif

#if defined(_WIN32)
// A player or a virus scanner may hold a song open without letting it be renamed or deleted (no
// FILE_SHARE_DELETE): the placement fails and the original stays under its own name.
TEST_F(PlacementTest, SongHeldOpenWithoutShareDeleteStaysInPlace)
{
    dir.WriteFile("a.mp3", "old");
    const HANDLE holder =
        ::CreateFileW(platform::win32::FilePath(target).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    for (const bool keepBackup : {false, true}) {
        SCOPED_TRACE(keepBackup);
        std::string error;
        EXPECT_FALSE(PlaceConvertedFile(temp, target, keepBackup, error));
        // The system's reason follows; its words differ between Windows versions.
        EXPECT_EQ(error.rfind("cannot move " + target + " aside: ", 0), 0u) << error;
        EXPECT_EQ(ReadFileBytes(target), "old");
        EXPECT_EQ(ReadFileBytes(temp), "new");
        EXPECT_FALSE(platform::FileExists(target + ".~old"));
        EXPECT_FALSE(platform::FileExists(target + ".bak"));
    }
    ::CloseHandle(holder);
    // Once let go, the same placement goes through.
    std::string error;
    EXPECT_TRUE(PlaceConvertedFile(temp, target, false, error)) << error;
    EXPECT_EQ(ReadFileBytes(target), "new");
}
#endif

} // namespace
