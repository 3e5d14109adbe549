#include "core/scan/FolderScan.h"

#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "core/scan/ReadAhead.h"
#include "core/songs/Repair.h"
#include "core/text/Formatting.h"

#include <algorithm>
#include <charconv>

namespace {

bool StopRequested(const TScanCallbacks& callbacks)
{
    return callbacks.stopRequested && callbacks.stopRequested();
}

void Log(const TScanCallbacks& callbacks, const std::string& line)
{
    if (callbacks.log) {
        callbacks.log(line);
    }
}

int32_t Count32(size_t n)
{
    return n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

// How long a step of a scan listing off the caller's thread waits for the thread to finish.
constexpr int CheckWaitMs = 15;
// How many view entries a step of such a scan carries over at most.
constexpr int32_t CarryPerStep = 4096;

// Marks where the entry's subfolder below folder starts in its path.
void SplitEntryPath(const std::string& folder, TFileEntry& entry)
{
    entry.SetPath(std::move(entry.FullPath), folder.size());
}

std::string SummaryLine(size_t entries, int32_t read, int32_t fromCache, uint64_t elapsedMs,
                        char32_t decimalPoint)
{
    const std::string seconds =
        FormatFixed(static_cast<double>(elapsedMs) / 1000.0, 1, decimalPoint);
    return std::to_string(Count32(entries)) + " MP3 files: " + std::to_string(read) + " read, " +
           std::to_string(fromCache) + " from cache (" + seconds + " s)";
}

// Puts right what an interrupted conversion left in the folder (prefix ends with a delimiter); a
// song brought back under its own name is listed too.
void RepairFolderLeftovers(const std::string& prefix, const std::vector<std::string>& leftovers,
                           std::vector<std::string>& files, const TScanCallbacks& callbacks)
{
    if (leftovers.empty()) {
        return;
    }
    const TRepairLog log = [&](const std::string& line) { Log(callbacks, line); };
    for (const std::string& name : RepairLeftovers(prefix, leftovers, log)) {
        if (HasMp3Extension(name)) {
            files.push_back(prefix + name);
        }
    }
}

} // namespace

// The listing of ListFiles an entry at a time, so that a scan can be advanced in pieces: a folder
// is read whole when the listing comes to it, then its entries are taken in the order read, each
// subfolder's files at the subfolder's place.
class TFolderListing
{
public:
    TFolderListing(std::string dir, bool recursive, std::vector<std::string>& files,
                   const TScanCallbacks& callbacks)
        : root_(std::move(dir)), recursive_(recursive), files_(files), callbacks_(callbacks)
    {}

    // Takes one entry (or reads a folder, or finishes one); false once there is nothing left.
    bool Next()
    {
        if (!entered_) {
            entered_ = true;
            Enter(root_);
            return true;
        }
        if (frames_.empty()) {
            return false;
        }
        TFrame& frame = frames_.back();
        if (stopped_ || frame.next >= frame.names.size()) {
            Leave();
            return true;
        }
        const TListedName& entry = frame.names[frame.next++];
        if (entry.kind != platform::dkDirectory && IsLeftoverName(entry.name)) {
            frame.leftovers.push_back(entry.name);
        }
        // A hidden name is left out, though a leftover of ours under it is still put right.
        const bool listed = callbacks_.listHidden || !IsHiddenName(entry.name);
        if (entry.kind == platform::dkDirectory) {
            // Entered at once, so its files come in at the folder's place in the listing; the
            // entry itself is done when the subfolder is.
            if (recursive_ && listed) {
                Enter(frame.prefix + entry.name);
                return true;
            }
        } else if (entry.kind == platform::dkFile && listed && HasMp3Extension(entry.name)) {
            std::string& full = files_.emplace_back();
            full.reserve(frame.prefix.size() + entry.name.size());
            full += frame.prefix;
            full += entry.name;
        }
        EntryDone();
        return true;
    }

private:
    struct TListedName
    {
        std::string name;
        platform::TDirEntryKind kind;
    };
    struct TFrame
    {
        std::string prefix;
        std::vector<TListedName> names;
        size_t next = 0;
        // Names an interrupted conversion may have left; put right once the folder is listed.
        std::vector<std::string> leftovers;
        bool listed = false;
        std::string error;
    };

    void Enter(const std::string& dir)
    {
        if (callbacks_.folderEntered) {
            callbacks_.folderEntered(dir);
        }
        TFrame& frame = frames_.emplace_back();
        frame.prefix = WithTrailingDelimiter(dir);
        frame.listed = platform::ListDirectory(
            frame.prefix,
            [&frame](std::string_view name, platform::TDirEntryKind kind) {
                frame.names.push_back({std::string(name), kind});
                return true;
            },
            &frame.error);
    }

