// Renames that never replace, atomic writes of the program's own files, fresh files and folders.
#include "core/platform/Platform.h"
#include "support/FatMount.h"
#include "support/TempDir.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test gets a fresh temporary folder in dir. TearDown clears the fault hook, so a hook left
// by a test that stopped at a failed ASSERT cannot fail the platform calls of the next test.
class FileOperationsTest : public ::testing::Test
{
protected:
    void TearDown() override { platform::SetFaultHook(nullptr); }
    TTempDir dir;
};

TEST_F(FileOperationsTest, RenameNoReplaceNeverReplacesAnExistingFile)
{
    // Both names exist before the call, so the only correct outcome is a refusal that changes
    // neither file.
    const std::string from = dir.WriteFile("new.mp3", "new bytes");
    const std::string to = dir.WriteFile("old.mp3", "old bytes");

    std::string error;
    EXPECT_FALSE(platform::RenameNoReplace(from, to, &error));
    EXPECT_EQ(ReadFileBytes(from), "new bytes");
    EXPECT_EQ(ReadFileBytes(to), "old bytes");
    // The error names the source, then the target, then the system's text for EEXIST.
    EXPECT_EQ(error, "cannot rename " + from + " to " + to + ": File exists");
}

#if !defined(_WIN32) // POSIX only
TEST_F(FileOperationsTest, RenameNoReplaceRefusesAnyNameThatIsTaken)
{
    // A dangling link or a folder at the target name is something standing there, too.
    const std::string from = dir.WriteFile("new.mp3", "new bytes");
    // The link points at a name that does not exist, so a check that follows links would find
    // nothing at link.mp3. The rename must still refuse it.
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "link.mp3").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "folder.mp3").c_str(), 0755), 0);

    // The same source is tried against each taken name. Since every try must fail, from still
    // holds its bytes on each round.
    for (const char* name : {"link.mp3", "folder.mp3"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(platform::RenameNoReplace(from, dir / name));
        EXPECT_EQ(ReadFileBytes(from), "new bytes");
    }
    struct stat st
    {
    };
    // lstat does not follow the link, so this checks that the name still holds the link itself and
    // was not replaced by the moved file.
    EXPECT_EQ(lstat((dir / "link.mp3").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// FAT through FUSE has neither a rename that refuses to replace nor hard links: the rename moves
// to a free name all the same, and still refuses every name that is taken, the same name in other
// letters included, since FAT folds them.
TEST_F(FileOperationsTest, RenameNoReplaceOnAFileSystemWithoutHardLinks)
{
    // When the FAT image cannot be mounted, the test is skipped with the text from Problem()
    // rather than failed.
    TFatMount fat;
    if (!fat.Mounted()) {
        GTEST_SKIP() << fat.Problem();
    }
    // Each file on the mount is written through TFile, and CreateNew, Write and Close must all
    // succeed; on the first failure LastError is printed.
    const auto write = [](const std::string& path, const std::string& bytes) {
        platform::TFile file;
        ASSERT_TRUE(file.CreateNew(path) && file.Write(bytes.data(), bytes.size()) && file.Close())
            << file.LastError();
    };
    const std::string from = fat / "new.mp3";
    write(from, "new bytes");
    write(fat / "old.mp3", "old bytes");
    // These two checks confirm what the test relies on: the mount refuses both a hard link and a
    // renameat2 with RENAME_NOREPLACE. Everything below therefore runs where neither is available.
    ASSERT_NE(link(from.c_str(), (fat / "second.mp3").c_str()), 0);
    ASSERT_NE(
        renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, (fat / "x.mp3").c_str(), RENAME_NOREPLACE), 0);

    struct TRefusal
    {
        const char* to;
        const char* reason;
    };
    // There are three refusals. The first is the taken name. The second is the same name in
    // capitals, which FAT folds to the same file. The third is a name inside a missing folder,
    // which must report ENOENT's text, not EEXIST's.
    for (const TRefusal& row :
         {TRefusal{"old.mp3", "File exists"}, TRefusal{"OLD.MP3", "File exists"},
          TRefusal{"missing/x.mp3", "No such file or directory"}}) {
        SCOPED_TRACE(row.to);
        std::string error;
        EXPECT_FALSE(platform::RenameNoReplace(from, fat / row.to, &error));
        EXPECT_EQ(error, "cannot rename " + from + " to " + (fat / row.to) + ": " + row.reason);
        // After each refusal, both files still hold their own bytes.
        EXPECT_EQ(ReadFileBytes(from), "new bytes");
        EXPECT_EQ(ReadFileBytes(fat / "old.mp3"), "old bytes");
    }

    std::string error;
    // A free name succeeds and the source name disappears, so the file was moved, not copied.
    ASSERT_TRUE(platform::RenameNoReplace(from, fat / "free.mp3", &error)) << error;
    EXPECT_FALSE(platform::EntryExists(from));
    EXPECT_EQ(ReadFileBytes(fat / "free.mp3"), "new bytes");
}
#endif

TEST_F(FileOperationsTest, RenameNoReplaceMovesToAFreeName)
{
    const std::string from = dir.WriteFile("a.mp3", "bytes");
    // The target name is free, so the move must succeed and the old name must no longer exist.
    ASSERT_TRUE(platform::RenameNoReplace(from, dir / "b.mp3"));
    EXPECT_FALSE(platform::FileExists(from));
    EXPECT_EQ(ReadFileBytes(dir / "b.mp3"), "bytes");
}

TEST_F(FileOperationsTest, InjectedRenameFaultNamesBothFilesAndMovesNothing)
{
    const std::string from = dir.WriteFile("a.mp3", "bytes");
    // The hook returns the errno to fake for an operation, or 0 to let it run. Here every "rename"
    // fails with EIO, whatever the path.
    platform::SetFaultHook([](std::string_view operation, const std::string&) {
        return operation == "rename" ? EIO : 0;
    });
    std::string error;
    EXPECT_FALSE(platform::RenameNoReplace(from, dir / "b.mp3", &error));
    // The injected EIO appears as its system text after both names.
    EXPECT_EQ(error, "cannot rename " + from + " to " + (dir / "b.mp3") + ": Input/output error");
    // The faked failure leaves the source where it was and creates no target.
    EXPECT_TRUE(platform::FileExists(from));
    EXPECT_FALSE(platform::FileExists(dir / "b.mp3"));
}

TEST_F(FileOperationsTest, WriteFileAtomicallyReplacesTheContent)
{
    const std::string path = dir.WriteFile("settings.cfg", "old content");
    std::string error;
    // This replaces the content of an existing file. The check below confirms that no file named
    // path plus ".tmp" is left beside it.
    ASSERT_TRUE(platform::WriteFileAtomically(path, "new content", &error)) << error;
    EXPECT_EQ(ReadFileBytes(path), "new content");
    EXPECT_FALSE(platform::FileExists(path + ".tmp"));

    // Empty content is a valid result: the file is created with zero bytes, not refused.
    ASSERT_TRUE(platform::WriteFileAtomically(dir / "fresh.cfg", "", &error)) << error;
    EXPECT_TRUE(platform::FileExists(dir / "fresh.cfg"));
}

TEST_F(FileOperationsTest, WriteFileAtomicallyLeavesTheOldFileWhenAStepFails)
{
    struct TCase
    {
        const char* operation;
        const char* message; // the start of the error text
    };
    // Each step of the atomic write is faked in turn with ENOSPC, and the message is the prefix
    // its error must start with. A failure of the "replace" step is reported as a rename.
    const TCase cases[] = {
        {"create", "cannot create "}, {"write", "cannot write "},    {"sync", "cannot sync "},
        {"close", "cannot close "},   {"replace", "cannot rename "},
    };
    // The target already holds content. After every failed step it must still hold exactly that
    // content.
    const std::string path = dir.WriteFile("cache.ndjson", "old content");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.operation);
        const std::string operation = c.operation;
        // The operation name is captured by value, so the stored hook keeps its own copy of the
        // string.
        platform::SetFaultHook([operation](std::string_view op, const std::string&) {
            return op == operation ? ENOSPC : 0;
        });
        std::string error;
        EXPECT_FALSE(platform::WriteFileAtomically(path, "new content", &error));
        // The hook is cleared before the checks, so ReadFileBytes and ListDirectory below are not
        // faulted themselves.
        platform::SetFaultHook(nullptr);
        // rfind(prefix, 0) can only return 0 when the error begins with the prefix, so this checks
        // the start of the text.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        // The error names the working file, whose name starts with the target path followed by a
        // dot, so the working file sits beside the target.
        EXPECT_NE(error.find(path + "."), std::string::npos) << error;
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
        EXPECT_EQ(ReadFileBytes(path), "old content");
        // The folder is counted entry by entry. Only cache.ndjson may remain, so each failed step
        // must have removed its working file.
        size_t files = 0;
        (void)platform::ListDirectory(dir.path(), [&](std::string_view, platform::TDirEntryKind) {
            ++files;
            return true;
        });
        EXPECT_EQ(files, 1u); // no working file left
    }
}

