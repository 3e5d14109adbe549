// vellumtrack-cli scan: the window's folder scan without the window. Reads the configuration and
// the scan cache, scans, prints the log and the candidates; writes the cache only when it changed
// and never writes the configuration.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/InfoJson.h"
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "core/scan/FolderScan.h"
#include "core/settings/Settings.h"
#include "core/songs/FileEntry.h"
#include "core/text/Formatting.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// One compact object per line, in the form of analyze --json, with the scan's own members after.
void AppendEntryJson(std::string& out, const TFileEntry& entry, int32_t minBitrate)
{
    out += '{';
    AppendInfoJsonMembers(out, entry.FullPath, entry.Info);
    out += ",\"size\":";
    out += std::to_string(entry.Size);
    out += ",\"mtime\":";
    out += std::to_string(entry.MTime);
    out += ",\"candidate\":";
    out += IsCandidate(entry, minBitrate) ? "true" : "false";
    out += "}\n";
}

} // namespace

int RunScan(const TScanArgs& args)
{
    std::string folder = NormalizeScanFolder(args.folder);
    if (folder.empty() || !platform::DirectoryExists(folder)) {
        std::fprintf(stderr, "Folder does not exist: %s\n", folder.c_str());
        return 2;
    }
    // The cache is shared by every run: its paths must not depend on where this one started.
    if (!IsAbsolutePath(folder)) {
        folder = WithTrailingDelimiter(platform::CurrentDirectory()) + folder;
    }

    TAppSettings settings =
        args.configFile.empty() ? TAppSettings() : TAppSettings(args.configFile);
    // No monitors here: the window position is not this command's business.
    settings.Load({});
    const int32_t minBitrate = args.minBitrate.value_or(settings.scan.minBitrate);
    const bool recursive = settings.general.recursive && !args.noRecursive;

    // A rescan is mostly small blocks (entries, cache records) made once and kept to the end.
    // Measured on a warm rescan of 10,000 files: a tenth of the page faults, some 7% less time.
    platform::GrowHeapInLargePages(size_t{64} << 20);
    TScanCache cache;
    const std::string cachePath = settings.CachePath();
    cache.Load(cachePath);

    // With --json, stdout carries the entry lines alone; the log goes to stderr.
    FILE* text = args.json ? stderr : stdout;
    TTerminalLine progressLine;
    TScanCallbacks callbacks = TerminalScanCallbacks(text, progressLine);
    callbacks.listHidden = settings.scan.showHidden;
    // Ctrl+C stops between two files; the analyses made so far are still saved.
    callbacks.stopRequested = [] { return TInterruptGuard::Interrupted(); };

    // Each entry is counted and written out as the scan makes it, then let go: a collection of a
    // million songs is never held whole. The damaged songs are few and told after the log.
    int32_t candidates = 0;
    int64_t candidateBytes = 0;
    std::vector<std::string> damaged;
    std::string json;
    callbacks.take = [&](std::unique_ptr<TFileEntry> entry) {
        if (IsCandidate(*entry, minBitrate)) {
            ++candidates;
            candidateBytes += entry->Size;
        }
        if (args.json) {
            json.clear();
            AppendEntryJson(json, *entry, minBitrate);
            // A terminal showing both streams gets the line below the entries, not among them.
            progressLine.WriteAbove(stdout, json);
        } else if (entry->Info.valid && entry->Info.damage != mdNone) {
            damaged.push_back(EscapeControlCharacters(entry->FullPath) + ": " +
                              DamageText(entry->Info));
        }
    };
    std::vector<std::unique_ptr<TFileEntry>> entries;
    TScanOutcome outcome;
    {
        // A scan changes no song: a second Ctrl+C may end it in a folder read that never returns.
        const TInterruptGuard interrupts(TInterruptGuard::isEndAtOnce);
        const TTicker ticker([&progressLine] { ShowLatestOrStopping(progressLine); });
        outcome = ScanFolder(folder, args.force, recursive, cache, cachePath, entries, callbacks);
    }
    progressLine.Clear();
    for (const std::string& line : damaged) {
        std::fprintf(text, "%s\n", line.c_str());
    }
    std::fprintf(text, "%d candidates (%s)\n", candidates, FormatSize(candidateBytes).c_str());
    int status = outcome.stopped ? 1 : 0;
    if (!OutputWritten("scan")) {
        status = 1;
    }
    if (outcome.cacheSaveFailed) {
        std::fprintf(stderr, "Cannot save the scan cache: %s\n", outcome.cacheSaveError.c_str());
        status = 1;
    }
    return status;
}
