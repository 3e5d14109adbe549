// The final path of a converted file and the renames that put it there, plus file times.
#include "core/convert/Placement.h"

#include <string_view>
#include <vector>

namespace {

// Working names, each appended to the full final path (a.mp3 -> a.mp3.bak).
constexpr std::string_view BackupSuffix = ".bak";
constexpr std::string_view AsideSuffix = ".~old";

bool EndsWithDelimiter(const std::string& path)
{
    return !path.empty() && platform::IsPathDelimiter(path.back());
}

std::string WithTrailingDelimiter(const std::string& path)
{
    return EndsWithDelimiter(path) ? path : path + platform::PathDelimiter();
}

// Where a file name starts: after the last delimiter, or after a drive colon where drives exist.
size_t FileNameStart(const std::string& path)
{
    for (size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        if (platform::IsPathDelimiter(c) || (c == ':' && platform::PathsHaveDriveLetters())) {
            return i;
        }
    }
    return 0;
}

// The part of a path that names its drive ("C:"), or "" where there are no drives.
std::string_view DrivePrefix(std::string_view path)
{
    if (platform::PathsHaveDriveLetters() && path.size() >= 2 && path[1] == ':') {
        return path.substr(0, 2);
    }
    return {};
}

bool IsAbsolute(std::string_view path)
{
    const std::string_view rest = path.substr(DrivePrefix(path).size());
    return !rest.empty() && platform::IsPathDelimiter(rest.front());
}

// The absolute form of path with "." and ".." resolved and the program's own delimiter.
std::string NormalizedAbsolute(const std::string& path)
{
    const std::string full =
        IsAbsolute(path) ? path : WithTrailingDelimiter(platform::CurrentDirectory()) + path;
    const std::string_view drive = DrivePrefix(full);
    std::vector<std::string_view> segments;
    const std::string_view rest = std::string_view(full).substr(drive.size());
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = start;
        while (end < rest.size() && !platform::IsPathDelimiter(rest[end])) {
            ++end;
        }
        const std::string_view segment = rest.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back(); // ".." at the root stays at the root
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string result(drive);
    for (const std::string_view segment : segments) {
        result += platform::PathDelimiter();
        result += segment;
    }
    if (segments.empty()) {
        result += platform::PathDelimiter();
    }
    return result;
}

// Makes sure the finished file's bytes are on disk before it takes a song's name.
bool SyncFile(const std::string& path, std::string& errorText)
{
    platform::TFile file;
    if (file.OpenRead(path) && file.Sync() && file.Close()) {
        return true;
    }
    errorText = file.LastError();
    return false;
}

std::string FolderOf(const std::string& path)
{
    const size_t start = FileNameStart(path);
    if (start == 0) {
        return ".";
    }
    return start == 1 ? path.substr(0, 1) : path.substr(0, start - 1);
}

} // namespace

std::string BuildTargetPath(const std::string& fileName, const TConvertOptions& options)
{
    if (options.outputMode != 1) {
        return fileName; // replace in place
    }
    std::string name = fileName.substr(FileNameStart(fileName));
    if (options.keepStructure && !options.baseFolder.empty()) {
        const std::string base = WithTrailingDelimiter(options.baseFolder);
        if (fileName.size() > base.size() && platform::PathKey(std::string_view(fileName).substr(
                                                 0, base.size())) == platform::PathKey(base)) {
            name = fileName.substr(base.size()); // subfolders below the base come along
        }
    }
    return WithTrailingDelimiter(options.outputFolder) + name;
}

bool SameFilePath(const std::string& a, const std::string& b)
{
    return platform::PathKey(NormalizedAbsolute(a)) == platform::PathKey(NormalizedAbsolute(b));
}

bool PlaceConvertedFile(const std::string& tempPath, const std::string& targetPath, bool keepBackup,
                        std::string& errorText)
{
    errorText.clear();
    if (!SyncFile(tempPath, errorText)) {
        return false;
    }
    const std::string folder = FolderOf(targetPath);

    if (!platform::FileExists(targetPath)) {
        if (!platform::RenameNoReplace(tempPath, targetPath)) {
            errorText = "cannot rename " + tempPath + " to " + targetPath;
            return false;
        }
        platform::SyncDirectory(folder);
        return true;
    }

    std::string aside;
    if (keepBackup) {
        aside = targetPath + std::string(BackupSuffix);
        if (platform::FileExists(aside) && !platform::DeleteFile(aside)) {
            errorText = "cannot delete old backup " + aside;
            return false;
        }
    } else {
        aside = targetPath + std::string(AsideSuffix);
    }
    if (platform::FileExists(aside)) {
        platform::DeleteFile(aside); // a leftover; if it stays, the move aside below fails safely
    }
    if (!platform::RenameNoReplace(targetPath, aside)) {
        errorText = "cannot move " + targetPath + " aside";
        return false;
    }
    if (!platform::RenameNoReplace(tempPath, targetPath)) {
        errorText = "cannot rename " + tempPath + " to " + targetPath;
        // Put the source back under its name; when even that fails, say where it is now, so
        // that nobody takes it for lost.
        if (!platform::RenameNoReplace(aside, targetPath)) {
            errorText += "; the original is at " + aside;
        }
        return false;
    }
    // The new name must be on disk before the old file goes for good.
    platform::SyncDirectory(folder);
    if (!keepBackup) {
        platform::DeleteFile(aside);
    }
    return true;
}

bool GetFileSizeAndTime(const std::string& fileName, int64_t& size, int64_t& mtimeMs)
{
    return platform::FileSizeAndTime(fileName, size, mtimeMs);
}

bool SetFileModifiedTime(const std::string& fileName, int64_t mtimeMs)
{
    return platform::SetFileTime(fileName, mtimeMs);
}

platform::TCalendarTime UnixMsToLocalDateTime(int64_t mtimeMs)
{
    platform::TCalendarTime local;
    if (platform::UtcMsToLocal(mtimeMs, local)) {
        return local;
    }
    platform::TCalendarTime utc;
    platform::UtcMsToUtc(mtimeMs, utc);
    return utc;
}
