/*
 * Plans a list of entries either one after another in this process through PredictConversion, or
 * across worker processes through a TPlanBatch, and records each valid prediction under the
 * options' plan key. Both paths fill one TPlanRunOutcome, count a song with no prediction as
 * failed, and poll the caller's stop request between songs. PlanEntries picks the path from
 * setup.inProcess and times the whole run.
 */
#include "core/worker/PlanRun.h"

#include "core/plan/Plan.h"
#include "core/plan/PlanEntries.h"
#include "core/plan/Predictor.h"
#include "core/worker/PlanBatch.h"

#include <chrono>

namespace {

bool StopRequested(const TPlanRunCallbacks& callbacks)
{
    // An empty stopRequested never asks for a stop.
    return callbacks.stopRequested && callbacks.stopRequested();
}

void PlanInProcess(const std::vector<TFileEntry*>& toPlan, TScanCache* cache,
                   const TConvertOptions& options, const TPlanRunCallbacks& callbacks,
                   TPlanRunOutcome& outcome)
{
    // The key is computed once for the run, since every prediction here is made under the same
    // options.
    const std::string key = PlanKey(options);
    for (size_t i = 0; i < toPlan.size(); ++i) {
        // Polled before each song, so a stop leaves the songs after it neither planned nor failed:
        // with 5 entries and a stop seen before the third, planned plus failed is 2.
        if (StopRequested(callbacks)) {
            outcome.stopped = true;
            return;
        }
        TFileEntry& entry = *toPlan[i];
        const TPrediction prediction = PredictConversion(entry.FullPath, entry.Info, options);
        if (prediction.valid) {
            RecordPrediction(entry, cache, key, prediction.size, prediction.seconds);
            ++outcome.planned;
        } else {
            ++outcome.failed;
        }
        if (callbacks.progress) {
            callbacks.progress(i + 1, toPlan.size());
        }
    }
}

void PlanInWorkers(const std::vector<TFileEntry*>& toPlan, TScanCache* cache,
                   const TConvertOptions& options, const TPlanRunSetup& setup,
                   const TPlanRunCallbacks& callbacks, TPlanRunOutcome& outcome)
{
    // The paths keep toPlan's order, so an event's index points straight back to its entry in
    // toPlan.
    std::vector<std::string> files;
    files.reserve(toPlan.size());
    for (const TFileEntry* entry : toPlan) {
        files.push_back(entry->FullPath);
    }
    TPlanBatch batch(setup.workers, options, std::move(files));
    if (!batch.Start(outcome.startError)) {
        if (outcome.startError.empty()) {
            outcome.startError = "the planner could not start";
        }
        return;
    }
    const std::string key = PlanKey(options);
    std::vector<TPlanEvent> events;
    bool going = true;
    while (going) {
        // Stop is passed to the batch only once; the loop goes on until the songs still running
        // have answered and Step returns false.
        if (!outcome.stopped && StopRequested(callbacks)) {
            outcome.stopped = true;
            batch.Stop();
        }
        events.clear();
        going = batch.Step(100, events);
        for (const TPlanEvent& event : events) {
            if (event.valid) {
                RecordPrediction(*toPlan[event.index], cache, key, event.size, event.seconds);
                ++outcome.planned;
            } else {
                ++outcome.failed;
            }
        }
        // Progress is reported only when answers came in, and it is counted by the batch rather
        // than by this loop.
        if (!events.empty() && callbacks.progress) {
            callbacks.progress(batch.Answered(), batch.Count());
        }
    }
}

} // namespace

TPlanRunOutcome PlanEntries(const std::vector<TFileEntry*>& toPlan, TScanCache* cache,
                            const TConvertOptions& options, const TPlanRunSetup& setup,
                            const TPlanRunCallbacks& callbacks)
{
    TPlanRunOutcome outcome;
    // An empty list returns a zeroed outcome, with elapsed 0, and starts no worker.
    if (toPlan.empty()) {
        return outcome;
    }
    const auto start = std::chrono::steady_clock::now();
    if (setup.inProcess) {
        PlanInProcess(toPlan, cache, options, callbacks, outcome);
    } else {
        PlanInWorkers(toPlan, cache, options, setup, callbacks, outcome);
    }
    outcome.elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}
