/*
 * Checks how MP3 files are listed from a folder tree, how folder text typed by a user is trimmed
 * and made absolute, and what whole scans do against a cache file kept beside the music. The
 * FolderScanTest fixture loads the cache fresh from disk for each Scan and copies the test's extra
 * callbacks. It adds a log catcher and hands the entries vector to ScanFolder, so one test can run
 * several scans that each see only what the last one saved. The platform fault hook counts
 * operations or makes them fail; each test that sets it clears it again after its scans.
 */
#include "core/scan/FolderScan.h"

#include "core/platform/Platform.h"
#include "support/Mp3Fixtures.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A small CBR stream that the analysis accepts.
std::string Mp3(int bitrate = 320)
{
    // Twelve frames of the given bitrate, which the analysis takes as valid; callers vary the
    // bitrate so entries can be told apart.
    mp3fix::THeaderFields fields;
    fields.bitrate = bitrate;
    return mp3fix::Frames(fields, 12);
}

// Takes its argument by value and sorts the copy, so listings compare without depending on the
// order the folder yields names in.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Default callbacks: hidden names are left out, and nothing reports progress or asks for a stop.
std::vector<std::string> List(const std::string& dir, bool recursive)
{
    std::vector<std::string> files;
    ListFiles(dir, recursive, files, {});
    return files;
}

// Extensions match in any case; "d.mp3.bak", the bare ".mp3" and "x.mp3." are not listed. A folder
// named "dir.mp3" is entered rather than listed as a file.
TEST(ListFiles, TakesMp3FilesOnly)
{
    TTempDir dir;
    for (const char* name : {"a.mp3", "b.MP3", "c.Mp3", "d.mp3.bak", ".mp3", "x.mp3.", "notes.txt",
                             "noext", "sub/e.mp3", "sub/deeper/f.mp3", "dir.mp3/g.mp3"}) {
        dir.WriteFile(name, "x");
    }
#if !defined(_WIN32)
    // None of the FIFO, the two links to a folder or the dangling link appears in the expected
    // list. Only the link to a real file, alias.mp3, is listed, and the files under "sub" appear
    // once, by their own path.
    ASSERT_EQ(mkfifo((dir / "fifo.mp3").c_str(), 0644), 0);
    ASSERT_EQ(symlink((dir / "sub").c_str(), (dir / "linked").c_str()), 0);
    ASSERT_EQ(symlink((dir / "sub").c_str(), (dir / "linked.mp3").c_str()), 0);
    ASSERT_EQ(symlink((dir / "a.mp3").c_str(), (dir / "alias.mp3").c_str()), 0);
    ASSERT_EQ(symlink((dir / "none").c_str(), (dir / "dead.mp3").c_str()), 0);
#else
    // A plain file stands where the link would be, so one expected list holds on both systems.
    dir.WriteFile("alias.mp3", "x"); // FIFOs and links are POSIX things: a file in the link's place
    // Windows drops the trailing dot of a name: "x.mp3." was written as an MP3 file's name.
    ASSERT_TRUE(platform::DeleteFile(dir / "x.mp3"));
#endif

    EXPECT_EQ(Sorted(List(dir.path(), true)),
              Sorted({dir / "a.mp3", dir / "b.MP3", dir / "c.Mp3", dir / "alias.mp3",
                      dir / "sub/e.mp3", dir / "sub/deeper/f.mp3", dir / "dir.mp3/g.mp3"}));
    // A folder given with a delimiter at its end keeps it; the names follow.
    const std::string folder = dir.path() + "/";
    EXPECT_EQ(Sorted(List(folder, false)),
              Sorted({folder + "a.mp3", folder + "b.MP3", folder + "c.Mp3", folder + "alias.mp3"}));
    // A folder that does not exist gives an empty listing rather than an error.
    EXPECT_TRUE(List(dir / "missing", true).empty());
}

