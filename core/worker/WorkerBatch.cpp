#include "core/worker/WorkerBatch.h"

#include "core/platform/Platform.h"
#include "core/songs/Repair.h"
#include "core/worker/WorkerCommandLine.h"
#include "core/worker/WorkerProtocol.h"

#include <algorithm>

namespace {

// How long the workers may take to start and load LAME before the run gives up on them.
constexpr uint64_t StartTimeoutMs = 30000;
// How long a worker whose input was closed may take to end before it is killed.
constexpr int32_t FinishTimeoutMs = 5000;
// A worker's standard error kept per file, at most: LAME can complain once per broken frame.
constexpr size_t DiagnosticsLimit = 4096;

std::string StoppedText(const platform::TChildExit& exit)
{
    if (exit.exited) {
        return "the converter stopped unexpectedly (exit code " + std::to_string(exit.code) + ")";
    }
    return "the converter stopped unexpectedly (signal " + std::to_string(exit.signal) + ")";
}

std::string TakeDiagnostics(std::string& errors)
{
    std::string text = std::move(errors);
    errors.clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (text.size() > DiagnosticsLimit) {
        text.resize(DiagnosticsLimit);
        text += "...";
    }
    return text;
}

TBatchEvent FailedEvent(size_t index, const std::string& message)
{
    TBatchEvent event;
    event.finished = true;
    event.index = index;
    event.result.status = csFailed;
    event.result.message = message;
    return event;
}

} // namespace

std::vector<int64_t> SourceSizes(const std::vector<std::string>& files, int64_t& total)
{
    std::vector<int64_t> sizes;
    total = 0;
    for (const std::string& file : files) {
        int64_t size = 0;
        int64_t mtime = 0;
        if (!platform::FileSizeAndTime(file, size, mtime)) {
            size = 0;
        }
        sizes.push_back(size);
        total += size;
    }
    return sizes;
}

std::string WorkerProgramPath()
{
    return platform::SiblingProgramPath("vellumtrack-cli");
}

enum TSlotState : int32_t
{
    ssStarting, // started, LAME not yet reported loaded
    ssIdle,
    ssBusy,
    ssGone // ended and not replaced
};

struct TWorkerBatch::TSlot
{
    std::unique_ptr<platform::TChildProcess> child;
    TSlotState state = ssGone;
    bool everReady = false;
    size_t index = 0;        // the file while busy
    int64_t done = 0;        // its bytes done
    std::string workingFile; // the working file the worker announced for it
    std::string failText;    // why the worker is ending, when it said so or broke the protocol
    uint64_t heardMs = 0;    // when it was handed its file or last said something about it
};

TWorkerBatch::TWorkerBatch(TWorkerSetup setup, TConvertOptions options,
                           std::vector<std::string> files)
    : setup_(std::move(setup)), options_(std::move(options)), run_(options_, files),
      files_(std::move(files)), sizes_(SourceSizes(files_, bytesTotal_))
{}

TWorkerBatch::~TWorkerBatch()
{
    // Closing a worker's input ends it; one in the middle of a file cancels that file first.
    for (const auto& slot : slots_) {
        if (slot->child) {
            (void)slot->child->Finish(FinishTimeoutMs); // the batch is over: how it ended is moot
        }
    }
}

bool TWorkerBatch::Spawn(TSlot& slot, std::string& errorText)
{
    slot.child = std::make_unique<platform::TChildProcess>();
    slot.failText.clear();
    slot.everReady = false;
    const TWorkerArgs args = {.protocol = WorkerProtocolVersion, .lamePath = setup_.lamePath};
    if (!slot.child->Start(setup_.program, WorkerCommandLine(setup_.program, args), errorText)) {
        slot.child.reset();
        slot.state = ssGone;
        return false;
    }
    slot.state = ssStarting;
    return true;
}

