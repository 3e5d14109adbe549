#include "core/scan/FolderCheck.h"

#include "core/platform/Platform.h"
#include "core/scan/FolderScan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

namespace {

// One listing at a time in the process: one left behind by a stop (waiting on a folder that does
// not answer, or putting right what an interrupted conversion left) must end before the next one
// reads the same folders, since both may rename files there.
std::mutex gateMutex;
std::condition_variable gateChanged;
bool gateTaken = false;

// How often a thread waiting for the gate looks at its stop.
constexpr auto GateRecheck = std::chrono::milliseconds(20);

// How many files are checked between two reports of the count.
constexpr int32_t CheckedReportEvery = 256;

// How long the end of a check waits for its thread to finish.
constexpr auto EndWait = std::chrono::milliseconds(100);

} // namespace

struct TFolderCheck::TState
{
    std::string folder;
    bool recursive = false;
    bool listHidden = false;
    std::vector<uint64_t> knownHashes;
    std::atomic<bool> stop = false;

    // Shared with the caller under mutex.
    std::mutex mutex;
    std::condition_variable finished;
    TProgress progress;
    std::vector<std::string> lines;
    std::exception_ptr failure;

    // The thread's own until progress.done is set, then the caller's.
    std::vector<std::string> files;
    std::vector<TCheckedFile> checked;
    std::vector<std::string> errors;

    void Run();
    bool TakeGate();
    void List();
    void CheckFiles();
};

uint64_t CheckPathHash(const std::string& path)
{
    return std::hash<std::string_view>()(path);
}

bool TFolderCheck::TState::TakeGate()
{
    std::unique_lock<std::mutex> lock(gateMutex);
    while (gateTaken) {
        if (stop) {
            return false;
        }
        gateChanged.wait_for(lock, GateRecheck);
    }
    gateTaken = true;
    return true;
}

void TFolderCheck::TState::List()
{
    TScanCallbacks callbacks;
    callbacks.stopRequested = [this] { return stop.load(); };
    callbacks.listing = [this](int32_t found) {
        const std::lock_guard<std::mutex> lock(mutex);
        progress.found = found;
    };
    callbacks.folderEntered = [this](const std::string& entered) {
        const std::lock_guard<std::mutex> lock(mutex);
        progress.folder = entered;
    };
    callbacks.log = [this](const std::string& line) {
        const std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    };
    callbacks.listHidden = listHidden;
    ListFiles(folder, recursive, files, callbacks);
    const std::lock_guard<std::mutex> lock(mutex);
    progress.found = static_cast<int32_t>(std::min<size_t>(files.size(), INT32_MAX));
    progress.total = progress.found;
    progress.listed = true;
    progress.folder.clear();
}

void TFolderCheck::TState::CheckFiles()
{
    // The known paths by hash, so that each file found names its known file in a few steps.
    std::vector<std::pair<uint64_t, int32_t>> known(knownHashes.size());
    for (size_t i = 0; i < knownHashes.size(); ++i) {
        known[i] = {knownHashes[i], static_cast<int32_t>(i)};
    }
    std::vector<uint64_t>().swap(knownHashes);
    std::sort(known.begin(), known.end());

    platform::TFileStatusReader status;
    const size_t total = std::min<size_t>(files.size(), INT32_MAX);
    checked.reserve(total);
    for (size_t i = 0; i < total && !stop; ++i) {
        const std::string& path = files[i];
        TCheckedFile& file = checked.emplace_back();
        if (!status.SizeAndTime(path, file.size, file.mtime)) {
            file.error = static_cast<int32_t>(errors.size());
            errors.push_back("cannot read " + path + ": " + platform::LastErrorText());
        } else {
            const uint64_t hash = CheckPathHash(path);
            const auto at = std::lower_bound(known.begin(), known.end(),
                                             std::pair<uint64_t, int32_t>{hash, INT32_MIN});
            if (at != known.end() && at->first == hash) {
                file.known = at->second;
            }
        }
        if ((i + 1) % CheckedReportEvery == 0) {
            const std::lock_guard<std::mutex> lock(mutex);
            progress.checked = static_cast<int32_t>(i + 1);
        }
    }
}

void TFolderCheck::TState::Run()
{
    if (TakeGate()) {
        try {
            List();
            if (!stop) {
                CheckFiles();
            }
        } catch (...) {
            // Out of memory, say: handed to the caller, whose scan then fails as it would have
            // on its own thread.
            const std::lock_guard<std::mutex> lock(mutex);
            failure = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(gateMutex);
            gateTaken = false;
        }
        gateChanged.notify_all();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    progress.checked = static_cast<int32_t>(checked.size());
    progress.done = true;
    finished.notify_all();
}

TFolderCheck::TFolderCheck(std::string folder, bool recursive, bool listHidden,
                           std::vector<uint64_t> knownHashes)
    : state_(std::make_shared<TState>())
{
    state_->folder = std::move(folder);
    state_->recursive = recursive;
    state_->listHidden = listHidden;
    state_->knownHashes = std::move(knownHashes);
    state_->progress.folder = state_->folder;
    // The thread holds the state as long as it runs, so that it may outlive this object.
    std::thread([state = state_] { state->Run(); }).detach();
}

TFolderCheck::~TFolderCheck()
{
    Stop();
    // A thread that stops in a moment is waited for; one held up by the system is not.
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->finished.wait_for(lock, EndWait, [this] { return state_->progress.done; });
}

void TFolderCheck::Stop()
{
    state_->stop = true;
}

TFolderCheck::TProgress TFolderCheck::Poll(int waitMs, std::vector<std::string>& lines)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->finished.wait_for(lock, std::chrono::milliseconds(waitMs),
                              [this] { return state_->progress.done; });
    for (std::string& line : state_->lines) {
        lines.push_back(std::move(line));
    }
    state_->lines.clear();
    return state_->progress;
}

std::vector<std::string>& TFolderCheck::Files()
{
    return state_->files;
}

const std::vector<TCheckedFile>& TFolderCheck::Checked() const
{
    return state_->checked;
}

const std::vector<std::string>& TFolderCheck::Errors() const
{
    return state_->errors;
}

void TFolderCheck::RethrowFailure() const
{
    if (state_->failure) {
        std::rethrow_exception(state_->failure);
    }
}
