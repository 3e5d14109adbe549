// The window's planning in the background: predictions of converted sizes, made one file at a
// time off the window's thread and kept per file and per settings for the rest of the session.
// The window asks for the files of the settings it shows; a newer request replaces the older
// one's files still waiting.
#pragma once

#include "core/analysis/Mp3Info.h"
#include "core/convert/ConvertTypes.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class QTimer;

// Predicts one file's converted size (bytes, tags included) and the encoder's seconds for it;
// false with the reason when the file cannot be planned. Called on the planning thread.
using TPredictFile = std::function<bool(const std::string& path, const TMp3Info& info,
                                        const TConvertOptions& options, int64_t& size,
                                        float& seconds, std::string& error)>;

// The predictor of the window's own process: the real encoder on slices of the song. LAME's
// decoder is not safe in two threads at once, so a process plans one file at a time.
TPredictFile PredictInProcess();

// One prediction, with the file's size and time it was made for.
struct TKnownPrediction
{
    int64_t fileSize = 0;
    int64_t mtime = 0;
    int64_t size = 0; // 0: the file could not be planned
    float seconds = 0;
};

// A file to plan, as the window hands it over; tag is the window's own (where the entry is).
struct TPlanItem
{
    std::string path;
    int64_t size = 0;
    int64_t mtime = 0;
    TMp3Info info;
    uint64_t tag = 0;
};

// A prediction made, as the window is told of it.
struct TPlanResult
{
    std::string key;
    std::string path;
    uint64_t tag = 0;
    TKnownPrediction known;
};

class TBackgroundPlan final : public QObject
{
    Q_OBJECT
public:
    // arrived is told of each prediction on the window's thread, before Planned.
    TBackgroundPlan(TPredictFile predict, std::function<void(const TPlanResult&)> arrived,
                    QObject* parent = nullptr);
    ~TBackgroundPlan() override;
    TBackgroundPlan(const TBackgroundPlan&) = delete;
    TBackgroundPlan& operator=(const TBackgroundPlan&) = delete;

    // The prediction of path (at this size and time) under key, when one is known.
    const TKnownPrediction* Find(const std::string& key, const std::string& path, int64_t size,
                                 int64_t mtime) const;
    // Keeps a prediction known from elsewhere (the scan cache).
    void Remember(const std::string& key, const std::string& path, const TKnownPrediction& known);
    // Plans the items that have no prediction under key, in their order, with options; the
    // files still waiting from an earlier request are dropped.
    void Request(const std::string& key, const TConvertOptions& options,
                 std::vector<TPlanItem> items);
    // Files waiting or being planned.
    int64_t Pending() const;
    // While paused (a conversion run has the processors) no new file is started.
    void SetPaused(bool paused);

signals:
    // Predictions arrived under key (at most a few times a second).
    void Planned(const QString& key);

private:
    void Run();
    void Deliver();

    TPredictFile predict_;
    std::function<void(const TPlanResult&)> arrived_;
    // Known predictions: key -> path -> prediction. Window thread only.
    std::unordered_map<std::string, std::unordered_map<std::string, TKnownPrediction>> known_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string key_;
    TConvertOptions options_;
    std::deque<TPlanItem> queue_;
    bool working_ = false;
    bool paused_ = false;
    bool quit_ = false;
    std::vector<TPlanResult> results_;
    std::thread thread_;
    QTimer* deliver_ = nullptr;
};
