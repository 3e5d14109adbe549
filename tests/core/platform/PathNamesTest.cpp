// Folder and file-name arithmetic under the host's rules and under Windows rules, which the
// helpers must get right before a Windows build ever runs them.
#include "core/platform/PathNames.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Windows rules take both slash kinds as delimiters, write a backslash and recognise drive
// letters. The fields are the delimiter test, the delimiter written and the drive-letter flag.
const TPathRules WindowsRules{[](char c) { return c == '/' || c == '\\'; }, '\\', true};
// Linux's rules, also where the host is Windows.
const TPathRules PosixRules{[](char c) { return c == '/'; }, '/', false};

// A row holds a path and what it must split into: the file name, the folder with its trailing
// delimiter, and the folder without it.
struct TSplitRow
{
    const char* path;
    const char* fileName;
    const char* folderWithDelimiter;
    const char* folder;
};

// Each row is checked against all three splitting helpers under the given rules, and SCOPED_TRACE
// names the path of a failing row.
void ExpectSplits(const TSplitRow* rows, size_t count, const TPathRules& rules)
{
    for (size_t k = 0; k < count; ++k) {
        const TSplitRow& row = rows[k];
        SCOPED_TRACE(row.path);
        EXPECT_EQ(FileNameOf(row.path, rules), row.fileName);
        EXPECT_EQ(FolderWithDelimiter(row.path, rules), row.folderWithDelimiter);
        EXPECT_EQ(FolderOf(row.path, rules), row.folder);
    }
}

} // namespace

TEST(PathNames, SplitsFolderAndFileNameUnderPosixRules)
{
    // The root keeps its "/" even in the folder without a delimiter. A bare name has an empty
    // folder, and a path that ends in "/" has an empty file name.
    const TSplitRow rows[] = {
        {"/music/a.mp3", "a.mp3", "/music/", "/music"},
        {"/a.mp3", "a.mp3", "/", "/"},
        {"a.mp3", "a.mp3", "", ""},
        {"rel/sub/a.mp3", "a.mp3", "rel/sub/", "rel/sub"},
        {"/music/", "", "/music/", "/music"},
        // A colon and a backslash are ordinary characters of a Linux file name.
        {"C:a.mp3", "C:a.mp3", "", ""},
        {"/m/x\\y.mp3", "x\\y.mp3", "/m/", "/m"},
    };
    ExpectSplits(rows, std::size(rows), PosixRules);
}

TEST(PathNames, SplitsFolderAndFileNameUnderDriveLetters)
{
    // The drive stays part of the folder. "C:\\" keeps its backslash as a root, "C:a.mp3" splits
    // right after the colon into the folder "C:", and a server share splits like any other folder.
    const TSplitRow rows[] = {
        {"C:\\music\\a.mp3", "a.mp3", "C:\\music\\", "C:\\music"},
        {"C:\\a.mp3", "a.mp3", "C:\\", "C:\\"},
        {"C:a.mp3", "a.mp3", "C:", "C:"},
        {"C:/music/a.mp3", "a.mp3", "C:/music/", "C:/music"},
        {"\\\\server\\share\\a.mp3", "a.mp3", "\\\\server\\share\\", "\\\\server\\share"},
    };
    ExpectSplits(rows, std::size(rows), WindowsRules);
}

