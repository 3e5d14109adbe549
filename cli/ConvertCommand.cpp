// vellumtrack-cli convert: the window's batch conversion without the window. Converts the files
// one after another with the same converter, records and logs each outcome the way the window
// does, and ends with the same summary line. It reads neither the configuration nor the cache.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/convert/BatchRecord.h"
#include "core/convert/Converter.h"
#include "core/lame/LameLoader.h"
#include "core/scan/FileEntry.h"
#include "core/scan/Formatting.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* UsageText =
    "usage: vellumtrack-cli convert [--vbr Q | --abr KBPS] [--quality Q] [--output-folder DIR]\n"
    "           [--base FOLDER] [--flat] [--backup] [--min-saving P] [--no-preserve-date]\n"
    "           [--lame PATH] FILE...\n";

struct TConvertArgs
{
    TConvertOptions options = DefaultConvertOptions();
    std::string lamePath;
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
    static constexpr TNumberOption Ranges[] = {
        {"--vbr", 0, 9}, {"--abr", 32, 320}, {"--quality", 0, 9}, {"--min-saving", 0, 90}};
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
            o.encodeMode = 0;
            o.vbrQuality = *value;
        } else if (name == "--abr") {
            o.encodeMode = 1;
            o.abrKbps = *value;
        } else if (name == "--quality") {
            o.algoQuality = *value;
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
           arg == "--output-folder" || arg == "--base" || arg == "--lame";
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
                args.options.outputMode = 1;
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
    if (args.options.outputMode == 1 && args.options.outputFolder.empty()) {
        return "--output-folder needs a folder";
    }
    return args.files.empty() ? "no files given" : "";
}

void PrintLine(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A progress line rewritten in place on a terminal; nothing when stderr is not one.
class TProgressLine
{
public:
    TProgressLine() : enabled_(isatty(STDERR_FILENO) != 0) {}

    void Show(int32_t index, int32_t count, int64_t done, int64_t total)
    {
        if (!enabled_ || total <= 0) {
            return;
        }
        const double fraction = static_cast<double>(done) / static_cast<double>(total);
        const auto percent = static_cast<int>(std::lround(fraction * 100.0));
        std::fprintf(stderr, "\r[%d/%d] %3d%%", index + 1, count, percent);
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
};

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
    std::string lameError;
    if (!LoadLame(args.lamePath, lameError)) {
        std::fprintf(stderr, "%s\n", lameError.c_str());
        return 2;
    }

    const auto count = static_cast<int32_t>(args.files.size());
    PrintLine(BatchStartLine(count, args.options));
    // Ctrl+C ends the current file as cancelled (its original untouched) and stops the run.
    std::optional<TInterruptGuard> interrupts(std::in_place);
    TProgressLine progressLine;
    TBatchCounts counts;
    for (int32_t i = 0; i < count && !TInterruptGuard::Interrupted(); ++i) {
        TFileEntry entry;
        entry.FullPath = args.files[static_cast<std::size_t>(i)];
        const TConvertResult result = ConvertFile(entry.FullPath, args.options,
                                                  [&](int64_t done, int64_t total, bool& cancel) {
                                                      progressLine.Show(i, count, done, total);
                                                      cancel = TInterruptGuard::Interrupted();
                                                  });
        progressLine.Clear();
        // No cache here: the command reads and writes no scan cache.
        PrintLine(RecordConvertOutcome(entry, result, args.options, nullptr, counts));
    }
    interrupts.reset();
    const bool stopped = TInterruptGuard::Interrupted();
    PrintLine(BatchSummaryLine(counts, FormatSize(counts.saved), stopped));
    UnloadLame();
    return counts.failed > 0 || stopped ? 1 : 0;
}
