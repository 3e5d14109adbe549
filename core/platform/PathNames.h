// Folder and file-name arithmetic on path text, for every platform at once: which characters
// separate segments and whether "X:" names a drive are decided by the platform's rules, here and
// nowhere else. Nothing in this unit touches the file system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The rules a path is read by. HostPathRules() are the running system's; tests pass others.
struct TPathRules
{
    bool (*isDelimiter)(char) = nullptr;
    char delimiter = '/'; // written into paths the program builds
    bool driveLetters = false;
};

const TPathRules& HostPathRules();

// The part of a path that names its drive ("C:"), or "" where there are no drives.
std::string_view DrivePrefix(std::string_view path, const TPathRules& rules = HostPathRules());
// A path from the root of its drive (or of the file system), not from a current folder.
bool IsAbsolutePath(std::string_view path, const TPathRules& rules = HostPathRules());
bool EndsWithDelimiter(std::string_view path, const TPathRules& rules = HostPathRules());
// Where the file name starts: after the last delimiter, or after a drive's colon; 0 when none.
size_t FileNameStart(std::string_view path, const TPathRules& rules = HostPathRules());
std::string FileNameOf(std::string_view path, const TPathRules& rules = HostPathRules());
// The folder part with its trailing delimiter ("/music/", "C:\\", "C:"); "" when there is none.
std::string FolderWithDelimiter(std::string_view path, const TPathRules& rules = HostPathRules());
// The folder part without its trailing delimiter, except a root's own ("/music", "/", "C:\\");
// "" when there is none.
std::string FolderOf(std::string_view path, const TPathRules& rules = HostPathRules());
// path with one delimiter at its end (an empty path becomes the delimiter alone).
std::string WithTrailingDelimiter(std::string_view path, const TPathRules& rules = HostPathRules());
// path without one trailing delimiter, unless that delimiter is the root.
std::string WithoutTrailingDelimiter(std::string_view path,
                                     const TPathRules& rules = HostPathRules());
// path with the extension of its file name (from the last dot of the name on) replaced by
// extension, which may be empty.
std::string ChangeExtension(std::string_view path, std::string_view extension,
                            const TPathRules& rules = HostPathRules());
// path with every delimiter written as the rules' own ("C:/m/a" is "C:\m\a" on Windows),
// so that one folder has one spelling in the history, the cache and the window.
std::string WithOwnDelimiters(std::string_view path, const TPathRules& rules = HostPathRules());
// The absolute form of path (relative to currentFolder) with "." and ".." resolved, empty
// segments dropped and the rules' own delimiter.
std::string NormalizedAbsolutePath(std::string_view path, std::string_view currentFolder,
                                   const TPathRules& rules = HostPathRules());
