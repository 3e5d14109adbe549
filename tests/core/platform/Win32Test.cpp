// What only Windows has: drive letters and both delimiters, names that ignore letter case, the
// read-only attribute, paths longer than MAX_PATH, FILETIME's range, and DLLs.
#if defined(_WIN32)
#include "core/platform/Platform.h"
#include "core/platform/win32/Win32Support.h"
#include "support/TempDir.h"

#include <aclapi.h>
#include <gtest/gtest.h>

namespace {

DWORD Attributes(const std::string& path)
{
    return ::GetFileAttributesW(platform::win32::FilePath(path).c_str());
}

bool SetAttributes(const std::string& path, DWORD attributes)
{
    return ::SetFileAttributesW(platform::win32::FilePath(path).c_str(), attributes) != 0;
}

// The file's access list: whether it is protected from inheritance, and its entry count.
bool ReadAccessList(const std::string& path, bool& isProtected, DWORD& entries)
{
    std::wstring name = platform::win32::FilePath(path);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    isProtected = ::GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                  (control & SE_DACL_PROTECTED) != 0;
    entries = dacl != nullptr ? dacl->AceCount : 0;
    ::LocalFree(descriptor);
    return true;
}

TEST(Win32PathsTest, DrivesBothDelimitersAndFoldedKeys)
{
    EXPECT_EQ(platform::PathDelimiter(), '\\');
    EXPECT_TRUE(platform::IsPathDelimiter('\\'));
    EXPECT_TRUE(platform::IsPathDelimiter('/'));
    EXPECT_FALSE(platform::IsPathDelimiter(':'));
    EXPECT_TRUE(platform::PathsHaveDriveLetters());
    EXPECT_TRUE(platform::PathsCaseInsensitive());
    // Song.mp3 and song.mp3 are one file here: one key. Only ASCII letters fold.
    EXPECT_EQ(platform::PathKey("C:\\Music\\Song.MP3"), platform::PathKey("c:\\music\\song.mp3"));
    EXPECT_EQ(platform::PathKey("C:\\Ünï\\X.mp3"), "c:\\Ünï\\x.mp3");
}

TEST(Win32PathsTest, ProgramAndUserFolders)
{
    const std::string program = platform::ExecutablePath();
    ASSERT_GE(program.size(), 3u);
    EXPECT_EQ(program[1], ':') << program;
    EXPECT_TRUE(platform::FileExists(program));
    EXPECT_NE(platform::PathKey(program).find("test_platform.exe"), std::string::npos) << program;

    const std::string root = platform::UserConfigRoot();
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.back(), '\\');
    EXPECT_TRUE(platform::DirectoryExists(root)) << root;

    TTempDir dir;
    const std::string before = platform::CurrentDirectory();
    ASSERT_TRUE(::SetCurrentDirectoryW(platform::win32::Widen(dir.path() + "\\").c_str()));
    const std::string inside = platform::CurrentDirectory();
    ASSERT_TRUE(::SetCurrentDirectoryW(L"C:\\"));
    const std::string driveRoot = platform::CurrentDirectory();
    ASSERT_TRUE(::SetCurrentDirectoryW(platform::win32::Widen(before).c_str()));
    EXPECT_EQ(platform::PathKey(inside), platform::PathKey(dir.path()));
    EXPECT_EQ(driveRoot, "C:\\"); // a drive's root keeps its delimiter
}

TEST(Win32PathsTest, ProgramFilesIsASharedProgramFolder)
{
    EXPECT_TRUE(platform::IsSharedProgramFolder("C:\\Program Files\\Vellumtrack"));
    EXPECT_TRUE(platform::IsSharedProgramFolder("c:\\program files (x86)\\Vellumtrack\\"));
    EXPECT_TRUE(platform::IsSharedProgramFolder("C:\\Program Files"));
    EXPECT_FALSE(platform::IsSharedProgramFolder("C:\\Program Files Old\\Vellumtrack"));
    EXPECT_FALSE(platform::IsSharedProgramFolder("C:\\Users\\u\\Vellumtrack"));
    EXPECT_FALSE(platform::IsSharedProgramFolder("."));
}

