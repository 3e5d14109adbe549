// The final path of a converted file and the renames that put it there, plus file times.
#include "core/songs/Placement.h"

#include "core/songs/SwapMarker.h"

#include <string_view>
#include <vector>

namespace {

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

constexpr std::string_view WorkingFileLead = ".vt";
constexpr size_t HashDigits = 16;
constexpr size_t RandomLength = 8;

// FNV-1a over the name's key: enough to tell whose leftover a working file is.
uint64_t NameHash(std::string_view name)
{
    uint64_t hash = 14695981039346656037ull;
    for (const char c : platform::PathKey(name)) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

bool IsLowerHexOrDigit(char c, bool alnum)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= (alnum ? 'z' : 'f'));
}

bool IdentityIs(const std::string& path, uint64_t device, uint64_t inode)
{
    uint64_t d = 0, i = 0;
    return platform::EntryIdentity(path, d, i) && d == device && i == inode;
}

// Moves the file at target aside to aside, or says why not.
bool MoveAside(const std::string& target, const std::string& aside, std::string& errorText)
{
    std::string reason;
    if (platform::RenameNoReplace(target, aside, &reason)) {
        return true;
    }
    errorText = "cannot move " + target + " aside: " + ReasonOf(reason);
    return false;
}

// Where the aside name cannot exist (too long), the new file and the old one change places in one
// step; the old one, now under the working name, is then deleted.
TPlaceResult ExchangeIntoPlace(const TPlaceRequest& request)
{
    TPlaceResult result;
    std::string reason;
    if (!platform::ExchangeFiles(request.tempPath, request.targetPath, &reason)) {
        result.errorText = "cannot move " + request.targetPath + " aside: " + ReasonOf(reason);
        return result;
    }
    // The song is in place: a failed flush only delays it, and a leftover is removed by the next
    // scan.
    (void)platform::SyncDirectory(FolderToSync(request.targetPath));
    (void)platform::DeleteFile(request.tempPath);
    result.outcome = prPlaced;
    return result;
}

} // namespace

std::string NormalizedAbsolute(const std::string& path)
{
    return NormalizedAbsolutePath(path, platform::CurrentDirectory());
}

bool BackupNameFits(const std::string& path)
{
    return platform::FileNameFits(path + std::string(BackupSuffix));
}

std::string ReasonOf(const std::string& errorText)
{
    const size_t colon = errorText.rfind(": ");
    return colon == std::string::npos ? errorText : errorText.substr(colon + 2);
}

std::string WorkingFilePrefix(std::string_view finalFileName)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string prefix(WorkingFileLead);
    const uint64_t hash = NameHash(finalFileName);
    for (int shift = 60; shift >= 0; shift -= 4) {
        prefix += Hex[(hash >> shift) & 15];
    }
    prefix += '-';
    return prefix;
}

bool IsWorkingFileName(std::string_view name)
{
    const size_t length =
        WorkingFileLead.size() + HashDigits + 1 + RandomLength + WorkingFileSuffix.size();
    if (name.size() != length || name.substr(0, WorkingFileLead.size()) != WorkingFileLead ||
        name.substr(name.size() - WorkingFileSuffix.size()) != WorkingFileSuffix) {
        return false;
    }
    const std::string_view hash = name.substr(WorkingFileLead.size(), HashDigits);
    const std::string_view random =
        name.substr(WorkingFileLead.size() + HashDigits + 1, RandomLength);
    for (const char c : hash) {
        if (!IsLowerHexOrDigit(c, false)) {
            return false;
        }
    }
    for (const char c : random) {
        if (!IsLowerHexOrDigit(c, true)) {
            return false;
        }
    }
    return name[WorkingFileLead.size() + HashDigits] == '-';
}

bool IsWorkingFileFor(std::string_view name, std::string_view finalFileName)
{
    return IsWorkingFileName(name) && name.substr(0, WorkingFileLead.size() + HashDigits + 1) ==
                                          WorkingFilePrefix(finalFileName);
}

bool SameFilePath(const std::string& a, const std::string& b)
{
    const std::string current = platform::CurrentDirectory();
    return platform::PathKey(NormalizedAbsolutePath(a, current)) ==
           platform::PathKey(NormalizedAbsolutePath(b, current));
}

bool LiesInsideFolder(const std::string& target, const std::string& folder)
{
    const std::string base = WithTrailingDelimiter(NormalizedAbsolute(folder));
    const std::string full = NormalizedAbsolute(target);
    return full.size() > base.size() &&
           platform::PathKey(std::string_view(full).substr(0, base.size())) ==
               platform::PathKey(base);
}

