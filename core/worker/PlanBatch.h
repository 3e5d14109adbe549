// Predictions of many songs at once: each song's slices are decoded and encoded in a worker
// process ("plan" requests, WorkerProtocol.h), several workers side by side, since LAME's decoder
// serialises every decode inside one process. Touches no song. The window plans in the background
// after a scan by calling Step from a timer with a timeout of 0; vellumtrack-cli plan and
// convert FOLDER run it to its end.
#pragma once

#include "core/convert/ConvertTypes.h"
#include "core/worker/WorkerPool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One song's prediction as it came back.
struct TPlanEvent
{
    size_t index = 0;   // in the batch's list of files
    bool valid = false; // a prediction was made
    int64_t size = 0;   // bytes of the result, tags included
    double seconds = 0; // converting it in one job
    std::string error;  // why not, when not valid
};

class TPlanBatch
{
public:
    // setup.jobs workers at most, fewer for fewer files. setup.lamePath and program as for a
    // conversion run.
    TPlanBatch(TWorkerSetup setup, TConvertOptions options, std::vector<std::string> files);
    ~TPlanBatch();
    TPlanBatch(const TPlanBatch&) = delete;
    TPlanBatch& operator=(const TPlanBatch&) = delete;

    // Starts the workers and waits until each has loaded LAME. False with the reason.
    bool Start(std::string& errorText);
    // Hands out files to idle workers, waits up to timeoutMs for answers and appends them to
    // events. False once every file has its answer, or after Stop once none is running.
    bool Step(int32_t timeoutMs, std::vector<TPlanEvent>& events);
    // Hands out no more files; those running still answer (a prediction takes a second or so).
    void Stop() { stopped_ = true; }

    size_t Count() const { return files_.size(); }
    size_t Answered() const { return answered_; }

private:
    void HandOut();
    bool Handle(TWorkerSlot& slot, TWorkerMessage& message);
    void Answer(size_t index, TPlanEvent event);

    TWorkerSetup setup_;
    TConvertOptions options_;
    std::vector<std::string> files_;
    size_t next_ = 0;
    size_t answered_ = 0;
    bool stopped_ = false;
    TWorkerPool pool_;
    // The answers since the last Step handed them out.
    std::vector<TPlanEvent> events_;
};
