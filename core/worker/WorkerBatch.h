// A batch of conversions spread over worker processes (vellumtrack-cli worker, WorkerProtocol.h):
// hands out the files in order, passes on each worker's progress and outcome as it arrives, stops
// them on request, and turns a worker that dies into a failed file and a fresh worker. The
// window's batch driver and vellumtrack-cli convert --jobs N both run their batches through it.
#pragma once

#include "core/convert/ConvertRun.h"
#include "core/convert/ConvertTypes.h"
#include "core/worker/WorkerPool.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The sizes of files (0 where unreadable) and their sum: progress over a whole run counts bytes.
std::vector<int64_t> SourceSizes(const std::vector<std::string>& files, int64_t& total);

// Something that happened to one file of the run.
struct TBatchEvent
{
    bool finished = false;   // false: the file was handed to a worker
    size_t index = 0;        // in the run's list of files
    TConvertResult result;   // when finished
    std::string diagnostics; // what the worker wrote to its standard error during the file
};

class TWorkerBatch
{
public:
    TWorkerBatch(TWorkerSetup setup, TConvertOptions options, std::vector<std::string> files);
    ~TWorkerBatch();
    TWorkerBatch(const TWorkerBatch&) = delete;
    TWorkerBatch& operator=(const TWorkerBatch&) = delete;

    // Starts the workers and waits until each has loaded LAME. False with the reason (a worker
    // that cannot start, LAME's own message) before any file is handed out.
    bool Start(std::string& errorText);
    // Waits up to timeoutMs for news from the workers, hands out files to idle ones, and appends
    // what happened to events. False once every file has its outcome, or after Stop once no file
    // is running any more.
    bool Step(int32_t timeoutMs, std::vector<TBatchEvent>& events);
    // Cancels the running files (each leaves its song untouched) and hands out no more.
    void Stop();

    // Bytes of the sources converted so far (finished files whole) and in all.
    int64_t BytesDone() const;
    int64_t BytesTotal() const { return bytesTotal_; }

private:
    void HandOut();
    bool Handle(TWorkerSlot& slot, TWorkerMessage& message);
    void Lost(TWorkerSlot& slot, const std::string& reason);
    void FailRemaining();
    bool Finished() const;
    void KillHungWorkers();

    TWorkerSetup setup_;
    TConvertOptions options_;
    // The run's own rules (a file named twice, two files onto one target), kept by the parent.
    TConvertRun run_;
    std::vector<std::string> files_;
    int64_t bytesTotal_ = 0; // before sizes_, whose initialiser sums into it
    std::vector<int64_t> sizes_;
    TWorkerPool pool_;
    // What happened since the last Step handed its events out.
    std::vector<TBatchEvent> events_;
    bool stopped_ = false;
    uint64_t stoppedAtMs_ = 0;
    int64_t bytesFinished_ = 0;
    std::string lastStartError_;
};
