// A folder scanned and planned for vellumtrack-cli plan and convert FOLDER: the configuration and
// the scan cache read as scan reads them, the flags laid over the configuration's settings, every
// candidate predicted (from the cache where it keeps a prediction under these settings, else in
// worker processes), and the cache saved with the new predictions.
#pragma once

#include "cli/Commands.h"
#include "core/cache/ScanCache.h"
#include "core/plan/Plan.h"
#include "core/scan/FolderScan.h"
#include "core/settings/Settings.h"
#include "core/songs/FileEntry.h"
#include "core/worker/PlanRun.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TFolderPlanRequest
{
    std::string folder;
    std::string configFile;
    bool noRecursive = false;
    std::optional<int32_t> minBitrate;
    std::optional<int32_t> jobs;
    TGivenOptions given;
    // The LAME library named on the command line; empty: the configuration's (or the search).
    std::string lamePath;
    // Where the scan's and the planning's log lines go.
    FILE* log = stderr;
};

struct TFolderPlan
{
    std::string folder; // absolute
    std::string lamePath;
    TRunOptions options; // the configuration's, with the flags over them; baseFolder set
    int32_t minBitrate = 0;
    TPlanContext context;
    TScanCache cache;
    std::string cachePath;
    std::vector<std::unique_ptr<TFileEntry>> entries;
    TScanOutcome scan;
    TPlanRunOutcome plan;
    bool cacheSaveFailed = false;

    std::vector<TFileEntry*> Entries() const;
};

// 0 when the folder was scanned and planned (a stop by Ctrl+C included: see plan.stopped and
// scan.stopped); 2 with the reason on standard error when the folder does not exist or no LAME
// library can be loaded. Loads LAME and leaves it loaded.
int MakeFolderPlan(const TFolderPlanRequest& request, TFolderPlan& plan);
