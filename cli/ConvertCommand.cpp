// vellumtrack-cli convert: the window's batch conversion without the window. Converts the files
// with the same converter (in worker processes, one per core, unless --jobs 1 keeps it in this
// process), records and logs each outcome the way the window does as it arrives, and ends with the
// same summary line. It reads neither the configuration nor the cache.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/convert/BatchRecord.h"
#include "core/lame/LameLoader.h"
#include "core/platform/Platform.h"
#include "core/songs/FileEntry.h"
#include "core/text/Formatting.h"
#include "core/worker/BatchDriver.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Set once a line could not be written: the reader went away (a closed pipe) or the disk is full.
bool outputLost = false;
int outputError = 0; // the system's reason then

// Control characters of file names are written out, so that a name cannot forge a line. A line
// that cannot be written stops the run: nobody would learn what became of the songs after it.
void PrintLine(const std::string& line)
{
    if (outputLost) {
        return;
    }
    const bool written = std::fputs(EscapeControlCharacters(line).c_str(), stdout) >= 0 &&
                         std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    if (!written) {
        outputLost = true;
        outputError = errno;
    }
}

// The run's progress on a terminal: files with an outcome, share of the source bytes converted,
// and the figures the window's status bar shows.
class TProgressLine
{
public:
    void Show(const TBatchProgress& progress)
    {
        if (progress.bytesTotal <= 0 || !line_.Due()) {
            return;
        }
        const double fraction =
            static_cast<double>(progress.bytesDone) / static_cast<double>(progress.bytesTotal);
        const auto percent = static_cast<int>(std::lround(fraction * 100.0));
        const std::string figures =
            BatchProgressText(static_cast<int64_t>(line_.ElapsedMs()), progress.bytesDone,
                              progress.bytesTotal, FormatSize(progress.saved));
        char head[64];
        std::snprintf(head, sizeof head, "[%d/%d] %3d%%  ", progress.finished, progress.count,
                      percent);
        line_.Show(head + figures);
    }
    void Clear() { line_.Clear(); }

private:
    TTerminalLine line_;
};

} // namespace

int RunConvert(const TConvertArgs& args)
{
    // A library named on the command line is that library or none: no silent fall back.
    if (!args.lamePath.empty() && !platform::FileExists(args.lamePath)) {
        std::fprintf(stderr, "LAME library not found: %s\n",
                     EscapeControlCharacters(args.lamePath).c_str());
        return 2;
    }
    // A reader that goes away (convert | head -1) makes the next write fail instead of ending
    // this process in the middle of a file; the failed write then stops the run.
    platform::IgnoreBrokenPipe();
    // Ctrl+C ends the running files as cancelled (their originals untouched) and stops the run.
    std::optional<TInterruptGuard> interrupts(std::in_place);
    TBatchSetup setup;
    // --jobs 1 converts here; otherwise one worker process per job.
    setup.inProcess = args.jobs == 1;
    setup.workers.lamePath = args.lamePath;
    setup.workers.jobs = args.jobs;
    if (setup.inProcess) {
        if (std::string lameError; !LoadLame(args.lamePath, lameError)) {
            std::fprintf(stderr, "%s\n", lameError.c_str());
            return 2;
        }
    }
    // No cache here: the command reads and writes no scan cache.
    std::vector<TFileEntry> entries(args.files.size());
    std::vector<TFileEntry*> work;
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].FullPath = args.files[i];
        work.push_back(&entries[i]);
    }
    TProgressLine progressLine;
    TBatchCallbacks callbacks;
    callbacks.stopRequested = [] { return TInterruptGuard::Interrupted() || outputLost; };
    callbacks.log = [&progressLine](const std::string& line) {
        progressLine.Clear();
        PrintLine(line);
    };
    callbacks.progress = [&progressLine](const TBatchProgress& progress) {
        progressLine.Show(progress);
    };
    TBatchDriver driver(setup, args.options, std::move(work), nullptr, std::move(callbacks));
    if (std::string startError; !driver.Start(startError)) {
        std::fprintf(stderr, "%s\n", startError.c_str());
        return 2;
    }
    while (driver.Step(50)) {
    }
    progressLine.Clear();
    if (setup.inProcess) {
        UnloadLame();
    }
    interrupts.reset();
    if (outputLost) {
        errno = outputError; // the reason of the failed write, not of a later call
    }
    if (!OutputWritten("convert")) {
        return 1;
    }
    return driver.Counts().failed > 0 || driver.Stopped() ? 1 : 0;
}
