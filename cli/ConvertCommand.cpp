// vellumtrack-cli convert: the window's batch conversion without the window. Converts the files
// with the same converter (in worker processes, one per core, unless --jobs 1 keeps it in this
// process), records and logs each outcome the way the window does as it arrives, and ends with the
// same summary line. Files named one by one are converted with the flags alone, without the
// configuration or the cache; a folder is scanned and planned with both, and its candidates are
// converted as the window's "Convert candidates" converts them.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/FolderPlan.h"
#include "core/convert/BatchRecord.h"
#include "core/convert/RunReport.h"
#include "core/lame/LameLoader.h"
#include "core/plan/Plan.h"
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

// The files of the run: those given, then those of a report to retry that failed or were
// stopped. False (the reason printed) when that report cannot be read.
bool RunFiles(const TConvertArgs& args, std::vector<std::string>& files)
{
    files = args.files;
    if (args.retryPath.empty()) {
        return true;
    }
    std::vector<TReportEntry> earlier;
    if (std::string error; !ReadRunReport(args.retryPath, earlier, error)) {
        std::fprintf(stderr, "cannot read the report: %s\n",
                     EscapeControlCharacters(error).c_str());
        return false;
    }
    for (const TReportEntry& entry : earlier) {
        if (entry.outcome == "failed" || entry.outcome == "stopped") {
            files.push_back(entry.path);
        }
    }
    return true;
}

// The report as the run goes: a line per outcome as it arrives, the files the run never came to
// and the totals at the end.
class TReportWriter
{
public:
    explicit TReportWriter(const std::vector<std::string>& files)
        : files_(files), reported_(files.size(), false)
    {
        summary_.files = static_cast<int32_t>(files.size());
    }

    bool Create(const std::string& path)
    {
        if (path.empty()) {
            return true;
        }
        open_ = true;
        std::string error;
        if (!report_.Create(path, error)) {
            std::fprintf(stderr, "cannot write the report: %s\n",
                         EscapeControlCharacters(error).c_str());
            return false;
        }
        return true;
    }

    void Add(size_t index, const TConvertResult& result)
    {
        reported_[index] = true;
        Count(result);
        if (open_ && !lost_ && !report_.Add(ReportEntryOf(files_[index], result))) {
            Lose();
        }
    }

    // False when the report could not be written whole (the reason printed).
    bool Finish(int64_t durationMs)
    {
        if (!open_) {
            return true;
        }
        for (size_t i = 0; i < files_.size() && !lost_; ++i) {
            if (!reported_[i]) {
                ++summary_.stopped;
                if (!report_.Add(NotStartedEntry(files_[i]))) {
                    Lose();
                }
            }
        }
        summary_.durationMs = durationMs;
        if (!lost_ && !report_.Finish(summary_)) {
            Lose();
        }
        return !lost_;
    }

    // The report can no longer be written: the run stops rather than go on unrecorded.
    bool Lost() const { return lost_; }

private:
    void Count(const TConvertResult& result)
    {
        switch (result.status) {
        case csConverted:
            ++summary_.converted;
            summary_.sourceBytes += result.oldSize;
            summary_.resultBytes += result.newSize;
            break;
        case csSkipped:
            ++summary_.skipped;
            break;
        case csCancelled:
            ++summary_.stopped;
            break;
        case csFailed:
            ++summary_.failed;
            break;
        }
    }

    void Lose()
    {
        lost_ = true;
        std::fprintf(stderr, "cannot write the report: %s\n",
                     EscapeControlCharacters(report_.LastError()).c_str());
    }

    const std::vector<std::string>& files_;
    std::vector<bool> reported_;
    TRunReport report_;
    TReportSummary summary_;
    bool open_ = false;
    bool lost_ = false;
};

} // namespace