TEST(PathNames, TrailingDelimitersKeepTheRoot)
{
    // Rows carry their own rules, so POSIX and Windows cases share one table.
    struct Row
    {
        const TPathRules& rules;
        const char* path;
        const char* with;
        const char* without;
    } rows[] = {
        {PosixRules, "/music", "/music/", "/music"},
        {PosixRules, "/music/", "/music/", "/music"},
        {PosixRules, "/", "/", "/"},
        {PosixRules, "", "/", ""},
        {WindowsRules, "C:\\", "C:\\", "C:\\"},
        {WindowsRules, "C:\\music\\", "C:\\music\\", "C:\\music"},
        {WindowsRules, "C:", "C:\\", "C:"},
        {WindowsRules, "D:/x/", "D:/x/", "D:/x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(WithTrailingDelimiter(row.path, row.rules), row.with);
        EXPECT_EQ(WithoutTrailingDelimiter(row.path, row.rules), row.without);
    }
}

TEST(PathNames, ChangeExtensionLooksAtTheFileNameOnly)
{
    struct Row
    {
        const TPathRules& rules;
        const char* path;
        const char* extension;
        const char* expected;
    } rows[] = {
        {PosixRules, "/opt/vt/vellumtrack", ".cfg", "/opt/vt/vellumtrack.cfg"},
        {PosixRules, "/opt/v.1/prog", ".cfg", "/opt/v.1/prog.cfg"},
        {PosixRules, "/a/b.cfg", ".cache.ndjson", "/a/b.cache.ndjson"},
        {PosixRules, "prog.exe", "", "prog"},
        {WindowsRules, "C:\\v.1\\prog", ".cfg", "C:\\v.1\\prog.cfg"},
        {WindowsRules, "C:\\vt\\prog.exe", ".cfg", "C:\\vt\\prog.cfg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(ChangeExtension(row.path, row.extension, row.rules), row.expected);
    }
}

TEST(PathNames, NormalizedAbsolutePathResolvesDotsAgainstTheCurrentFolder)
{
    struct Row
    {
        const TPathRules& rules;
        const char* path;
        const char* current;
        const char* expected;
    } rows[] = {
        {PosixRules, "a.mp3", "/home/u", "/home/u/a.mp3"},
        {PosixRules, "../x/./a.mp3", "/home/u", "/home/x/a.mp3"},
        {PosixRules, "/m//n/../a.mp3", "/cwd", "/m/a.mp3"},
        {PosixRules, "/../..", "/cwd", "/"},
        {WindowsRules, "C:/m/../a.mp3", "D:\\cwd", "C:\\a.mp3"},
        {WindowsRules, "a.mp3", "D:\\cwd\\", "D:\\cwd\\a.mp3"},
        // Relative to a drive's current folder: this one's on that drive, else the drive's root.
        {WindowsRules, "d:a.mp3", "D:\\cwd", "D:\\cwd\\a.mp3"},
        {WindowsRules, "C:..\\a.mp3", "D:\\cwd", "C:\\a.mp3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(NormalizedAbsolutePath(row.path, row.current, row.rules), row.expected);
        // Each result must be absolute under the same rules, whereas the drive-relative "C:a.mp3"
        // is not, and a drive path is not absolute under POSIX rules.
        EXPECT_TRUE(IsAbsolutePath(row.expected, row.rules));
    }
    EXPECT_FALSE(IsAbsolutePath("C:a.mp3", WindowsRules));
    EXPECT_FALSE(IsAbsolutePath("C:\\a.mp3", PosixRules));
}

TEST(PathNames, WithOwnDelimitersWritesTheRulesDelimiter)
{
    struct Row
    {
        const TPathRules& rules;
        const char* path;
        const char* expected;
    } rows[] = {
        {WindowsRules, "z:/music/Caf\xc3\xa9/", "z:\\music\\Caf\xc3\xa9\\"},
        {WindowsRules, "C:\\m/a\\b", "C:\\m\\a\\b"},
        {WindowsRules, "//server/share", "\\\\server\\share"},
        // A backslash is part of a Linux file name and stays.
        {PosixRules, "/m/x\\y", "/m/x\\y"},
        {PosixRules, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(WithOwnDelimiters(row.path, row.rules), row.expected);
    }
}

TEST(PathNames, HostRulesAreTheSystems)
{
#if defined(_WIN32)
    const TPathRules& expected = WindowsRules;
#else
    const TPathRules& expected = PosixRules;
#endif
    // The rules are compared field by field because the delimiter test is a function. It is probed
    // on four characters.
    EXPECT_EQ(HostPathRules().delimiter, expected.delimiter);
    EXPECT_EQ(HostPathRules().driveLetters, expected.driveLetters);
    for (const char c : {'/', '\\', ':', 'a'}) {
        EXPECT_EQ(HostPathRules().isDelimiter(c), expected.isDelimiter(c)) << c;
    }
}
