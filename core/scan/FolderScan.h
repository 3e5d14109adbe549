// The folder listing and the cache-aware scan loop that the window and the CLI share. The caller
// keeps its own duties (busy state, message pump, status texts) through the callbacks.
#pragma once

#include "core/cache/ScanCache.h"
#include "core/songs/FileEntry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    // The decimal separator of the summary's seconds (the window passes its locale's).
    char32_t decimalPoint = U'.';
};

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

// The scan loop: logs "Scanning ...", lists, takes each file from the cache or analyses it,
// appends entries to entries as they are made, logs "Scan stopped" or prunes, logs the summary,
// and saves the cache to cachePath when dirty. Entries made before a stop or an exception stay
// in entries.
TScanOutcome ScanFolder(const std::string& folder, bool force, bool recursive, TScanCache& cache,
                        const std::string& cachePath,
                        std::vector<std::unique_ptr<TFileEntry>>& entries,
                        const TScanCallbacks& callbacks);