bool TWorkerBatch::Start(std::string& errorText)
{
    const auto count = std::clamp<size_t>(files_.size(), 1, static_cast<size_t>(setup_.jobs));
    for (size_t i = 0; i < count; ++i) {
        slots_.push_back(std::make_unique<TSlot>());
        if (!Spawn(*slots_.back(), errorText)) {
            return false;
        }
    }
    const uint64_t deadline = Now() + StartTimeoutMs;
    std::vector<TBatchEvent> none;
    for (;;) {
        const bool allReady = std::all_of(slots_.begin(), slots_.end(),
                                          [](const auto& slot) { return slot->state == ssIdle; });
        if (allReady) {
            return true;
        }
        for (const auto& slot : slots_) {
            if (slot->state == ssGone) {
                errorText = lastStartError_;
                return false;
            }
        }
        if (Now() >= deadline) {
            errorText = "the converter did not start in time";
            return false;
        }
        std::vector<platform::TChildProcess*> children;
        for (const auto& slot : slots_) {
            children.push_back(slot->child.get());
        }
        platform::WaitForChildren(children, 100);
        for (const auto& slot : slots_) {
            ReadLines(*slot, none);
            if (slot->state != ssGone && slot->child->OutputEnded()) {
                Reap(*slot, none);
            }
        }
    }
}

uint64_t TWorkerBatch::Now() const
{
    return setup_.clock ? setup_.clock() : platform::TickMs();
}

void TWorkerBatch::HandOut(std::vector<TBatchEvent>& events)
{
    for (const auto& slot : slots_) {
        if (stopped_ || run_.HandedOut()) {
            return;
        }
        if (slot->state != ssIdle) {
            continue;
        }
        // Files the run must not convert end on the way, without a worker; a file that waits
        // for another of the same target is handed out once that one has its outcome.
        std::vector<std::pair<size_t, TConvertResult>> decided;
        const std::optional<size_t> next = run_.Next(decided);
        for (auto& [index, outcome] : decided) {
            TBatchEvent event;
            event.finished = true;
            event.index = index;
            event.result = std::move(outcome);
            events.push_back(std::move(event));
            bytesFinished_ += sizes_[index];
        }
        if (!next) {
            return;
        }
        TWorkerMessage request;
        request.kind = wmConvert;
        request.id = static_cast<int64_t>(*next);
        request.path = files_[*next];
        request.options = options_;
        slot->state = ssBusy;
        slot->index = *next;
        slot->done = 0;
        slot->workingFile.clear();
        slot->heardMs = Now();
        TBatchEvent event;
        event.index = slot->index;
        events.push_back(event);
        // A worker that died meanwhile is found by the next read, which fails this file.
        (void)slot->child->Send(EncodeWorkerMessage(request));
    }
}

void TWorkerBatch::ReadLines(TSlot& slot, std::vector<TBatchEvent>& events)
{
    if (!slot.child) {
        return;
    }
    std::string& output = slot.child->Output();
    size_t start = 0;
    for (size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
        Handle(slot, output.substr(start, end - start), events);
        start = end + 1;
    }
    output.erase(0, start);
}

void TWorkerBatch::Handle(TSlot& slot, const std::string& line, std::vector<TBatchEvent>& events)
{
    if (!slot.failText.empty()) {
        return; // the worker is being ended; what it still says does not count
    }
    TWorkerMessage message;
    std::string problem;
    if (!DecodeWorkerMessage(line, message, problem)) {
        slot.failText = "the converter sent a malformed message: " + problem;
        slot.child->Kill();
        return;
    }
    const bool forCurrent = slot.state == ssBusy && message.id == static_cast<int64_t>(slot.index);
    if (forCurrent) {
        slot.heardMs = Now();
    }
    if (message.kind == wmReady && slot.state == ssStarting) {
        if (message.version != WorkerProtocolVersion) {
            slot.failText = "the converter speaks protocol version " +
                            std::to_string(message.version) + ", not " +
                            std::to_string(WorkerProtocolVersion);
            slot.child->Kill();
            return;
        }
        slot.state = ssIdle;
        slot.everReady = true;
    } else if (message.kind == wmFatal) {
        slot.failText = message.text.empty() ? "the converter gave up" : message.text;
    } else if (message.kind == wmWorking && forCurrent) {
        slot.workingFile = message.path;
    } else if (message.kind == wmProgress && forCurrent) {
        slot.done = std::clamp<int64_t>(message.done, 0, sizes_[slot.index]);
    } else if (message.kind == wmResult && forCurrent) {
        TBatchEvent event;
        event.finished = true;
        event.index = slot.index;
        event.result = std::move(message.result);
        // The worker honours a stop until the first rename of the swap and completes the swap
        // once it has begun: a file converted after the stop was sent was in that last stretch.
        if (stopped_ && event.result.status == csConverted) {
            event.result.stopCameDuringSwap = true;
        }
        run_.Record(slot.index, event.result);
        event.diagnostics = TakeDiagnostics(slot.child->Errors());
        events.push_back(std::move(event));
        bytesFinished_ += sizes_[slot.index];
        slot.state = ssIdle;
        slot.workingFile.clear();
    } else {
        slot.failText = "the converter sent an unexpected message: " + line;
        slot.child->Kill();
    }
}

