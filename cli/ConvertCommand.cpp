// vellumtrack-cli convert: the window's batch conversion without the window. Converts the files
// with the same converter (in worker processes, one per core, unless --jobs 1 keeps it in this
// process), records and logs each outcome the way the window does as it arrives, and ends with the
// same summary line. It reads neither the configuration nor the cache.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/convert/BatchRecord.h"
#include "core/convert/ConvertRun.h"
#include "core/convert/Converter.h"
#include "core/convert/WorkerBatch.h"
#include "core/lame/LameLoader.h"
#include "core/platform/Platform.h"
#include "core/scan/FileEntry.h"
#include "core/scan/Formatting.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* UsageText =
    "usage: vellumtrack-cli convert [--vbr Q | --abr KBPS] [--quality Q] [--output-folder DIR]\n"
    "           [--base FOLDER] [--flat] [--overwrite] [--backup] [--min-saving P]\n"
    "           [--no-preserve-date] [--lame PATH] [--jobs N] FILE...\n";

struct TConvertArgs
{
    TConvertOptions options = DefaultConvertOptions();
    std::string lamePath;
    int32_t jobs = DefaultJobs();
    std::vector<std::string> files;
};

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "%s\n%s", message.c_str(), UsageText);
    return 2;
}

// A numeric option within [low, high]; the same ranges as the settings.
struct TNumberOption
{
    const char* name;
    int32_t low;
    int32_t high;
};

// Stores a numeric option's value in args; empty text when it is sound, else the reason.
std::string ApplyNumber(const std::string& name, const char* text, TConvertArgs& args)
{
    static constexpr TNumberOption Ranges[] = {{"--vbr", 0, 9},
                                               {"--abr", 32, 320},
                                               {"--quality", 0, 9},
                                               {"--min-saving", 0, 90},
                                               {"--jobs", MinJobs, MaxJobs}};
    for (const TNumberOption& range : Ranges) {
        if (name != range.name) {
            continue;
        }
        const std::optional<int32_t> value = ParseInt(text);
        if (!value || *value < range.low || *value > range.high) {
            return name + " needs a whole number from " + std::to_string(range.low) + " to " +
                   std::to_string(range.high) + ": " + text;
        }
        TConvertOptions& o = args.options;
        if (name == "--vbr") {
            o.encodeMode = emVBR;
            o.vbrQuality = *value;
        } else if (name == "--abr") {
            o.encodeMode = emABR;
            o.abrKbps = *value;
        } else if (name == "--quality") {
            o.algoQuality = *value;
        } else if (name == "--jobs") {
            args.jobs = *value;
        } else {
            o.minSavingPercent = *value;
        }
        return std::string();
    }
    return "unknown option: " + name;
}

bool TakesValue(const std::string& arg)
{
    return arg == "--vbr" || arg == "--abr" || arg == "--quality" || arg == "--min-saving" ||
           arg == "--output-folder" || arg == "--base" || arg == "--lame" || arg == "--jobs";
}

// Empty text when the arguments are sound, else the reason.
std::string ParseArgs(int argc, char** argv, TConvertArgs& args)
{
    bool sawVbr = false;
    bool sawAbr = false;
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            args.files.push_back(arg);
        } else if (arg == "--") {
            onlyFiles = true;
        } else if (arg == "--flat") {
            args.options.keepStructure = false;
        } else if (arg == "--overwrite") {
            args.options.overwriteExisting = true;
        } else if (arg == "--backup") {
            args.options.keepBackup = true;
        } else if (arg == "--no-preserve-date") {
            args.options.preserveDate = false;
        } else if (!TakesValue(arg)) {
            return "unknown option: " + arg;
        } else if (i + 1 >= argc) {
            return arg + " needs a value";
        } else {
            const char* value = argv[++i];
            sawVbr = sawVbr || arg == "--vbr";
            sawAbr = sawAbr || arg == "--abr";
            if (arg == "--output-folder") {
                args.options.outputMode = omFolder;
                args.options.outputFolder = value;
            } else if (arg == "--base") {
                args.options.baseFolder = value;
            } else if (arg == "--lame") {
                args.lamePath = value;
            } else if (std::string problem = ApplyNumber(arg, value, args); !problem.empty()) {
                return problem;
            }
        }
    }
    if (sawVbr && sawAbr) {
        return "--vbr and --abr exclude each other";
    }
    if (args.options.outputMode == omFolder && args.options.outputFolder.empty()) {
        return "--output-folder needs a folder";
    }
    return args.files.empty() ? "no files given" : "";
}

// Control characters of file names are written out, so that a name cannot forge a line.
void PrintLine(const std::string& line)
{
    std::fputs(EscapeControlCharacters(line).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A progress line rewritten in place on a terminal; nothing when stderr is not one.
class TProgressLine
{
public:
    TProgressLine() : enabled_(platform::StandardErrorIsTerminal()), startMs_(platform::TickMs()) {}

    // finished of count files have their outcome; done of total source bytes are converted.
    void Show(int32_t finished, int32_t count, int64_t done, int64_t total, int64_t saved)
    {
        if (!enabled_ || total <= 0) {
            return;
        }
        const uint64_t now = platform::TickMs();
        // A terminal needs no more than a few updates per second.
        if (shown_ && now - lastMs_ < 100) {
            return;
        }
        lastMs_ = now;
        const double fraction = static_cast<double>(done) / static_cast<double>(total);
        const auto percent = static_cast<int>(std::lround(fraction * 100.0));
        const std::string figures =
            BatchProgressText(static_cast<int64_t>(now - startMs_), done, total, FormatSize(saved));
        std::fprintf(stderr, "\r\033[K[%d/%d] %3d%%  %s", finished, count, percent,
                     figures.c_str());
        std::fflush(stderr);
        shown_ = true;
    }

    // Clears the line before a log line is printed.
    void Clear()
    {
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }

private:
    bool enabled_;
    bool shown_ = false;
    uint64_t startMs_;
    uint64_t lastMs_ = 0;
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

int RunConvert(int argc, char** argv)
{
    TConvertArgs args;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    if (const std::string problem = ParseArgs(argc, argv, args); !problem.empty()) {
        return UsageError(problem);
    }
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
