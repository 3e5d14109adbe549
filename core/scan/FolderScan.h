// The folder listing and the cache-aware scan loop that the window and the CLI share. The caller
// keeps its own duties (busy state, status texts, the pace of the work) through the callbacks.
#pragma once

#include "core/cache/ScanCache.h"
#include "core/scan/FolderCheck.h"
#include "core/songs/FileEntry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TFolderListing;
class TScanReadAhead;
struct TScannedFile;

struct TScanCallbacks
{
    // Asked after each listed entry and at the start of each scan step.
    std::function<bool()> stopRequested;
    // Listing: called whenever the number of files found is a multiple of 64 (zero included).
    std::function<void(int32_t filesFound)> listing;
    // Scan step done for index (0-based) of total listed files; called for every file that got
    // an entry, after the entry was appended.
    std::function<void(int32_t index, int32_t total)> progress;
    // One log line, without time stamp.
    std::function<void(const std::string& line)> log;
    // When set, each entry made is handed here (before progress is called) instead of being
    // appended to the scan's entries, so that a caller that writes entries out as they come never
    // holds them all.
    std::function<void(std::unique_ptr<TFileEntry> entry)> take;
    // The folder the listing is about to read, so that a slow one can be named. A scan that
    // lists off the caller's thread reports the folder being read at each of its steps instead.
    std::function<void(const std::string& folder)> folderEntered;
    // A scan that lists off the caller's thread: the files whose size and time are known so far,
    // of total listed.
    std::function<void(int32_t checked, int32_t total)> checking;
    // The decimal separator of the summary's seconds (the window passes its locale's).
    char32_t decimalPoint = U'.';
    // Hidden names (a leading dot, the "._NAME" companions shared drives leave among them) are
    // listed and their folders entered only when true.
    bool listHidden = false;
};

// True for a name that file managers hide: one starting with a dot.
bool IsHiddenName(std::string_view name);

// True for a file name ending in ".mp3" in any ASCII case. The extension runs from the last dot
// to the end; a name whose only dot leads has none.
bool HasMp3Extension(std::string_view name);

// Appends the full paths of the .mp3 files (any ASCII case) in dir to files, entering real
// subfolders at their place when recursive. Only regular files (after following a link) are
// listed; links to folders are never entered.
void ListFiles(const std::string& dir, bool recursive, std::vector<std::string>& files,
               const TScanCallbacks& callbacks);

// The text of a folder as a scan uses it: blanks and control characters trimmed from both ends,
// then a trailing delimiter removed ("/" stays "/").
std::string NormalizeScanFolder(const std::string& text);
// The folder of a typed or given text as the window scans it: normalised, a leading "~/" taken
// as the home folder, and made absolute against the current folder, so that the history and
// the cache keys mean the same folder wherever the program is started. Empty text stays empty.
std::string AbsoluteScanFolder(const std::string& text);

// The entries a scan of folder would make from the cache alone, for the files the cache holds
// below it that the listing would take (below subfolders only when recursive, hidden names only
// with listHidden), in no particular order: a view of the folder to show while a scan checks it.
std::vector<std::unique_ptr<TFileEntry>>
CachedEntries(const TScanCache& cache, const std::string& folder, bool recursive, bool listHidden);

struct TScanOutcome
{
    int32_t read = 0;
    int32_t fromCache = 0;
    bool stopped = false;
    bool cacheSaveFailed = false;
    std::string cacheSaveError;
};

// A scan advanced a piece at a time, so that a window can run it from its own event loop and stay
// responsive without pumping messages: "Scanning ..." is logged when it is made; each Step lists
// entries or takes files from the cache or analyses them until goOn() says the time is up (after
// at least one entry or file), and the last one logs "Scan stopped" or prunes, logs the summary
// and saves the cache to cachePath when dirty. Entries are appended to entries as they are made
// and stay there after a stop or an exception. The cache, entries and callbacks must outlive it.
//
// With offThread, the folder is listed and every file's size and time read on a thread of its
// own (TFolderCheck) while the steps wait a moment at a time and report what it does; entries
// then holds a provisional view of the folder (CachedEntries, or nothing) that stays untouched
// while the scan runs. The files found unchanged carry their view entry over; the others are
// looked up or analysed as usual. SettleEntries (the last step's first act) then puts into
// entries exactly what a scan without a view makes, in the same order, and keeps the view's
// other entries alive until the scan is destroyed, for a list that still shows them.
class TFolderScan
{
public:
    TFolderScan(std::string folder, bool force, bool recursive, TScanCache& cache,
                std::string cachePath, std::vector<std::unique_ptr<TFileEntry>>& entries,
                TScanCallbacks callbacks, bool offThread = false);
    ~TFolderScan();
    TFolderScan(const TFolderScan&) = delete;
    TFolderScan& operator=(const TFolderScan&) = delete;

    // False once the scan is over (its summary logged).
    bool Step(const std::function<bool()>& goOn);
    // The counts so far; complete once Step returned false.
    const TScanOutcome& Outcome() const { return outcome_; }
    // Off the thread: entries become those made so far; the caller of a scan abandoned after an
    // exception calls it before it shows the entries. Nothing happens the second time.
    void SettleEntries();
    // Once settled: for each entry, the index in the view it was carried over from, or -1 for an
    // entry made anew.
    const std::vector<int32_t>& CarriedFrom() const { return carriedFrom_; }

private:
    bool AnalyseNext();
    void StartAnalysis();
    // Of the file read ahead when given, otherwise looked up or analysed here.
    void MakeEntry(int32_t index, int64_t size, int64_t mtime, TScannedFile* ahead = nullptr);
    bool StepChecked(const std::function<bool()>& goOn);
    bool AwaitCheck();
    bool MergeNext();
    bool Carry(int32_t index, const TCheckedFile& file);
    void Finish();

    std::string folder_;
    bool force_;
    bool recursive_;
    TScanCache& cache_;
    std::string cachePath_;
    std::vector<std::unique_ptr<TFileEntry>>& entries_;
    TScanCallbacks callbacks_;
    TScanOutcome outcome_;
    uint64_t startMs_;
    size_t entriesBefore_;
    std::vector<std::string> files_;
    std::unique_ptr<TFolderListing> listing_;   // while the folder is listed
    std::unique_ptr<TScanReadAhead> readAhead_; // while the files are analysed
    int32_t next_ = 0;                          // the next checked file to merge
    bool over_ = false;
    size_t made_ = 0; // entries made
    // Off the thread.
    std::unique_ptr<TFolderCheck> check_;
    bool checkDone_ = false;
    bool checkTaken_ = false;           // its files and what was found of them are the scan's
    bool reported_[2] = {false, false}; // the listing's progress, the check's
    bool settled_ = true;
    // Each entry made, in order: its index in the view when carried over, else -(k + 1) for
    // newEntries_[k].
    std::vector<int64_t> order_;
    std::vector<std::unique_ptr<TFileEntry>> newEntries_;
    std::vector<bool> carried_; // by view index
    std::vector<std::unique_ptr<TFileEntry>> setAside_;
    std::vector<int32_t> carriedFrom_;
};

// The whole scan in one call (TFolderScan run to its end).
TScanOutcome ScanFolder(const std::string& folder, bool force, bool recursive, TScanCache& cache,
                        const std::string& cachePath,
                        std::vector<std::unique_ptr<TFileEntry>>& entries,
                        const TScanCallbacks& callbacks);