TEST(Win32FilesTest, NamesDifferingInCaseAreOneFile)
{
    TTempDir dir;
    const std::string song = dir.WriteFile("Song.mp3", "bytes");
    uint64_t device1 = 0, index1 = 0, device2 = 0, index2 = 0;
    ASSERT_TRUE(platform::FileIdentity(song, device1, index1));
    ASSERT_TRUE(platform::FileIdentity(dir / "SONG.MP3", device2, index2));
    EXPECT_EQ(device1, device2);
    EXPECT_EQ(index1, index2);
    // So a no-replace rename onto the other spelling of a taken name is refused.
    const std::string other = dir.WriteFile("other.mp3", "other");
    EXPECT_FALSE(platform::RenameNoReplace(other, dir / "song.MP3"));
    EXPECT_EQ(ReadFileBytes(song), "bytes");
    EXPECT_EQ(ReadFileBytes(other), "other");
}

TEST(Win32FilesTest, ReadOnlyAndHiddenAttributes)
{
    TTempDir dir;
    const std::string from = dir.WriteFile("from.mp3", "x");
    const std::string to = dir.WriteFile("to.mp3", "y");
    ASSERT_TRUE(SetAttributes(from, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

    // The attributes a user sets by hand travel with the song, as the mode bits do elsewhere.
    ASSERT_TRUE(platform::CopyOwnerAndMode(from, to));
    EXPECT_EQ(Attributes(to) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN});
    EXPECT_FALSE(platform::CopyOwnerAndMode(dir / "missing.mp3", to));

    // A read-only file can still be renamed and deleted, as a song's working names must be.
    ASSERT_TRUE(platform::RenameNoReplace(to, dir / "to.mp3.~old"));
    EXPECT_TRUE(platform::DeleteFile(dir / "to.mp3.~old"));
    EXPECT_FALSE(platform::FileExists(dir / "to.mp3.~old"));
    EXPECT_FALSE(platform::DeleteFile(dir / "to.mp3.~old"));

    // A time is set on a read-only file, as on any other.
    EXPECT_TRUE(platform::SetFileTime(from, 1262304000123));
    int64_t size = 0;
    int64_t ms = 0;
    ASSERT_TRUE(platform::FileSizeAndTime(from, size, ms));
    EXPECT_EQ(ms, 1262304000123);
}

// A song whose access list is its own (protected, one entry: everyone may read) gives it to its
// converted file, which would otherwise only inherit its folder's.
TEST(Win32FilesTest, ASongsOwnAccessListTravelsToItsConvertedFile)
{
    TTempDir dir;
    const std::string song = dir.WriteFile("song.mp3", "x");
    const std::string result = dir.WriteFile("result.mp3", "y");
    wchar_t everyone[] = L"EVERYONE";
    EXPLICIT_ACCESS_W access{};
    ::BuildExplicitAccessWithNameW(&access, everyone, GENERIC_READ, SET_ACCESS, NO_INHERITANCE);
    PACL acl = nullptr;
    ASSERT_EQ(::SetEntriesInAclW(1, &access, nullptr, &acl), DWORD{ERROR_SUCCESS});
    std::wstring name = platform::win32::FilePath(song);
    const DWORD set =
        ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, acl, nullptr);
    ::LocalFree(acl);
    ASSERT_EQ(set, DWORD{ERROR_SUCCESS});
    // A fault on the way is reported, naming both files.
    std::string error;
    platform::SetFaultHook(
        [](std::string_view op, const std::string&) { return op == "xattr" ? EACCES : 0; });
    EXPECT_FALSE(platform::CopyExtendedAttributes(song, result, &error));
    platform::SetFaultHook(nullptr);
    EXPECT_EQ(error,
              "cannot give " + result + " the permissions of " + song + ": Permission denied");

    ASSERT_TRUE(platform::CopyExtendedAttributes(song, result, &error)) << error;
    bool isProtected = false;
    DWORD entries = 0;
    ASSERT_TRUE(ReadAccessList(song, isProtected, entries));
    // Wine keeps no access list of a file's own (it answers from the Linux mode bits): there the
    // copy can only be seen to succeed.
    if (isProtected) {
        ASSERT_TRUE(ReadAccessList(result, isProtected, entries));
        EXPECT_TRUE(isProtected);
        EXPECT_EQ(entries, 1u);
    }
}