    void Leave()
    {
        const TFrame frame = std::move(frames_.back());
        frames_.pop_back();
        if (!frame.listed) {
            Log(callbacks_, frame.error); // "cannot read folder X: reason"
        }
        RepairFolderLeftovers(frame.prefix, frame.leftovers, files_, callbacks_);
        if (!frames_.empty()) {
            EntryDone(); // the subfolder's entry in its parent
        }
    }

    void EntryDone()
    {
        if (files_.size() % 64 == 0 && callbacks_.listing) {
            callbacks_.listing(Count32(files_.size()));
        }
        stopped_ = stopped_ || StopRequested(callbacks_);
    }

    std::string root_;
    bool recursive_;
    std::vector<std::string>& files_;
    const TScanCallbacks& callbacks_;
    std::vector<TFrame> frames_;
    bool entered_ = false;
    bool stopped_ = false;
};

bool IsHiddenName(std::string_view name)
{
    return !name.empty() && name.front() == '.';
}

bool HasMp3Extension(std::string_view name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot != 4) {
        return false;
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(name[dot + 1]) == 'm' && lower(name[dot + 2]) == 'p' && name[dot + 3] == '3';
}

void ListFiles(const std::string& dir, bool recursive, std::vector<std::string>& files,
               const TScanCallbacks& callbacks)
{
    TFolderListing listing(dir, recursive, files, callbacks);
    while (listing.Next()) {
    }
}

std::string NormalizeScanFolder(const std::string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32) {
        ++first;
    }
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) {
        --last;
    }
    // The root folder is its own delimiter and keeps it.
    return WithoutTrailingDelimiter(std::string_view(text).substr(first, last - first));
}

std::string AbsoluteScanFolder(const std::string& text)
{
    // A folder typed or passed as "C:/Music" is the same folder as "C:\Music" and is listed,
    // cached and kept in the history as such.
    std::string folder = WithOwnDelimiters(NormalizeScanFolder(text));
    const bool fromHome = folder == "~" || (folder.size() > 1 && folder[0] == '~' &&
                                            platform::IsPathDelimiter(folder[1]));
    if (fromHome) {
        const std::string home = platform::HomeDirectory();
        if (!home.empty()) {
            folder = NormalizeScanFolder(WithTrailingDelimiter(home) +
                                         folder.substr(std::min<size_t>(folder.size(), 2)));
        }
    }
    if (!folder.empty() && !IsAbsolutePath(folder)) {
        folder = WithTrailingDelimiter(platform::CurrentDirectory()) + folder;
    }
    return folder;
}

std::vector<std::unique_ptr<TFileEntry>>
CachedEntries(const TScanCache& cache, const std::string& folder, bool recursive, bool listHidden)
{
    std::vector<std::unique_ptr<TFileEntry>> entries;
    const size_t base = folder.size() + (EndsWithDelimiter(folder) ? 0 : 1);
    cache.ForEachBelow(
        folder, [&](const std::string& path, int64_t size, int64_t mtime, const TMp3Info& info) {
            // Each part below the folder as the listing meets it: a hidden folder is not entered,
            // nor any subfolder unless recursive.
            size_t part = base;
            for (;;) {
                size_t end = part;
                while (end < path.size() && !platform::IsPathDelimiter(path[end])) {
                    ++end;
                }
                const std::string_view name(path.data() + part, end - part);
                if (name.empty() || (!listHidden && IsHiddenName(name))) {
                    return;
                }
                if (end == path.size()) {
                    if (!HasMp3Extension(name)) {
                        return;
                    }
                    break;
                }
                if (!recursive) {
                    return;
                }
                part = end + 1;
            }
            auto entry = std::make_unique<TFileEntry>();
            entry->FullPath = path;
            SplitEntryPath(folder, *entry);
            entry->Size = size;
            entry->MTime = mtime;
            entry->Info = info;
            entries.push_back(std::move(entry));
        });
    return entries;
}

