// One batch conversion run for the window and vellumtrack-cli convert alike: hands the files to
// the converter (worker processes, or this process one file after another), records each outcome
// in its entry and the scan cache, and reports what a front end shows (log lines, the file that
// started, the entry whose outcome came in, the run's figures). The caller advances the run one
// step at a time from its own loop, so a window can drive it from its event loop.
#pragma once

#include "core/cache/ScanCache.h"
#include "core/convert/BatchRecord.h"
#include "core/convert/ConvertRun.h"
#include "core/convert/ConvertTypes.h"
#include "core/songs/FileEntry.h"
#include "core/worker/WorkerBatch.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Where a run stands, for a progress bar or a terminal line.
struct TBatchProgress
{
    int32_t finished = 0; // files with their outcome
    int32_t count = 0;    // files of the run
    int64_t bytesDone = 0;
    int64_t bytesTotal = 0; // of the sources; finished files count whole
    int64_t saved = 0;      // bytes saved so far
};

struct TBatchCallbacks
{
    // Polled before every step and, in this process, while a file is read: true stops the run
    // (running files end cancelled, their songs untouched; no other file starts).
    std::function<bool()> stopRequested;
    // One line of the run's log: the start line, repairs, outcomes, a worker's complaints, the
    // summary.
    std::function<void(const std::string& line)> log;
    // The file with this index went to the converter; ordinal counts the files started so far.
    std::function<void(size_t index, int32_t ordinal)> started;
    // The outcome of the file with this index is recorded in its entry and logged.
    std::function<void(size_t index)> finished;
    // The same moment, with the conversion's result and its receipt.
    std::function<void(size_t index, const TConvertResult& result)> outcome;
    // After every step, and while a file converted in this process is read.
    std::function<void(const TBatchProgress& progress)> progress;
    // The decimal separator of the summary's saved size.
    char32_t decimalPoint = U'.';
    // The summary line tells how long the run took.
    bool summaryWithDuration = false;
};

struct TBatchSetup
{
    TWorkerSetup workers;
    // One file after another in this process, with the LAME the caller loaded; a crash inside
    // LAME then ends the caller. Otherwise in workers.jobs worker processes.
    bool inProcess = false;
};

class TBatchDriver
{
public:
    // entries stay the caller's and must outlive the driver; cache may be null (no cache kept).
    TBatchDriver(TBatchSetup setup, TConvertOptions options, std::vector<TFileEntry*> entries,
                 TScanCache* cache, TBatchCallbacks callbacks);
    ~TBatchDriver();
    TBatchDriver(const TBatchDriver&) = delete;
    TBatchDriver& operator=(const TBatchDriver&) = delete;

    // Starts the workers, repairs what interrupted runs left in the folders the run touches
    // (RunRepair.h), and logs the start line. False with the reason when the workers cannot
    // start; then nothing was logged and no file touched.
    bool Start(std::string& errorText);
    // Advances the run: in workers, waits up to timeoutMs for news and handles what came; in this
    // process, converts the next file whole. False once the run is over and its summary logged.
    bool Step(int32_t timeoutMs);

    const TBatchCounts& Counts() const { return counts_; }
    // A stop was asked for during the run.
    bool Stopped() const { return stopped_; }
    // Milliseconds from Start to the end of the run (or to now while it runs).
    int64_t ElapsedMs() const;

private:
    bool StopRequested() const;
    bool StepInWorkers(int32_t timeoutMs);
    bool StepInProcess();
    void Record(size_t index, const TConvertResult& result, const std::string& diagnostics);
    void ReportProgress(int64_t bytesDone);
    void Finish();

    TBatchSetup setup_;
    TConvertOptions options_;
    std::vector<TFileEntry*> entries_;
    TScanCache* cache_;
    TBatchCallbacks callbacks_;
    TBatchCounts counts_;
    std::unique_ptr<TWorkerBatch> workers_;
    // In this process: the run's own rules, the sources' sizes and the next file.
    std::unique_ptr<TConvertRun> run_;
    std::vector<int64_t> sizes_;
    int64_t bytesTotal_ = 0;
    int64_t bytesFinished_ = 0;
    size_t next_ = 0;
    int32_t started_ = 0;
    int32_t finished_ = 0;
    bool stopped_ = false;
    bool over_ = false;
    std::chrono::steady_clock::time_point startedAt_{};
    std::chrono::steady_clock::time_point endedAt_{};
};
