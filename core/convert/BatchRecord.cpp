/*
 * Turns one conversion result into the file entry's status, the batch counters and a log line, and
 * builds the start, summary and progress lines of a batch run. RecordConvertOutcome branches on
 * the result's status. A converted file goes through RecordConverted, which analyses the output
 * again. Only when the result replaced the source in place does it refresh the entry's size, time
 * and analysis and store them in the cache. A cancelled result changes neither the entry nor the
 * counts. The other functions only format text from their arguments.
 */
#include "core/convert/BatchRecord.h"

#include "core/analysis/Mp3Info.h"
#include "core/lame/LameMessages.h"
#include "core/songs/Placement.h"
#include "core/text/Formatting.h"

#include <algorithm>

namespace {

// counts.saved grows by the old size minus the new size, so a result larger than its source lowers
// the total.
std::string RecordConverted(TFileEntry& entry, const TConvertResult& result,
                            const TConvertOptions& options, TScanCache* cache, TBatchCounts& counts)
{
    ++counts.converted;
    // The produced file is analysed anew: its mode and bitrate are the new ones.
    const TMp3Info newInfo = AnalyzeMp3(result.outputPath);
    entry.Status = fsConverted;
    entry.OrigSize = result.oldSize;
    entry.NewSize = result.newSize;
    // With a valid analysis the text reads, for example, "converted: " followed by the mode's name
    // and "128 kbps". Otherwise it is just "converted".
    entry.StatusText = newInfo.valid ? "converted: " + std::string(Mp3ModeNames[newInfo.mode]) +
                                           " " + std::to_string(newInfo.bitrate) + " kbps"
                                     : std::string("converted");
    counts.saved += result.oldSize - result.newSize;
    if (options.outputMode == omReplace) {
        // The result's size is only a fallback. The replaced file's own size and time are read
        // back so that the cache is keyed by the file as it now lies on disk. If that read fails,
        // MTime keeps its earlier value.
        entry.Size = result.newSize;
        int64_t size = 0;
        int64_t mtime = 0;
        if (GetFileSizeAndTime(entry.FullPath, size, mtime)) {
            entry.Size = size;
            entry.MTime = mtime;
        }
        // A result whose analysis fails keeps the original's analysis, here and in the cache.
        if (newInfo.valid) {
            entry.Info = newInfo;
        }
        // A null cache is allowed: the entry is still updated, and only the cache step is skipped.
        if (cache != nullptr) {
            cache->Store(entry.FullPath, entry.Size, entry.MTime, entry.Info);
        }
    }
    // Into an output folder the source did not change: its size, time, analysis and cache entry
    // stay. Its row says where the result went; the log line names the file.
    std::string logged = entry.StatusText;
    if (options.outputMode != omReplace) {
        entry.StatusText += " in the output folder";
        logged += " (" + result.outputPath + ")";
    }
    // A converted song's message is the note on a damaged source.
    if (!result.message.empty()) {
        entry.StatusText += " " + result.message;
        logged += " " + result.message;
    }
    // For example: "OK    <path> - converted: ... (<output path>) <note>", followed by any decoder
    // warnings and the backup or stop flags.
    return "OK    " + entry.FullPath + " - " + logged +
           DecoderWarningsSuffix(result.decoderWarnings) +
           (result.keptEarlierBackup ? " (kept the earlier backup)" : "") +
           (result.stopCameDuringSwap ? " (completed: the stop came during the swap)" : "");
}

} // namespace

std::string RecordConvertOutcome(TFileEntry& entry, const TConvertResult& result,
                                 const TConvertOptions& options, TScanCache* cache,
                                 TBatchCounts& counts)
{
    // csFailed, and any value the switch does not name, leaves the switch and reaches the failure
    // handling below.
    switch (result.status) {
    case csConverted:
        return RecordConverted(entry, result, options, cache, counts);
    case csSkipped:
        // A skip still records both sizes that the result reports.
        ++counts.skipped;
        entry.Status = fsSkipped;
        entry.OrigSize = result.oldSize;
        entry.NewSize = result.newSize;
        entry.StatusText = "skipped: " + result.message;
        return "SKIP  " + entry.FullPath + " - " + result.message +
               DecoderWarningsSuffix(result.decoderWarnings);
    case csCancelled:
        // Only a stop request cancels; the entry keeps its former state and stays a candidate.
        return "Cancelled " + entry.FullPath;
    case csFailed:
        break;
    }
    // A failure leaves OrigSize and NewSize as they were before.
    ++counts.failed;
    entry.Status = fsFailed;
    entry.StatusText = "failed: " + result.message;
    return "FAIL  " + entry.FullPath + " - " + result.message +
           DecoderWarningsSuffix(result.decoderWarnings);
}

std::string BatchStartLine(int32_t fileCount, const TConvertOptions& options)
{
    // emVBR with quality 2 gives "VBR V2". Any other mode, with abrKbps of 160, gives "ABR 160
    // kbps".
    const std::string mode = options.encodeMode == emVBR
                                 ? "VBR V" + std::to_string(options.vbrQuality)
                                 : "ABR " + std::to_string(options.abrKbps) + " kbps";
    const std::string target = options.outputMode == omReplace ? std::string("replacing in place")
                                                               : "to " + options.outputFolder;
    // For example: "Converting 1 file, VBR V2, replacing in place".
    return "Converting " + std::to_string(fileCount) + (fileCount == 1 ? " file, " : " files, ") +
           mode + ", " + target;
}

std::string BatchSummaryLine(const TBatchCounts& counts, const std::string& savedText, bool stopped,
                             const std::string& duration)
{
    // With 3 converted, 1 skipped and 0 failed, a duration and a stop: "Done: 3 converted, 1
    // skipped, 0 failed; saved 12 MB in 1:25 (stopped)".
    return "Done: " + std::to_string(counts.converted) + " converted, " +
           std::to_string(counts.skipped) + " skipped, " + std::to_string(counts.failed) +
           " failed; saved " + savedText + (duration.empty() ? "" : " in " + duration) +
           (stopped ? " (stopped)" : "");
}

std::string BatchProgressText(int64_t elapsedMs, int64_t bytesDone, int64_t bytesTotal,
                              const std::string& savedText)
{
    // A negative elapsed time counts as zero.
    const double elapsed = static_cast<double>(std::max<int64_t>(elapsedMs, 0)) / 1000.0;
    std::string text = "Elapsed " + FormatLength(elapsed);
    if (bytesDone > 0 && bytesTotal > 0) {
        // Time left is elapsed × bytes left / bytes done. For 42 s elapsed and 30 MB done of 80
        // MB: 42 × 50 / 30 = 70 s. Bytes done beyond the total clamp the bytes left to zero.
        const double left = static_cast<double>(std::max<int64_t>(bytesTotal - bytesDone, 0));
        text +=
            ", about " + FormatLength(elapsed * left / static_cast<double>(bytesDone)) + " left";
    }
    return text + ", saved " + savedText;
}

// Splits on LF and strips one CR from each line's end, so CR-only lines count as empty and are
// dropped. A last line with no newline is kept. "a\r\n\r\nb" gives two lines, "      a" and "
// b".
std::vector<std::string> DiagnosticLines(const std::string& diagnostics)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < diagnostics.size()) {
        size_t end = diagnostics.find('\n', start);
        if (end == std::string::npos) {
            end = diagnostics.size();
        }
        std::string line = diagnostics.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back("      " + line);
        }
        start = end + 1;
    }
    return lines;
}
