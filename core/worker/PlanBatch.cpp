/*
 * Farms size predictions (wmPlan requests) out to a pool of planner processes, one file per idle
 * worker, with the file's index as the request id. Answers, lost workers and files that no worker
 * is left to take all become TPlanEvent entries in events_, through Answer. Step moves those
 * entries into the caller's vector. The pool's wantMore stops asking for work once a stop is set
 * or every file has been handed out.
 */
#include "core/worker/PlanBatch.h"

#include <algorithm>
#include <iterator>

TPlanBatch::TPlanBatch(TWorkerSetup setup, TConvertOptions options, std::vector<std::string> files)
    : setup_(std::move(setup)), options_(std::move(options)), files_(std::move(files)),
      pool_(setup_, "the planner",
            {.message = [this](TWorkerSlot& slot,
                               TWorkerMessage& message) { return Handle(slot, message); },
             .lost =
                 [this](TWorkerSlot& slot, const std::string& reason) {
                     TPlanEvent event;
                     event.error = reason;
                     Answer(slot.index, std::move(event));
                 },
             .wantMore = [this] { return !stopped_ && next_ < files_.size(); }},
            false)
{}

TPlanBatch::~TPlanBatch() = default;

bool TPlanBatch::Start(std::string& errorText)
{
    // With 3 files and 8 jobs, 3 planners start; with no files, still 1.
    const auto count = std::clamp<size_t>(files_.size(), 1, static_cast<size_t>(setup_.jobs));
    return pool_.Start(count, errorText);
}

void TPlanBatch::HandOut()
{
    for (const auto& slot : pool_.Slots()) {
        if (stopped_ || next_ >= files_.size()) {
            return;
        }
        // Only an idle slot gets a file, so each worker plans one file at a time.
        if (slot->state != wsIdle) {
            continue;
        }
        TWorkerMessage request;
        request.kind = wmPlan;
        request.id = static_cast<int64_t>(next_);
        request.path = files_[next_];
        request.options = options_;
        pool_.Send(*slot, next_, request);
        ++next_;
    }
}

void TPlanBatch::Answer(size_t index, TPlanEvent event)
{
    event.index = index;
    events_.push_back(std::move(event));
    ++answered_;
}

bool TPlanBatch::Handle(TWorkerSlot& slot, TWorkerMessage& message)
{
    // A message of another kind, from a slot that is not busy, or carrying another file's id is
    // not taken as this slot's answer.
    if (message.kind != wmPlanned || slot.state != wsBusy ||
        message.id != static_cast<int64_t>(slot.index)) {
        return false;
    }
    TPlanEvent event;
    // A predicted size of zero or less counts as a failure, and the planner's text becomes the
    // error.
    event.valid = message.predictedSize > 0;
    event.size = message.predictedSize;
    event.seconds = static_cast<double>(message.encodeMs) / 1000.0;
    event.error = event.valid ? std::string() : message.text;
    Answer(slot.index, std::move(event));
    // The slot goes back to idle so that the next HandOut gives it another file.
    slot.state = wsIdle;
    return true;
}

bool TPlanBatch::Step(int32_t timeoutMs, std::vector<TPlanEvent>& events)
{
    // Idle slots get work before the wait, so that the wait can bring their answers.
    HandOut();
    pool_.Wait(timeoutMs);
    const uint64_t now = pool_.Now();
    for (const auto& slot : pool_.Slots()) {
        // A prediction takes seconds; one silent past the limit hangs inside LAME.
        if (slot->state == wsBusy && slot->failText.empty() &&
            now - slot->heardMs >= setup_.silenceLimitMs) {
            pool_.Kill(*slot, "the planner stopped answering");
        }
    }
    pool_.Poll();
    if (!pool_.AnyAlive() && !stopped_) {
        // No worker is left to ask: the rest get the reason the last one could not start.
        for (; next_ < files_.size(); ++next_) {
            TPlanEvent event;
            event.error =
                pool_.LastStartError().empty() ? "no planner is running" : pool_.LastStartError();
            Answer(next_, std::move(event));
        }
    }
    // Slots freed during this step get their next file now rather than after another wait.
    HandOut();
    std::move(events_.begin(), events_.end(), std::back_inserter(events));
    events_.clear();
    // The run goes on while a planner works or files remain that a running run can still hand out.
    return pool_.AnyBusy() || (!stopped_ && next_ < files_.size());
}
