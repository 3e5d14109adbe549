/*
 * Runs one batch either in this process, one whole file per Step through TConvertRun, or in
 * TWorkerBatch processes, where each Step takes whatever events have come in. Start must come
 * before Step. Each finished file goes through Record, which logs its lines, updates counts_ and
 * the entry, and fires the callbacks. Progress figures are rebuilt from finished_, bytesTotal_ and
 * counts_.saved on every report. Step returns false once, when Finish logs the summary and sets
 * over_; every later call returns false at once.
 */
#include "core/worker/BatchDriver.h"

#include "core/convert/RunRepair.h"
#include "core/text/Formatting.h"

TBatchDriver::TBatchDriver(TBatchSetup setup, TConvertOptions options,
                           std::vector<TFileEntry*> entries, TScanCache* cache,
                           TBatchCallbacks callbacks)
    : setup_(std::move(setup)), options_(std::move(options)), entries_(std::move(entries)),
      cache_(cache), callbacks_(std::move(callbacks))
{
    std::vector<std::string> paths;
    paths.reserve(entries_.size());
    for (const TFileEntry* entry : entries_) {
        paths.push_back(entry->FullPath);
    }
    if (setup_.inProcess) {
        run_ = std::make_unique<TConvertRun>(options_, paths);
        sizes_ = SourceSizes(paths, bytesTotal_);
    } else {
        workers_ = std::make_unique<TWorkerBatch>(setup_.workers, options_, std::move(paths));
        bytesTotal_ = workers_->BytesTotal();
    }
}

TBatchDriver::~TBatchDriver() = default;

bool TBatchDriver::Start(std::string& errorText)
{
    startedAt_ = std::chrono::steady_clock::now();
    // The workers start before any repair or log line, so a failed start leaves the disk and the
    // log untouched.
    if (workers_ && !workers_->Start(errorText)) {
        return false;
    }
    // Before the first file: what interrupted runs left in the folders this run touches is put
    // right, which the look at each song alone would miss (RunRepair.h).
    std::vector<std::string> paths;
    paths.reserve(entries_.size());
    for (const TFileEntry* entry : entries_) {
        paths.push_back(entry->FullPath);
    }
    RepairBeforeRun(paths, options_, callbacks_.log);
    if (callbacks_.log) {
        callbacks_.log(BatchStartLine(static_cast<int32_t>(entries_.size()), options_));
    }
    return true;
}

bool TBatchDriver::Step(int32_t timeoutMs)
{
    // Guards the summary: without it a Step after the end would call Finish and log it again.
    if (over_) {
        return false;
    }
    const bool going = workers_ ? StepInWorkers(timeoutMs) : StepInProcess();
    if (!going) {
        Finish();
    }
    return going;
}

bool TBatchDriver::StopRequested() const
{
    return callbacks_.stopRequested && callbacks_.stopRequested();
}

bool TBatchDriver::StepInWorkers(int32_t timeoutMs)
{
    // stopped_ makes sure the workers are told to stop only once, however many steps still follow.
    if (!stopped_ && StopRequested()) {
        stopped_ = true;
        workers_->Stop();
    }
    std::vector<TBatchEvent> events;
    const bool running = workers_->Step(timeoutMs, events);
    for (const TBatchEvent& event : events) {
        if (event.finished) {
            Record(event.index, event.result, event.diagnostics);
        } else if (callbacks_.started) {
            // ordinal is a running count of the files started: the third file to start gets 3,
            // whatever its index.
            callbacks_.started(event.index, ++started_);
        }
    }
    ReportProgress(workers_->BytesDone());
    return running;
}

bool TBatchDriver::StepInProcess()
{
    stopped_ = stopped_ || StopRequested();
    // A stop asked for between steps ends the run before the next file starts.
    if (stopped_ || next_ >= entries_.size()) {
        return false;
    }
    const size_t index = next_++;
    if (callbacks_.started) {
        callbacks_.started(index, ++started_);
    }
    const int64_t before = bytesFinished_;
    // The callback adds the bytes read so far to before, so the bar moves within one file. Setting
    // cancel lets a stop end the file now rather than at its end.
    const TConvertResult result = run_->Convert(index, [&](int64_t done, int64_t, bool& cancel) {
        ReportProgress(before + done);
        cancel = StopRequested();
    });
    // The whole source size is added, not the bytes read, so a finished or cancelled file counts
    // whole.
    bytesFinished_ += sizes_[index];
    Record(index, result, std::string());
    ReportProgress(bytesFinished_);
    // The run ends with its last file or its stop, without a step that would only say so.
    stopped_ = stopped_ || StopRequested();
    // With 3 entries, after index 2 next_ is 3, so this returns false and Step calls Finish in the
    // same call.
    return !stopped_ && next_ < entries_.size();
}

void TBatchDriver::Record(size_t index, const TConvertResult& result,
                          const std::string& diagnostics)
{
    const auto log = [this](const std::string& line) {
        if (callbacks_.log) {
            callbacks_.log(line);
        }
    };
    // Repairs are logged before the outcome line, and the worker's diagnostics after it.
    for (const std::string& repair : result.repairs) {
        log(repair);
    }
    log(RecordConvertOutcome(*entries_[index], result, options_, cache_, counts_));
    for (const std::string& line : DiagnosticLines(diagnostics)) {
        log(line);
    }
    // finished_ rises before the callbacks, so a progress report made from inside one already
    // counts this file.
    ++finished_;
    if (callbacks_.finished) {
        callbacks_.finished(index);
    }
    if (callbacks_.outcome) {
        callbacks_.outcome(index, result);
    }
}

void TBatchDriver::ReportProgress(int64_t bytesDone)
{
    if (!callbacks_.progress) {
        return;
    }
    TBatchProgress progress;
    progress.finished = finished_;
    progress.count = static_cast<int32_t>(entries_.size());
    progress.bytesDone = bytesDone;
    progress.bytesTotal = bytesTotal_;
    progress.saved = counts_.saved;
    callbacks_.progress(progress);
}

void TBatchDriver::Finish()
{
    over_ = true;
    endedAt_ = std::chrono::steady_clock::now();
    // Polled once more, so a stop asked for during the last step still shows in the summary.
    stopped_ = stopped_ || StopRequested();
    if (callbacks_.log) {
        // For example, 125400 ms gives FormatLength(125.4), which is "2:05".
        const std::string duration = callbacks_.summaryWithDuration
                                         ? FormatLength(static_cast<double>(ElapsedMs()) / 1000.0)
                                         : std::string();
        callbacks_.log(BatchSummaryLine(counts_, FormatSize(counts_.saved, callbacks_.decimalPoint),
                                        stopped_, duration));
    }
}

int64_t TBatchDriver::ElapsedMs() const
{
    const auto end = over_ ? endedAt_ : std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - startedAt_).count();
}
