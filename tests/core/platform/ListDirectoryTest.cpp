// Folder listings: every entry once, with its kind; links to folders told apart and never followed.
#include "core/platform/Platform.h"
#include "support/TempDir.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// This gathers what ListDirectory reports into a map keyed by name and flags any name reported
// twice. The visitor returns true so the listing runs to the end, and ok receives ListDirectory's
// own result.
std::map<std::string, platform::TDirEntryKind> ListAll(const std::string& folder, bool& ok)
{
    std::map<std::string, platform::TDirEntryKind> entries;
    ok = platform::ListDirectory(folder, [&](std::string_view name, platform::TDirEntryKind kind) {
        EXPECT_TRUE(entries.emplace(std::string(name), kind).second) << name << " listed twice";
        return true;
    });
    return entries;
}

#if !defined(_WIN32) // POSIX only
TEST(ListDirectoryTest, TellsEveryKindOfEntryApart)
{
    TTempDir dir;
    dir.WriteFile("song.mp3", "x");
    dir.WriteFile("sub/inner.mp3", "x");
    ASSERT_EQ(symlink((dir / "sub").c_str(), (dir / "dir-link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "song.mp3").c_str(), (dir / "file-link.mp3").c_str()), 0);
    ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling.mp3").c_str()), 0);
    // This link names itself, so it can never be resolved and must be listed like a dangling link.
    ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.mp3").c_str(), 0644), 0);

    bool ok = false;
    const auto entries = ListAll(dir.path(), ok);
    ASSERT_TRUE(ok);
    // The expected kinds are as follows. A link to a file is dkFile and a link to a folder is
    // dkDirLink. Dangling links, looping links and the FIFO are dkOther. The map also holds no "."
    // or "..".
    const std::map<std::string, platform::TDirEntryKind> expected = {
        {"song.mp3", platform::dkFile},      {"sub", platform::dkDirectory},
        {"dir-link", platform::dkDirLink},   {"file-link.mp3", platform::dkFile},
        {"dangling.mp3", platform::dkOther}, {"loop", platform::dkOther},
        {"pipe.mp3", platform::dkOther},
    };
    EXPECT_EQ(entries, expected);
}
#endif

TEST(ListDirectoryTest, StopsWhenTheVisitorSaysSo)
{
    TTempDir dir;
    for (const char* name : {"a", "b", "c", "d"}) {
        dir.WriteFile(name, "x");
    }
    int visited = 0;
    // ++visited < 2 is true on the first call and false on the second, so the listing stops after
    // two entries and still reports success.
    EXPECT_TRUE(platform::ListDirectory(
        dir.path(), [&](std::string_view, platform::TDirEntryKind) { return ++visited < 2; }));
    EXPECT_EQ(visited, 2);
}

TEST(ListDirectoryTest, FailsOnWhatIsNoFolder)
{
    TTempDir dir;
    const std::string file = dir.WriteFile("a.mp3", "x");
    bool ok = true;
    // A missing name and a plain file both give no entries and a false result.
    for (const std::string& path : {dir / "missing", file}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(ListAll(path, ok).empty());
        EXPECT_FALSE(ok);
    }
    // Once "open" fails with EACCES, a folder that does have an entry is listed as empty and the
    // call fails.
    platform::SetFaultHook(
        [](std::string_view op, const std::string&) { return op == "open" ? EACCES : 0; });
    dir.WriteFile("b.mp3", "x");
    EXPECT_TRUE(ListAll(dir.path(), ok).empty());
    platform::SetFaultHook(nullptr);
    EXPECT_FALSE(ok);
}

#if !defined(_WIN32) // POSIX only
TEST(ListDirectoryTest, AcceptsAFolderWithATrailingDelimiter)
{
    TTempDir dir;
    dir.WriteFile("sub/a.mp3", "x");
    ASSERT_EQ(symlink((dir / "sub").c_str(), (dir / "link").c_str()), 0);
    bool ok = false;
    // A trailing "/" on the folder is accepted, and the link inside is still seen as a link to a
    // folder.
    const auto entries = ListAll(dir.path() + "/", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(entries.at("link"), platform::dkDirLink);
}
#endif

} // namespace
