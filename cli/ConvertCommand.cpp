// vellumtrack-cli convert: the window's batch conversion without the window. Converts the files
// with the same converter (in worker processes, one per core, unless --jobs 1 keeps it in this
// process), records and logs each outcome the way the window does as it arrives, and ends with the
// same summary line. It reads neither the configuration nor the cache.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/convert/BatchRecord.h"
#include "core/convert/ConvertRun.h"
#include "core/convert/Converter.h"
#include "core/lame/LameLoader.h"
#include "core/platform/Platform.h"
#include "core/songs/FileEntry.h"
#include "core/text/Formatting.h"
#include "core/worker/WorkerBatch.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Control characters of file names are written out, so that a name cannot forge a line.
void PrintLine(const std::string& line)
{
    std::fputs(EscapeControlCharacters(line).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The run's progress on a terminal: files with an outcome, share of the source bytes converted,
// and the figures the window's status bar shows.
class TProgressLine
{
public:
    // finished of count files have their outcome; done of total source bytes are converted.
    void Show(int32_t finished, int32_t count, int64_t done, int64_t total, int64_t saved)
    {
        if (total <= 0 || !line_.Due()) {
            return;
        }
        const double fraction = static_cast<double>(done) / static_cast<double>(total);
        const auto percent = static_cast<int>(std::lround(fraction * 100.0));
        const std::string figures = BatchProgressText(static_cast<int64_t>(line_.ElapsedMs()), done,
                                                      total, FormatSize(saved));
        char head[64];
        std::snprintf(head, sizeof head, "[%d/%d] %3d%%  ", finished, count, percent);
        line_.Show(head + figures);
    }
    void Clear() { line_.Clear(); }

private:
    TTerminalLine line_;
};

// Converts the files one after another in this process, as the window did before workers.
// Returns true when the run was stopped.
bool ConvertHere(const TConvertArgs& args, TBatchCounts& counts)
{
    const auto count = static_cast<int32_t>(args.files.size());
    int64_t total = 0;
    const std::vector<int64_t> sizes = SourceSizes(args.files, total);
    int64_t before = 0;
    TProgressLine progressLine;
    TConvertRun run(args.options);
    for (int32_t i = 0; i < count && !TInterruptGuard::Interrupted(); ++i) {
        TFileEntry entry;
        entry.FullPath = args.files[static_cast<std::size_t>(i)];
        const TConvertResult result =
            run.Convert(entry.FullPath, [&](int64_t done, int64_t, bool& cancel) {
                progressLine.Show(i, count, before + done, total, counts.saved);
                cancel = TInterruptGuard::Interrupted();
            });
        before += sizes[static_cast<std::size_t>(i)];
        progressLine.Clear();
        for (const std::string& repair : result.repairs) {
            PrintLine(repair);
        }
        // No cache here: the command reads and writes no scan cache.
        PrintLine(RecordConvertOutcome(entry, result, args.options, nullptr, counts));
    }
    return TInterruptGuard::Interrupted();
}

// Converts the files in args.jobs worker processes and prints each outcome as it arrives.
// Returns true when the run was stopped; false with startError when the workers could not start.
bool ConvertInWorkers(const TConvertArgs& args, TBatchCounts& counts, std::string& startError)
{
    TWorkerSetup setup;
    setup.lamePath = args.lamePath;
    setup.jobs = args.jobs;
    TWorkerBatch batch(setup, args.options, args.files);
    if (!batch.Start(startError)) {
        return false;
    }
    PrintLine(BatchStartLine(static_cast<int32_t>(args.files.size()), args.options));
    TProgressLine progressLine;
    std::vector<TBatchEvent> events;
    int32_t finished = 0;
    for (bool running = true; running;) {
        if (TInterruptGuard::Interrupted()) {
            batch.Stop();
        }
        events.clear();
        running = batch.Step(50, events);
        for (const TBatchEvent& event : events) {
            if (!event.finished) {
                continue;
            }
            ++finished;
            TFileEntry entry;
            entry.FullPath = args.files[event.index];
            progressLine.Clear();
            for (const std::string& repair : event.result.repairs) {
                PrintLine(repair);
            }
            PrintLine(RecordConvertOutcome(entry, event.result, args.options, nullptr, counts));
            for (const std::string& line : DiagnosticLines(event.diagnostics)) {
                PrintLine(line);
            }
        }
        progressLine.Show(finished, static_cast<int32_t>(args.files.size()), batch.BytesDone(),
                          batch.BytesTotal(), counts.saved);
    }
    progressLine.Clear();
    return TInterruptGuard::Interrupted();
}

} // namespace

int RunConvert(const TConvertArgs& args)
{
    // A library named on the command line is that library or none: no silent fall back.
    if (!args.lamePath.empty() && !platform::FileExists(args.lamePath)) {
        std::fprintf(stderr, "LAME library not found: %s\n",
                     EscapeControlCharacters(args.lamePath).c_str());
        return 2;
    }
    // Ctrl+C ends the running files as cancelled (their originals untouched) and stops the run.
    std::optional<TInterruptGuard> interrupts(std::in_place);
    TBatchCounts counts;
    bool stopped = false;
    if (args.jobs == 1) {
        std::string lameError;
        if (!LoadLame(args.lamePath, lameError)) {
            std::fprintf(stderr, "%s\n", lameError.c_str());
            return 2;
        }
        PrintLine(BatchStartLine(static_cast<int32_t>(args.files.size()), args.options));
        stopped = ConvertHere(args, counts);
        UnloadLame();
    } else {
        std::string startError;
        stopped = ConvertInWorkers(args, counts, startError);
        if (!startError.empty()) {
            std::fprintf(stderr, "%s\n", startError.c_str());
            return 2;
        }
    }
    interrupts.reset();
    PrintLine(BatchSummaryLine(counts, FormatSize(counts.saved), stopped));
    if (!OutputWritten("convert")) {
        return 1;
    }
    return counts.failed > 0 || stopped ? 1 : 0;
}
