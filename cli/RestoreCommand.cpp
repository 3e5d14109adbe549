// vellumtrack-cli restore: puts the backups that conversions kept (NAME.bak) back under the songs'
// names, as the window's "Restore original" does; with --report, every song that one run replaced
// and kept a backup of.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/convert/RunReport.h"
#include "core/songs/Placement.h"
#include "core/songs/Repair.h"
#include "core/text/Formatting.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void PrintLine(const std::string& line)
{
    std::fputs(EscapeControlCharacters(line).c_str(), stdout);
    std::fputc('\n', stdout);
}

struct TRestoreCounts
{
    int32_t restored = 0;
    int32_t changed = 0;
    int32_t failed = 0;
};

void Restore(const std::string& path, TRestoreCounts& counts)
{
    const std::string problem = RestoreFromBackup(path, PrintLine);
    if (problem.empty()) {
        PrintLine(RestoredLine(path));
        ++counts.restored;
    } else {
        PrintLine("FAIL  " + path + " - " + problem);
        ++counts.failed;
    }
}

// The song is the file the run left: the same size and modification time. Anything else (a tag
// edited, the song converted again, replaced by hand) is the user's newer work, which the backup
// must not overwrite.
bool ChangedSinceRun(const TReportEntry& entry)
{
    int64_t size = 0, mtimeMs = 0;
    return !GetFileSizeAndTime(entry.result, size, mtimeMs) || size != entry.resultSize ||
           mtimeMs != entry.resultModifiedMs;
}

// False (the reason printed) when the report cannot be read.
bool RestoreByReport(const std::string& reportPath, TRestoreCounts& counts)
{
    std::vector<TReportEntry> entries;
    if (std::string error; !ReadRunReport(reportPath, entries, error)) {
        std::fprintf(stderr, "cannot read the report: %s\n",
                     EscapeControlCharacters(error).c_str());
        return false;
    }
    for (const TReportEntry& entry : entries) {
        if (entry.outcome != "converted" || entry.backup.empty()) {
            continue;
        }
        if (ChangedSinceRun(entry)) {
            PrintLine("SKIP  " + entry.result + " - changed since the run");
            ++counts.changed;
            continue;
        }
        Restore(entry.result, counts);
    }
    return true;
}

} // namespace

int RunRestore(const TRestoreArgs& args)
{
    TRestoreCounts counts;
    if (!args.reportPath.empty() && !RestoreByReport(args.reportPath, counts)) {
        return 2;
    }
    for (const std::string& path : args.files) {
        Restore(path, counts);
    }
    if (!args.reportPath.empty()) {
        PrintLine("Done: " + std::to_string(counts.restored) + " restored, " +
                  std::to_string(counts.changed) + " changed since the run, " +
                  std::to_string(counts.failed) + " failed");
    }
    if (!OutputWritten("restore")) {
        return 1;
    }
    return counts.failed > 0 ? 1 : 0;
}
