/*
 * RunMirror drives one mirror run through a TMirror. Prepare resolves both folders, refuses
 * overlapping ones, locks the output folder and loads the manifest. Run walks the library and
 * plans each item against its record and the file at its target. It copies or links non-songs and
 * non-candidates at once, and gathers candidate songs for a single batch conversion. Afterwards,
 * unless stopped, it prunes results whose sources are gone; it then saves the manifest and scan
 * cache, restores folder times and logs a summary. Every step that writes a target is first noted
 * as pending in the journal.
 */
#include "core/mirror/MirrorRun.h"

#include "core/analysis/Mp3Info.h"
#include "core/cache/ScanCache.h"
#include "core/mirror/MirrorCopy.h"
#include "core/mirror/MirrorManifest.h"
#include "core/mirror/MirrorWalk.h"
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "core/songs/FileEntry.h"
#include "core/songs/Placement.h"
#include "core/text/Formatting.h"

#include <algorithm>
#include <memory>
#include <set>

namespace {

// The path with every link resolved as far as it exists: an output folder yet to be made is
// judged by the real folder it would be made in.
std::string RealPath(const std::string& path)
{
    // Climbs from the full path to the first ancestor that resolves, then puts back the names
    // below it. Example: for /mnt/link/new/out, where only /mnt/link exists and resolves to /data,
    // the result is /data/new/out.
    std::string existing = NormalizedAbsolute(path);
    std::string rest;
    while (!existing.empty()) {
        std::string real;
        if (platform::ResolvePath(existing, real)) {
            return rest.empty() ? real : WithTrailingDelimiter(real) + rest;
        }
        const std::string parent = FolderOf(existing);
        // At the root, FolderOf gives the same path or nothing; then no part resolved, and the
        // normalized path is used as it is.
        if (parent == existing || parent.empty()) {
            break;
        }
        const std::string name = FileNameOf(existing);
        rest = rest.empty() ? name : name + platform::PathDelimiter() + rest;
        existing = parent;
    }
    return NormalizedAbsolute(path);
}

// The working files a killed copy or conversion of target left beside it: their names carry the
// hash of its name, which proves whose they are.
void RemoveWorkingFiles(const std::string& target)
{
    const std::string folder = FolderOf(target);
    const std::string name = FileNameOf(target);
    std::vector<std::string> leftovers;
    // Names are gathered first and deleted after the listing ends, so the folder is not changed
    // while it is being listed.
    static_cast<void>(
        platform::ListDirectory(folder, [&](std::string_view entry, platform::TDirEntryKind kind) {
            if (kind == platform::dkFile && IsWorkingFileFor(entry, name)) {
                leftovers.emplace_back(entry);
            }
            return true;
        }));
    for (const std::string& leftover : leftovers) {
        static_cast<void>(platform::DeleteFile(WithTrailingDelimiter(folder) + leftover));
    }
}

enum TLockState : int32_t
{
    lsHeld,
    lsBusy,
    lsFailed
};

// The lock file stays in the output folder for good: a second run takes the lock on the same
// file, never on one made anew beside a file someone still holds.
TLockState LockOutput(const std::string& output, platform::TFile& lock, std::string& errorText)
{
    const std::string path = output + std::string(LockFileName);
    // An existing lock file is opened first. Only when that fails is one made: a unique file is
    // created, then renamed into place without replacing, so the lock file only ever appears
    // complete.
    if (!lock.OpenWrite(path)) {
        platform::TFile fresh;
        if (!fresh.CreateUnique(output, ".vellumtrack-mirror-", ".lock~")) {
            errorText = fresh.LastError();
            return lsFailed;
        }
        const std::string made = fresh.Path();
        static_cast<void>(fresh.Close());
        // Another run may have made it meanwhile; then that one is the lock file.
        if (!platform::RenameNoReplace(made, path)) {
            static_cast<void>(platform::DeleteFile(made));
        }
        if (!lock.OpenWrite(path)) {
            errorText = lock.LastError();
            return lsFailed;
        }
    }
    // A lock that another process holds makes the run refuse rather than wait.
    return lock.TryLock() == platform::TFile::lrBusy ? lsBusy : lsHeld;
}

// One run's state and steps.
class TMirror
{
public:
    TMirror(const TMirrorOptions& options, const TMirrorCallbacks& callbacks)
        : options_(options), callbacks_(callbacks)
    {}

