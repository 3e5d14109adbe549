#include "cli/CliSupport.h"

#include "core/platform/Platform.h"
#include "core/text/Formatting.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int)
{
    interrupted = 1;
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

namespace {

// Windows has no SIGHUP: a closed console ends the process there without a signal.
constexpr int StopSignals[] = {SIGINT, SIGTERM,
#ifdef SIGHUP
                               SIGHUP
#endif
};

} // namespace

TInterruptGuard::TInterruptGuard()
{
    for (const int signal : StopSignals) {
        std::signal(signal, OnInterrupt);
    }
}

TInterruptGuard::~TInterruptGuard()
{
    for (const int signal : StopSignals) {
        std::signal(signal, SIG_DFL);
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
    // A terminal needs no more than a few updates per second; the first one shows at once.
    return enabled_ && (!shown_ || platform::TickMs() - lastMs_ >= 100);
}

void TTerminalLine::Show(const std::string& text, bool force)
{
    if (!enabled_ || (!force && !Due())) {
        return;
    }
    lastMs_ = platform::TickMs();
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void TTerminalLine::Clear()
{
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

uint64_t TTerminalLine::ElapsedMs() const
{
    return platform::TickMs() - startMs_;
}

TScanCallbacks TerminalScanCallbacks(FILE* log, TTerminalLine& progressLine)
{
    TScanCallbacks callbacks;
    callbacks.listing = [&progressLine](int32_t found) {
        if (progressLine.Due()) {
            progressLine.Show("Listing... " + std::to_string(found) + " files");
        }
    };
    callbacks.progress = [&progressLine](int32_t index, int32_t total) {
        if (index == 0 || progressLine.Due()) {
            progressLine.Show("Scanning " + std::to_string(index + 1) + " / " +
                                  std::to_string(total),
                              index == 0);
        }
    };
    callbacks.log = [log, &progressLine](const std::string& line) {
        progressLine.Clear();
        std::fputs(EscapeControlCharacters(line).c_str(), log);
        std::fputc('\n', log);
        std::fflush(log);
    };
    return callbacks;
}