// Hidden names (a leading dot, the "._NAME" companions shared drives leave beside each song) are
// left out with their folders, unless asked for; a hidden folder named as the scan's root is
// scanned all the same.
TEST(ListFiles, HiddenNamesOnlyWhenAsked)
{
    TTempDir dir;
    for (const char* name : {"song.mp3", "._song.mp3", ".secret.mp3", ".Trash/old.mp3",
                             "sub/._x.mp3", "sub/x.mp3", ".hidden/.deep/y.mp3"}) {
        dir.WriteFile(name, "x");
    }
    struct TCase
    {
        const char* name;
        std::string root;
        bool listHidden;
        std::vector<std::string> expected;
    };
    // Each case gives the root, whether hidden names are wanted, and the exact files expected;
    // order is ignored by sorting both sides.
    const TCase cases[] = {
        {"hidden left out", dir.path(), false, {dir / "song.mp3", dir / "sub/x.mp3"}},
        {"hidden shown",
         dir.path(),
         true,
         {dir / "song.mp3", dir / "._song.mp3", dir / ".secret.mp3", dir / ".Trash/old.mp3",
          dir / "sub/._x.mp3", dir / "sub/x.mp3", dir / ".hidden/.deep/y.mp3"}},
        {"a hidden root", dir / ".Trash", false, {dir / ".Trash/old.mp3"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TScanCallbacks callbacks;
        callbacks.listHidden = c.listHidden;
        std::vector<std::string> files;
        ListFiles(c.root, true, files, callbacks);
        EXPECT_EQ(Sorted(files), Sorted(c.expected));
    }
}

// Six files, three of them under "s" (one two levels down). The check that the first "s/" file is
// followed by the other two proves the subfolder's files are listed together, not scattered among
// the top-level ones.
TEST(ListFiles, SubfolderFilesComeInAtTheFoldersPlace)
{
    TTempDir dir;
    for (const char* name : {"a.mp3", "b.mp3", "s/1.mp3", "s/2.mp3", "s/t/3.mp3", "c.mp3"}) {
        dir.WriteFile(name, "x");
    }
    const auto files = List(dir.path(), true);
    ASSERT_EQ(files.size(), 6u);
    const auto inSub = [&](const std::string& f) { return f.starts_with(dir / "s/"); };
    const auto first = std::find_if(files.begin(), files.end(), inSub);
    ASSERT_NE(first, files.end());
    EXPECT_TRUE(std::all_of(first, first + 3, inSub));
}

// 130 files give exactly two reports, at 64 and 128, since 130 / 64 rounds down to 2; the counts
// passed are the files found so far.
TEST(ListFiles, ReportsEverySixtyFourthFileAndStopsAfterAnyEntry)
{
    TTempDir dir;
    for (int i = 0; i < 130; ++i) {
        dir.WriteFile("f" + std::to_string(i) + ".mp3", "x");
    }
    std::vector<int32_t> reported;
    TScanCallbacks callbacks;
    callbacks.listing = [&](int32_t n) { reported.push_back(n); };
    std::vector<std::string> files;
    ListFiles(dir.path(), true, files, callbacks);
    EXPECT_EQ(reported, (std::vector<int32_t>{64, 128}));

    // Zero counts too: a non-MP3 entry before any file is found reports 0.
    TTempDir other;
    other.WriteFile("readme.txt", "x");
    reported.clear();
    files.clear();
    ListFiles(other.path(), true, files, callbacks);
    EXPECT_EQ(reported, (std::vector<int32_t>{0}));

    // Deep in a subfolder a stop ends the enclosing listings too.
    TTempDir tree;
    for (const char* name : {"a/1.mp3", "a/2.mp3", "a/3.mp3", "b/1.mp3", "b/2.mp3", "b/3.mp3"}) {
        tree.WriteFile(name, "x");
    }
    files.clear();
    // Stopping once two files are collected must leave exactly two. The stop is seen after each
    // entry, and it also ends the listing of the enclosing folders, not only of "a".
    callbacks.stopRequested = [&] { return files.size() >= 2; };
    ListFiles(tree.path(), true, files, callbacks);
    EXPECT_EQ(files.size(), 2u);
}

TEST(NormalizeScanFolder, TrimsAndDropsOneDelimiter)
{
    // Leading and trailing whitespace goes, including tab, CR, LF and the control byte 0x01. Then
    // one trailing delimiter is dropped, except when "/" is all that is left; "/music//" keeps
    // one. Bytes of a UTF-8 name are kept as they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  /music/rock/ ", "/music/rock"},
        {"\t/music\r\n", "/music"},
        {"/", "/"},
        {" / ", "/"},
        {"/music//", "/music/"},
        {"", ""},
        {" \x01 ", ""},
        {"/m\xC3\xA9 ", "/m\xC3\xA9"},
    };
    for (const auto& [text, folder] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(NormalizeScanFolder(text), folder);
    }
}

#if !defined(_WIN32) // "/" paths and $HOME
TEST(AbsoluteScanFolder, HomeAndRelativeFoldersBecomeAbsolute)
{
    // HOME is saved here and restored at the end. Only EXPECT checks come between, which do not
    // return early, so the restore always runs.
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    setenv("HOME", "/home/u/", 1);
    // Relative folders are expected under the current directory, as that directory reports itself.
    const std::string cwd = platform::CurrentDirectory();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"music", cwd + "/music"},
        {" music/rock/ ", cwd + "/music/rock"},
        {"~/music", "/home/u/music"},
        {"~", "/home/u"},
        {"~/", "/home/u"},
        {"~other/music", cwd + "/~other/music"}, // another user's home is not guessed at
        {"/srv/music/", "/srv/music"},
        {"", ""},
    };
    for (const auto& [text, folder] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(AbsoluteScanFolder(text), folder);
    }
    if (oldHome != nullptr) {
        setenv("HOME", savedHome.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}
#endif

// A folder of MP3 files and a cache file beside it; runs scans and keeps what they log.
class FolderScanTest : public ::testing::Test
{
protected:
    // Declared before music and cachePath, so it is made first and the paths built from it name a
    // real temporary folder.
    TTempDir dir;
    std::string music = dir / "music";
    std::string cachePath = dir / "cache.ndjson";

    // Clears the log and entries of the last run and loads the cache from cachePath, so each scan
    // starts from what earlier scans saved. The log callback set here replaces any log in extra;
    // an empty folder means the music folder.
    TScanOutcome Scan(bool force, bool recursive = true, const std::string& folder = "")
    {
        log.clear();
        entries.clear();
        TScanCache cache;
        cache.Load(cachePath);
        TScanCallbacks callbacks = extra;
        callbacks.log = [this](const std::string& line) { log.push_back(line); };
        return ScanFolder(folder.empty() ? music : folder, force, recursive, cache, cachePath,
                          entries, callbacks);
    }
    // First entry with that file name, or null when there is none; tests assert non-null before
    // using it where a file might be missing.
    const TFileEntry* Entry(const std::string& name) const
    {
        for (const auto& e : entries) {
            if (e->FileName() == name) {
                return e.get();
            }
        }
        return nullptr;
    }
    // Reads the cache file back, to check what the scan saved rather than what it held in memory.
    TScanCache SavedCache() const
    {
        TScanCache cache;
        cache.Load(cachePath);
        return cache;
    }
    // The last log line must be the summary, for example "3 MP3 files: 3 read, 0 from cache (0.1
    // s)", with the seconds given to one decimal. ASSERT_FALSE here leaves only this helper, not
    // the calling test.
    void ExpectSummary(int files, int read, int fromCache) const
    {
        ASSERT_FALSE(log.empty());
        const std::regex pattern(std::to_string(files) + " MP3 files: " + std::to_string(read) +
                                 " read, " + std::to_string(fromCache) +
                                 R"( from cache \(\d+\.\d s\))");
        EXPECT_TRUE(std::regex_match(log.back(), pattern)) << log.back();
    }

    // Callbacks a test sets before calling Scan: stop, progress, take, decimal point and the like.
    TScanCallbacks extra;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<TFileEntry>> entries;
};

// The broken file is 3000 'z' bytes, so it gets an entry with an invalid analysis yet still counts
// as read.
TEST_F(FolderScanTest, FirstScanReadsAndCachesEverything)
{
    dir.WriteFile("music/a.mp3", Mp3(320));
    dir.WriteFile("music/Rock/1970/b.mp3", Mp3(128));
    dir.WriteFile("music/Rock/broken.mp3", std::string(3000, 'z'));
    const TScanOutcome outcome = Scan(false);
    EXPECT_EQ(log.front(), "Scanning " + music);
    ExpectSummary(3, 3, 0);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(outcome.read, 3);
    EXPECT_FALSE(outcome.stopped || outcome.cacheSaveFailed);

    ASSERT_EQ(entries.size(), 3u);
    const TFileEntry* a = Entry("a.mp3");
    const TFileEntry* b = Entry("b.mp3");
    const TFileEntry* broken = Entry("broken.mp3");
    ASSERT_TRUE(a && b && broken);
    // NativePath turns the test's "/" into the system's delimiter, since the scan builds paths in
    // native form.
    EXPECT_EQ(a->FullPath, music + NativePath("/a.mp3"));
    EXPECT_EQ(a->SubFolder(), "");
    EXPECT_EQ(b->SubFolder(), NativePath("Rock/1970"));
    EXPECT_EQ(broken->SubFolder(), "Rock");
    EXPECT_TRUE(a->Info.valid);
    EXPECT_EQ(a->Info.bitrate, 320);
    EXPECT_EQ(b->Info.bitrate, 128);
    EXPECT_FALSE(broken->Info.valid);
    int64_t size = 0, mtime = 0;
    ASSERT_TRUE(platform::FileSizeAndTime(a->FullPath, size, mtime));
    EXPECT_EQ(a->Size, size);
    EXPECT_EQ(a->MTime, mtime);
    EXPECT_EQ(a->Status, fsNone);

    // The failed analysis is cached too.
    EXPECT_EQ(SavedCache().Count(), 3);
}

// After the first scan, a.mp3 is overwritten with zeros of the same size and its time is set back.
// Only a scan that opens it would see it as invalid, so a valid answer proves the cache was used.
TEST_F(FolderScanTest, RescanOpensNoFileAndForcedRescanReadsAll)
{
    const std::string a = dir.WriteFile("music/a.mp3", Mp3(320));
    dir.WriteFile("music/sub/b.mp3", Mp3(256));
    Scan(false);

    // The cached file's bytes become unreadable as MP3, with size and time unchanged.
    int64_t size = 0, mtime = 0;
    ASSERT_TRUE(platform::FileSizeAndTime(a, size, mtime));
    dir.WriteFile("music/a.mp3", std::string(static_cast<size_t>(size), '\0'));
    ASSERT_TRUE(platform::SetFileTime(a, mtime));

    // Counted from the scan's reader threads.
    std::atomic<int> opened = 0, created = 0;
    // Returns 0, so nothing fails; it only counts MP3 opens and file creations, the latter
    // standing for a cache save.
    platform::SetFaultHook([&](std::string_view op, const std::string& path) {
        opened += op == "open" && path.ends_with(".mp3");
        created += op == "create";
        return 0;
    });
    const TScanOutcome outcome = Scan(false);
    ExpectSummary(2, 0, 2);
    EXPECT_EQ(outcome.fromCache, 2);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(created, 0) << "an unchanged cache is not saved";
    ASSERT_NE(Entry("a.mp3"), nullptr);
    EXPECT_TRUE(Entry("a.mp3")->Info.valid);

    opened = 0;
    // A forced scan opens both files and now sees a.mp3 as invalid, and it saves that answer under
    // the same size and time.
    const TScanOutcome forced = Scan(true);
    platform::SetFaultHook(nullptr);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(log.front(), "Scanning " + music + " (forced rescan)");
    ExpectSummary(2, 2, 0);
    EXPECT_EQ(forced.read, 2);
    EXPECT_FALSE(Entry("a.mp3")->Info.valid);
    // The forced scan refreshed the cache.
    TMp3Info info;
    ASSERT_TRUE(SavedCache().Lookup(a, size, mtime, info));
    EXPECT_FALSE(info.valid);
}

// After the first scan, a.mp3 only moves its time by 2000 while b.mp3 grows by one byte. One read
// and one from cache fit the time shift being tolerated and the size change forcing a read.
TEST_F(FolderScanTest, TimeToleranceAndSizeChange)
{
    const std::string a = dir.WriteFile("music/a.mp3", Mp3(320));
    const std::string b = dir.WriteFile("music/b.mp3", Mp3(320));
    Scan(false);
    int64_t size = 0, mtime = 0;
    ASSERT_TRUE(platform::FileSizeAndTime(a, size, mtime));
    ASSERT_TRUE(platform::SetFileTime(a, mtime + 2000));
    dir.WriteFile("music/b.mp3", Mp3(320) + "x");
    Scan(false);
    ExpectSummary(2, 1, 1);
}

// The cache is seeded with a file that is not in the folder. A stopped scan must leave it there,
// beside the two analyses made before the stop.
TEST_F(FolderScanTest, StopKeepsEntriesSavesAndPrunesNothing)
{
    for (int i = 0; i < 5; ++i) {
        dir.WriteFile("music/f" + std::to_string(i) + ".mp3", Mp3());
    }
    {
        TScanCache cache;
        cache.Store(music + "/gone.mp3", 1, 1, TMp3Info{});
        std::string error;
        ASSERT_TRUE(cache.Save(cachePath, error));
    }
    bool stop = false;
    extra.stopRequested = [&] { return stop; };
    // Every progress call reports five files in all; the stop is asked for after the call for
    // index 1, so two entries are made.
    extra.progress = [&](int32_t index, int32_t total) {
        EXPECT_EQ(total, 5);
        stop = index == 1;
    };
    const TScanOutcome outcome = Scan(false);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(entries.size(), 2u);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "Scan stopped");
    ExpectSummary(2, 2, 0);
    const TScanCache saved = SavedCache();
    EXPECT_EQ(saved.Count(), 3) << "the analyses so far are saved, the stale entry stays";
    TMp3Info info;
    EXPECT_TRUE(saved.Lookup(music + "/gone.mp3", 1, 1, info));
}

