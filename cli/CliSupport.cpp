#include "cli/CliSupport.h"

#include "core/platform/Platform.h"
#include "core/text/Formatting.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace {

// Windows has no SIGHUP: a closed console ends the process there without a signal.
constexpr int StopSignals[] = {SIGINT, SIGTERM,
#ifdef SIGHUP
                               SIGHUP
#endif
};

volatile std::sig_atomic_t interrupted = 0;
volatile std::sig_atomic_t secondEndsAtOnce = 0;

void OnInterrupt([[maybe_unused]] int signal)
{
    interrupted = 1;
    if (secondEndsAtOnce != 0) {
        // The second one takes the default way, which the system carries out itself: a thread
        // waiting in a folder read on a share never gets to run a handler, but a fatal signal
        // ends even that wait.
        for (const int stop : StopSignals) {
            std::signal(stop, SIG_DFL);
        }
        return;
    }
#ifdef _WIN32
    // Windows puts the default reaction back before a handler runs, which would end work that
    // changes songs on a second Ctrl+C in the middle of a step.
    std::signal(signal, OnInterrupt);
#endif
}

} // namespace

std::optional<int32_t> ParseInt(const char* text)
{
    int32_t value = 0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc() || result.ptr != end || result.ptr == text) {
        return std::nullopt;
    }
    return value;
}

bool OutputWritten(const char* command)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "vellumtrack-cli %s: cannot write the output: %s\n", command,
                     std::strerror(errno));
        return false;
    }
    return true;
}

TInterruptGuard::TInterruptGuard(TSecond second)
{
    SetSecond(second);
}

TInterruptGuard::~TInterruptGuard()
{
    for (const int signal : StopSignals) {
        std::signal(signal, SIG_DFL);
    }
    secondEndsAtOnce = 0;
}

void TInterruptGuard::SetSecond(TSecond second)
{
    secondEndsAtOnce = second == isEndAtOnce ? 1 : 0;
    // A first signal may have put the default back already.
    for (const int signal : StopSignals) {
        std::signal(signal, OnInterrupt);
    }
}

bool TInterruptGuard::Interrupted()
{
    return interrupted != 0;
}

TTerminalLine::TTerminalLine()
    : enabled_(platform::StandardErrorIsTerminal()), startMs_(platform::TickMs())
{}

bool TTerminalLine::Due() const
{
    const std::lock_guard lock(mutex_);
    return DueLocked();
}

bool TTerminalLine::DueLocked() const
{
    // A terminal needs no more than a few updates per second; the first one shows at once.
    return enabled_ && (!shown_ || platform::TickMs() - lastMs_ >= 100);
}

void TTerminalLine::Show(const std::string& text, bool force)
{
    const std::lock_guard lock(mutex_);
    // The same text again (a ticker repeating a notice) is not drawn again.
    if (!enabled_ || (shown_ && latestShown_ && text == latest_)) {
        return;
    }
    latest_ = text;
    latestShown_ = false;
    if (force || DueLocked()) {
        ShowLatestLocked();
    }
}

void TTerminalLine::ShowLatest()
{
    const std::lock_guard lock(mutex_);
    if (!latestShown_ && DueLocked()) {
        ShowLatestLocked();
    }
}

void TTerminalLine::ShowLatestLocked()
{
    lastMs_ = platform::TickMs();
    std::fprintf(stderr, "\r\033[K%s", latest_.c_str());
    std::fflush(stderr);
    shown_ = true;
    latestShown_ = true;
}

void TTerminalLine::Clear()
{
    const std::lock_guard lock(mutex_);
    ClearLocked();
}

void TTerminalLine::ClearLocked()
{
    // A text cleared away is not brought back by a tick.
    latestShown_ = true;
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

void TTerminalLine::WriteAbove(FILE* out, std::string_view text)
{
    const std::lock_guard lock(mutex_);
    ClearLocked();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

uint64_t TTerminalLine::ElapsedMs() const
{
    return platform::TickMs() - startMs_;
}

TTicker::TTicker(std::function<void()> tick)
    : thread_([this, tick = std::move(tick)] {
          std::unique_lock lock(mutex_);
          while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; })) {
              lock.unlock();
              tick();
              lock.lock();
          }
      })
{
    // Made before the mask below, the ticker's thread takes the stop signals, and its handler
    // runs even while this thread waits in a read the system does not interrupt.
    platform::LeaveStopSignalsToOtherThreads(true);
}

TTicker::~TTicker()
{
    platform::LeaveStopSignalsToOtherThreads(false);
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void ShowLatestOrStopping(TTerminalLine& progressLine)
{
    if (TInterruptGuard::Interrupted()) {
        progressLine.Show("Stopping... press Ctrl+C again to end at once");
    } else {
        progressLine.ShowLatest();
    }
}

TScanCallbacks TerminalScanCallbacks(FILE* log, TTerminalLine& progressLine)
{
    TScanCallbacks callbacks;
    // The folder being listed is named on the line, so that one that holds the listing up (a
    // share that does not answer) is seen; the ticker shows it when the listing waits there.
    auto folder = std::make_shared<std::string>();
    const auto showListing = [&progressLine, folder](int32_t found) {
        progressLine.Show("Listing... " + std::to_string(found) + " files in " +
                          EscapeControlCharacters(*folder));
    };
    auto found = std::make_shared<int32_t>(0);
    callbacks.folderEntered = [folder, found, showListing](const std::string& entered) {
        *folder = entered;
        showListing(*found);
    };
    callbacks.listing = [found, showListing](int32_t filesFound) {
        *found = filesFound;
        showListing(filesFound);
    };
    callbacks.progress = [&progressLine](int32_t index, int32_t total) {
        if (index == 0 || progressLine.Due()) {
            progressLine.Show("Scanning " + std::to_string(index + 1) + " / " +
                                  std::to_string(total),
                              index == 0);
        }
    };
    callbacks.log = [log, &progressLine](const std::string& line) {
        progressLine.WriteAbove(log, EscapeControlCharacters(line) + "\n");
    };
    return callbacks;
}
