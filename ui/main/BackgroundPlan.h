// The window's planning in the background: predictions of converted sizes made in worker
// processes side by side, looked at from the window's event loop so that it never waits for them,
// and kept per file and per settings for the rest of the session. The window asks for the files
// of the settings it shows; a newer request replaces the older one's files still waiting.
#pragma once

#include "core/analysis/Mp3Info.h"
#include "core/convert/ConvertTypes.h"
#include "core/worker/WorkerBatch.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QTimer;
class TPlanBatch;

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
    uint64_t tag = 0;
};

// A prediction made, as the window is told of it.
struct TPlanResult
{
    std::string key;
    std::string path;
    uint64_t tag = 0;
    TKnownPrediction known;
    std::string error; // why none could be made
};

class TBackgroundPlan final : public QObject
{
    Q_OBJECT
public:
    // setup tells how to start the workers, asked at each request; arrived is told of each
    // prediction on the window's thread, before Planned.
    TBackgroundPlan(std::function<TWorkerSetup()> setup,
                    std::function<void(const TPlanResult&)> arrived, QObject* parent = nullptr);
    ~TBackgroundPlan() override;
    TBackgroundPlan(const TBackgroundPlan&) = delete;
    TBackgroundPlan& operator=(const TBackgroundPlan&) = delete;

    // The prediction of path (at this size and time) under key made this session, if any.
    const TKnownPrediction* Find(const std::string& key, const std::string& path, int64_t size,
                                 int64_t mtime) const;
    // Plans the items that have no prediction under key, in their order, with options; the
    // files still waiting from an earlier request are dropped. A burst of requests (a spin box
    // held down) starts one batch, for the last.
    void Request(const std::string& key, const TConvertOptions& options,
                 std::vector<TPlanItem> items);
    // Files waiting or being planned.
    int64_t Pending() const;
    // While paused (a scan or a conversion run has the disk and the processors) nothing is
    // handed out and no answer is taken; the workers wait.
    void SetPaused(bool paused);

signals:
    // Predictions arrived under key (at most a few times a second), or the planning ended.
    void Planned(const QString& key);
    // The workers could not be started; nothing of the request is planned.
    void Failed(const QString& reason);

private:
    void Begin();
    void Tick();

    std::function<TWorkerSetup()> setup_;
    std::function<void(const TPlanResult&)> arrived_;
    // Known predictions: key -> path -> prediction.
    std::unordered_map<std::string, std::unordered_map<std::string, TKnownPrediction>> known_;

    // The request waiting for its batch.
    std::string wantedKey_;
    TConvertOptions wantedOptions_;
    std::vector<TPlanItem> wanted_;
    // The batch at work and what it plans.
    std::unique_ptr<TPlanBatch> batch_;
    std::string batchKey_;
    TConvertOptions batchOptions_;
    bool batchStopped_ = false;
    std::vector<TPlanItem> batchItems_;
    uint64_t lastToldMs_ = 0;
    bool untold_ = false; // predictions arrived since the window was last told
    bool paused_ = false;
    QTimer* begin_ = nullptr;
    QTimer* tick_ = nullptr;
};
