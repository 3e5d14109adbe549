// Sizes and times read file after file within an open folder: the same answers as a lookup by the
// full path, also when the folder changes, returns, or loses the file after it was opened.
#include "core/platform/Platform.h"
#include "support/TempDir.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if !defined(_WIN32) // POSIX only
TEST(FileStatusReaderTest, AnswersAsALookupByTheFullPath)
{
    TTempDir dir;
    const std::string a = dir.WriteFile("one/a.mp3", "aaa");
    const std::string b = dir.WriteFile("one/b.mp3", "bbbbb");
    const std::string c = dir.WriteFile("two/c.mp3", "c");
    ASSERT_EQ(symlink(b.c_str(), (dir / "two/link.mp3").c_str()), 0);
    ASSERT_EQ(symlink((dir / "one").c_str(), (dir / "via-link").c_str()), 0);
    const std::string startFolder = platform::CurrentDirectory();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    // In the order a scan may ask: folders interleaved, returned to, missing, and odd texts.
    const std::string paths[] = {a,
                                 b,
                                 c,
                                 dir / "two/link.mp3",
                                 a,
                                 dir / "one/missing.mp3",
                                 dir / "gone/a.mp3",
                                 dir / "via-link/a.mp3",
                                 dir / "one/../two/c.mp3",
                                 dir / "one/",
                                 dir / "one/a.mp3/",
                                 "one/a.mp3",
                                 "a.mp3",
                                 "/",
                                 c};
    platform::TFileStatusReader reader;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        int64_t expectedSize = -1, expectedTime = -1, size = -1, time = -1;
        const bool expected = platform::FileSizeAndTime(path, expectedSize, expectedTime);
        EXPECT_EQ(reader.SizeAndTime(path, size, time), expected);
        EXPECT_EQ(size, expectedSize);
        EXPECT_EQ(time, expectedTime);
    }
    ASSERT_EQ(chdir(startFolder.c_str()), 0);
}
#endif

TEST(FileStatusReaderTest, FileRemovedAfterItsFolderWasOpenedIsGone)
{
    TTempDir dir;
    const std::string a = dir.WriteFile("a.mp3", "x");
    const std::string b = dir.WriteFile("b.mp3", "y");
    platform::TFileStatusReader reader;
    int64_t size = 0, time = 0;
    ASSERT_TRUE(reader.SizeAndTime(a, size, time));
    ASSERT_EQ(unlink(b.c_str()), 0);
    EXPECT_FALSE(reader.SizeAndTime(b, size, time));
    // A folder replaced by another of the same name: its new files are found.
    const std::string folder = dir.WriteFile("sub/c.mp3", "c");
    ASSERT_TRUE(reader.SizeAndTime(folder, size, time));
    ASSERT_EQ(rename((dir / "sub").c_str(), (dir / "old").c_str()), 0);
    dir.WriteFile("sub/c.mp3", "longer");
    ASSERT_TRUE(reader.SizeAndTime(a, size, time));
    ASSERT_TRUE(reader.SizeAndTime(folder, size, time));
    EXPECT_EQ(size, 6);
}

TEST(FileStatusReaderTest, InjectedStatFaultFailsAndLeavesTheOutputsAlone)
{
    TTempDir dir;
    const std::string a = dir.WriteFile("a.mp3", "x");
    const std::string b = dir.WriteFile("b.mp3", "y");
    platform::TFileStatusReader reader;
    int64_t size = 0, time = 0;
    ASSERT_TRUE(reader.SizeAndTime(a, size, time));
    platform::SetFaultHook([&](std::string_view op, const std::string& path) {
        return op == "stat" && path == b ? EIO : 0;
    });
    size = 77;
    time = 88;
    EXPECT_FALSE(reader.SizeAndTime(b, size, time));
    EXPECT_TRUE(reader.SizeAndTime(a, size, time));
    platform::SetFaultHook(nullptr);
    EXPECT_EQ(size, 1);
}

} // namespace
