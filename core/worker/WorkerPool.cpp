/*
 * Runs the worker child processes behind a batch. Start spawns them and waits until each sends
 * ready; the owner then loops Wait, Poll and Send. Poll splits each child's output into lines,
 * keeps ready and fatal messages for the pool, passes every other message to the owner's message
 * handler, and reaps a child whose output ended. A worker that dies busy ends its job through the
 * lost handler. One that had come up is respawned in the same slot while wantMore says so; one
 * that never came up is left gone, with its reason in lastStartError_.
 */
#include "core/worker/WorkerPool.h"

#include "core/worker/WorkerCommandLine.h"

#include <algorithm>

namespace {

// How long the workers may take to start and load LAME before the batch gives up on them.
constexpr uint64_t StartTimeoutMs = 30000;
// How long a worker whose input was closed may take to end before it is killed.
constexpr int32_t FinishTimeoutMs = 5000;

} // namespace

std::string WorkerProgramPath()
{
    return platform::SiblingProgramPath("vellumtrack-cli");
}

// setup_ is kept as a reference, so the setup passed in must outlive the pool.
TWorkerPool::TWorkerPool(const TWorkerSetup& setup, std::string role, THandlers handlers,
                         bool keepErrors)
    : setup_(setup), role_(std::move(role)), handlers_(std::move(handlers)), keepErrors_(keepErrors)
{}

TWorkerPool::~TWorkerPool()
{
    // Closing a worker's input ends it; one in the middle of a file cancels that file first.
    for (const auto& slot : slots_) {
        if (slot->child) {
            (void)slot->child->Finish(FinishTimeoutMs); // the batch is over: how it ended is moot
        }
    }
}

uint64_t TWorkerPool::Now() const
{
    // A test's clock, when set, replaces the system tick for every deadline counted here.
    return setup_.clock ? setup_.clock() : platform::TickMs();
}

bool TWorkerPool::AnyAlive() const
{
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const auto& slot) { return slot->state != wsGone; });
}

bool TWorkerPool::AnyBusy() const
{
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const auto& slot) { return slot->state == wsBusy; });
}

std::string TWorkerPool::StoppedText(const platform::TChildExit& exit) const
{
    // A child that exited normally reports its exit code; otherwise the signal that ended it.
    if (exit.exited) {
        return role_ + " stopped unexpectedly (exit code " + std::to_string(exit.code) + ")";
    }
    return role_ + " stopped unexpectedly (signal " + std::to_string(exit.signal) + ")";
}

bool TWorkerPool::Spawn(TWorkerSlot& slot, std::string& errorText)
{
    // A fresh child object replaces the slot's old one, and the failure text and ready flag are
    // reset so that nothing from a previous worker in this slot carries over.
    slot.child = std::make_unique<platform::TChildProcess>();
    slot.failText.clear();
    slot.everReady = false;
    const TWorkerArgs args = {.protocol = WorkerProtocolVersion, .lamePath = setup_.lamePath};
    if (!slot.child->Start(setup_.program, WorkerCommandLine(setup_.program, args), errorText)) {
        slot.child.reset();
        // A slot that could not start is gone, so AnyAlive does not count it.
        slot.state = wsGone;
        return false;
    }
    slot.state = wsStarting;
    return true;
}

bool TWorkerPool::Start(size_t count, std::string& errorText)
{
    // The first spawn that fails ends the start; slots already started stay in slots_ and are
    // finished by the destructor.
    for (size_t i = 0; i < count; ++i) {
        slots_.push_back(std::make_unique<TWorkerSlot>());
        if (!Spawn(*slots_.back(), errorText)) {
            return false;
        }
    }
    const uint64_t deadline = Now() + StartTimeoutMs;
    for (;;) {
        if (std::all_of(slots_.begin(), slots_.end(),
                        [](const auto& slot) { return slot->state == wsIdle; })) {
            return true;
        }
        for (const auto& slot : slots_) {
            // A slot gone during the start was reaped, and since it never came up, Reap left its
            // reason in lastStartError_.
            if (slot->state == wsGone) {
                errorText = lastStartError_;
                return false;
            }
        }
        if (Now() >= deadline) {
            errorText = role_ + " did not start in time";
            return false;
        }
        // Each round waits up to 100 ms, then reads what arrived; a ready message moves a slot
        // from starting to idle.
        Wait(100);
        Poll();
    }
}