// A stop asked for from the start ends the scan during the listing. No entry is made and no cache
// file is created.
TEST_F(FolderScanTest, StopDuringListingAnalysesNothing)
{
    dir.WriteFile("music/a.mp3", Mp3());
    dir.WriteFile("music/b.mp3", Mp3());
    extra.stopRequested = [] { return true; };
    const TScanOutcome outcome = Scan(false);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_TRUE(entries.empty());
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "Scan stopped");
    ExpectSummary(0, 0, 0);
    EXPECT_FALSE(platform::FileExists(cachePath));
}

// Two folders share one cache file, so after both scans it holds three files.
TEST_F(FolderScanTest, PruneOnlyAfterACompleteRecursiveScan)
{
    dir.WriteFile("music/a.mp3", Mp3());
    dir.WriteFile("music/sub/b.mp3", Mp3());
    dir.WriteFile("music2/c.mp3", Mp3());
    Scan(false);
    Scan(false, true, dir / "music2");
    ASSERT_EQ(SavedCache().Count(), 3);

    // With b.mp3 deleted, a scan of only the top folder keeps its cache line. The full recursive
    // scan drops it but keeps music2's file, which lies outside the scanned folder.
    ASSERT_EQ(unlink((dir / "music/sub/b.mp3").c_str()), 0);
    Scan(false, false);
    EXPECT_EQ(SavedCache().Count(), 3) << "a scan without subfolders never prunes";
    Scan(false, true);
    const TScanCache saved = SavedCache();
    EXPECT_EQ(saved.Count(), 2);
    TMp3Info info;
    int64_t size = 0, mtime = 0;
    ASSERT_TRUE(platform::FileSizeAndTime(dir / "music2/c.mp3", size, mtime));
    EXPECT_TRUE(saved.Lookup(dir / "music2/c.mp3", size, mtime, info)) << "sibling kept";
}

