// A mirror run: the output folder gets the library's tree, every candidate converted, every other
// song and every file the copy patterns pick copied as it is, each through a working file and a
// rename that never replaces a file. The manifest in the output folder makes a second run do only
// what changed, and lets pruning delete only what the mirror wrote.
#pragma once

#include "core/convert/ConvertTypes.h"
#include "core/mirror/CopyPatterns.h"
#include "core/worker/BatchDriver.h"

#include <cstdint>
#include <functional>
#include <string>

struct TMirrorOptions
{
    std::string library;
    std::string output;
    // Encoding options; where the results go is the run's own business.
    TConvertOptions convert = DefaultConvertOptions();
    // In workers, or (inProcess) with the LAME the caller loaded.
    TBatchSetup batch;
    std::string patterns = std::string(DefaultCopyPatterns);
    bool link = false;
    bool prune = false;
    int32_t minBitrate = 256;
    // Names starting with a dot are mirrored too (the scan's showHidden).
    bool listHidden = false;
    // The scan cache that spares analysing unchanged songs again; empty: none.
    std::string cachePath;
};

struct TMirrorCounts
{
    int32_t converted = 0;
    int32_t copied = 0;
    int32_t linked = 0;
    int32_t unchanged = 0;
    int32_t pruned = 0;
    int32_t failed = 0;
    int32_t skipped = 0;     // a file of someone else's stood at the place
    int32_t toPrune = 0;     // without pruning: results whose source is gone
    int64_t librarySize = 0; // the sources the mirror holds a file for
    int64_t mirrorSize = 0;  // the files the mirror holds
};

enum TMirrorEnd : int32_t
{
    meDone,    // the run went through (files may have failed)
    meStopped, // a stop was asked for
    meRefused  // nothing was done: the folders do not fit, or another run holds the output
};

struct TMirrorOutcome
{
    TMirrorEnd end = meRefused;
    std::string refusal; // for meRefused: a sentence for the user
    TMirrorCounts counts;
};

struct TMirrorCallbacks
{
    std::function<bool()> stopRequested;
    std::function<void(const std::string& line)> log;
    // After each file of the library is dealt with: done of total files.
    std::function<void(int32_t done, int32_t total)> progress;
    char32_t decimalPoint = U'.';
};

TMirrorOutcome RunMirror(const TMirrorOptions& options, const TMirrorCallbacks& callbacks);

// "Done: 3 converted, 5 copied, 0 linked, 12 unchanged, 0 pruned, 0 failed, 0 skipped; library
// 80.12 MB, mirror 41.50 MB", with "; stopped" after a stop.
std::string MirrorSummaryLine(const TMirrorCounts& counts, bool stopped,
                              char32_t decimalPoint = U'.');