#if !defined(_WIN32) // POSIX only
TEST_F(FileOperationsTest, CreateNewDoesNotWriteThroughAPlantedLink)
{
    const std::string victim = dir.WriteFile("victim.txt", "precious");
    // The symbolic link is planted at the very name the working file will get, and it points at
    // another file.
    const std::string name = dir / "a.mp3.tmp~";
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);

    platform::TFile file;
    // CreateNew must put a new regular file at the name rather than open the link's target and
    // truncate it.
    ASSERT_TRUE(file.CreateNew(name)) << file.LastError();
    ASSERT_TRUE(file.Write("converted", 9));
    ASSERT_TRUE(file.Close()) << file.LastError();

    // The link's target keeps its bytes.
    EXPECT_EQ(ReadFileBytes(victim), "precious");
    struct stat st
    {
    };
    // lstat shows that the name now holds a regular file with the written bytes, not a link.
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFileBytes(name), "converted");
}
#endif

TEST_F(FileOperationsTest, CreateNewReplacesAnOldFileWithAnEmptyOne)
{
    // A leftover file at the name is replaced by an empty one, so its old bytes cannot leak into
    // the new content.
    const std::string name = dir.WriteFile("a.mp3.tmp~", "left over from a crash");
    platform::TFile file;
    ASSERT_TRUE(file.CreateNew(name)) << file.LastError();
    EXPECT_EQ(file.Size(), 0);
}

