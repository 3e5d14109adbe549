#include "core/worker/WorkerBatch.h"

#include "core/platform/Platform.h"
#include "core/songs/Repair.h"
#include "core/worker/WorkerProtocol.h"

#include <algorithm>
#include <iterator>

namespace {

// A worker's standard error kept per file, at most: LAME can complain once per broken frame.
constexpr size_t DiagnosticsLimit = 4096;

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

TWorkerBatch::TWorkerBatch(TWorkerSetup setup, TConvertOptions options,
                           std::vector<std::string> files)
    : setup_(std::move(setup)), options_(std::move(options)), run_(options_, files),
      files_(std::move(files)), sizes_(SourceSizes(files_, bytesTotal_)),
      pool_(setup_, "the converter",
            {.message = [this](TWorkerSlot& slot,
                               TWorkerMessage& message) { return Handle(slot, message); },
             .lost = [this](TWorkerSlot& slot, const std::string& reason) { Lost(slot, reason); },
             .wantMore = [this] { return !stopped_ && !run_.HandedOut(); }},
            true)
{}

TWorkerBatch::~TWorkerBatch() = default;

bool TWorkerBatch::Start(std::string& errorText)
{
    const auto count = std::clamp<size_t>(files_.size(), 1, static_cast<size_t>(setup_.jobs));
    const bool started = pool_.Start(count, errorText);
    events_.clear(); // no file was handed out yet
    return started;
}

void TWorkerBatch::HandOut()
{
    for (const auto& slot : pool_.Slots()) {
        if (stopped_ || run_.HandedOut()) {
            return;
        }
        if (slot->state != wsIdle) {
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
            events_.push_back(std::move(event));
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
        TBatchEvent event;
        event.index = *next;
        events_.push_back(event);
        pool_.Send(*slot, *next, request);
    }
}

bool TWorkerBatch::Handle(TWorkerSlot& slot, TWorkerMessage& message)
{
    if (slot.state != wsBusy || message.id != static_cast<int64_t>(slot.index)) {
        return false;
    }
    slot.heardMs = pool_.Now();
    if (message.kind == wmWorking) {
        slot.workingFile = message.path;
    } else if (message.kind == wmProgress) {
        slot.done = std::clamp<int64_t>(message.done, 0, sizes_[slot.index]);
    } else if (message.kind == wmResult) {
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
        events_.push_back(std::move(event));
        bytesFinished_ += sizes_[slot.index];
        slot.state = wsIdle;
        slot.workingFile.clear();
    } else {
        return false;
    }
    return true;
}

void TWorkerBatch::Lost(TWorkerSlot& slot, const std::string& reason)
{
    std::string diagnostics = TakeDiagnostics(slot.child->Errors());
    // The song itself is untouched until the last renames, which the worker makes only after its
    // working file is complete. A worker that died between those renames left the song aside,
    // beside the working file (in a link's target's folder, for a link): it is put back first,
    // then the working file is ours to remove.
    std::vector<std::string> repairs;
    if (!slot.workingFile.empty()) {
        RepairAfterWorkingFile(slot.workingFile,
                               [&](const std::string& line) { repairs.push_back(line); });
    }
    TBatchEvent event = FailedEvent(slot.index, reason);
    event.result.repairs = std::move(repairs);
    run_.Record(slot.index, event.result);
    event.diagnostics = std::move(diagnostics);
    events_.push_back(std::move(event));
    bytesFinished_ += sizes_[slot.index];
}

void TWorkerBatch::FailRemaining()
{
    for (const size_t index : run_.TakeRemaining()) {
        events_.push_back(FailedEvent(index, pool_.LastStartError()));
        bytesFinished_ += sizes_[index];
    }
}

bool TWorkerBatch::Finished() const
{
    return !pool_.AnyBusy() && (stopped_ || run_.HandedOut());
}

void TWorkerBatch::KillHungWorkers()
{
    const uint64_t now = pool_.Now();
    for (const auto& slot : pool_.Slots()) {
        if (slot->state != wsBusy || !slot->child || !slot->failText.empty()) {
            continue;
        }
        // Its end is read like any other death: the song is repaired if it was left aside and
        // the working file removed.
        if (stopped_ && now - stoppedAtMs_ >= setup_.stopGraceMs) {
            pool_.Kill(*slot, "the converter did not stop when asked");
        } else if (now - slot->heardMs >= setup_.silenceLimitMs) {
            pool_.Kill(*slot, "the converter stopped answering");
        }
    }
}

bool TWorkerBatch::Step(int32_t timeoutMs, std::vector<TBatchEvent>& events)
{
    HandOut();
    pool_.Wait(timeoutMs);
    KillHungWorkers();
    pool_.Poll();
    if (!pool_.AnyAlive() && !stopped_) {
        FailRemaining();
    }
    HandOut();
    std::move(events_.begin(), events_.end(), std::back_inserter(events));
    events_.clear();
    return !Finished();
}

void TWorkerBatch::Stop()
{
    if (stopped_) {
        return;
    }
    stopped_ = true;
    stoppedAtMs_ = pool_.Now();
    TWorkerMessage cancel;
    cancel.kind = wmCancel;
    const std::string line = EncodeWorkerMessage(cancel);
    for (const auto& slot : pool_.Slots()) {
        if (slot->state == wsBusy) {
            (void)slot->child->Send(line); // a worker gone already has nothing to cancel
        }
    }
}

int64_t TWorkerBatch::BytesDone() const
{
    int64_t done = bytesFinished_;
    for (const auto& slot : pool_.Slots()) {
        if (slot->state == wsBusy) {
            done += slot->done;
        }
    }
    return done;
}