void TWorkerPool::Wait(int32_t timeoutMs)
{
    std::vector<platform::TChildProcess*> children;
    for (const auto& slot : slots_) {
        if (slot->child) {
            children.push_back(slot->child.get());
        }
    }
    platform::WaitForChildren(children, timeoutMs);
}

void TWorkerPool::Poll()
{
    for (const auto& slot : slots_) {
        ReadLines(*slot);
        // A child whose output ended is reaped only after its last complete lines were handled, so
        // a result written just before it exited still counts.
        if (slot->child && slot->child->OutputEnded()) {
            Reap(*slot);
        }
    }
}

void TWorkerPool::Kill(TWorkerSlot& slot, std::string reason)
{
    slot.failText = std::move(reason);
    // Only failText is set here; the slot keeps its state until Poll sees the output end and Reap
    // hands failText on as the reason.
    slot.child->Kill();
}

void TWorkerPool::Send(TWorkerSlot& slot, size_t index, const TWorkerMessage& request)
{
    slot.state = wsBusy;
    slot.index = index;
    // The progress, working file and silence clock of the previous job are reset for the new one.
    slot.done = 0;
    slot.workingFile.clear();
    slot.heardMs = Now();
    (void)slot.child->Send(EncodeWorkerMessage(request));
}

void TWorkerPool::ReadLines(TWorkerSlot& slot)
{
    if (!slot.child) {
        return;
    }
    std::string& output = slot.child->Output();
    size_t start = 0;
    for (size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
        Handle(slot, output.substr(start, end - start));
        start = end + 1;
    }
    // A partial last line stays in the buffer until its newline arrives: from "a\nb", "a" is
    // handled and "b" is kept.
    output.erase(0, start);
    if (!keepErrors_ && slot.child) {
        slot.child->Errors().clear();
    }
}

void TWorkerPool::Handle(TWorkerSlot& slot, const std::string& line)
{
    if (!slot.failText.empty()) {
        return; // the worker is being ended; what it still says does not count
    }
    TWorkerMessage message;
    std::string problem;
    if (!DecodeWorkerMessage(line, message, problem)) {
        Kill(slot, role_ + " sent a malformed message: " + problem);
        return;
    }
    // ready counts only once, while the slot is starting; a second ready falls through to the
    // unexpected-message branch below.
    if (message.kind == wmReady && slot.state == wsStarting) {
        if (message.version != WorkerProtocolVersion) {
            Kill(slot, role_ + " speaks protocol version " + std::to_string(message.version) +
                           ", not " + std::to_string(WorkerProtocolVersion));
            return;
        }
        slot.state = wsIdle;
        slot.everReady = true;
    } else if (message.kind == wmFatal) {
        // A fatal message only records the reason; the slot is reaped once its output ends.
        slot.failText = message.text.empty() ? role_ + " gave up" : message.text;
    } else if (message.kind == wmReady || !handlers_.message(slot, message)) {
        Kill(slot, role_ + " sent an unexpected message: " + line);
    }
}

void TWorkerPool::Reap(TWorkerSlot& slot)
{
    // lost is called before the child is dropped, so the handler can still read what the child
    // wrote to its standard error.
    const platform::TChildExit exit = slot.child->Finish(FinishTimeoutMs);
    const std::string reason = slot.failText.empty() ? StoppedText(exit) : slot.failText;
    if (slot.state == wsBusy) {
        handlers_.lost(slot, reason);
    }
    slot.child.reset();
    const bool wasReady = slot.everReady;
    slot.state = wsGone;
    if (!wasReady) {
        // One that never came up is not tried again: the next one would fail alike.
        lastStartError_ = reason;
        return;
    }
    if (handlers_.wantMore()) {
        std::string errorText;
        if (!Spawn(slot, errorText)) {
            lastStartError_ = errorText;
        }
    }
}