// Files removed after the listing: one before its status is read gets no entry, only a line;
// one removed between its status and its opening gets an entry that tells why it was not read.
TEST_F(FolderScanTest, FileVanishingAfterTheListing)
{
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        dir.WriteFile(std::string("music/") + name, Mp3());
    }
    const std::string b = music + NativePath("/b.mp3"), c = music + NativePath("/c.mp3");
    // Deletes b.mp3 when its status is asked for and c.mp3 when it is opened, each from inside the
    // scan; the delete's result is ignored.
    platform::SetFaultHook([&](std::string_view op, const std::string& path) {
        if ((op == "stat" && path == b) || (op == "open" && path == c)) {
            (void)platform::DeleteFile(path);
        }
        return 0;
    });
    Scan(false);
    platform::SetFaultHook(nullptr);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(Entry("a.mp3")->Info.valid);
    ASSERT_NE(Entry("c.mp3"), nullptr);
    EXPECT_FALSE(Entry("c.mp3")->Info.valid);
    // The entry for c.mp3 carries the failed opening in its analysis error, with the full path.
    EXPECT_NE(Entry("c.mp3")->Info.error.find("cannot open " + c), std::string::npos)
        << Entry("c.mp3")->Info.error;
    // b.mp3 leaves only a log line starting "cannot read" and its path.
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [&](const std::string& line) {
                               return line.starts_with("cannot read " + b + ": ");
                           }),
              log.end());
    ExpectSummary(2, 2, 0);
}