    TMirrorOutcome Run();

private:
    // plUnchanged: the result still matches its record. plDo: make the result. plSkip: leave the
    // item alone, because the file is not the mirror's or a failure is already counted.
    enum TPlan : int32_t
    {
        plUnchanged,
        plDo,
        plSkip
    };

    bool Prepare(TMirrorOutcome& outcome);
    TPlan Plan(const TMirrorItem& item);
    bool Analysed(const TMirrorItem& item, TFileEntry& entry);
    void CopyItem(const TMirrorItem& item, const std::string& why);
    void ConvertSongs(std::vector<std::unique_ptr<TFileEntry>>& songs,
                      const std::vector<const TMirrorItem*>& items);
    void SongFinished(const TFileEntry& entry, const TMirrorItem& item);
    void Prune(const TMirrorTree& tree);
    void PruneFolders(const std::set<std::string>& folders);
    void SetFolderTimes(const TMirrorTree& tree);
    bool Noted(const TMirrorItem& item, TMirrorAction action);
    void Forget(const std::string& rel);
    void Failed(const std::string& line);

    void Log(const std::string& line) const
    {
        if (callbacks_.log) {
            callbacks_.log(line);
        }
    }
    // Once a stop is seen it sticks, so the callback is not asked again.
    bool Stopping()
    {
        stopped_ = stopped_ || (callbacks_.stopRequested && callbacks_.stopRequested());
        return stopped_;
    }
    void Advance()
    {
        ++done_;
        if (callbacks_.progress) {
            callbacks_.progress(done_, total_);
        }
    }
    // rel has "/" between folders; HostRelPath turns it into a path under the real folder.
    std::string Source(const std::string& rel) const { return library_ + HostRelPath(rel); }
    std::string Target(const std::string& rel) const { return output_ + HostRelPath(rel); }

