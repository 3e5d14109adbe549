// A batch of conversions spread over worker processes (vellumtrack-cli worker, WorkerProtocol.h):
// hands out the files in order, passes on each worker's progress and outcome as it arrives, stops
// them on request, and turns a worker that dies into a failed file and a fresh worker. The
// window's batch driver and vellumtrack-cli convert --jobs N both run their batches through it.
#pragma once

#include "core/convert/ConvertRun.h"
#include "core/convert/ConvertTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The program that runs workers: vellumtrack-cli beside the running program.
std::string WorkerProgramPath();

// The sizes of files (0 where unreadable) and their sum: progress over a whole run counts bytes.
std::vector<int64_t> SourceSizes(const std::vector<std::string>& files, int64_t& total);

struct TWorkerSetup
{
    std::string program = WorkerProgramPath();
    std::string lamePath; // the configured library; empty: the search
    int32_t jobs = 1;
    // A worker that has not answered a stop in this time is killed: its file fails, the run ends.
    uint64_t stopGraceMs = 30000;
    // A worker silent this long in the middle of a file (it reports progress every 256 KB and
    // its last steps take seconds) is taken as hung inside LAME and killed; its file fails.
    uint64_t silenceLimitMs = 300000;
    // The clock these limits (and the start's) are counted on, in milliseconds; empty: the
    // system's steady clock. A test moves its own clock past a limit instead of waiting it out.
    std::function<uint64_t()> clock;
};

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
    struct TSlot;
    bool Spawn(TSlot& slot, std::string& errorText);
    void HandOut(std::vector<TBatchEvent>& events);
    void ReadLines(TSlot& slot, std::vector<TBatchEvent>& events);
    void Handle(TSlot& slot, const std::string& line, std::vector<TBatchEvent>& events);
    void Reap(TSlot& slot, std::vector<TBatchEvent>& events);
    void FailRemaining(std::vector<TBatchEvent>& events);
    bool Finished() const;
    void KillHungWorkers();
    uint64_t Now() const;

    TWorkerSetup setup_;
    TConvertOptions options_;
    // The run's own rules (a file named twice, two files onto one target), kept by the parent.
    TConvertRun run_;
    std::vector<std::string> files_;
    int64_t bytesTotal_ = 0; // before sizes_, whose initialiser sums into it
    std::vector<int64_t> sizes_;
    std::vector<std::unique_ptr<TSlot>> slots_;
    bool stopped_ = false;
    uint64_t stoppedAtMs_ = 0;
    int64_t bytesFinished_ = 0;
    std::string lastStartError_;
};
