#include "core/worker/PlanBatch.h"

#include "core/platform/Platform.h"
#include "core/worker/WorkerCommandLine.h"
#include "core/worker/WorkerProtocol.h"

#include <algorithm>

namespace {

// How long the workers may take to start and load LAME.
constexpr uint64_t StartTimeoutMs = 30000;
// How long a worker whose input was closed may take to end before it is killed.
constexpr int32_t FinishTimeoutMs = 5000;

enum TPlanSlotState : int32_t
{
    psStarting,
    psIdle,
    psBusy,
    psGone
};

} // namespace

struct TPlanBatch::TSlot
{
    std::unique_ptr<platform::TChildProcess> child;
    TPlanSlotState state = psGone;
    bool everReady = false;
    size_t index = 0;
    uint64_t sentMs = 0;
    std::string failText;
};

TPlanBatch::TPlanBatch(TWorkerSetup setup, TConvertOptions options, std::vector<std::string> files)
    : setup_(std::move(setup)), options_(std::move(options)), files_(std::move(files))
{}

TPlanBatch::~TPlanBatch()
{
    for (const auto& slot : slots_) {
        if (slot->child) {
            (void)slot->child->Finish(FinishTimeoutMs); // nothing of a song is at stake
        }
    }
}

uint64_t TPlanBatch::Now() const
{
    return setup_.clock ? setup_.clock() : platform::TickMs();
}

bool TPlanBatch::Spawn(TSlot& slot, std::string& errorText)
{
    slot.child = std::make_unique<platform::TChildProcess>();
    slot.failText.clear();
    slot.everReady = false;
    const TWorkerArgs args = {.protocol = WorkerProtocolVersion, .lamePath = setup_.lamePath};
    if (!slot.child->Start(setup_.program, WorkerCommandLine(setup_.program, args), errorText)) {
        slot.child.reset();
        slot.state = psGone;
        return false;
    }
    slot.state = psStarting;
    return true;
}

bool TPlanBatch::Start(std::string& errorText)
{
    const auto count = std::clamp<size_t>(files_.size(), 1, static_cast<size_t>(setup_.jobs));
    for (size_t i = 0; i < count; ++i) {
        slots_.push_back(std::make_unique<TSlot>());
        if (!Spawn(*slots_.back(), errorText)) {
            return false;
        }
    }
    const uint64_t deadline = Now() + StartTimeoutMs;
    std::vector<TPlanEvent> none;
    for (;;) {
        if (std::all_of(slots_.begin(), slots_.end(),
                        [](const auto& slot) { return slot->state == psIdle; })) {
            return true;
        }
        for (const auto& slot : slots_) {
            if (slot->state == psGone) {
                errorText = lastStartError_;
                return false;
            }
        }
        if (Now() >= deadline) {
            errorText = "the planner did not start in time";
            return false;
        }
        std::vector<platform::TChildProcess*> children;
        for (const auto& slot : slots_) {
            children.push_back(slot->child.get());
        }
        platform::WaitForChildren(children, 100);
        for (const auto& slot : slots_) {
            ReadLines(*slot, none);
            if (slot->state != psGone && slot->child->OutputEnded()) {
                Reap(*slot, none);
            }
        }
    }
}

void TPlanBatch::HandOut()
{
    for (const auto& slot : slots_) {
        if (stopped_ || next_ >= files_.size()) {
            return;
        }
        if (slot->state != psIdle) {
            continue;
        }
        TWorkerMessage request;
        request.kind = wmPlan;
        request.id = static_cast<int64_t>(next_);
        request.path = files_[next_];
        request.options = options_;
        slot->state = psBusy;
        slot->index = next_++;
        slot->sentMs = Now();
        // A worker that died meanwhile is found by the next read, which answers this file.
        (void)slot->child->Send(EncodeWorkerMessage(request));
    }
}

void TPlanBatch::ReadLines(TSlot& slot, std::vector<TPlanEvent>& events)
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
    // What LAME or the worker wrote on standard error has no reader here.
    slot.child->Errors().clear();
}