    const TMirrorOptions& options_;
    const TMirrorCallbacks& callbacks_;
    std::string library_; // real, with a trailing delimiter
    std::string output_;  // likewise
    // The output folder when it lies inside the library, so the walk leaves it out; empty
    // otherwise.
    std::string excluded_;
    platform::TFile lock_;
    std::unique_ptr<TMirrorManifest> manifest_;
    std::unique_ptr<TScanCache> cache_; // loaded on the first song that needs an analysis
    TMirrorCounts counts_;
    bool stopped_ = false;
    int32_t done_ = 0;
    int32_t total_ = 0;
};

bool TMirror::Prepare(TMirrorOutcome& outcome)
{
    const std::string library = RealPath(options_.library);
    if (!platform::DirectoryExists(library)) {
        outcome.refusal = "Folder does not exist: " + options_.library;
        return false;
    }
    const std::string output = RealPath(options_.output);
    // Both paths are real, so an output given as a link to the library is caught here too.
    if (platform::PathKey(library) == platform::PathKey(output)) {
        outcome.refusal = "The output folder is the library itself: " + options_.output;
        return false;
    }
    // Results would land among the songs, and the next run would mirror them too.
    if (LiesInsideFolder(library, output)) {
        outcome.refusal = "The library lies inside the output folder: " + options_.library;
        return false;
    }
    if (std::string errorText; !platform::CreateDirectories(output, &errorText)) {
        outcome.refusal = "Cannot create the output folder: " + errorText;
        return false;
    }
    library_ = WithTrailingDelimiter(library);
    output_ = WithTrailingDelimiter(output);
    // An output folder inside the library is allowed, but left out of the walk, so its results are
    // not mirrored again.
    if (LiesInsideFolder(output, library)) {
        excluded_ = output;
        Log("Leaving out " + output + ": the output folder lies inside the library");
    }
    std::string errorText;
    switch (LockOutput(output_, lock_, errorText)) {
    case lsBusy:
        outcome.refusal = "The output folder is being mirrored by another process: " + output;
        return false;
    case lsFailed:
        outcome.refusal = "Cannot lock the output folder: " + errorText;
        return false;
    case lsHeld:
        break;
    }
    // The manifest is read only once the lock is held, so no other run writes it meanwhile.
    manifest_ = std::make_unique<TMirrorManifest>(output_);
    if (!manifest_->Load(errorText)) {
        outcome.refusal = "Cannot read the mirror's manifest: " + errorText;
        return false;
    }
    return true;
}

TMirror::TPlan TMirror::Plan(const TMirrorItem& item)
{
    const std::string target = Target(item.rel);
    const TMirrorRecord* record = manifest_->Find(item.rel);
    int64_t size = 0, mtime = 0;
    // With no record, whatever stands at the target was not written by the mirror. Any entry
    // there, even one that is not a plain file, is left alone and counted as skipped.
    const bool present = platform::FileSizeAndTime(target, size, mtime);
    if (record == nullptr) {
        if (present || platform::EntryExists(target)) {
            ++counts_.skipped;
            Log("SKIP  " + Source(item.rel) + " - already in the output folder: " + target);
            return plSkip;
        }
        return plDo;
    }
    // A result is unchanged only when both sides still match the record. A source touched since
    // (other mtime) or a result edited by hand (other size) is redone.
    const bool sourceSame = record->size == item.size && record->mtime == item.mtime;
    const bool resultSame = present && record->resultSize == size && record->resultMtime == mtime;
    if (record->action != maPending && sourceSame && resultSame) {
        return plUnchanged;
    }
    // The first reason that applies is logged, in order: pending, source changed, result missing,
    // result changed.
    const char* why = record->action == maPending ? "an interrupted run left it unfinished"
                      : !sourceSame               ? "the source changed"
                      : !present                  ? "the result is missing"
                                                  : "the result was changed";
    Log("Redoing " + target + ": " + why);
    // Only a pending record can have working files left by a kill; their names tie them to this
    // target.
    if (record->action == maPending) {
        RemoveWorkingFiles(target);
    }
    // The old result is the mirror's own; it goes before the new one is made, so that the new
    // one takes its place through the same rename that never replaces a file.
    if (platform::EntryExists(target) && !platform::DeleteFile(target)) {
        Failed("FAIL  " + target + " - cannot delete the old result: " + platform::LastErrorText());
        return plSkip;
    }
    return plDo;
}

bool TMirror::Noted(const TMirrorItem& item, TMirrorAction action)
{
    TMirrorRecord record;
    record.size = item.size;
    record.mtime = item.mtime;
    record.action = action;
    // A finished action records the result as it stands right after it was made, which Plan later
    // compares to notice edits.
    if (action != maPending &&
        !platform::FileSizeAndTime(Target(item.rel), record.resultSize, record.resultMtime)) {
        record.action = maPending; // found unfinished next time, and made again
    }
    std::string errorText;
    // When the journal cannot be written, the step stops before anything is placed and counts as a
    // failure.
    if (!manifest_->Note(item.rel, record, errorText)) {
        Failed("FAIL  " + Source(item.rel) + " - cannot write the mirror's journal: " + errorText);
        return false;
    }
    return true;
}

void TMirror::Forget(const std::string& rel)
{
    std::string errorText;
    // The removal's error text is dropped; if the removal fails, the record stays in the map as it
    // was noted.
    static_cast<void>(manifest_->Remove(rel, errorText));
}

void TMirror::Failed(const std::string& line)
{
    ++counts_.failed;
    Log(line);
}

void TMirror::CopyItem(const TMirrorItem& item, const std::string& why)
{
    // The pending note comes before the copy, so a kill during the copy leaves a record showing
    // the target is the mirror's.
    if (!Noted(item, maPending)) {
        return;
    }
    const std::string source = Source(item.rel);
    const TCopyResult copy =
        CopyIntoPlace(source, Target(item.rel), options_.link, callbacks_.stopRequested);
    switch (copy.outcome) {
    case coCopied:
    case coLinked:
        // The copy is counted only once its finished record is in the journal; when that fails,
        // Noted has counted a failure instead.
        if (Noted(item, copy.outcome == coLinked ? maLinked : maCopied)) {
            ++(copy.outcome == coLinked ? counts_.linked : counts_.copied);
            Log((copy.outcome == coLinked ? "LINK  " : "COPY  ") + source + why);
        }
        return;
    case coTargetExists:
        // Dropping the pending record keeps the mirror from claiming a file it did not write.
        Forget(item.rel);
        ++counts_.skipped;
        Log("SKIP  " + source + " - already in the output folder: " + Target(item.rel));
        return;
    case coStopped:
        Forget(item.rel);
        stopped_ = true;
        return;
    case coFailed:
        break;
    }
    Forget(item.rel);
    Failed("FAIL  " + source + " - " + copy.errorText);
}

bool TMirror::Analysed(const TMirrorItem& item, TFileEntry& entry)
{
    // A cached analysis is used only when path, size and mtime all match. Otherwise the song is
    // analysed and the result is stored for next time.
    if (!cache_) {
        cache_ = std::make_unique<TScanCache>();
        if (!options_.cachePath.empty()) {
            cache_->Load(options_.cachePath);
        }
    }
    entry.FullPath = Source(item.rel);
    entry.Size = item.size;
    entry.MTime = item.mtime;
    if (!cache_->Lookup(entry.FullPath, item.size, item.mtime, entry.Info)) {
        entry.Info = AnalyzeMp3(entry.FullPath);
        cache_->Store(entry.FullPath, item.size, item.mtime, entry.Info);
    }
    // Decides whether the song joins the conversion batch; Run copies a non-candidate instead.
    return IsCandidate(entry, options_.minBitrate);
}

void TMirror::SongFinished(const TFileEntry& entry, const TMirrorItem& item)
{
    const std::string target = Target(item.rel);
    switch (entry.Status) {
    case fsConverted:
        // Only a strictly smaller result is kept. For example, 5000000 converted bytes against
        // 5000000 original bytes are deleted and replaced by a copy.
        if (entry.NewSize < entry.OrigSize) {
            if (Noted(item, maConverted)) {
                ++counts_.converted;
            }
            return;
        }
        // Larger or no smaller: the song is worth more as it was. The result is the mirror's
        // own (noted as pending), so it may go.
        if (!platform::DeleteFile(target)) {
            Failed("FAIL  " + target + " - cannot delete the result that was not smaller: " +
                   platform::LastErrorText());
            return;
        }
        CopyItem(item, " (the result was not smaller: " + std::to_string(entry.NewSize) + " vs " +
                           std::to_string(entry.OrigSize) + " bytes)");
        return;
    case fsFailed:
        CopyItem(item, " (it could not be converted)");
        return;
    case fsSkipped:
        Forget(item.rel);
        ++counts_.skipped;
        return;
    case fsNone:
        break;
    }
    Forget(item.rel); // cancelled by a stop: nothing was placed
}

void TMirror::ConvertSongs(std::vector<std::unique_ptr<TFileEntry>>& songs,
                           const std::vector<const TMirrorItem*>& items)
{
    if (songs.empty() || Stopping()) {
        return;
    }
    // Each is the mirror's own from here on: what stands at its place after a kill was made by
    // this run.
    std::vector<TFileEntry*> work;
    // Songs whose pending note fails are left out of the batch; Noted has already counted them as
    // failed.
    for (size_t i = 0; i < songs.size(); ++i) {
        if (Noted(*items[i], maPending)) {
            work.push_back(songs[i].get());
        }
    }
    if (work.empty()) {
        return;
    }
    // The batch writes into the output folder in the library's structure, keeps no backups and
    // never overwrites an existing target.
    TConvertOptions convert = options_.convert;
    convert.outputMode = omFolder;
    convert.outputFolder = WithoutTrailingDelimiter(output_);
    convert.baseFolder = WithoutTrailingDelimiter(library_);
    convert.keepStructure = true;
    convert.keepBackup = false;
    convert.overwriteExisting = false;
    // work may hold only some of the songs, so an index from finished points into work, and this
    // map leads from each entry back to its item.
    std::map<const TFileEntry*, const TMirrorItem*> itemOf;
    for (size_t i = 0; i < songs.size(); ++i) {
        itemOf[songs[i].get()] = items[i];
    }
    TBatchCallbacks callbacks;
    callbacks.stopRequested = callbacks_.stopRequested;
    callbacks.decimalPoint = callbacks_.decimalPoint;
    // The batch's own summary would come before the copies it leads to; the mirror's ends the
    // run instead.
    callbacks.log = [this](const std::string& line) {
        if (!line.starts_with("Done: ")) {
            Log(line);
        }
    };
    callbacks.finished = [&](size_t index) {
        SongFinished(*work[index], *itemOf.at(work[index]));
        Advance();
    };
    TBatchDriver driver(options_.batch, convert, work, nullptr, callbacks);
    if (std::string errorText; !driver.Start(errorText)) {
        // Nothing was placed, so every pending record is forgotten, and one failure is counted for
        // the whole batch.
        for (const TFileEntry* entry : work) {
            Forget(itemOf.at(entry)->rel);
        }
        Failed("Cannot start the conversions: " + errorText);
        return;
    }
    // The driver is stepped until Step returns false.
    while (driver.Step(50)) {
    }
    stopped_ = stopped_ || driver.Stopped();
}

TMirrorOutcome TMirror::Run()
{
    TMirrorOutcome outcome;
    if (!Prepare(outcome)) {
        return outcome;
    }
    const TCopyPatterns patterns(options_.patterns);
    const TMirrorTree tree =
        WalkLibrary(WithoutTrailingDelimiter(library_), excluded_, patterns, options_.listHidden,
                    callbacks_.log, callbacks_.stopRequested);
    // total_ counts every walked item; after a stop done_ ends below it.
    total_ = static_cast<int32_t>(tree.items.size());
    std::vector<std::unique_ptr<TFileEntry>> songs;
    std::vector<const TMirrorItem*> songItems;
    for (const TMirrorItem& item : tree.items) {
        if (Stopping()) {
            break;
        }
        // Every item reached before a stop adds to the library size, whatever its plan.
        counts_.librarySize += item.size;
        const TPlan plan = Plan(item);
        if (plan == plUnchanged) {
            ++counts_.unchanged;
        } else if (plan == plDo) {
            auto entry = std::make_unique<TFileEntry>();
            if (item.song && Analysed(item, *entry)) {
                songs.push_back(std::move(entry));
                songItems.push_back(&item);
                continue; // counted when its conversion ends
            }
            // Non-songs, and songs that are not candidates, are copied or linked right away.
            CopyItem(item, item.song ? " (not a candidate)" : "");
        }
        Advance();
    }
    ConvertSongs(songs, songItems);
    // No pruning after a stop, since a stop during the walk leaves the tree incomplete.
    if (!Stopping()) {
        Prune(tree);
    }
    std::string errorText;
    // The manifest is saved even after a stop, so what this run finished is not redone next time.
    if (!manifest_->Save(errorText)) {
        Failed("Cannot save the mirror's manifest: " + errorText);
    }
    if (cache_ && cache_->dirty() && !options_.cachePath.empty() &&
        !cache_->Save(options_.cachePath, errorText)) {
        Log("Cannot save the scan cache: " + errorText);
    }
    SetFolderTimes(tree);
    // The mirror's size is the sum of the recorded result sizes; a pending record adds zero.
    for (const auto& [rel, record] : manifest_->Records()) {
        counts_.mirrorSize += record.resultSize;
    }
    outcome.end = stopped_ ? meStopped : meDone;
    outcome.counts = counts_;
    Log(MirrorSummaryLine(counts_, stopped_, callbacks_.decimalPoint));
    return outcome;
}

void TMirror::Prune(const TMirrorTree& tree)
{
    std::set<std::string> seen;
    for (const TMirrorItem& item : tree.items) {
        seen.insert(item.rel);
    }
    std::vector<std::string> gone;
    for (const auto& [rel, record] : manifest_->Records()) {
        // A source counts as gone only when the walk did not list it and nothing stands at its
        // path. A file the walk merely left out (hidden, or no longer matching) is not pruned.
        if (!seen.contains(rel) && !platform::EntryExists(Source(rel))) {
            gone.push_back(rel);
        }
    }
    if (gone.empty()) {
        return;
    }
    // An unreadable folder or an empty library (a drive that is not mounted) would look like
    // sources that are gone.
    if (!tree.complete || tree.items.empty()) {
        Log(tree.items.empty() ? "Not pruning: the library holds no file to mirror"
                               : "Not pruning: some folders of the library could not be read");
        return;
    }
    std::set<std::string> touched;
    for (const std::string& rel : gone) {
        // A copy, since Forget below erases the map entry this would point into.
        const TMirrorRecord record = *manifest_->Find(rel);
        const std::string target = Target(rel);
        int64_t size = 0, mtime = 0;
        // When the target cannot be read as a file, an empty place drops the record, and anything
        // else standing there is left as it is.
        if (!platform::FileSizeAndTime(target, size, mtime)) {
            if (!platform::EntryExists(target)) {
                Forget(rel); // its result is gone as well
            }
            continue;
        }
        // Only a result that is unchanged since the mirror wrote it is deleted.
        if (size != record.resultSize || mtime != record.resultMtime) {
            Log("Kept " + target + ": its source is gone, but it changed since it was mirrored");
            continue;
        }
        if (!options_.prune) {
            ++counts_.toPrune;
            Log("Would prune " + target + " (its source is gone)");
            continue;
        }
        if (!platform::DeleteFile(target)) {
            Failed("FAIL  " + target + " - cannot delete: " + platform::LastErrorText());
            continue;
        }
        Forget(rel);
        ++counts_.pruned;
        Log("Pruned " + target);
        // The folders of deleted results are gathered for PruneFolders.
        touched.insert(FolderOf(target));
    }
    if (counts_.toPrune > 0) {
        Log(std::to_string(counts_.toPrune) +
            " file(s) whose source is gone stay; --prune deletes them");
    }
    PruneFolders(touched);
}

void TMirror::PruneFolders(const std::set<std::string>& folders)
{
    const std::string root = WithoutTrailingDelimiter(output_);
    // Deepest first, so that a parent is tried once its subfolders are gone.
    std::vector<std::string> order(folders.begin(), folders.end());
    // Longer paths first: a subfolder's path is always longer than its parent's.
    std::sort(order.begin(), order.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::set<std::string> tried;
    for (std::string folder : order) {
        // From each folder the loop climbs toward the output root, removing folders until one is
        // not empty or was already tried. The root itself is never removed.
        while (folder.size() > root.size() && !tried.contains(folder)) {
            tried.insert(folder);
            if (!platform::RemoveEmptyDirectory(folder)) {
                // Whatever keeps it is listed by name when the manifest does not know it.
                static_cast<void>(platform::ListDirectory(
                    folder, [&](std::string_view name, platform::TDirEntryKind kind) {
                        const std::string path = WithTrailingDelimiter(folder) + std::string(name);
                        // The entry's path below the output, with "/" as in the manifest's keys.
                        std::string rel = path.substr(output_.size());
                        std::replace(rel.begin(), rel.end(), platform::PathDelimiter(), '/');
                        if (kind != platform::dkDirectory && manifest_->Find(rel) == nullptr) {
                            Log("not ours: " + path);
                        }
                        return true;
                    }));
                // A folder that stays keeps all its parents, so the climb stops here.
                break;
            }
            folder = FolderOf(folder);
        }
    }
}

void TMirror::SetFolderTimes(const TMirrorTree& tree)
{
    // Last of all, once nothing more is written into them: every file placed changes its
    // folder's time.
    for (auto it = tree.folders.rbegin(); it != tree.folders.rend(); ++it) {
        // Folders are visited in reverse of the walk's order; one whose time already matches is
        // not touched.
        const std::string target =
            it->rel.empty() ? WithoutTrailingDelimiter(output_) : Target(it->rel);
        int64_t size = 0, mtime = 0;
        if (platform::FileSizeAndTime(target, size, mtime) && mtime != it->mtime &&
            platform::DirectoryExists(target)) {
            static_cast<void>(platform::SetFileTime(target, it->mtime));
        }
    }
}

} // namespace

TMirrorOutcome RunMirror(const TMirrorOptions& options, const TMirrorCallbacks& callbacks)
{
    // Each call builds a fresh TMirror, so no state carries over between runs.
    return TMirror(options, callbacks).Run();
}

std::string MirrorSummaryLine(const TMirrorCounts& counts, bool stopped, char32_t decimalPoint)
{
    // The line starts with "Done: ", the same prefix by which ConvertSongs drops the batch's own
    // summary.
    return "Done: " + std::to_string(counts.converted) + " converted, " +
           std::to_string(counts.copied) + " copied, " + std::to_string(counts.linked) +
           " linked, " + std::to_string(counts.unchanged) + " unchanged, " +
           std::to_string(counts.pruned) + " pruned, " + std::to_string(counts.failed) +
           " failed, " + std::to_string(counts.skipped) + " skipped; library " +
           FormatSize(counts.librarySize, decimalPoint) + ", mirror " +
           FormatSize(counts.mirrorSize, decimalPoint) + (stopped ? "; stopped" : "");
}
