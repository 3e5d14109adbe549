// Undoing a whole run: every song that the run replaced and kept a backup of is put back, unless
// the song changed since the run. Shared by vellumtrack-cli restore --report and the window's
// "Restore last run".
#pragma once

#include "core/convert/RunReport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TRunRestoreCounts
{
    int32_t restored = 0;
    int32_t changed = 0; // left alone: the song is no longer the file the run left
    int32_t failed = 0;
};

// The entries of a report that an undo would put back: converted, with a backup kept.
int32_t RestorableCount(const std::vector<TReportEntry>& entries);

// The song is not the file the run left (another size or modification time, or gone): a tag
// edited, the song converted again or replaced by hand is the user's newer work, which the backup
// must not overwrite.
bool ChangedSinceRun(const TReportEntry& entry);

struct TRunRestoreCallbacks
{
    // One line per song: "Restored ...", "SKIP  ... - changed since the run", "FAIL  ...", and the
    // lines of repairs on the way.
    std::function<void(const std::string& line)> log;
    // The song at path is the original again.
    std::function<void(const std::string& path)> restored;
};

// Puts back every restorable song of entries, each through the renames that never replace a file.
TRunRestoreCounts RestoreRun(const std::vector<TReportEntry>& entries,
                             const TRunRestoreCallbacks& callbacks);

// "Done: 3 restored, 1 changed since the run, 0 failed".
std::string RunRestoreSummaryLine(const TRunRestoreCounts& counts);
