// Small pieces the sub-commands of vellumtrack-cli share.
#pragma once

#include "core/scan/FolderScan.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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
    // What a second signal does while the work has not yet seen the first.
    enum TSecond : uint32_t
    {
        // Nothing more: work that changes songs must reach a step's end to leave them whole.
        isWaitForTheStep,
        // The default reaction: the process ends at once. For work that changes no song (a
        // scan, a plan), so that a folder read a share never answers cannot hold it up.
        isEndAtOnce,
    };
    explicit TInterruptGuard(TSecond second = isWaitForTheStep);
    // For work that goes on to a stage the other way.
    void SetSecond(TSecond second);
    ~TInterruptGuard();
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;

    static bool Interrupted();
};

// A line on standard error rewritten in place while work runs, as a terminal shows progress;
// nothing at all when standard error is not a terminal (a pipe or a file gets no carriage
// returns). Updates come at most every tenth of a second.
// Safe to use from several threads.
class TTerminalLine
{
public:
    TTerminalLine();

    // True when a new text would be shown now; lets a caller skip building it.
    bool Due() const;
    // Shows text in place of the previous one when due, or at once when forced (a new stage
    // of the work). A text that is not due yet is kept for ShowLatest.
    void Show(const std::string& text, bool force = false);
    // Shows the last text given to Show when it is not on the line yet and is due.
    void ShowLatest();
    // Removes the line, before a log line is printed and at the end.
    void Clear();
    // Removes the line and writes text to out, with nothing shown in between.
    void WriteAbove(FILE* out, std::string_view text);
    // Milliseconds since the line was made.
    uint64_t ElapsedMs() const;

private:
    bool DueLocked() const;
    void ShowLatestLocked();
    void ClearLocked();

    mutable std::mutex mutex_;
    bool enabled_;
    bool shown_ = false;
    // The latest text asked for, and whether it is the one on the line.
    std::string latest_;
    bool latestShown_ = true;
    uint64_t startMs_;
    uint64_t lastMs_ = 0;
};

// While alive, calls tick a few times a second from a thread of its own: a line stays current
// while the work's own thread waits in a system call (a folder on a share that does not answer).
// That thread also takes the stop signals meanwhile, so Ctrl+C is seen and told at once.
class TTicker
{
public:
    explicit TTicker(std::function<void()> tick);
    ~TTicker();
    TTicker(const TTicker&) = delete;
    TTicker& operator=(const TTicker&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// The callbacks of a scan run from the command line: where the scan is (the folder being listed
// included), on progressLine, and its log lines on log, each on a line of its own after the
// progress line is cleared.
TScanCallbacks TerminalScanCallbacks(FILE* log, TTerminalLine& progressLine);

// For a ticker during a scan or plan: the latest progress text, or, once Ctrl+C was pressed and
// the work has not stopped yet (a folder read it waits in), that a second Ctrl+C ends it at once.
void ShowLatestOrStopping(TTerminalLine& progressLine);
