// Small pieces the sub-commands of vellumtrack-cli share.
#pragma once

#include "core/scan/FolderScan.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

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

// A line on standard error rewritten in place while work runs, as a terminal shows progress;
// nothing at all when standard error is not a terminal (a pipe or a file gets no carriage
// returns). Updates come at most every tenth of a second.
class TTerminalLine
{
public:
    TTerminalLine();

    // True when a new text would be shown now; lets a caller skip building it.
    bool Due() const;
    // Shows text in place of the previous one when due, or at once when forced (a new stage
    // of the work).
    void Show(const std::string& text, bool force = false);
    // Removes the line, before a log line is printed and at the end.
    void Clear();
    // Milliseconds since the line was made.
    uint64_t ElapsedMs() const;

private:
    bool enabled_;
    bool shown_ = false;
    uint64_t startMs_;
    uint64_t lastMs_ = 0;
};

// The callbacks of a scan run from the command line: where the scan is, on progressLine, and
// its log lines on log, each on a line of its own after the progress line is cleared.
TScanCallbacks TerminalScanCallbacks(FILE* log, TTerminalLine& progressLine);