void TPlanBatch::Answer(size_t index, std::vector<TPlanEvent>& events, TPlanEvent event)
{
    event.index = index;
    events.push_back(std::move(event));
    ++answered_;
}

void TPlanBatch::Handle(TSlot& slot, const std::string& line, std::vector<TPlanEvent>& events)
{
    if (!slot.failText.empty()) {
        return;
    }
    TWorkerMessage message;
    std::string problem;
    if (!DecodeWorkerMessage(line, message, problem)) {
        slot.failText = "the planner sent a malformed message: " + problem;
        slot.child->Kill();
        return;
    }
    if (message.kind == wmReady && slot.state == psStarting) {
        if (message.version != WorkerProtocolVersion) {
            slot.failText = "the planner speaks protocol version " +
                            std::to_string(message.version) + ", not " +
                            std::to_string(WorkerProtocolVersion);
            slot.child->Kill();
            return;
        }
        slot.state = psIdle;
        slot.everReady = true;
    } else if (message.kind == wmFatal) {
        slot.failText = message.text.empty() ? "the planner gave up" : message.text;
    } else if (message.kind == wmPlanned && slot.state == psBusy &&
               message.id == static_cast<int64_t>(slot.index)) {
        TPlanEvent event;
        event.valid = message.predictedSize > 0;
        event.size = message.predictedSize;
        event.seconds = static_cast<double>(message.encodeMs) / 1000.0;
        event.error = event.valid ? std::string() : message.text;
        Answer(slot.index, events, std::move(event));
        slot.state = psIdle;
    } else {
        slot.failText = "the planner sent an unexpected message: " + line;
        slot.child->Kill();
    }
}

void TPlanBatch::Reap(TSlot& slot, std::vector<TPlanEvent>& events)
{
    const platform::TChildExit exit = slot.child->Finish(FinishTimeoutMs);
    std::string reason = slot.failText;
    if (reason.empty()) {
        reason =
            exit.exited
                ? "the planner stopped unexpectedly (exit code " + std::to_string(exit.code) + ")"
                : "the planner stopped unexpectedly (signal " + std::to_string(exit.signal) + ")";
    }
    slot.child.reset();
    if (slot.state == psBusy) {
        TPlanEvent event;
        event.error = reason;
        Answer(slot.index, events, std::move(event));
    }
    const bool wasReady = slot.everReady;
    slot.state = psGone;
    if (!wasReady) {
        lastStartError_ = reason;
        return;
    }
    if (!stopped_ && next_ < files_.size()) {
        std::string errorText;
        if (!Spawn(slot, errorText)) {
            lastStartError_ = errorText;
        }
    }
}

bool TPlanBatch::Step(int32_t timeoutMs, std::vector<TPlanEvent>& events)
{
    HandOut();
    std::vector<platform::TChildProcess*> children;
    for (const auto& slot : slots_) {
        if (slot->child) {
            children.push_back(slot->child.get());
        }
    }
    platform::WaitForChildren(children, timeoutMs);
    const uint64_t now = Now();
    for (const auto& slot : slots_) {
        // A prediction takes seconds; one silent past the limit hangs inside LAME.
        if (slot->state == psBusy && slot->failText.empty() &&
            now - slot->sentMs >= setup_.silenceLimitMs) {
            slot->failText = "the planner stopped answering";
            slot->child->Kill();
        }
        ReadLines(*slot, events);
        if (slot->child && slot->child->OutputEnded()) {
            Reap(*slot, events);
        }
    }
    const bool anyAlive = std::any_of(slots_.begin(), slots_.end(),
                                      [](const auto& slot) { return slot->state != psGone; });
    if (!anyAlive && !stopped_) {
        // No worker is left to ask: the rest get the reason the last one could not start.
        for (; next_ < files_.size(); ++next_) {
            TPlanEvent event;
            event.error = lastStartError_.empty() ? "no planner is running" : lastStartError_;
            Answer(next_, events, std::move(event));
        }
    }
    HandOut();
    const bool anyBusy = std::any_of(slots_.begin(), slots_.end(),
                                     [](const auto& slot) { return slot->state == psBusy; });
    return anyBusy || (!stopped_ && next_ < files_.size());
}
