/*
 * Builds the scanned and predicted view of one folder that plan and convert work from.
 * TGivenOptions records which conversion options the command line named, so that only those are
 * laid over the configuration's values. MakeFolderPlan makes the folder absolute, settles the
 * options, loads LAME and reads the scan cache, then runs Scan and Predict under one interrupt
 * guard, and finally saves the cache if anything changed it. All results go into the caller's
 * TFolderPlan, and Predict only runs on the entries Scan has put there.
 */
#include "cli/FolderPlan.h"

#include "cli/CliSupport.h"
#include "core/lame/LameLoader.h"
#include "core/plan/PlanEntries.h"
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "core/text/Formatting.h"

// Stores the value and marks it as given, together with any option the row selects.
void TGivenOptions::Set(const TOptionInfo& row, int32_t value)
{
    SetNumber(values, row.id, value);
    Mark(row);
}

void TGivenOptions::Mark(const TOptionInfo& row)
{
    given[row.id] = true;
    // OptionCount means the row selects nothing; otherwise giving this option also sets the other
    // option to selectsValue and marks it given, so one flag can, for example, switch the encoding
    // mode as well.
    if (row.selects != OptionCount) {
        SetNumber(values, row.selects, row.selectsValue);
        given[row.selects] = true;
    }
}

// Copies only the given options and leaves every other field as the configuration set it; text
// rows go through SetText and all other rows through SetNumber.
void TGivenOptions::ApplyTo(TRunOptions& options) const
{
    for (const TOptionInfo& row : ConvertOptionTable) {
        if (!given[row.id]) {
            continue;
        }
        if (row.kind == okText) {
            SetText(options, row.id, TextOf(values, row.id));
        } else {
            SetNumber(options, row.id, NumberOf(values, row.id));
        }
    }
}

// The pointers are borrowed from the unique_ptrs in entries, so they stay valid only while entries
// is neither changed nor destroyed.
std::vector<TFileEntry*> TFolderPlan::Entries() const
{
    std::vector<TFileEntry*> list;
    list.reserve(entries.size());
    for (const auto& entry : entries) {
        list.push_back(entry.get());
    }
    return list;
}

namespace {

void Scan(const TFolderPlanRequest& request, const TAppSettings& settings, TFolderPlan& plan)
{
    FILE* log = request.log;
    TTerminalLine progressLine;
    TScanCallbacks callbacks = TerminalScanCallbacks(log, progressLine);
    callbacks.listHidden = settings.scan.showHidden;
    callbacks.stopRequested = [] { return TInterruptGuard::Interrupted(); };
    // --no-recursive turns recursion off even when the configuration asks for it, but it cannot
    // turn recursion on.
    const bool recursive = settings.general.recursive && !request.noRecursive;
    // The ticker captures progressLine by reference, so it is declared after progressLine and
    // therefore destroyed before it when Scan returns.
    const TTicker ticker([&progressLine] { ShowLatestOrStopping(progressLine); });
    // Fills plan.entries and works against the cache that was loaded before the scan.
    plan.scan = ScanFolder(plan.folder, false, recursive, plan.cache, plan.cachePath, plan.entries,
                           callbacks);
    // Clears the progress text so that the next log line starts on an empty line.
    progressLine.Clear();
}

void Predict(const TFolderPlanRequest& request, TFolderPlan& plan)
{
    // Only entries chosen by EntriesToPlan for this context are predicted; when none are chosen,
    // plan.plan stays at its defaults and nothing is printed.
    const std::vector<TFileEntry*> toPlan =
        EntriesToPlan(plan.Entries(), &plan.cache, plan.context);
    if (toPlan.empty()) {
        return;
    }
    TPlanRunSetup setup;
    // With one job the prediction runs in this process; otherwise it runs in that many workers,
    // which are given the LAME path.
    setup.inProcess = plan.options.jobs == 1;
    setup.workers.jobs = plan.options.jobs;
    setup.workers.lamePath = plan.lamePath;
    TTerminalLine progressLine;
    TPlanRunCallbacks callbacks;
    callbacks.stopRequested = [] { return TInterruptGuard::Interrupted(); };
    callbacks.progress = [&progressLine](size_t done, size_t total) {
        // Due limits how often the line is redrawn, for example to "Planning 3 / 40".
        if (progressLine.Due()) {
            progressLine.Show("Planning " + std::to_string(done) + " / " + std::to_string(total));
        }
    };
    plan.plan = PlanEntries(toPlan, &plan.cache, plan.options, setup, callbacks);
    progressLine.Clear();
    // A start error is reported, but the summary line below is still printed.
    if (!plan.plan.startError.empty()) {
        std::fprintf(request.log, "Cannot plan: %s\n",
                     EscapeControlCharacters(plan.plan.startError).c_str());
    }
    // Prints, for example, "Planned 40 files in 12.3 s, 2 could not be predicted". The temporary
    // string's c_str stays valid until the end of the full expression, which includes the fprintf
    // call.
    std::fprintf(request.log, "Planned %zu files in %s s%s\n", plan.plan.planned,
                 FormatFixed(plan.plan.elapsed, 1).c_str(),
                 plan.plan.failed > 0
                     ? (", " + std::to_string(plan.plan.failed) + " could not be predicted").c_str()
                     : "");
    // Flushes so that the log comes before anything the caller later writes to standard output.
    std::fflush(request.log);
}

} // namespace

