// Small pieces the sub-commands of vellumtrack-cli share.
#pragma once

#include <cstdint>
#include <optional>

// A whole decimal number filling all of text, or nothing.
std::optional<int32_t> ParseInt(const char* text);

// Flushes standard output and tells whether everything written to it arrived; otherwise prints
// "vellumtrack-cli COMMAND: cannot write the output: REASON" to standard error. A full disk or a
// closed pipe must not pass for a complete run.
bool OutputWritten(const char* command);

// While alive, Ctrl+C (and SIGTERM and SIGHUP, as sent at shutdown or when the terminal closes)
// only raises a flag that the running work polls, so it can stop between two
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
