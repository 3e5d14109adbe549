#include "core/songs/Repair.h"

#include "core/platform/Platform.h"
#include "core/songs/Placement.h"
#include "core/songs/SwapMarker.h"

#include <unordered_map>
#include <unordered_set>

namespace {

// More links in a row than this are a loop.
constexpr int LinkHopLimit = 40;

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string Stem(std::string_view name, std::string_view suffix)
{
    return std::string(name.substr(0, name.size() - suffix.size()));
}

// The part of a working file's or marker's name that names its song: ".vt" + hash + "-".
std::string_view SongKeyOf(std::string_view evidenceName)
{
    static const size_t length = WorkingFilePrefix("").size();
    return evidenceName.substr(0, length);
}

bool IsEvidenceName(std::string_view name)
{
    return IsWorkingFileName(name) || IsSwapMarkerName(name);
}

std::string ListingName(const std::string& folder)
{
    return folder.empty() ? std::string(".") : folder;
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

// What the working files and markers of a folder prove, by the song they name.
struct TProof
{
    bool marker = false; // a swap of the song was under way
};

enum TRepairOutcome : int32_t
{
    roNothing,  // nothing to do, or nothing that may be done
    roRestored, // the song is back under its name
    roDone,     // a leftover was removed
    roPending   // a repair was due but could not be made: its proof must stay
};

// NAME.~old: back to NAME when NAME is missing; deleted beside NAME when a marker shows that the
// swap had finished.
TRepairOutcome RepairAside(const std::string& song, const TProof& proof, const TRepairLog& log)
{
    const std::string aside = song + std::string(AsideSuffix);
    const bool songThere = platform::EntryExists(song);
    if (songThere && !proof.marker) {
        return roNothing; // perhaps the user's own file: only a marker tells it is ours
    }
    platform::TFile lock;
    if (!TakeLock(aside, lock)) {
        return roPending;
    }
    if (!songThere) {
        std::string reason;
        if (platform::RenameNoReplace(aside, song, &reason)) {
            Say(log, "Restored " + song + " after an interrupted conversion");
            return roRestored;
        }
        Say(log, "Cannot restore " + song + " from " + aside + ": " + ReasonOf(reason));
        return roPending;
    }
    if (!platform::DeleteFile(aside)) {
        return roPending;
    }
    Say(log, "Removed " + aside + ", left by an interrupted conversion");
    return roDone;
}

// NAME.bak back to NAME, when NAME is missing.
TRepairOutcome RepairBackup(const std::string& song, const TRepairLog& log)
{
    if (platform::EntryExists(song)) {
        return roNothing; // the swap had finished: the backup is what was asked for
    }
    const std::string backup = song + std::string(BackupSuffix);
    platform::TFile lock;
    if (!TakeLock(backup, lock)) {
        return roPending;
    }
    std::string reason;
    if (!platform::RenameNoReplace(backup, song, &reason)) {
        Say(log, "Cannot restore " + song + " from " + backup + ": " + ReasonOf(reason));
        return roPending;
    }
    Say(log, "Restored " + song + " after an interrupted conversion");
    return roRestored;
}

void RemoveEvidence(const std::string& path, const TRepairLog& log)
{
    platform::TFile lock;
    if (!TakeLock(path, lock)) {
        return;
    }
    if (platform::DeleteFile(path)) {
        Say(log, "Removed " + path + ", left by an interrupted conversion");
    }
}

// Lists folder, keeping the names that pass keep. False when it cannot be read.
bool ListNames(const std::string& folder, const std::function<bool(std::string_view)>& keep,
               std::vector<std::string>& names)
{
    return platform::ListDirectory(ListingName(folder),
                                   [&](std::string_view name, platform::TDirEntryKind kind) {
                                       if (kind != platform::dkDirectory && keep(name)) {
                                           names.emplace_back(name);
                                       }
                                       return true;
                                   });
}

} // namespace

bool IsLeftoverName(std::string_view name)
{
    return EndsWith(name, AsideSuffix) || EndsWith(name, BackupSuffix) || IsEvidenceName(name);
}

std::vector<std::string> RepairLeftovers(const std::string& folder,
                                         const std::vector<std::string>& names,
                                         const TRepairLog& log)
{
    std::unordered_map<std::string, TProof> proofs; // by the song key of the evidence
    for (const std::string& name : names) {
        if (IsWorkingFileName(name)) {
            proofs.try_emplace(std::string(SongKeyOf(name)));
        } else if (IsSwapMarkerName(name)) {
            proofs[std::string(SongKeyOf(name))].marker = true;
        }
    }
    std::vector<std::string> restored;
    if (proofs.empty()) {
        return restored; // nothing here was left by a conversion of ours
    }
    std::unordered_set<std::string> pending; // song keys whose evidence must stay
    const auto settle = [&](const std::string& song, const std::string& key,
                            TRepairOutcome outcome) {
        if (outcome == roRestored) {
            restored.push_back(song);
        } else if (outcome == roPending) {
            pending.insert(key);
        }
    };
    // First the songs, then the litter: the working files and markers are the proof.
    for (const std::string& name : names) {
        if (EndsWith(name, AsideSuffix)) {
            const std::string song = Stem(name, AsideSuffix);
            const std::string key = WorkingFilePrefix(song);
            if (const auto proof = proofs.find(key); proof != proofs.end()) {
                settle(song, key, RepairAside(folder + song, proof->second, log));
            }
        }
    }
    for (const std::string& name : names) {
        if (EndsWith(name, BackupSuffix)) {
            const std::string song = Stem(name, BackupSuffix);
            const std::string key = WorkingFilePrefix(song);
            // With both, the swap had moved the song to ".~old" and kept an earlier backup: only
            // the ".~old" file is the song as it was.
            if (proofs.count(key) == 0 ||
                platform::EntryExists(folder + song + std::string(AsideSuffix))) {
                continue;
            }
            settle(song, key, RepairBackup(folder + song, log));
        }
    }
    for (const std::string& name : names) {
        if (IsEvidenceName(name) && pending.count(std::string(SongKeyOf(name))) == 0) {
            RemoveEvidence(folder + name, log);
        }
    }
    return restored;
}

std::vector<std::string> RepairFolder(const std::string& folder, const TRepairLog& log)
{
    // An empty folder is the current one (never "/").
    const std::string prefix = folder.empty() ? folder : WithTrailingDelimiter(folder);
    std::vector<std::string> names;
    if (!ListNames(prefix, IsLeftoverName, names)) {
        return {};
    }
    return RepairLeftovers(prefix, names, log);
}

std::string ResolveSongPath(const std::string& path)
{
    if (!platform::IsSymbolicLink(path)) {
        return path;
    }
    std::string resolved;
    if (platform::ResolvePath(path, resolved)) {
        return resolved;
    }
    // The link leads nowhere now: follow it by hand to the name where its song belongs.
    std::string current = path;
    for (int hop = 0; platform::IsSymbolicLink(current); ++hop) {
        std::string target;
        if (hop == LinkHopLimit || !platform::ReadSymbolicLink(current, target) || target.empty()) {
            return path;
        }
        current = IsAbsolutePath(target) ? target : FolderWithDelimiter(current) + target;
    }
    // The folder exists even when the song is away: give the song its folder's real name.
    std::string folder;
    if (!platform::ResolvePath(ListingName(FolderOf(current)), folder)) {
        return current;
    }
    return WithTrailingDelimiter(folder) + FileNameOf(current);
}

void RepairSong(const std::string& path, const TRepairLog& log)
{
    RepairSwapAt(ResolveSongPath(path), log);
}

void RepairSwapAt(const std::string& song, const TRepairLog& log)
{
    const std::string folder = FolderWithDelimiter(song);
    const std::string name = FileNameOf(song);
    std::vector<std::string> names;
    if (platform::EntryExists(song + std::string(AsideSuffix))) {
        names.push_back(name + std::string(AsideSuffix));
    }
    if (!platform::EntryExists(song) && platform::EntryExists(song + std::string(BackupSuffix))) {
        names.push_back(name + std::string(BackupSuffix));
    }
    // Only then is the proof looked for: a listing costs a large folder. An unreadable folder
    // leaves everything where it is, which loses nothing.
    if (names.empty() || !ListNames(
                             folder,
                             [&](std::string_view entry) {
                                 return IsWorkingFileFor(entry, name) ||
                                        IsSwapMarkerFor(entry, name);
                             },
                             names)) {
        return;
    }
    RepairLeftovers(folder, names, log);
}

void RepairAfterWorkingFile(const std::string& workingPath, const TRepairLog& log)
{
    const std::string working = FileNameOf(workingPath);
    if (!IsWorkingFileName(working)) {
        return;
    }
    // The working file names its song by a hash only: the song is whichever ".~old" or ".bak"
    // beside it carries that hash.
    const std::string key(SongKeyOf(working));
    const std::string folder = FolderWithDelimiter(workingPath);
    std::vector<std::string> names;
    const bool listed = ListNames(
        folder,
        [&](std::string_view name) {
            if (IsEvidenceName(name)) {
                return SongKeyOf(name) == key;
            }
            for (const std::string_view suffix : {AsideSuffix, BackupSuffix}) {
                if (EndsWith(name, suffix) && WorkingFilePrefix(Stem(name, suffix)) == key) {
                    return true;
                }
            }
            return false;
        },
        names);
    if (listed) {
        RepairLeftovers(folder, names, log);
    }
}

bool HasBackup(const std::string& path)
{
    const std::string backup = ResolveSongPath(path) + std::string(BackupSuffix);
    return platform::FileExists(backup) || platform::IsSymbolicLink(backup);
}

std::string RestoreFromBackup(const std::string& path, const TRepairLog& log)
{
    // A link's song is its target: its backup lies beside the target, and the link stays a link.
    const std::string song = ResolveSongPath(path);
    const std::string backup = song + std::string(BackupSuffix);
    // Whatever a link at the backup's name leads to was never this song's backup.
    if (platform::IsSymbolicLink(backup)) {
        return "the backup is a link";
    }
    if (!platform::FileExists(backup)) {
        return "no backup of " + path;
    }
    // Neither file may be in the middle of a conversion (a conversion with a backup holds the
    // song's lock while the song is under the backup's name).
    RepairSwapAt(song, log);
    if (!platform::FileExists(backup)) {
        return "no backup of " + path;
    }
    platform::TFile songLock;
    platform::TFile backupLock;
    if ((platform::EntryExists(song) && songLock.OpenRead(song) &&
         songLock.TryLock() == platform::TFile::lrBusy) ||
        (backupLock.OpenRead(backup) && backupLock.TryLock() == platform::TFile::lrBusy)) {
        return "file is being converted by another process";
    }
    const std::string folder = ListingName(FolderOf(song));
    std::string reason;
    if (!platform::EntryExists(song)) {
        if (!platform::RenameNoReplace(backup, song, &reason)) {
            return "cannot rename " + backup + " to " + song + ": " + ReasonOf(reason);
        }
        (void)platform::SyncDirectory(folder); // the song is back; a failed flush only delays it
        return std::string();
    }
    const std::string aside = song + std::string(AsideSuffix);
    TSwapMarker marker;
    marker.Create(song);
    if (!platform::RenameNoReplace(song, aside, &reason)) {
        marker.Remove();
        return "cannot move " + song + " aside: " + ReasonOf(reason);
    }
    if (!platform::RenameNoReplace(backup, song, &reason)) {
        std::string text = "cannot rename " + backup + " to " + song + ": " + ReasonOf(reason);
        if (platform::RenameNoReplace(aside, song)) {
            marker.Remove();
        } else {
            text += "; the converted file is at " + aside;
        }
        return text;
    }
    (void)platform::SyncDirectory(folder); // the original is back; a failed flush only delays it
    // A ".~old" that cannot be deleted keeps its marker: the next repair deletes both.
    if (platform::DeleteFile(aside)) {
        marker.Remove();
    }
    return std::string();
}

std::string RestoredLine(const std::string& path)
{
    return "Restored " + path + " from its backup";
}
