#include "core/worker/WorkerServe.h"

#include "core/convert/Converter.h"
#include "core/lame/LameLoader.h"
#include "core/plan/Predictor.h"
#include "core/platform/Platform.h"
#include "core/worker/WorkerCommandLine.h"
#include "core/worker/WorkerProtocol.h"

#include <cmath>

namespace {

// Progress goes out at most once per this many bytes of the source (and at its end).
constexpr int64_t ProgressStep = 256 * 1024;

enum TLineState : int32_t
{
    lsLine,    // a whole line was taken
    lsNothing, // no whole line within the time
    lsEnded,   // the input ended (a last line without its newline is dropped)
    lsTooLong  // the next line is longer than WorkerLineLimit
};

std::string TooLongText()
{
    return "malformed request: a line longer than " + std::to_string(WorkerLineLimit) + " bytes";
}

// The worker's end of the conversation: lines in from standard input, messages out.
class TChannel
{
public:
    // Takes the next whole line within timeoutMs (-1: however long it takes). Each byte is looked
    // at once, and no more than one line's worth (WorkerLineLimit and a read) is ever held.
    TLineState NextLine(std::string& line, int32_t timeoutMs)
    {
        for (;;) {
            const size_t end = pending_.find('\n', scanned_);
            if (end != std::string::npos) {
                if (end - start_ > WorkerLineLimit) {
                    return lsTooLong;
                }
                line.assign(pending_, start_, end - start_);
                start_ = end + 1;
                scanned_ = start_;
                return lsLine;
            }
            scanned_ = pending_.size();
            if (pending_.size() - start_ > WorkerLineLimit) {
                return lsTooLong;
            }
            if (ended_) {
                return lsEnded;
            }
            pending_.erase(0, start_);
            scanned_ -= start_;
            start_ = 0;
            const platform::TInputState state = platform::ReadStandardInput(pending_, timeoutMs);
            if (state == platform::inEnded) {
                ended_ = true;
            } else if (state == platform::inNothing) {
                return lsNothing;
            }
        }
    }
    // The input ended and no whole line is left in it.
    bool Ended() const { return ended_ && pending_.find('\n', start_) == std::string::npos; }

    // False when the parent no longer reads: it is gone, and so is the point of going on.
    bool Send(const TWorkerMessage& message)
    {
        if (!platform::WriteStandardOutput(EncodeWorkerMessage(message))) {
            ended_ = true;
            return false;
        }
        return true;
    }
    void SendFatal(const std::string& reason)
    {
        TWorkerMessage fatal;
        fatal.kind = wmFatal;
        fatal.text = reason;
        Send(fatal);
    }

private:
    std::string pending_;
    size_t start_ = 0;   // where the first line not yet taken begins
    size_t scanned_ = 0; // bytes before this hold no newline after start_
    bool ended_ = false;
};

// Converts one requested file. Returns false when the worker must end: its parent is gone, or
// sent something other than a cancel while the file was running (the file is then cancelled,
// which leaves its song untouched, and the request refused).
bool ConvertOne(TChannel& channel, const TWorkerMessage& request)
{
    bool cancelled = false;
    std::string refusal;
    const auto refuse = [&](const std::string& reason) {
        refusal = refusal.empty() ? reason : refusal;
        cancelled = true;
    };
    int64_t lastSent = -ProgressStep;
    TWorkerMessage note;
    note.id = request.id;
    const auto progress = [&](int64_t done, int64_t total, bool& cancel) {
        if (done - lastSent >= ProgressStep || done == total) {
            note.kind = wmProgress;
            note.done = done;
            note.total = total;
            cancelled = !channel.Send(note) || cancelled;
            lastSent = done;
        }
        std::string line;
        for (TLineState state = channel.NextLine(line, 0); state == lsLine || state == lsTooLong;
             state = channel.NextLine(line, 0)) {
            if (state == lsTooLong) {
                refuse(TooLongText());
                break;
            }
            TWorkerMessage message;
            std::string problem;
            if (!DecodeWorkerMessage(line, message, problem)) {
                refuse("malformed request: " + problem);
            } else if (message.kind == wmConvert) {
                refuse("a second request came while file " + std::to_string(request.id) +
                       " was in work");
            } else if (message.kind != wmCancel) {
                refuse("unexpected request");
            }
            cancelled = true;
        }
        cancel = cancelled || channel.Ended();
    };
    const auto workingFile = [&](const std::string& path) {
        note.kind = wmWorking;
        note.path = path;
        channel.Send(note);
    };
    TWorkerMessage answer;
    answer.kind = wmResult;
    answer.id = request.id;
    answer.result = ConvertFile(request.path, request.options, progress, workingFile);
    if (!channel.Send(answer)) {
        return false;
    }
    if (!refusal.empty()) {
        channel.SendFatal(refusal);
        return false;
    }
    return true;
}

// Predicts one requested file from its analysis made here. False when the parent is gone.
bool PlanOne(TChannel& channel, const TWorkerMessage& request)
{
    TWorkerMessage answer;
    answer.kind = wmPlanned;
    answer.id = request.id;
    const TMp3Info info = AnalyzeMp3(request.path);
    if (!info.valid) {
        answer.text = info.error;
    } else {
        const TPrediction prediction = PredictConversion(request.path, info, request.options);
        if (prediction.valid) {
            answer.predictedSize = prediction.size;
            answer.encodeMs = std::llround(prediction.seconds * 1000.0);
        } else {
            answer.text = prediction.error;
        }
    }
    return channel.Send(answer);
}

} // namespace

int ServeWorker(const std::vector<std::string>& words)
{
    // A parent that goes away must not kill this process between two renames.
    platform::IgnoreBrokenPipe();
    TChannel channel;
    TWorkerArgs args;
    std::string problem;
    if (!ReadWorkerCommandLine(words, args, problem)) {
        channel.SendFatal(problem);
        return 2;
    }
    if (args.protocol != WorkerProtocolVersion) {
        channel.SendFatal("the converter speaks protocol version " +
                          std::to_string(WorkerProtocolVersion) + ", not " +
                          std::to_string(args.protocol));
        return 2;
    }
    std::string lameError;
    if (!LoadLame(args.lamePath, lameError)) {
        channel.SendFatal(lameError);
        return 2;
    }
    TWorkerMessage ready;
    ready.kind = wmReady;
    ready.version = WorkerProtocolVersion;
    ready.text = LameLoadedPath();
    channel.Send(ready);

    for (;;) {
        std::string line;
        const TLineState state = channel.NextLine(line, -1);
        if (state == lsEnded) {
            break;
        }
        if (state == lsTooLong) {
            channel.SendFatal(TooLongText());
            return 2;
        }
        if (state != lsLine) {
            continue;
        }
        TWorkerMessage request;
        if (!DecodeWorkerMessage(line, request, problem)) {
            channel.SendFatal("malformed request: " + problem);
            return 2;
        }
        // A cancel that arrives between two files has nothing left to cancel.
        if (request.kind == wmCancel) {
            continue;
        }
        if (request.kind == wmPlan) {
            if (!PlanOne(channel, request)) {
                return 2;
            }
            continue;
        }
        if (request.kind != wmConvert) {
            channel.SendFatal("unexpected request");
            return 2;
        }
        if (!ConvertOne(channel, request)) {
            return 2;
        }
    }
    UnloadLame();
    return 0;
}