#if !defined(_WIN32) // POSIX only
// 0xE9 alone is not valid UTF-8. The file is analysed, but only ok.mp3 reaches the cache, so the
// second scan reads the odd name again: one read, one from cache.
TEST_F(FolderScanTest, NameThatIsNotUtf8IsScannedButNotCached)
{
    dir.WriteFile("music/caf\xE9.mp3", Mp3(320));
    dir.WriteFile("music/ok.mp3", Mp3(320));
    Scan(false);
    ASSERT_NE(Entry("caf\xE9.mp3"), nullptr);
    EXPECT_TRUE(Entry("caf\xE9.mp3")->Info.valid);
    EXPECT_EQ(SavedCache().Count(), 1);
    Scan(false);
    ExpectSummary(2, 1, 1);
}
#endif

TEST_F(FolderScanTest, FolderEndingInADelimiterKeepsSubfolders)
{
    // The root folder "/" is such a folder: its own text already ends in the delimiter.
    dir.WriteFile("music/x/y/a.mp3", Mp3());
    dir.WriteFile("music/b.mp3", Mp3());
    // The folder text ends in a delimiter; sub-folder names must still come out with no leading
    // delimiter.
    Scan(false, true, music + "/");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(Entry("a.mp3")->SubFolder(), NativePath("x/y"));
    EXPECT_EQ(Entry("b.mp3")->SubFolder(), "");
}

