// Small pieces the sub-commands of vellumtrack-cli share.
#pragma once

#include <cstdint>
#include <optional>

// A whole decimal number filling all of text, or nothing.
std::optional<int32_t> ParseInt(const char* text);

// While alive, Ctrl+C only raises a flag that the running work polls, so it can stop between two
// steps and still save or clean up; the default reaction comes back afterwards.
class TInterruptGuard
{
public:
    TInterruptGuard();
    ~TInterruptGuard();
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;

    static bool Interrupted();
};
