// The worker processes behind a batch (vellumtrack-cli worker, WorkerProtocol.h): starts them and
// waits until each has loaded LAME, reads their lines, ends one that breaks the protocol, and
// replaces one that dies once it had come up. What a job's messages mean, and what becomes of a
// job whose worker died, is the owner's: the conversion batch and the planner each run their
// requests through one pool.
#pragma once

#include "core/platform/Platform.h"
#include "core/worker/WorkerProtocol.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The program that runs workers: vellumtrack-cli beside the running program.
std::string WorkerProgramPath();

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

enum TWorkerSlotState : int32_t
{
    wsStarting, // started, LAME not yet reported loaded
    wsIdle,
    wsBusy,
    wsGone // ended and not replaced
};

struct TWorkerSlot
{
    std::unique_ptr<platform::TChildProcess> child;
    TWorkerSlotState state = wsGone;
    bool everReady = false;
    size_t index = 0;        // the job while busy
    uint64_t heardMs = 0;    // when it was handed its job or last said something about it
    int64_t done = 0;        // the job's bytes done, as the worker reported them
    std::string workingFile; // the working file the worker announced for its job
    std::string failText;    // why the worker is ending, when it said so or broke the protocol
};

class TWorkerPool
{
public:
    struct THandlers
    {
        // A message about a job (anything but ready and fatal). False: the message has no place
        // here, and the worker is ended as one that broke the protocol.
        std::function<bool(TWorkerSlot& slot, TWorkerMessage& message)> message;
        // A busy worker ended before answering: its job ends with reason. The slot's child has
        // finished but is still there, with what it wrote to its standard error.
        std::function<void(TWorkerSlot& slot, const std::string& reason)> lost;
        // Whether a worker that ended after it had come up is replaced.
        std::function<bool()> wantMore;
    };

    // role names the workers in the texts ("the converter ..."). keepErrors: what a worker writes
    // to its standard error is kept for the owner; otherwise it is dropped as it comes.
    TWorkerPool(const TWorkerSetup& setup, std::string role, THandlers handlers, bool keepErrors);
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // Starts count workers and waits until each has loaded LAME. False with the reason (a worker
    // that cannot start, LAME's own message, a version mismatch, the start taking too long).
    bool Start(size_t count, std::string& errorText);
    // Waits up to timeoutMs for news from any worker.
    void Wait(int32_t timeoutMs);
    // Reads every worker's lines and reaps those that ended.
    void Poll();
    // Ends a worker; its end is read like any other death.
    void Kill(TWorkerSlot& slot, std::string reason);
    // Hands the job's request to an idle worker. A worker that died meanwhile is found by the
    // next Poll, which ends the job.
    void Send(TWorkerSlot& slot, size_t index, const TWorkerMessage& request);

    const std::vector<std::unique_ptr<TWorkerSlot>>& Slots() const { return slots_; }
    bool AnyAlive() const;
    bool AnyBusy() const;
    // Why the last worker that never came up, or could not be replaced, failed.
    const std::string& LastStartError() const { return lastStartError_; }
    uint64_t Now() const;

private:
    bool Spawn(TWorkerSlot& slot, std::string& errorText);
    void ReadLines(TWorkerSlot& slot);
    void Handle(TWorkerSlot& slot, const std::string& line);
    void Reap(TWorkerSlot& slot);
    std::string StoppedText(const platform::TChildExit& exit) const;

    const TWorkerSetup& setup_;
    std::string role_;
    THandlers handlers_;
    bool keepErrors_;
    std::vector<std::unique_ptr<TWorkerSlot>> slots_;
    std::string lastStartError_;
};