namespace {

// The batch over work: files are the paths of work, for the report. cache is given when the run
// came from a scan (convert FOLDER) and then keeps the outcomes.
int RunBatch(const TConvertArgs& args, const std::vector<std::string>& files,
             std::vector<TFileEntry*> work, const TConvertOptions& options, int32_t jobs,
             const std::string& lamePath, TScanCache* cache)
{
    TReportWriter report(files);
    if (!report.Create(args.reportPath)) {
        return 2;
    }
    // A reader that goes away (convert | head -1) makes the next write fail instead of ending
    // this process in the middle of a file; the failed write then stops the run.
    platform::IgnoreBrokenPipe();
    // Ctrl+C ends the running files as cancelled (their originals untouched) and stops the run.
    std::optional<TInterruptGuard> interrupts(std::in_place);
    TBatchSetup setup;
    // --jobs 1 converts here; otherwise one worker process per job.
    setup.inProcess = jobs == 1;
    setup.workers.lamePath = lamePath;
    setup.workers.jobs = jobs;
    if (setup.inProcess) {
        if (std::string lameError; !LoadLame(lamePath, lameError)) {
            std::fprintf(stderr, "%s\n", lameError.c_str());
            return 2;
        }
    }
    TProgressLine progressLine;
    TBatchCallbacks callbacks;
    callbacks.stopRequested = [&report] {
        return TInterruptGuard::Interrupted() || outputLost || report.Lost();
    };
    callbacks.outcome = [&report](size_t index, const TConvertResult& result) {
        report.Add(index, result);
    };
    callbacks.summaryWithDuration = true;
    callbacks.log = [&progressLine](const std::string& line) {
        progressLine.Clear();
        PrintLine(line);
    };
    callbacks.progress = [&progressLine](const TBatchProgress& progress) {
        progressLine.Show(progress);
    };
    TBatchDriver driver(setup, options, std::move(work), cache, std::move(callbacks));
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
    const bool reportWritten = report.Finish(driver.ElapsedMs());
    interrupts.reset();
    if (outputLost) {
        errno = outputError; // the reason of the failed write, not of a later call
    }
    if (!OutputWritten("convert")) {
        return 1;
    }
    return driver.Counts().failed > 0 || driver.Stopped() || !reportWritten ? 1 : 0;
}

// The run's plan in one line: what is converted, and what the prediction says of it.
std::string PlanLine(const TPlanSummary& summary, int32_t jobs)
{
    std::string line = std::to_string(summary.candidates) + " candidates (" +
                       FormatSize(summary.candidateSize) + ")";
    if (summary.planned > 0) {
        line += " \u2014 about " + FormatSize(summary.PredictedSaving()) + " saved, about " +
                FormatLength(summary.PredictedSeconds(jobs)) + " with " + std::to_string(jobs) +
                (jobs == 1 ? " job" : " jobs");
    }
    return line;
}

// convert FOLDER: the folder's candidates as the window's "Convert candidates" takes them, with
// the configuration's settings under the flags given; files predicted to grow (or, in place, to
// save less than the minimum) are left out with their reason.
int RunConvertFolder(const TConvertArgs& args, const std::string& folder)
{
    TFolderPlanRequest request;
    request.folder = folder;
    request.configFile = args.configFile;
    request.minBitrate = args.minBitrate;
    if (args.jobsGiven) {
        request.jobs = args.jobs;
    }
    request.given = args.given;
    request.lamePath = args.lamePath;
    request.log = stdout;
    TFolderPlan plan;
    if (const int status = MakeFolderPlan(request, plan); status != 0) {
        return status;
    }
    UnloadLame();
    if (plan.scan.stopped || plan.plan.stopped) {
        PrintLine("Stopped before converting");
        return 1;
    }
    if (plan.options.outputMode == omFolder && plan.options.outputFolder.empty()) {
        std::fprintf(stderr, "No output folder is set\n");
        return 2;
    }
    std::vector<std::string> files;
    std::vector<TFileEntry*> work;
    TPlanSummary summary;
    for (const auto& entry : plan.entries) {
        summary.Add(*entry, plan.context);
        if (IsPlannedCandidate(*entry, plan.context)) {
            files.push_back(entry->FullPath);
            work.push_back(entry.get());
        } else if (LeftOutByPrediction(*entry, plan.context)) {
            PrintLine("Left out: " + entry->FullPath + " - " + ReasonText(*entry, plan.context));
        }
    }
    PrintLine(PlanLine(summary, plan.options.jobs));
    if (work.empty()) {
        PrintLine("Nothing to convert");
        return plan.cacheSaveFailed ? 1 : 0;
    }
    int status = RunBatch(args, files, std::move(work), plan.options, plan.options.jobs,
                          plan.lamePath, &plan.cache);
    if (plan.cache.dirty()) {
        if (std::string error; !plan.cache.Save(plan.cachePath, error)) {
            std::fprintf(stderr, "Cannot save the scan cache: %s\n", error.c_str());
            status = status == 0 ? 1 : status;
        }
    }
    return status;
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
    if (args.files.size() == 1 && args.retryPath.empty() &&
        platform::DirectoryExists(args.files.front())) {
        return RunConvertFolder(args, args.files.front());
    }
    std::vector<std::string> files;
    if (!RunFiles(args, files)) {
        return 2;
    }
    if (files.empty()) {
        PrintLine("Nothing to retry in " + args.retryPath);
        return 0;
    }
    // No cache here: files named one by one are converted as they are.
    std::vector<TFileEntry> entries(files.size());
    std::vector<TFileEntry*> work;
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].FullPath = files[i];
        work.push_back(&entries[i]);
    }
    return RunBatch(args, files, std::move(work), args.options, args.jobs, args.lamePath, nullptr);
}
