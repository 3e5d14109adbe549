// The folder listing and the cache-aware scan loop that the window and the CLI share. The caller
// keeps its own duties (busy state, status texts, the pace of the work) through the callbacks.
#pragma once

#include "core/cache/ScanCache.h"
#include "core/songs/FileEntry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class TFileStatusReader;
}
class TFolderListing;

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
class TFolderScan
{
public:
    TFolderScan(std::string folder, bool force, bool recursive, TScanCache& cache,
                std::string cachePath, std::vector<std::unique_ptr<TFileEntry>>& entries,
                TScanCallbacks callbacks);
    ~TFolderScan();
    TFolderScan(const TFolderScan&) = delete;
    TFolderScan& operator=(const TFolderScan&) = delete;

    // False once the scan is over (its summary logged).
    bool Step(const std::function<bool()>& goOn);
    // The counts so far; complete once Step returned false.
    const TScanOutcome& Outcome() const { return outcome_; }

private:
    bool AnalyseNext();
    void StartAnalysis();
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
    std::unique_ptr<TFolderListing> listing_; // while the folder is listed
    std::unique_ptr<platform::TFileStatusReader> status_;
    bool over_ = false;
    int32_t next_ = 0;                // the next listed file to analyse
    size_t made_ = 0;                 // entries made
    std::vector<size_t> listedIndex_; // the listing's index of each entry made
};

// The whole scan in one call (TFolderScan run to its end).
TScanOutcome ScanFolder(const std::string& folder, bool force, bool recursive, TScanCache& cache,
                        const std::string& cachePath,
                        std::vector<std::unique_ptr<TFileEntry>>& entries,
                        const TScanCallbacks& callbacks);
