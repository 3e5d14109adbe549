// Planning a list of entries to its end, for vellumtrack-cli plan and convert FOLDER: in worker
// processes side by side (TPlanBatch), or in this process one song after another.
#pragma once

#include "core/cache/ScanCache.h"
#include "core/convert/ConvertTypes.h"
#include "core/songs/FileEntry.h"
#include "core/worker/WorkerBatch.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct TPlanRunSetup
{
    TWorkerSetup workers;
    // In this process, with the LAME the caller loaded; otherwise in workers.jobs workers.
    bool inProcess = false;
};

struct TPlanRunCallbacks
{
    // Polled between songs: true ends the run early (what was planned is kept).
    std::function<bool()> stopRequested;
    // After each song: how many have their answer, of how many.
    std::function<void(size_t done, size_t total)> progress;
};

struct TPlanRunOutcome
{
    size_t planned = 0;
    size_t failed = 0; // no prediction could be made (the song is then planned as it is)
    bool stopped = false;
    std::string startError; // the workers could not start: nothing was planned
    double elapsed = 0;     // wall seconds
};

// Predicts the entries under the options' settings and records each prediction in its entry and
// in cache (when given).
TPlanRunOutcome PlanEntries(const std::vector<TFileEntry*>& toPlan, TScanCache* cache,
                            const TConvertOptions& options, const TPlanRunSetup& setup,
                            const TPlanRunCallbacks& callbacks);