TEST(Win32FilesTest, PathsLongerThanMaxPath)
{
    TTempDir dir;
    std::string folder = dir.path();
    while (folder.size() < 400) {
        folder += "\\a folder with a rather long name";
    }
    ASSERT_TRUE(platform::CreateDirectories(folder));
    ASSERT_TRUE(platform::DirectoryExists(folder));
    const std::string song = folder + "\\song.mp3";

    platform::TFile file;
    ASSERT_TRUE(file.CreateNew(song)) << file.LastError();
    ASSERT_TRUE(file.Write("12345", 5));
    ASSERT_TRUE(file.Sync()) << file.LastError();
    ASSERT_TRUE(file.Close());
    int64_t size = 0;
    int64_t ms = 0;
    ASSERT_TRUE(platform::FileSizeAndTime(song, size, ms));
    EXPECT_EQ(size, 5);
    ASSERT_TRUE(platform::RenameNoReplace(song, song + ".tmp~"));
    std::string content;
    ASSERT_TRUE(platform::ReadWholeFile(song + ".tmp~", content));
    EXPECT_EQ(content, "12345");
    int entries = 0;
    EXPECT_TRUE(
        platform::ListDirectory(folder, [&](std::string_view name, platform::TDirEntryKind) {
            EXPECT_EQ(name, "song.mp3.tmp~");
            ++entries;
            return true;
        }));
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(platform::DeleteFile(song + ".tmp~"));
}

TEST(Win32TimeTest, FileTimesBefore1970AndFiletimeLimits)
{
    TTempDir dir;
    const std::string path = dir.WriteFile("a.mp3", "12345");
    // Floor division both ways: -1 ms is 1969-12-31 23:59:59.999.
    for (const int64_t when :
         {int64_t{-1}, int64_t{-1500}, int64_t{-86400001}, int64_t{-1893456000000} /* 1910 */,
          int64_t{4102444800000} /* 2100 */}) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(platform::SetFileTime(path, when));
        int64_t size = 0;
        int64_t ms = 0;
        ASSERT_TRUE(platform::FileSizeAndTime(path, size, ms));
        EXPECT_EQ(ms, when);
    }
    // FILETIME starts in 1601: an earlier time is refused and the file keeps its time.
    constexpr int64_t first1601 = -11644473600000;
    EXPECT_FALSE(platform::SetFileTime(path, first1601 - 1));
    int64_t size = 0;
    int64_t ms = 0;
    ASSERT_TRUE(platform::FileSizeAndTime(path, size, ms));
    EXPECT_EQ(ms, 4102444800000);

    platform::TCalendarTime t;
    ASSERT_TRUE(platform::UtcMsToUtc(-1, t));
    EXPECT_EQ(t.year, 1969);
    EXPECT_EQ(t.second, 59);
    EXPECT_EQ(t.millisecond, 999);
    ASSERT_TRUE(platform::UtcMsToUtc(first1601, t));
    EXPECT_EQ(t.year, 1601);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_FALSE(platform::UtcMsToUtc(first1601 - 1, t));
    EXPECT_FALSE(platform::UtcMsToLocal(first1601 - 1, t));
    // The last FILETIME a calendar can show lies in the year 30828.
    constexpr int64_t lastFiletime = INT64_MAX / 10000 - 11644473600000;
    ASSERT_TRUE(platform::UtcMsToUtc(lastFiletime, t));
    EXPECT_EQ(t.year, 30828);
    EXPECT_FALSE(platform::UtcMsToUtc(lastFiletime + 1, t));
}

TEST(Win32LibraryTest, LoadsTheCrossBuiltEncoderBesideTheProgram)
{
    std::string error;
    void* library = platform::LoadSharedLibrary("libmp3lame-0.dll", &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_NE(platform::LibrarySymbol(library, "lame_init"), nullptr);
    EXPECT_NE(platform::LibrarySymbol(library, "hip_decode1_headersB"), nullptr);
    EXPECT_EQ(platform::LibrarySymbol(library, "no_such_entry_point"), nullptr);
    platform::FreeSharedLibrary(library);

    TTempDir dir;
    const std::string notALibrary = dir.WriteFile("fake.dll", "not a PE file");
    for (const std::string& path : {dir / "missing.dll", notALibrary}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(platform::LoadSharedLibrary(path, &error), nullptr);
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
}

} // namespace
#endif
