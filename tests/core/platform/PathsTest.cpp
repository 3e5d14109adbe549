// Path rules, the program's and the user's folders, and run-time libraries.
#include "core/platform/Platform.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

#if !defined(_WIN32) // POSIX only
// Sets or clears an environment variable for one test and restores it afterwards.
class TScopedEnv
{
public:
    // The constructor records whether the variable was set and its old value, then sets the new
    // value or unsets the variable when given nullptr.
    TScopedEnv(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        hadOld_ = old != nullptr;
        if (hadOld_) {
            // The value is copied into a string because the pointer getenv returns may not survive
            // the setenv below.
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // The destructor restores the old value, or unsets a variable that was not set before.
    ~TScopedEnv()
    {
        if (hadOld_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name passed in must outlive this object. The tests pass
    // string literals.
    const char* name_;
    bool hadOld_ = false;
    std::string old_;
};
#endif

#if !defined(_WIN32) // POSIX only
TEST(PathsTest, LinuxNamesAreExactAndOnlySlashDelimits)
{
    EXPECT_EQ(platform::PathDelimiter(), '/');
    EXPECT_TRUE(platform::IsPathDelimiter('/'));
    EXPECT_FALSE(platform::IsPathDelimiter('\\'));
    EXPECT_FALSE(platform::IsPathDelimiter(':'));
    EXPECT_FALSE(platform::PathsHaveDriveLetters());
    // Song.mp3 and song.mp3 are two files here, so their keys differ.
    EXPECT_NE(platform::PathKey("/Music/Song.mp3"), platform::PathKey("/music/song.mp3"));
    // Keys here are the path as given: non-ASCII letters and a backslash are kept unchanged.
    EXPECT_EQ(platform::PathKey("/Music/Ünïcode\\x.mp3"), "/Music/Ünïcode\\x.mp3");
}
#endif

#if !defined(_WIN32) // POSIX only
TEST(PathsTest, CurrentDirectoryHasNoTrailingDelimiter)
{
    TTempDir dir;
    const std::string before = platform::CurrentDirectory();
    ASSERT_FALSE(before.empty());
    // The folder is entered with a trailing "/", and CurrentDirectory must still report it without
    // one.
    ASSERT_EQ(chdir((dir.path() + "/").c_str()), 0);
    const std::string inside = platform::CurrentDirectory();
    ASSERT_EQ(chdir("/"), 0);
    const std::string root = platform::CurrentDirectory();
    ASSERT_EQ(chdir(before.c_str()), 0);
    // The folders are compared by device and inode rather than by text, so the check holds even if
    // the two texts name the same folder differently.
    uint64_t device1 = 0, inode1 = 0, device2 = 0, inode2 = 0;
    ASSERT_TRUE(platform::FileIdentity(inside, device1, inode1));
    ASSERT_TRUE(platform::FileIdentity(dir.path(), device2, inode2));
    EXPECT_EQ(device1, device2);
    EXPECT_EQ(inode1, inode2);
    EXPECT_NE(inside.back(), '/');
    // The root is the one folder that keeps its "/".
    EXPECT_EQ(root, "/");
}
#endif

#if !defined(_WIN32) // POSIX only
TEST(PathsTest, UserConfigRootFollowsTheEnvironment)
{
    struct TCase
    {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // An absolute XDG_CONFIG_HOME is used with exactly one trailing "/". If it is empty, relative
    // or unset, the result is HOME plus ".config/", without doubling HOME's own trailing "/".
    const TCase cases[] = {
        {"/xdg/config", "/home/u", "/xdg/config/"},
        {"/xdg/config/", "/home/u", "/xdg/config/"},
        {"relative/config", "/home/u", "/home/u/.config/"}, // only an absolute value counts
        {"", "/home/u", "/home/u/.config/"},
        {nullptr, "/home/u/", "/home/u/.config/"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.expected);
        // Both variables are set for one case and restored when the loop body ends, HOME first and
        // then XDG_CONFIG_HOME.
        const TScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        const TScopedEnv home("HOME", c.home);
        EXPECT_EQ(platform::UserConfigRoot(), c.expected);
    }
}
#endif

#if !defined(_WIN32) // POSIX only
TEST(PathsTest, SharedProgramFoldersAreTheSystemsOwn)
{
    struct TCase
    {
        const char* folder;
        bool shared;
    };
    // System program folders such as /usr/bin, /usr/local/bin, /bin and a folder under /opt count
    // as shared, with or without a trailing "/". A build tree, /srv and "." do not.
    const TCase cases[] = {
        {"/usr/bin", true},
        {"/usr/local/bin/", true},
        {"/opt/vellumtrack/bin", true},
        {"/bin", true},
        {"/usrdata/bin", false}, // a whole folder name must match, not its first letters

        {"/home/u/vellumtrack/build/release/app", false},
        {"/srv/tools", false},
        {".", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(platform::IsSharedProgramFolder(c.folder), c.shared);
    }
}

TEST(PathsTest, ExecutablePathNamesThisTestProgram)
{
    // The path must be absolute, must exist, and must name the running test program.
    const std::string path = platform::ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(platform::FileExists(path));
    EXPECT_NE(path.find("test_platform"), std::string::npos) << path;
}
#endif

#if !defined(_WIN32) // POSIX only
TEST(LibraryTest, LoadsTheEncoderAndFindsItsEntryPoints)
{
    std::string error;
    // The encoder is loaded by its soname, so this test needs that library installed.
    void* library = platform::LoadSharedLibrary("libmp3lame.so.0", &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_NE(platform::LibrarySymbol(library, "lame_init"), nullptr);
    // A name the library does not export returns nullptr rather than failing the load.
    EXPECT_EQ(platform::LibrarySymbol(library, "no_such_entry_point"), nullptr);
    platform::FreeSharedLibrary(library);
}
#endif

TEST(LibraryTest, AMissingLibrarySaysWhy)
{
    TTempDir dir;
    const std::string notALibrary = dir.WriteFile("libfake.so", "not an ELF file");
    // Both a missing file and a file that is not a library fail, and the error names the path
    // tried.
    for (const std::string& path : {dir / "libmissing.so", notALibrary}) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_EQ(platform::LoadSharedLibrary(path, &error), nullptr);
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    // The error pointer may be left out, and the call still returns nullptr.
    EXPECT_EQ(platform::LoadSharedLibrary(dir / "libmissing.so"), nullptr);
}

} // namespace
