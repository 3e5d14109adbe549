// Records the outcome of one conversion in its file entry and the cache, and composes the log
// lines of a batch run. Shared by the window's batch driver and vellumtrack-cli convert.
#pragma once

#include "core/cache/ScanCache.h"
#include "core/convert/ConvertTypes.h"
#include "core/songs/FileEntry.h"

#include <cstdint>
#include <string>
#include <vector>

struct TBatchCounts
{
    int32_t converted = 0;
    int32_t skipped = 0;
    int32_t failed = 0;
    int64_t saved = 0;
};

// Updates entry, counts and (for a result placed in place) the cache; returns the log line
// ("OK    ...", "SKIP  ...", "FAIL  ...", "Cancelled ...").
std::string RecordConvertOutcome(TFileEntry& entry, const TConvertResult& result,
                                 const TConvertOptions& options, TScanCache* cache,
                                 TBatchCounts& counts);

// "Converting %d files, %s, %s" ("1 file").
std::string BatchStartLine(int32_t fileCount, const TConvertOptions& options);
// "Done: %d converted, %d skipped, %d failed; saved %s%s"; savedText renders the saved bytes.
// With a duration ("1:25"): "...; saved %s in %s%s".
std::string BatchSummaryLine(const TBatchCounts& counts, const std::string& savedText, bool stopped,
                             const std::string& duration = std::string());
// "Elapsed 0:42, about 1:10 left, saved 12.34 MB": the running figures of a batch for the status
// bar and the terminal. The time left is the elapsed time scaled by the bytes still to do; it is
// left out until some bytes are done. savedText renders the bytes saved so far.
std::string BatchProgressText(int64_t elapsedMs, int64_t bytesDone, int64_t bytesTotal,
                              const std::string& savedText);
// What a worker wrote to its standard error during a file, as log lines to follow that file's
// outcome: each line indented by six blanks, empty lines left out.
std::vector<std::string> DiagnosticLines(const std::string& diagnostics);