TPlaceResult PlaceFile(const TPlaceRequest& request)
{
    TPlaceResult result;
    const std::string& tempPath = request.tempPath;
    const std::string& targetPath = request.targetPath;
    std::string& errorText = result.errorText;
    // Whatever now stands at the working name must be the file this process wrote.
    if (!IdentityIs(tempPath, request.tempDevice, request.tempInode)) {
        errorText = "the working file " + tempPath + " was replaced or removed by another program";
        return result;
    }
    if (!SyncFile(tempPath, errorText)) {
        return result;
    }
    const std::string folder = FolderToSync(targetPath);
    // The flush above can take long; a stop that came meanwhile is honoured up to the first rename.
    const auto stopped = [&] { return request.stopRequested && request.stopRequested(); };

    if (!platform::EntryExists(targetPath)) {
        if (stopped()) {
            result.outcome = prStopped;
            return result;
        }
        std::string reason;
        if (platform::RenameNoReplace(tempPath, targetPath, &reason)) {
            (void)platform::SyncDirectory(
                folder); // in place either way; a failed flush only delays it
            result.outcome = prPlaced;
            return result;
        }
        if (!platform::EntryExists(targetPath)) {
            errorText = "cannot rename " + tempPath + " to " + targetPath + ": " + ReasonOf(reason);
            return result;
        }
        // Another program put a file there meanwhile: treated as one found there.
    }
    if (!request.replaceExisting) {
        result.outcome = prTargetExists;
        return result;
    }

    std::string aside = targetPath + std::string(AsideSuffix);
    if (request.keepBackup) {
        // An earlier backup holds the true original: it is never replaced.
        const std::string backup = targetPath + std::string(BackupSuffix);
        if (platform::EntryExists(backup)) {
            result.keptEarlierBackup = true;
        } else if (!platform::FileNameFits(backup)) {
            // Swapping in one step would lose the original the user asked to keep.
            errorText = "no backup can be kept beside " + targetPath + ": the name is too long";
            return result;
        } else {
            aside = backup;
        }
    }
    platform::TFile targetLock;
    if (request.lockTarget && targetLock.OpenRead(targetPath) &&
        targetLock.TryLock() == platform::TFile::lrBusy) {
        errorText = "file is being converted by another process";
        return result;
    }
    const bool keepAside = request.keepBackup && !result.keptEarlierBackup;
    if (stopped()) {
        result.outcome = prStopped;
        return result;
    }
    if (!keepAside && !platform::FileNameFits(aside)) {
        return ExchangeIntoPlace(request);
    }
    // The marker stays until nothing of the swap is left to put right, so that a repair can tell
    // this swap's leftovers from files of the user's own.
    TSwapMarker marker;
    marker.Create(targetPath);
    // A leftover at the aside name is never removed here: the move aside then fails, safely.
    if (!MoveAside(targetPath, aside, errorText)) {
        marker.Remove();
        return result;
    }
    std::string reason;
    if (!platform::RenameNoReplace(tempPath, targetPath, &reason)) {
        errorText = "cannot rename " + tempPath + " to " + targetPath + ": " + ReasonOf(reason);
        // Put the source back under its name; when even that fails, say where it is now, so
        // that nobody takes it for lost.
        if (platform::RenameNoReplace(aside, targetPath)) {
            marker.Remove();
        } else {
            errorText += "; the original is at " + aside;
        }
        return result;
    }
    // The new name must be on disk before the old file goes for good.
    (void)platform::SyncDirectory(folder); // the song is in place; a failed flush loses nothing
    // A ".~old" that cannot be deleted keeps its marker: the next repair deletes both.
    if (keepAside || platform::DeleteFile(aside)) {
        marker.Remove();
    }
    result.outcome = prPlaced;
    return result;
}

bool PlaceConvertedFile(const std::string& tempPath, const std::string& targetPath, bool keepBackup,
                        std::string& errorText)
{
    TPlaceRequest request;
    request.tempPath = tempPath;
    request.targetPath = targetPath;
    request.keepBackup = keepBackup;
    if (!platform::EntryIdentity(tempPath, request.tempDevice, request.tempInode)) {
        errorText = "cannot rename " + tempPath + " to " + targetPath + ": no such file";
        return false;
    }
    const TPlaceResult result = PlaceFile(request);
    errorText = result.errorText;
    return result.outcome == prPlaced;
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
