// Records the outcome of one conversion in its file entry and the cache, and composes the log
// lines of a batch run. Shared by the window's batch driver and vellumtrack-cli convert.
#pragma once

#include "core/cache/ScanCache.h"
#include "core/convert/ConvertTypes.h"
#include "core/scan/FileEntry.h"

#include <cstdint>
#include <string>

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

// "Converting %d file(s), %s, %s".
std::string BatchStartLine(int32_t fileCount, const TConvertOptions& options);
// "Done: %d converted, %d skipped, %d failed; saved %s%s"; formatSize renders the saved bytes.
std::string BatchSummaryLine(const TBatchCounts& counts, const std::string& savedText,
                             bool stopped);
