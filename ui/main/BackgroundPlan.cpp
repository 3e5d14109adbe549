#include "ui/main/BackgroundPlan.h"

#include <QString>
#include <QTimer>

#include <set>

namespace {

// How often the window takes the predictions made meanwhile: often enough that the figures
// move while one looks, rarely enough that a list of a million rows is not redrawn per file.
constexpr int DeliverMs = 250;

} // namespace

TBackgroundPlan::TBackgroundPlan(TPredictFile predict,
                                 std::function<void(const TPlanResult&)> arrived, QObject* parent)
    : QObject(parent), predict_(std::move(predict)), arrived_(std::move(arrived))
{
    deliver_ = new QTimer(this);
    deliver_->setInterval(DeliverMs);
    connect(deliver_, &QTimer::timeout, this, &TBackgroundPlan::Deliver);
    thread_ = std::thread([this] { Run(); });
}

TBackgroundPlan::~TBackgroundPlan()
{
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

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

void TBackgroundPlan::Remember(const std::string& key, const std::string& path,
                               const TKnownPrediction& known)
{
    known_[key][path] = known;
}

void TBackgroundPlan::Request(const std::string& key, const TConvertOptions& options,
                              std::vector<TPlanItem> items)
{
    std::deque<TPlanItem> wanted;
    for (TPlanItem& item : items) {
        if (Find(key, item.path, item.size, item.mtime) == nullptr) {
            wanted.push_back(std::move(item));
        }
    }
    bool busy = false;
    {
        const std::lock_guard lock(mutex_);
        key_ = key;
        options_ = options;
        queue_.swap(wanted);
        busy = !queue_.empty() || working_;
    }
    wake_.notify_all();
    if (busy) {
        deliver_->start();
    }
}

int64_t TBackgroundPlan::Pending() const
{
    const std::lock_guard lock(mutex_);
    return static_cast<int64_t>(queue_.size()) + (working_ ? 1 : 0);
}

void TBackgroundPlan::SetPaused(bool paused)
{
    {
        const std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    wake_.notify_all();
}

void TBackgroundPlan::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || (!paused_ && !queue_.empty()); });
        if (quit_) {
            return;
        }
        TPlanItem item = std::move(queue_.front());
        queue_.pop_front();
        const std::string key = key_;
        const TConvertOptions options = options_;
        working_ = true;
        lock.unlock();

        TPlanResult result{key, item.path, item.tag, {item.size, item.mtime, 0, 0}};
        std::string error;
        if (!predict_ || !predict_(item.path, item.info, options, result.known.size,
                                   result.known.seconds, error)) {
            result.known.size = 0;
            result.known.seconds = 0;
        }

        lock.lock();
        working_ = false;
        results_.push_back(std::move(result));
    }
}

void TBackgroundPlan::Deliver()
{
    std::vector<TPlanResult> arrived;
    bool idle = false;
    {
        const std::lock_guard lock(mutex_);
        arrived.swap(results_);
        idle = queue_.empty() && !working_;
    }
    std::set<std::string> keys;
    for (const TPlanResult& r : arrived) {
        known_[r.key][r.path] = r.known;
        keys.insert(r.key);
        if (arrived_) {
            arrived_(r);
        }
    }
    if (idle) {
        deliver_->stop();
    }
    for (const std::string& key : keys) {
        emit Planned(QString::fromStdString(key));
    }
    // The last file's news may come with an empty batch: the window still learns that the
    // planning has ended.
    if (idle && keys.empty()) {
        emit Planned(QString());
    }
}
