// vellumtrack-cli worker: converts the files its parent hands it, one at a time, with the very
// same converter as an in-process run, and answers in the lines of WorkerProtocol.h. LAME's
// decoder keeps its output in one buffer shared by every handle, so parallel conversions need
// processes of their own; a crash inside LAME then ends this process only, not the parent's run.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/convert/Converter.h"
#include "core/lame/LameLoader.h"
#include "core/platform/Platform.h"
#include "core/worker/WorkerProtocol.h"

#include <cstdio>
#include <string>

namespace {

// Progress goes out at most once per this many bytes of the source (and at its end).
constexpr int64_t ProgressStep = 256 * 1024;

// The worker's end of the conversation: lines in from standard input, messages out.
class TChannel
{
public:
    // The next whole line within timeoutMs (-1: however long it takes); false when none came.
    bool NextLine(std::string& line, int32_t timeoutMs)
    {
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return true;
            }
            if (ended_) {
                return false;
            }
            const platform::TInputState state = platform::ReadStandardInput(pending_, timeoutMs);
            if (state == platform::inEnded) {
                ended_ = true;
            } else if (state == platform::inNothing) {
                return false;
            }
        }
    }
    bool Ended() const { return ended_ && pending_.find('\n') == std::string::npos; }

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
    bool ended_ = false;
};

// Converts one requested file. Returns false when the worker must end: its parent is gone or sent
// something other than a cancel while the file was running.
bool ConvertOne(TChannel& channel, const TWorkerMessage& request)
{
    bool cancelled = false;
    std::string problem;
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
        while (channel.NextLine(line, 0)) {
            TWorkerMessage message;
            if (!DecodeWorkerMessage(line, message, problem) || message.kind != wmCancel) {
                problem = problem.empty() ? "unexpected request during a conversion" : problem;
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
    if (!problem.empty()) {
        channel.SendFatal("malformed request: " + problem);
        return false;
    }
    return true;
}

} // namespace

int WorkerArgumentError(const std::string& problem)
{
    platform::IgnoreBrokenPipe();
    TChannel channel;
    channel.SendFatal(problem);
    return 2;
}

int RunWorker(const TWorkerArgs& args)
{
    // A parent that goes away must not kill this process between two renames.
    platform::IgnoreBrokenPipe();
    TChannel channel;
    const int32_t protocol = args.protocol;
    if (protocol != WorkerProtocolVersion) {
        channel.SendFatal("the converter speaks protocol version " +
                          std::to_string(WorkerProtocolVersion) + ", not " +
                          std::to_string(protocol));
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

    std::string line;
    while (channel.NextLine(line, -1)) {
        TWorkerMessage request;
        std::string problem;
        if (!DecodeWorkerMessage(line, request, problem)) {
            channel.SendFatal("malformed request: " + problem);
            return 2;
        }
        // A cancel that arrives between two files has nothing left to cancel.
        if (request.kind == wmCancel) {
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
