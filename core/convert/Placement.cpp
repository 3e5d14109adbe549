// The final path of a converted file and the renames that put it there, plus file times.
#include "core/convert/Placement.h"

#include "core/platform/PathNames.h"

#include <string_view>
#include <vector>

namespace {

// Working names, each appended to the full final path (a.mp3 -> a.mp3.bak).
constexpr std::string_view BackupSuffix = ".bak";
constexpr std::string_view AsideSuffix = ".~old";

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

// The folder to flush after a rename into it.
std::string FolderToSync(const std::string& path)
{
    const std::string folder = FolderOf(path);
    return folder.empty() ? std::string(".") : folder;
}

} // namespace

std::string BuildTargetPath(const std::string& fileName, const TConvertOptions& options)
{
    if (options.outputMode != omFolder) {
        return fileName; // replace in place
    }
    std::string name = FileNameOf(fileName);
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
    const std::string current = platform::CurrentDirectory();
    return platform::PathKey(NormalizedAbsolutePath(a, current)) ==
           platform::PathKey(NormalizedAbsolutePath(b, current));
}

bool PlaceConvertedFile(const std::string& tempPath, const std::string& targetPath, bool keepBackup,
                        std::string& errorText)
{
    errorText.clear();
    if (!SyncFile(tempPath, errorText)) {
        return false;
    }
    const std::string folder = FolderToSync(targetPath);

    if (!platform::FileExists(targetPath)) {
        // The rename's own text names both paths and the system's reason.
        if (!platform::RenameNoReplace(tempPath, targetPath, &errorText)) {
            return false;
        }
        // The file is in place either way; a folder that cannot be flushed only delays that.
        (void)platform::SyncDirectory(folder);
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
        // A leftover; if it stays, the move aside below fails safely.
        (void)platform::DeleteFile(aside);
    }
    std::string reason;
    if (!platform::RenameNoReplace(targetPath, aside, &reason)) {
        errorText = "cannot move " + targetPath + " aside (" + reason + ")";
        return false;
    }
    if (!platform::RenameNoReplace(tempPath, targetPath, &errorText)) {
        // Put the source back under its name; when even that fails, say where it is now, so
        // that nobody takes it for lost.
        if (!platform::RenameNoReplace(aside, targetPath)) {
            errorText += "; the original is at " + aside;
        }
        return false;
    }
    // The new name must be on disk before the old file goes for good.
    // The song is in place: a folder that cannot be flushed, or an aside copy that stays (the
    // next scan or conversion cleans it up), loses nothing.
    (void)platform::SyncDirectory(folder);
    if (!keepBackup) {
        (void)platform::DeleteFile(aside);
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
    (void)platform::UtcMsToUtc(mtimeMs, utc); // beyond UTC's range too: the zero time stands
    return utc;
}
