#include "ui/main/BackgroundPlan.h"

#include "core/platform/Platform.h"
#include "core/worker/PlanBatch.h"

#include <QTimer>

#include <set>
#include <unordered_set>

namespace {

// A request waits this long for a newer one before its batch starts.
constexpr int BeginDelayMs = 150;
// How often the workers' answers are looked at.
constexpr int TickMs = 40;
// How often the window is told: often enough that the figures move while one looks, rarely
// enough that a list of a million rows is not redrawn for every song.
constexpr uint64_t TellMs = 250;

} // namespace

TBackgroundPlan::TBackgroundPlan(std::function<TWorkerSetup()> setup,
                                 std::function<void(const TPlanResult&)> arrived, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), arrived_(std::move(arrived))
{
    begin_ = new QTimer(this);
    begin_->setSingleShot(true);
    begin_->setInterval(BeginDelayMs);
    connect(begin_, &QTimer::timeout, this, &TBackgroundPlan::Begin);
    tick_ = new QTimer(this);
    tick_->setInterval(TickMs);
    connect(tick_, &QTimer::timeout, this, &TBackgroundPlan::Tick);
}

// The workers are told to end with the batch; none of them touches a song.
TBackgroundPlan::~TBackgroundPlan() = default;

const TKnownPrediction* TBackgroundPlan::Find(const std::string& key, const std::string& path,
                                              int64_t size, int64_t mtime) const
{
    const auto byKey = known_.find(key);
    if (byKey == known_.end()) {
        return nullptr;
    }
    const auto it = byKey->second.find(path);
    if (it == byKey->second.end() || it->second.fileSize != size || it->second.mtime != mtime) {
        return nullptr;
    }
    return &it->second;
}

void TBackgroundPlan::Request(const std::string& key, const TConvertOptions& options,
                              std::vector<TPlanItem> items)
{
    wanted_.clear();
    for (TPlanItem& item : items) {
        if (Find(key, item.path, item.size, item.mtime) == nullptr) {
            wanted_.push_back(std::move(item));
        }
    }
    wantedKey_ = key;
    wantedOptions_ = options;
    if (batch_ && !batchStopped_ && key == batchKey_ && options == batchOptions_) {
        // The batch at work plans under these settings: it goes on, and only what it does not
        // plan waits for the next.
        std::unordered_set<std::string> inBatch;
        for (const TPlanItem& item : batchItems_) {
            inBatch.insert(item.path);
        }
        std::erase_if(wanted_,
                      [&inBatch](const TPlanItem& item) { return inBatch.count(item.path) > 0; });
    } else if (batch_) {
        // What the running batch still has to hand out is no longer wanted; the songs in work
        // answer, and are kept.
        batch_->Stop();
        batchStopped_ = true;
    }
    if (!wanted_.empty() || !batch_) {
        begin_->start();
    }
}

int64_t TBackgroundPlan::Pending() const
{
    int64_t pending = static_cast<int64_t>(wanted_.size());
    // A stopped batch answers only for the few songs in work, under settings no longer asked
    // about.
    if (batch_ && !batchStopped_) {
        pending += static_cast<int64_t>(batch_->Count() - batch_->Answered());
    }
    return pending;
}

void TBackgroundPlan::SetPaused(bool paused)
{
    paused_ = paused;
    if (paused) {
        tick_->stop();
        return;
    }
    if (batch_) {
        tick_->start();
    } else if (!wanted_.empty() && !begin_->isActive()) {
        begin_->start();
    }
}

void TBackgroundPlan::Begin()
{
    if (paused_) {
        return; // begun again when the pause ends
    }
    if (batch_) {
        // The songs the stopped batch still has in work finish first.
        begin_->start();
        return;
    }
    if (wanted_.empty()) {
        emit Planned(QString::fromStdString(wantedKey_));
        return;
    }
    std::vector<std::string> files;
    files.reserve(wanted_.size());
    for (const TPlanItem& item : wanted_) {
        files.push_back(item.path);
    }
    auto batch = std::make_unique<TPlanBatch>(setup_(), wantedOptions_, std::move(files));
    std::string reason;
    if (!batch->Start(reason)) {
        wanted_.clear();
        emit Failed(QString::fromStdString(reason));
        return;
    }
    batch_ = std::move(batch);
    batchStopped_ = false;
    batchKey_ = wantedKey_;
    batchOptions_ = wantedOptions_;
    batchItems_.swap(wanted_);
    wanted_.clear();
    lastToldMs_ = platform::TickMs();
    tick_->start();
}

void TBackgroundPlan::Tick()
{
    if (!batch_ || paused_) {
        return;
    }
    std::vector<TPlanEvent> events;
    const bool going = batch_->Step(0, events);
    for (const TPlanEvent& event : events) {
        if (event.index >= batchItems_.size()) {
            continue;
        }
        const TPlanItem& item = batchItems_[event.index];
        TPlanResult result;
        result.key = batchKey_;
        result.path = item.path;
        result.tag = item.tag;
        result.known = {item.size, item.mtime, event.valid ? event.size : 0,
                        event.valid ? static_cast<float>(event.seconds) : 0.0f};
        result.error = event.error;
        known_[batchKey_][item.path] = result.known;
        if (arrived_) {
            arrived_(result);
        }
        untold_ = true;
    }
    const uint64_t now = platform::TickMs();
    if (!going) {
        tick_->stop();
        batch_.reset();
        batchItems_.clear();
        untold_ = false;
        emit Planned(QString::fromStdString(batchKey_));
        // A request that came while this batch ran.
        if (!wanted_.empty() && !begin_->isActive()) {
            begin_->start();
        }
        return;
    }
    if (untold_ && now - lastToldMs_ >= TellMs) {
        lastToldMs_ = now;
        untold_ = false;
        emit Planned(QString::fromStdString(batchKey_));
    }
}