int MakeFolderPlan(const TFolderPlanRequest& request, TFolderPlan& plan)
{
    std::string folder = NormalizeScanFolder(request.folder);
    // An empty result from normalization counts as a missing folder, and nothing is loaded.
    if (folder.empty() || !platform::DirectoryExists(folder)) {
        std::fprintf(stderr, "Folder does not exist: %s\n",
                     EscapeControlCharacters(folder).c_str());
        return 2;
    }
    // The cache is shared by every run: its paths must not depend on where this one started.
    if (!IsAbsolutePath(folder)) {
        // For example, "music" run from "/srv" becomes "/srv/music", with the delimiter added only
        // when it is missing.
        folder = WithTrailingDelimiter(platform::CurrentDirectory()) + folder;
    }
    plan.folder = folder;

    TAppSettings settings =
        request.configFile.empty() ? TAppSettings() : TAppSettings(request.configFile);
    settings.Load({});
    // Precedence runs from the configuration, to the flags that were given, to --jobs, which
    // overrides both.
    plan.options = settings.convert;
    request.given.ApplyTo(plan.options);
    if (request.jobs) {
        plan.options.jobs = *request.jobs;
    }
    plan.options.baseFolder = folder;
    plan.minBitrate = request.minBitrate.value_or(settings.scan.minBitrate);
    // The context is built only after the options and the minimum bitrate are final, because every
    // later verdict reads it.
    plan.context = PlanContextOf(plan.options, plan.minBitrate);
    plan.lamePath = request.lamePath.empty() ? settings.general.lamePath : request.lamePath;
    // LAME is loaded before anything is scanned; on failure the cache has not been read and the
    // function returns 2.
    if (std::string lameError; !LoadLame(plan.lamePath, lameError)) {
        std::fprintf(stderr, "%s\n", lameError.c_str());
        return 2;
    }

    plan.cachePath = settings.CachePath();
    // The cache is read before the scan so that files already known can reuse what it keeps.
    plan.cache.Load(plan.cachePath);
    {
        // The scan changes no song: a second Ctrl+C may end it in a folder read that never
        // returns. The planner's workers are this process's own, which it stops and waits for.
        TInterruptGuard interrupts(TInterruptGuard::isEndAtOnce);
        Scan(request, settings, plan);
        // Changes what a second Ctrl+C does before the prediction starts.
        interrupts.SetSecond(TInterruptGuard::isWaitForTheStep);
        // A stopped scan leaves plan.entries incomplete, so no prediction is made.
        if (!plan.scan.stopped) {
            Predict(request, plan);
        }
    }
    // The cache is written only when it is dirty. A save failure still returns 0, and callers find
    // it in cacheSaveFailed.
    if (plan.cache.dirty()) {
        std::string error;
        if (!plan.cache.Save(plan.cachePath, error)) {
            std::fprintf(stderr, "Cannot save the scan cache: %s\n", error.c_str());
            plan.cacheSaveFailed = true;
        }
    }
    // Also counts a cache save that failed during the scan.
    plan.cacheSaveFailed = plan.cacheSaveFailed || plan.scan.cacheSaveFailed;
    return 0;
}
