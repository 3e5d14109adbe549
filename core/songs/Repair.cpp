#include "core/songs/Repair.h"

#include "core/platform/Platform.h"
#include "core/songs/Placement.h"

namespace {

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Opens path and takes its lock, held while the caller acts on the file. False when another
// conversion holds it (or the file cannot be opened at all): then it is left alone.
bool TakeLock(const std::string& path, platform::TFile& file)
{
    return file.OpenRead(path) && file.TryLock() != platform::TFile::lrBusy;
}

void Say(const TRepairLog& log, const std::string& line)
{
    if (log) {
        log(line);
    }
}

// NAME.~old: back to NAME when NAME is missing, else deleted. True when NAME was restored.
bool RepairAside(const std::string& folder, const std::string& name, const TRepairLog& log)
{
    const std::string song = folder + name;
    const std::string aside = song + std::string(AsideSuffix);
    platform::TFile lock;
    if (!TakeLock(aside, lock)) {
        return false;
    }
    if (!platform::EntryExists(song)) {
        std::string reason;
        if (platform::RenameNoReplace(aside, song, &reason)) {
            Say(log, "Restored " + song + " after an interrupted conversion");
            return true;
        }
        Say(log, "Cannot restore " + song + " from " + aside + ": " + ReasonOf(reason));
        return false;
    }
    if (platform::DeleteFile(aside)) {
        Say(log, "Removed " + aside + ", left by an interrupted conversion");
    }
    return false;
}

// NAME.bak back to NAME, when NAME is missing and a working file for NAME shows the swap was cut.
bool RepairBackup(const std::string& folder, const std::string& name,
                  const std::vector<std::string>& working, const TRepairLog& log)
{
    const std::string song = folder + name;
    if (platform::EntryExists(song)) {
        return false;
    }
    bool interrupted = false;
    for (const std::string& w : working) {
        interrupted = interrupted || IsWorkingFileFor(w, name);
    }
    if (!interrupted) {
        return false;
    }
    const std::string backup = song + std::string(BackupSuffix);
    platform::TFile lock;
    if (!TakeLock(backup, lock)) {
        return false;
    }
    std::string reason;
    if (!platform::RenameNoReplace(backup, song, &reason)) {
        Say(log, "Cannot restore " + song + " from " + backup + ": " + ReasonOf(reason));
        return false;
    }
    Say(log, "Restored " + song + " after an interrupted conversion");
    return true;
}

void RemoveWorkingFile(const std::string& folder, const std::string& name, const TRepairLog& log)
{
    const std::string path = folder + name;
    platform::TFile lock;
    if (!TakeLock(path, lock)) {
        return;
    }
    if (platform::DeleteFile(path)) {
        Say(log, "Removed " + path + ", left by an interrupted conversion");
    }
}

std::string Stem(std::string_view name, std::string_view suffix)
{
    return std::string(name.substr(0, name.size() - suffix.size()));
}

} // namespace

bool IsLeftoverName(std::string_view name)
{
    return EndsWith(name, AsideSuffix) || EndsWith(name, BackupSuffix) || IsWorkingFileName(name);
}

std::vector<std::string> RepairLeftovers(const std::string& folder,
                                         const std::vector<std::string>& names,
                                         const TRepairLog& log)
{
    std::vector<std::string> restored;
    std::vector<std::string> working;
    for (const std::string& name : names) {
        if (IsWorkingFileName(name)) {
            working.push_back(name);
        }
    }
    // First the songs, then the litter: a working file is the evidence a ".bak" needs.
    for (const std::string& name : names) {
        if (EndsWith(name, AsideSuffix)) {
            const std::string song = Stem(name, AsideSuffix);
            if (RepairAside(folder, song, log)) {
                restored.push_back(song);
            }
        }
    }
    for (const std::string& name : names) {
        if (!working.empty() && EndsWith(name, BackupSuffix)) {
            const std::string song = Stem(name, BackupSuffix);
            if (RepairBackup(folder, song, working, log)) {
                restored.push_back(song);
            }
        }
    }
    for (const std::string& name : working) {
        RemoveWorkingFile(folder, name, log);
    }
    return restored;
}

void RepairSong(const std::string& path, const TRepairLog& log)
{
    const std::string folder = FolderWithDelimiter(path);
    const std::string name = FileNameOf(path);
    std::vector<std::string> names;
    if (platform::EntryExists(path + std::string(AsideSuffix))) {
        names.push_back(name + std::string(AsideSuffix));
    }
    // Only a missing song needs to know of its working files; a listing costs a large folder.
    if (!platform::EntryExists(path) && platform::EntryExists(path + std::string(BackupSuffix))) {
        names.push_back(name + std::string(BackupSuffix));
        // An unreadable folder leaves the backup where it is, which loses nothing.
        (void)platform::ListDirectory(folder.empty() ? "." : folder,
                                      [&](std::string_view entry, platform::TDirEntryKind) {
                                          if (IsWorkingFileFor(entry, name)) {
                                              names.emplace_back(entry);
                                          }
                                          return true;
                                      });
    }
    if (!names.empty()) {
        RepairLeftovers(folder, names, log);
    }
}

bool HasBackup(const std::string& path)
{
    return platform::FileExists(path + std::string(BackupSuffix));
}

std::string RestoreFromBackup(const std::string& path, const TRepairLog& log)
{
    const std::string backup = path + std::string(BackupSuffix);
    if (!platform::FileExists(backup)) {
        return "no backup of " + path;
    }
    // Neither file may be in the middle of a conversion (a conversion with a backup holds the
    // song's lock while the song is under the backup's name).
    RepairSong(path, log);
    platform::TFile songLock;
    platform::TFile backupLock;
    if ((platform::EntryExists(path) && songLock.OpenRead(path) &&
         songLock.TryLock() == platform::TFile::lrBusy) ||
        (backupLock.OpenRead(backup) && backupLock.TryLock() == platform::TFile::lrBusy)) {
        return "file is being converted by another process";
    }
    std::string reason;
    if (!platform::EntryExists(path)) {
        if (!platform::RenameNoReplace(backup, path, &reason)) {
            return "cannot rename " + backup + " to " + path + ": " + ReasonOf(reason);
        }
        // The song is back under its name; a failed flush only delays that.
        (void)platform::SyncDirectory(
            FolderWithDelimiter(path).empty() ? "." : FolderWithDelimiter(path));
        return std::string();
    }
    const std::string aside = path + std::string(AsideSuffix);
    if (!platform::RenameNoReplace(path, aside, &reason)) {
        return "cannot move " + path + " aside: " + ReasonOf(reason);
    }
    if (!platform::RenameNoReplace(backup, path, &reason)) {
        std::string text = "cannot rename " + backup + " to " + path + ": " + ReasonOf(reason);
        if (!platform::RenameNoReplace(aside, path)) {
            text += "; the converted file is at " + aside;
        }
        return text;
    }
    // The original is back; a failed flush only delays that.
    (void)platform::SyncDirectory(FolderWithDelimiter(path).empty() ? "."
                                                                    : FolderWithDelimiter(path));
    (void)platform::DeleteFile(aside); // a leftover is removed by the next scan
    return std::string();
}

std::string RestoredLine(const std::string& path)
{
    return "Restored " + path + " from its backup";
}