TEST_F(FolderScanTest, FailedCacheSaveIsReported)
{
    dir.WriteFile("music/a.mp3", Mp3());
    // Any file creation fails with EROFS, so the cache cannot be saved. The outcome reports it
    // with a message, while the entry is still made.
    platform::SetFaultHook(
        [](std::string_view op, const std::string&) { return op == "create" ? EROFS : 0; });
    const TScanOutcome outcome = Scan(false);
    platform::SetFaultHook(nullptr);
    EXPECT_TRUE(outcome.cacheSaveFailed);
    EXPECT_FALSE(outcome.cacheSaveError.empty());
    EXPECT_EQ(entries.size(), 1u);
}

TEST_F(FolderScanTest, ExceptionKeepsTheEntriesMade)
{
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        dir.WriteFile(std::string("music/") + name, Mp3());
    }
    // Throwing from progress at index 1 leaves the two entries already made in the caller's
    // vector.
    extra.progress = [](int32_t index, int32_t) {
        if (index == 1) {
            throw std::runtime_error("boom");
        }
    };
    EXPECT_THROW(Scan(false), std::runtime_error);
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(FolderScanTest, EmptyFolder)
{
    // The folder exists but holds nothing; the summary still appears, with all counts zero.
    ASSERT_TRUE(platform::CreateDirectories(music));
    Scan(false);
    EXPECT_TRUE(entries.empty());
    ExpectSummary(0, 0, 0);
}