TFolderScan::TFolderScan(std::string folder, bool force, bool recursive, TScanCache& cache,
                         std::string cachePath, std::vector<std::unique_ptr<TFileEntry>>& entries,
                         TScanCallbacks callbacks, bool offThread)
    : folder_(std::move(folder)), force_(force), recursive_(recursive), cache_(cache),
      cachePath_(std::move(cachePath)), entries_(entries), callbacks_(std::move(callbacks)),
      startMs_(platform::TickMs()), entriesBefore_(offThread ? 0 : entries.size())
{
    Log(callbacks_, "Scanning " + folder_ + (force_ ? " (forced rescan)" : ""));
    // The cache marks the files this scan finds, so that a complete scan can remove the others.
    cache_.StartListing();
    if (!offThread) {
        listing_ = std::make_unique<TFolderListing>(folder_, recursive_, files_, callbacks_);
        return;
    }
    settled_ = false;
    std::vector<uint64_t> hashes(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        hashes[i] = CheckPathHash(entries_[i]->FullPath);
    }
    carried_.assign(entries_.size(), false);
    check_ = std::make_unique<TFolderCheck>(folder_, recursive_, callbacks_.listHidden,
                                            std::move(hashes));
}

TFolderScan::~TFolderScan() = default;

bool TFolderScan::Step(const std::function<bool()>& goOn)
{
    if (check_) {
        return StepChecked(goOn);
    }
    for (;;) {
        if (over_) {
            return false;
        }
        if (listing_) {
            if (!listing_->Next()) {
                StartAnalysis();
            }
        } else if (!AnalyseNext()) {
            Finish();
            return false;
        }
        if (!goOn()) {
            return true;
        }
    }
}

void TFolderScan::StartAnalysis()
{
    listing_.reset();
    if (!callbacks_.take) {
        entries_.reserve(entriesBefore_ + files_.size());
    }
    readAhead_ =
        std::make_unique<TScanReadAhead>(files_, force_, cache_, TScanReadAhead::DefaultReaders);
}

bool TFolderScan::AnalyseNext()
{
    const int32_t total = Count32(files_.size());
    TScannedFile file;
    while (!StopRequested(callbacks_) && readAhead_->Take(file)) {
        const int32_t i = file.index;
        // A file that vanished or cannot be queried since the listing gets no entry, and a line.
        if (!file.statusRead) {
            Log(callbacks_, "cannot read " + files_[static_cast<size_t>(i)] + ": " + file.error);
            // Listed all the same: what the cache knows of it stays for when it can be read.
            cache_.MarkListed(files_[static_cast<size_t>(i)]);
            continue;
        }
        MakeEntry(i, file.size, file.mtime, &file);
        if (callbacks_.progress) {
            callbacks_.progress(i, total);
        }
        return true;
    }
    return false;
}

void TFolderScan::MakeEntry(int32_t index, int64_t size, int64_t mtime, TScannedFile* ahead)
{
    std::string& path = files_[static_cast<size_t>(index)];
    auto entry = std::make_unique<TFileEntry>();
    if (ahead != nullptr) {
        // Looked up or analysed (and stored) by the read-ahead.
        entry->Info = std::move(ahead->info);
        ++(ahead->fromCache ? outcome_.fromCache : outcome_.read);
    } else if (!force_ && cache_.Lookup(path, size, mtime, entry->Info)) {
        ++outcome_.fromCache;
    } else {
        entry->Info = AnalyzeMp3(path);
        cache_.Store(path, size, mtime, entry->Info);
        ++outcome_.read;
    }
    // The entry takes its path from the listing, which needs it no more: a scan that hands its
    // entries on lets go of each path with its entry.
    entry->FullPath.swap(path);
    SplitEntryPath(folder_, *entry);
    entry->Size = size;
    entry->MTime = mtime;
    ++made_;
    if (callbacks_.take) {
        callbacks_.take(std::move(entry));
        return;
    }
    if (check_) {
        order_.push_back(-static_cast<int64_t>(newEntries_.size()) - 1);
        newEntries_.push_back(std::move(entry));
    } else {
        entries_.push_back(std::move(entry));
    }
}

bool TFolderScan::StepChecked(const std::function<bool()>& goOn)
{
    for (;;) {
        if (over_) {
            return false;
        }
        if (!checkDone_) {
            if (!AwaitCheck()) {
                return true; // the step waited for the thread: time enough for the window
            }
        } else if (!MergeNext()) {
            Finish();
            return false;
        }
        if (!goOn()) {
            return true;
        }
    }
}

