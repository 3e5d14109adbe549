/*
 * Checks how a file entry splits its full path into the scanned folder, the subfolder below it and
 * the file name, for Windows and POSIX paths. It also checks that equal PredictedKey values share
 * one stored string.
 */
#include "core/songs/FileEntry.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(FileEntry, PathParts)
{
    struct TCase
    {
        const char* name;
        std::string folder;
        std::string path;
        std::string subFolder;
        std::string fileName;
    };
#if defined(_WIN32)
    const TCase cases[] = {
        {"drive root", "C:\\", "C:\\a\\b.mp3", "a", "b.mp3"},
        {"file in the folder", "C:\\m", "C:\\m\\b.mp3", "", "b.mp3"},
        {"nested, both delimiters", "C:\\m", "C:\\m\\x/y\\b.mp3", "x/y", "b.mp3"},
        {"share", "\\\\nas\\music", "\\\\nas\\music\\Rock\\b.mp3", "Rock", "b.mp3"},
    };
#else
    // On POSIX a backslash is an ordinary name character, and an empty folder makes the whole path
    // the file name.
    const TCase cases[] = {
        {"root of the file system", "/", "/a/b.mp3", "a", "b.mp3"},
        {"file in the root", "/", "/b.mp3", "", "b.mp3"},
        {"file in the folder", "/m", "/m/b.mp3", "", "b.mp3"},
        {"folder given with its delimiter", "/m/", "/m/x/y/b.mp3", "x/y", "b.mp3"},
        {"backslash is part of a name", "/m", "/m/a\\b/c\\d.mp3", "a\\b", "c\\d.mp3"},
        {"no folder at all", "", "b.mp3", "", "b.mp3"},
    };
#endif
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFileEntry e;
        // The second argument is the length of the scanned folder, which marks where the subfolder
        // starts; a trailing delimiter on the folder gives the same parts.
        e.SetPath(c.path, c.folder.size());
        EXPECT_EQ(e.FullPath, c.path);
        EXPECT_EQ(e.SubFolder(), c.subFolder);
        EXPECT_EQ(e.FileName(), c.fileName);
        // A copy and a move keep the parts: they are places in the path, not pointers into it.
        TFileEntry copy = e;
        TFileEntry moved = std::move(e);
        EXPECT_EQ(copy.SubFolder(), c.subFolder);
        EXPECT_EQ(moved.FileName(), c.fileName);
    }

    // A path replaced without SetPath never reads outside it.
    TFileEntry e;
    // Six characters cover "/music", so SubFolder would be "Rock/Live" before FullPath is
    // overwritten with a shorter path.
    e.SetPath("/music/Rock/Live/song.mp3", 6);
    e.FullPath = "/a.mp3";
    EXPECT_EQ(e.SubFolder(), "");
    EXPECT_EQ(e.FileName(), "a.mp3");
}

TEST(FileEntry, SettingsKeysAreShared)
{
    TFileEntry a, b;
    EXPECT_TRUE(a.PredictedKey.empty());
    EXPECT_EQ(a.PredictedKey, "");
    a.PredictedKey = std::string("V5q2");
    b.PredictedKey = std::string_view("V5q2");
    EXPECT_EQ(a.PredictedKey, b.PredictedKey);
    // Equal keys refer to the same string object, so assigning a key shares its storage instead of
    // holding a copy in each entry.
    EXPECT_EQ(&a.PredictedKey.str(), &b.PredictedKey.str());
    EXPECT_EQ(a.PredictedKey, std::string("V5q2"));
    b.PredictedKey = "A224";
    EXPECT_FALSE(a.PredictedKey == b.PredictedKey);
    EXPECT_EQ(a.PredictedKey.str(), "V5q2");
    b.PredictedKey = "";
    EXPECT_TRUE(b.PredictedKey.empty());
}

} // namespace
