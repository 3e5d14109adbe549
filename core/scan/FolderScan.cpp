#include "core/scan/FolderScan.h"

#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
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

// Sets the entry's file name and its subfolder below folder (delimiters as found in the path).
void SplitEntryPath(const std::string& folder, TFileEntry& entry)
{
    const std::string& path = entry.FullPath;
    const size_t dirLength = FileNameStart(path);
    entry.FileName.assign(path, dirLength);
    // The folder's own text plus the delimiter that follows it ("/" already ends in one).
    const size_t base = folder.size() + (EndsWithDelimiter(folder) ? 0 : 1);
    if (dirLength > base) {
        entry.SubFolder.assign(path, base, dirLength - base - 1);
    }
}

std::string SummaryLine(size_t entries, int32_t read, int32_t fromCache, uint64_t elapsedMs,
                        char32_t decimalPoint)
{
    const std::string seconds =
        FormatFixed(static_cast<double>(elapsedMs) / 1000.0, 1, decimalPoint);
    return std::to_string(Count32(entries)) + " MP3 files: " + std::to_string(read) + " read, " +
           std::to_string(fromCache) + " from cache (" + seconds + " s)";
}

// Prune needs every listed path, but the entries made have taken theirs from the listing (a
// large scan would otherwise hold each path twice): lend them back for the call.
void PruneWithListing(TScanCache& cache, const std::string& folder, std::vector<std::string>& files,
                      std::vector<std::unique_ptr<TFileEntry>>& entries, size_t firstEntry,
                      const std::vector<size_t>& listedIndex)
{
    const auto swapPaths = [&] {
        for (size_t k = 0; k < listedIndex.size(); ++k) {
            files[listedIndex[k]].swap(entries[firstEntry + k]->FullPath);
        }
    };
    swapPaths();
    cache.Prune(folder, files);
    swapPaths();
}

} // namespace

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
    const std::string prefix = WithTrailingDelimiter(dir);
    // Names an interrupted conversion may have left; put right once the folder is listed.
    std::vector<std::string> leftovers;
    std::string error;
    const bool listed = platform::ListDirectory(
        prefix,
        [&](std::string_view name, platform::TDirEntryKind kind) {
            if (kind != platform::dkDirectory && IsLeftoverName(name)) {
                leftovers.emplace_back(name);
            }
            if (kind == platform::dkDirectory) {
                // Entered at once, so its files come in at the folder's place in the listing.
                if (recursive) {
                    std::string full = prefix;
                    full += name;
                    ListFiles(full, recursive, files, callbacks);
                }
            } else if (kind == platform::dkFile && HasMp3Extension(name)) {
                std::string& full = files.emplace_back();
                full.reserve(prefix.size() + name.size());
                full += prefix;
                full += name;
            }
            if (files.size() % 64 == 0 && callbacks.listing) {
                callbacks.listing(Count32(files.size()));
            }
            return !StopRequested(callbacks);
        },
        &error);
    if (!listed) {
        Log(callbacks, error); // "cannot read folder X: reason"
    }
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

TScanOutcome ScanFolder(const std::string& folder, bool force, bool recursive, TScanCache& cache,
                        const std::string& cachePath,
                        std::vector<std::unique_ptr<TFileEntry>>& entries,
                        const TScanCallbacks& callbacks)
{
    TScanOutcome outcome;
    const uint64_t start = platform::TickMs();
    const size_t entriesBefore = entries.size();
    Log(callbacks, "Scanning " + folder + (force ? " (forced rescan)" : ""));

    std::vector<std::string> files;
    ListFiles(folder, recursive, files, callbacks);

    const int32_t total = Count32(files.size());
    entries.reserve(entriesBefore + files.size());
    std::vector<size_t> listedIndex;
    listedIndex.reserve(files.size());
    platform::TFileStatusReader status;
    for (int32_t i = 0; i < total; ++i) {
        if (StopRequested(callbacks)) {
            break;
        }
        const std::string& path = files[static_cast<size_t>(i)];
        int64_t size = 0, mtime = 0;
        // A file that vanished or cannot be queried since the listing gets no entry, and a line.
        if (!status.SizeAndTime(path, size, mtime)) {
            Log(callbacks, "cannot read " + path + ": " + platform::LastErrorText());
            continue;
        }
        auto entry = std::make_unique<TFileEntry>();
        if (!force && cache.Lookup(path, size, mtime, entry->Info)) {
            ++outcome.fromCache;
        } else {
            entry->Info = AnalyzeMp3(path);
            cache.Store(path, size, mtime, entry->Info);
            ++outcome.read;
        }
        entry->FullPath.swap(files[static_cast<size_t>(i)]);
        SplitEntryPath(folder, *entry);
        entry->Size = size;
        entry->MTime = mtime;
        entries.push_back(std::move(entry));
        listedIndex.push_back(static_cast<size_t>(i));
        if (callbacks.progress) {
            callbacks.progress(i, total);
        }
    }

    if (StopRequested(callbacks)) {
        outcome.stopped = true;
        Log(callbacks, "Scan stopped");
    } else if (recursive) {
        // Only a complete recursive listing knows every file below the folder.
        PruneWithListing(cache, folder, files, entries, entriesBefore, listedIndex);
    }
    Log(callbacks, SummaryLine(entries.size() - entriesBefore, outcome.read, outcome.fromCache,
                               platform::TickMs() - start, callbacks.decimalPoint));
    if (cache.dirty() && !cache.Save(cachePath, outcome.cacheSaveError)) {
        outcome.cacheSaveFailed = true;
    }
    return outcome;
}
