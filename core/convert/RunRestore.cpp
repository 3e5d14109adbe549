/*
 * Undoes a run from its report's records. Each converted entry with a kept backup is first checked
 * against the size and modification time the report recorded for its result, and only an unchanged
 * song is handed to RestoreFromBackup. Outcomes are counted as restored, changed or failed, and
 * each song's line goes to the optional log callback, which RestoreFromBackup also receives for
 * its own lines.
 */
#include "core/convert/RunRestore.h"

#include "core/songs/Placement.h"
#include "core/songs/Repair.h"

namespace {

bool Restorable(const TReportEntry& entry)
{
    // Skipped, failed and stopped records, and converted ones without a backup, have nothing to
    // put back.
    return entry.outcome == "converted" && !entry.backup.empty();
}

} // namespace

int32_t RestorableCount(const std::vector<TReportEntry>& entries)
{
    int32_t count = 0;
    for (const TReportEntry& entry : entries) {
        count += Restorable(entry) ? 1 : 0;
    }
    return count;
}

bool ChangedSinceRun(const TReportEntry& entry)
{
    int64_t size = 0, mtimeMs = 0;
    // A result whose size and time cannot be read, a deleted one for example, counts as changed,
    // and so does any difference in either value from the report.
    return !GetFileSizeAndTime(entry.result, size, mtimeMs) || size != entry.resultSize ||
           mtimeMs != entry.resultModifiedMs;
}

TRunRestoreCounts RestoreRun(const std::vector<TReportEntry>& entries,
                             const TRunRestoreCallbacks& callbacks)
{
    // Both callbacks may be empty; without a log the lines are dropped.
    const auto log = [&callbacks](const std::string& line) {
        if (callbacks.log) {
            callbacks.log(line);
        }
    };
    TRunRestoreCounts counts;
    for (const TReportEntry& entry : entries) {
        if (!Restorable(entry)) {
            continue;
        }
        if (ChangedSinceRun(entry)) {
            log("SKIP  " + entry.result + " - changed since the run");
            ++counts.changed;
            continue;
        }
        const std::string problem = RestoreFromBackup(entry.result, log);
        if (!problem.empty()) {
            log("FAIL  " + entry.result + " - " + problem);
            ++counts.failed;
            continue;
        }
        log(RestoredLine(entry.result));
        ++counts.restored;
        // Called only after RestoreFromBackup returned no problem.
        if (callbacks.restored) {
            callbacks.restored(entry.result);
        }
    }
    return counts;
}

std::string RunRestoreSummaryLine(const TRunRestoreCounts& counts)
{
    return "Done: " + std::to_string(counts.restored) + " restored, " +
           std::to_string(counts.changed) + " changed since the run, " +
           std::to_string(counts.failed) + " failed";
}