bool TFolderScan::AwaitCheck()
{
    if (StopRequested(callbacks_)) {
        // Nothing of an unfinished check is taken, as a listing stopped in a step makes no
        // entries; the thread ends on its own.
        check_->Stop();
        checkDone_ = true;
        return true;
    }
    std::vector<std::string> lines;
    const TFolderCheck::TProgress progress = check_->Poll(CheckWaitMs, lines);
    for (const std::string& line : lines) {
        Log(callbacks_, line);
    }
    // Each phase is reported at least once, however soon the thread is done.
    if (!progress.done || !reported_[0] || !reported_[1]) {
        const bool listing = !progress.listed || !reported_[0];
        reported_[listing ? 0 : 1] = true;
        if (listing) {
            if (callbacks_.folderEntered) {
                callbacks_.folderEntered(progress.folder);
            }
            if (callbacks_.listing) {
                callbacks_.listing(progress.found);
            }
        } else if (callbacks_.checking) {
            callbacks_.checking(progress.checked, progress.total);
        }
        return false;
    }
    check_->RethrowFailure();
    checkDone_ = true;
    checkTaken_ = true;
    files_.swap(check_->Files());
    order_.reserve(check_->Checked().size());
    return true;
}

bool TFolderScan::Carry(int32_t index, const TCheckedFile& file)
{
    if (force_ || file.known < 0 || carried_[static_cast<size_t>(file.known)]) {
        return false;
    }
    const TFileEntry& entry = *entries_[static_cast<size_t>(file.known)];
    std::string& path = files_[static_cast<size_t>(index)];
    if (entry.Size != file.size || entry.MTime != file.mtime || entry.FullPath != path) {
        return false;
    }
    carried_[static_cast<size_t>(file.known)] = true;
    // Found without a lookup: its cache entry is marked here. The view's entry holds the path.
    cache_.MarkListed(path);
    std::string().swap(path);
    order_.push_back(file.known);
    ++outcome_.fromCache;
    ++made_;
    return true;
}

bool TFolderScan::MergeNext()
{
    if (!checkTaken_) {
        return false;
    }
    const std::vector<TCheckedFile>& checked = check_->Checked();
    const int32_t total = Count32(files_.size());
    const int32_t available = Count32(checked.size());
    int32_t carried = 0;
    const auto report = [&](int32_t index) {
        if (callbacks_.progress) {
            callbacks_.progress(index, total);
        }
    };
    while (next_ < available) {
        if (StopRequested(callbacks_)) {
            return false;
        }
        const int32_t i = next_++;
        const TCheckedFile& file = checked[static_cast<size_t>(i)];
        if (file.error >= 0) {
            Log(callbacks_, check_->Errors()[static_cast<size_t>(file.error)]);
            cache_.MarkListed(files_[static_cast<size_t>(i)]);
            continue;
        }
        if (Carry(i, file)) {
            if (++carried == CarryPerStep) {
                report(i);
                return true;
            }
            continue;
        }
        MakeEntry(i, file.size, file.mtime);
        report(i);
        return true;
    }
    if (carried > 0) {
        report(next_ - 1);
    }
    return false;
}

void TFolderScan::SettleEntries()
{
    if (settled_) {
        return;
    }
    settled_ = true;
    std::vector<std::unique_ptr<TFileEntry>> settled;
    settled.reserve(order_.size());
    carriedFrom_.reserve(order_.size());
    for (const int64_t from : order_) {
        if (from >= 0) {
            settled.push_back(std::move(entries_[static_cast<size_t>(from)]));
            carriedFrom_.push_back(static_cast<int32_t>(from));
        } else {
            settled.push_back(std::move(newEntries_[static_cast<size_t>(-from - 1)]));
            carriedFrom_.push_back(-1);
        }
    }
    entries_.swap(settled);
    setAside_ = std::move(settled);
    newEntries_.clear();
    std::vector<int64_t>().swap(order_);
}

void TFolderScan::Finish()
{
    over_ = true;
    readAhead_.reset();
    SettleEntries();
    if (StopRequested(callbacks_)) {
        outcome_.stopped = true;
        Log(callbacks_, "Scan stopped");
    } else if (recursive_) {
        // Only a complete recursive listing knows every file below the folder.
        cache_.PruneUnlisted(folder_);
    }
    Log(callbacks_, SummaryLine(made_, outcome_.read, outcome_.fromCache,
                                platform::TickMs() - startMs_, callbacks_.decimalPoint));
    if (cache_.dirty() && !cache_.Save(cachePath_, outcome_.cacheSaveError)) {
        outcome_.cacheSaveFailed = true;
    }
}

TScanOutcome ScanFolder(const std::string& folder, bool force, bool recursive, TScanCache& cache,
                        const std::string& cachePath,
                        std::vector<std::unique_ptr<TFileEntry>>& entries,
                        const TScanCallbacks& callbacks)
{
    TFolderScan scan(folder, force, recursive, cache, cachePath, entries, callbacks);
    while (scan.Step([] { return true; })) {
    }
    return scan.Outcome();
}