void TWorkerBatch::Reap(TSlot& slot, std::vector<TBatchEvent>& events)
{
    const platform::TChildExit exit = slot.child->Finish(FinishTimeoutMs);
    const std::string reason = slot.failText.empty() ? StoppedText(exit) : slot.failText;
    std::string diagnostics = TakeDiagnostics(slot.child->Errors());
    slot.child.reset();
    if (slot.state == ssBusy) {
        // The song itself is untouched until the last renames, which the worker makes only
        // after its working file is complete. A worker that died between those renames left the
        // song aside, beside the working file (in a link's target's folder, for a link): it is
        // put back first, then the working file is ours to remove.
        std::vector<std::string> repairs;
        if (!slot.workingFile.empty()) {
            RepairAfterWorkingFile(slot.workingFile,
                                   [&](const std::string& line) { repairs.push_back(line); });
        }
        TBatchEvent event = FailedEvent(slot.index, reason);
        event.result.repairs = std::move(repairs);
        run_.Record(slot.index, event.result);
        event.diagnostics = std::move(diagnostics);
        events.push_back(std::move(event));
        bytesFinished_ += sizes_[slot.index];
    }
    const bool wasReady = slot.everReady;
    slot.state = ssGone;
    if (!wasReady) {
        // One that never came up is not tried again: the next one would fail alike.
        lastStartError_ = reason;
        return;
    }
    if (!stopped_ && !run_.HandedOut()) {
        std::string errorText;
        if (!Spawn(slot, errorText)) {
            lastStartError_ = errorText;
        }
    }
}

void TWorkerBatch::FailRemaining(std::vector<TBatchEvent>& events)
{
    for (const size_t index : run_.TakeRemaining()) {
        events.push_back(FailedEvent(index, lastStartError_));
        bytesFinished_ += sizes_[index];
    }
}

bool TWorkerBatch::Finished() const
{
    const bool anyBusy = std::any_of(slots_.begin(), slots_.end(),
                                     [](const auto& slot) { return slot->state == ssBusy; });
    return !anyBusy && (stopped_ || run_.HandedOut());
}

void TWorkerBatch::KillHungWorkers()
{
    const uint64_t now = Now();
    for (const auto& slot : slots_) {
        if (slot->state != ssBusy || !slot->child || !slot->failText.empty()) {
            continue;
        }
        if (stopped_ && now - stoppedAtMs_ >= setup_.stopGraceMs) {
            slot->failText = "the converter did not stop when asked";
        } else if (now - slot->heardMs >= setup_.silenceLimitMs) {
            slot->failText = "the converter stopped answering";
        } else {
            continue;
        }
        // Its end is read like any other death: the song is repaired if it was left aside and
        // the working file removed.
        slot->child->Kill();
    }
}

bool TWorkerBatch::Step(int32_t timeoutMs, std::vector<TBatchEvent>& events)
{
    HandOut(events);
    std::vector<platform::TChildProcess*> children;
    for (const auto& slot : slots_) {
        if (slot->child) {
            children.push_back(slot->child.get());
        }
    }
    platform::WaitForChildren(children, timeoutMs);
    KillHungWorkers();
    for (const auto& slot : slots_) {
        ReadLines(*slot, events);
        if (slot->child && slot->child->OutputEnded()) {
            Reap(*slot, events);
        }
    }
    const bool anyAlive = std::any_of(slots_.begin(), slots_.end(),
                                      [](const auto& slot) { return slot->state != ssGone; });
    if (!anyAlive && !stopped_) {
        FailRemaining(events);
    }
    HandOut(events);
    return !Finished();
}

void TWorkerBatch::Stop()
{
    if (stopped_) {
        return;
    }
    stopped_ = true;
    stoppedAtMs_ = Now();
    TWorkerMessage cancel;
    cancel.kind = wmCancel;
    const std::string line = EncodeWorkerMessage(cancel);
    for (const auto& slot : slots_) {
        if (slot->state == ssBusy) {
            (void)slot->child->Send(line); // a worker gone already has nothing to cancel
        }
    }
}

int64_t TWorkerBatch::BytesDone() const
{
    int64_t done = bytesFinished_;
    for (const auto& slot : slots_) {
        if (slot->state == ssBusy) {
            done += slot->done;
        }
    }
    return done;
}
