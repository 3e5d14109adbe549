#include "cli/CliSupport.h"

#include <charconv>
#include <csignal>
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

TInterruptGuard::TInterruptGuard()
{
    std::signal(SIGINT, OnInterrupt);
}

TInterruptGuard::~TInterruptGuard()
{
    std::signal(SIGINT, SIG_DFL);
}

bool TInterruptGuard::Interrupted()
{
    return interrupted != 0;
}