// Working files get names of their own: a taken name is never removed, another is drawn.
TEST_F(FileOperationsTest, CreateUniqueNeverRemovesWhatIsThere)
{
    platform::TFile first;
    // CreateUnique takes the folder with its delimiter, a prefix, a suffix and, in this call, the
    // mode 0600.
    ASSERT_TRUE(first.CreateUnique(dir.path() + "/", ".w-", ".tmp~", 0600)) << first.LastError();
    const std::string name = first.Path();
    // The expected length is the folder, 1 for "/", 3 for ".w-", 8 drawn characters and 5 for
    // ".tmp~". For a 10-character folder that gives 27.
    EXPECT_EQ(name.size(), dir.path().size() + 1 + 3 + 8 + 5);
    EXPECT_EQ(name.rfind(dir.path() + "/.w-", 0), 0u);
    ASSERT_TRUE(first.Write("mine", 4));
    // Every draw but the second is refused as taken: the second name is used, nothing removed.
    int draws = 0;
    // The increment inside the condition counts each create attempt. The first attempt gets a
    // faked EEXIST, and the second runs for real.
    platform::SetFaultHook([&](std::string_view op, const std::string&) {
        return op == "create" && ++draws != 2 ? EEXIST : 0;
    });
    platform::TFile second;
    const bool made = second.CreateUnique(dir.path() + "/", ".w-", ".tmp~");
    platform::SetFaultHook(nullptr);
    ASSERT_TRUE(made) << second.LastError();
    // Exactly two draws were made: CreateUnique drew again after EEXIST and stopped at its first
    // success.
    EXPECT_EQ(draws, 2);
    EXPECT_NE(second.Path(), name);
    // The first file is untouched, so the refused draw did not remove anything.
    EXPECT_EQ(ReadFileBytes(name), "mine");
#if !defined(_WIN32) // Windows files have no permission bits
    struct stat st
    {
    };
    // The first file carries the 0600 mode that was passed to CreateUnique.
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

// The song's lock: a second open file, even in the same process, finds it taken until the first
// is closed.
TEST_F(FileOperationsTest, TryLockIsExclusiveUntilClosed)
{
    const std::string path = dir.WriteFile("song.mp3", "x");
    platform::TFile first, second;
    // Two separate opens of one file, both for reading, so a lock is the only thing that can set
    // them apart.
    ASSERT_TRUE(first.OpenRead(path));
    ASSERT_TRUE(second.OpenRead(path));
    // The first TryLock wins. The second, from the same process, gets lrBusy rather than failing
    // or waiting.
    EXPECT_EQ(first.TryLock(), platform::TFile::lrLocked);
    EXPECT_EQ(second.TryLock(), platform::TFile::lrBusy);
    (void)first.Close(); // only the lock matters here
    // Closing the first file releases its lock, so the second now gets it.
    EXPECT_EQ(second.TryLock(), platform::TFile::lrLocked);
}

TEST_F(FileOperationsTest, CreateDirectoriesMakesEveryMissingLevel)
{
    // "a/b/c" appears twice to show that a folder already there counts as success. Doubled and
    // trailing slashes must be accepted as well.
    const char* const paths[] = {"a/b/c", "a/b/c", "x//y/", "x/y/z/"};
    for (const char* relative : paths) {
        SCOPED_TRACE(relative);
        EXPECT_TRUE(platform::CreateDirectories(dir / relative));
        EXPECT_TRUE(platform::DirectoryExists(dir / relative));
    }
    // A file standing where a folder should be cannot become one.
    dir.WriteFile("file", "x");
    // A path through a file fails, and so does the file's own name.
    EXPECT_FALSE(platform::CreateDirectories(dir / "file/sub"));
    EXPECT_FALSE(platform::CreateDirectories(dir / "file"));
}

#if !defined(_WIN32) // POSIX only
TEST_F(FileOperationsTest, ExistenceFollowsLinksAndTellsFilesFromFolders)
{
    const std::string file = dir.WriteFile("a.mp3", "x");
    ASSERT_EQ(symlink(file.c_str(), (dir / "file-link").c_str()), 0);
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "dir-link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);

    struct TCase
    {
        const char* name;
        bool file;
        bool folder;
    };
    // Existence follows links. A link to a file counts as a file, and a link to a folder counts as
    // a folder. A dangling link counts as neither, just like a missing name.
    const TCase cases[] = {
        {"a.mp3", true, false},     {"file-link", true, false}, {"dir-link", false, true},
        {"dangling", false, false}, {"missing", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::FileExists(dir / c.name), c.file);
        EXPECT_EQ(platform::DirectoryExists(dir / c.name), c.folder);
    }
    // The temporary folder itself is a folder.
    EXPECT_TRUE(platform::DirectoryExists(dir.path()));
}
#endif

#if !defined(_WIN32) // POSIX only
TEST_F(FileOperationsTest, DeleteFileRemovesOnlyTheName)
{
    const std::string file = dir.WriteFile("a.mp3", "x");
    ASSERT_EQ(symlink(file.c_str(), (dir / "link").c_str()), 0);
    // Deleting the link removes only the link, and its target keeps "x".
    EXPECT_TRUE(platform::DeleteFile(dir / "link"));
    EXPECT_EQ(ReadFileBytes(file), "x");
    EXPECT_TRUE(platform::DeleteFile(file));
    // A second delete of the same name fails, because nothing is there any more.
    EXPECT_FALSE(platform::DeleteFile(file));
}
#endif

#if !defined(_WIN32) // POSIX only
TEST_F(FileOperationsTest, CopyOwnerAndModeCopiesThePermissionBits)
{
    const std::string from = dir.WriteFile("from", "x");
    const std::string to = dir.WriteFile("to", "y");
    // Giving a file arbitrary owner and group ids needs root, and the message says so if the call
    // fails.
    ASSERT_EQ(chown(from.c_str(), 1234, 5678), 0) << "the tests run as root";
    ASSERT_EQ(chmod(from.c_str(), 04751), 0); // after chown, which clears the set-user bit
    ASSERT_TRUE(platform::CopyOwnerAndMode(from, to));
    struct stat st
    {
    };
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    // The mask 07777 keeps the set-user, set-group and sticky bits, so 04751 checks set-user plus
    // rwxr-x--x.
    EXPECT_EQ(st.st_mode & 07777, 04751u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    // A missing source makes the copy fail.
    EXPECT_FALSE(platform::CopyOwnerAndMode(dir / "missing", to));
}
#endif

TEST_F(FileOperationsTest, IsDirectoryWritableLeavesNothingBehind)
{
    EXPECT_TRUE(platform::IsDirectoryWritable(dir.path()));
    // A trailing delimiter on the folder is accepted.
    EXPECT_TRUE(platform::IsDirectoryWritable(dir.path() + "/"));
    EXPECT_FALSE(platform::IsDirectoryWritable(dir / "missing"));
    // After the checks the folder must be empty, so any file IsDirectoryWritable made to test
    // writing has been removed.
    int entries = 0;
    EXPECT_TRUE(platform::ListDirectory(dir.path(), [&](std::string_view, platform::TDirEntryKind) {
        ++entries;
        return true;
    }));
    EXPECT_EQ(entries, 0);
}

TEST_F(FileOperationsTest, ReadWholeFileReadsEveryByteOrSaysWhy)
{
    // Each byte is i*7 truncated to char. Because 7 is odd, every 256 bytes run through all 256
    // values, zero included, so a read that stopped at a zero byte or dropped a chunk would not
    // compare equal.
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7);
    }
    const std::string path = dir.WriteFile("big", big);
    std::string content;
    std::string error;
    ASSERT_TRUE(platform::ReadWholeFile(path, content, &error)) << error;
    EXPECT_EQ(content, big);

    EXPECT_FALSE(platform::ReadWholeFile(dir / "missing", content, &error));
    // The open error names the path and gives ENOENT's system text.
    EXPECT_EQ(error, "cannot open " + (dir / "missing") + ": No such file or directory");
}

} // namespace
