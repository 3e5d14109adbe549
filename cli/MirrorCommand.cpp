// vellumtrack-cli mirror: a smaller copy of a whole library, kept up to date run after run. Takes
// the candidate threshold and the scan cache from the configuration as scan does, and the
// encoding from its own options as convert does.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/lame/LameLoader.h"
#include "core/mirror/MirrorRun.h"
#include "core/platform/Platform.h"
#include "core/settings/Settings.h"
#include "core/text/Formatting.h"

#include <cstdio>
#include <optional>

int RunMirrorCommand(const TMirrorArgs& args)
{
    if (!args.lamePath.empty() && !platform::FileExists(args.lamePath)) {
        std::fprintf(stderr, "LAME library not found: %s\n",
                     EscapeControlCharacters(args.lamePath).c_str());
        return 2;
    }
    if (!platform::DirectoryExists(args.library)) {
        std::fprintf(stderr, "Folder does not exist: %s\n",
                     EscapeControlCharacters(args.library).c_str());
        return 2;
    }
    TAppSettings settings =
        args.configFile.empty() ? TAppSettings() : TAppSettings(args.configFile);
    settings.Load({});

    TMirrorOptions options;
    options.library = args.library;
    options.output = args.output;
    options.convert = args.options;
    options.batch.inProcess = args.jobs == 1;
    options.batch.workers.lamePath = args.lamePath;
    options.batch.workers.jobs = args.jobs;
    options.patterns = args.patterns.value_or(settings.convert.mirrorPatterns);
    options.link = args.link;
    options.prune = args.prune;
    options.minBitrate = args.minBitrate.value_or(settings.scan.minBitrate);
    options.cachePath = settings.CachePath();
    options.listHidden = settings.scan.showHidden;

    platform::IgnoreBrokenPipe();
    // Loaded even for workers, which load their own: without LAME every candidate would be
    // copied as it is, and the mirror would be no smaller.
    if (std::string lameError; !LoadLame(args.lamePath, lameError)) {
        std::fprintf(stderr, "%s\n", lameError.c_str());
        return 2;
    }
    bool outputLost = false;
    TMirrorCallbacks callbacks;
    callbacks.log = [&outputLost](const std::string& line) {
        if (outputLost) {
            return;
        }
        outputLost = std::fputs(EscapeControlCharacters(line).c_str(), stdout) < 0 ||
                     std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0;
    };
    callbacks.stopRequested = [&outputLost] {
        return TInterruptGuard::Interrupted() || outputLost;
    };
    TMirrorOutcome outcome;
    {
        const TInterruptGuard interrupts;
        outcome = RunMirror(options, callbacks);
    }
    UnloadLame();
    if (outcome.end == meRefused) {
        std::fprintf(stderr, "%s\n", EscapeControlCharacters(outcome.refusal).c_str());
        return 1;
    }
    if (!OutputWritten("mirror")) {
        return 1;
    }
    return outcome.end == meStopped || outcome.counts.failed > 0 ? 1 : 0;
}