TEST_F(FolderScanTest, SummaryUsesTheCallersDecimalSeparator)
{
    dir.WriteFile("music/a.mp3", Mp3(320));
    // A comma as decimal point must appear in the summary's seconds in place of the point.
    extra.decimalPoint = U',';
    Scan(false);
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(std::regex_match(log.back(),
                                 std::regex(R"(1 MP3 files: 1 read, 0 from cache \(\d+,\d s\))")))
        << log.back();
}

} // namespace

// A caller that takes each entry as it is made gets the same entries in the same order as one
// that lets the scan keep them, and the scan still prunes the files that are gone.
TEST_F(FolderScanTest, EntriesHandedOnAsMade)
{
    // The second scan prunes gone.mp3 and gives the reference entries a.mp3, Rock/b.mp3 and z.mp3.
    // The third scan, with a.mp3 deleted, hands each entry to take instead of keeping it.
    dir.WriteFile("music/a.mp3", Mp3(320));
    dir.WriteFile("music/Rock/b.mp3", Mp3(128));
    dir.WriteFile("music/Rock/gone.mp3", Mp3(128));
    dir.WriteFile("music/z.mp3", std::string(3000, 'z'));
    Scan(false);
    ASSERT_EQ(unlink((dir / "music/Rock/gone.mp3").c_str()), 0);
    Scan(false);
    std::vector<std::unique_ptr<TFileEntry>> kept = std::move(entries);

    std::vector<std::unique_ptr<TFileEntry>> taken;
    int32_t progressed = 0;
    extra.take = [&](std::unique_ptr<TFileEntry> entry) { taken.push_back(std::move(entry)); };
    extra.progress = [&](int32_t index, int32_t) {
        // Progress for index i must come after take has received entry i, that is when i + 1
        // entries have been taken.
        EXPECT_EQ(static_cast<size_t>(index) + 1, taken.size()) << "progress after the entry";
        ++progressed;
    };
    ASSERT_EQ(unlink((dir / "music/a.mp3").c_str()), 0);
    Scan(false);
    EXPECT_TRUE(entries.empty());
    // Both remaining files come from the cache, and entries stays empty because take received
    // every entry.
    ExpectSummary(2, 0, 2);
    EXPECT_EQ(progressed, 2);
    ASSERT_EQ(kept.size(), 3u);
    // a.mp3 is removed from the reference so the two lists line up entry for entry.
    std::erase_if(kept, [](const auto& e) { return e->FileName() == "a.mp3"; });
    ASSERT_EQ(taken.size(), kept.size());
    for (size_t i = 0; i < taken.size(); ++i) {
        const TFileEntry& want = *kept[i];
        EXPECT_EQ(taken[i]->FullPath, want.FullPath);
        EXPECT_EQ(taken[i]->FileName(), want.FileName());
        EXPECT_EQ(taken[i]->SubFolder(), want.SubFolder());
        EXPECT_EQ(taken[i]->Size, want.Size);
        EXPECT_EQ(taken[i]->Info.bitrate, want.Info.bitrate);
        EXPECT_EQ(taken[i]->Info.valid, want.Info.valid);
    }
    // Three files were cached after the second scan; the deleted a.mp3 is pruned, leaving two.
    EXPECT_EQ(SavedCache().Count(), 2) << "the deleted file's entry is pruned";
}
