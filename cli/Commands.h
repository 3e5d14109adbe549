// The sub-commands of vellumtrack-cli, each with the arguments the command line gave it (the
// command's grammar, AnalyzeGrammar.cpp and so on, reads and checks them). Each returns the process
// exit status: 0 success, 1 some work failed, 2 usage error.
#pragma once

#include "core/convert/ConvertTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// vellumtrack-cli analyze [--json] FILE...
struct TAnalyzeArgs
{
    bool json = false;
    std::vector<std::string> files;
};
int RunAnalyze(const TAnalyzeArgs& args);

// vellumtrack-cli scan [options] FOLDER
struct TScanArgs
{
    bool force = false;
    bool noRecursive = false;
    bool json = false;
    std::string configFile;
    std::optional<int32_t> minBitrate;
    std::string folder;
};
int RunScan(const TScanArgs& args);

// vellumtrack-cli convert [options] FILE...
struct TConvertArgs
{
    TConvertOptions options = DefaultConvertOptions();
    std::string lamePath;
    int32_t jobs = DefaultJobs();
    std::vector<std::string> files;
    // Where to write the run's report (JSON lines, or CSV for a name ending in ".csv").
    std::string reportPath;
    // A report whose failed and stopped files are converted again, after the files given.
    std::string retryPath;
};
int RunConvert(const TConvertArgs& args);

// vellumtrack-cli mirror [options] LIBRARY OUTPUT
struct TMirrorArgs
{
    TConvertOptions options = DefaultConvertOptions();
    std::string lamePath;
    int32_t jobs = DefaultJobs();
    std::string configFile;
    std::optional<int32_t> minBitrate;
    std::optional<std::string> patterns;
    bool link = false;
    bool prune = false;
    std::string library;
    std::string output;
};
int RunMirrorCommand(const TMirrorArgs& args);

// vellumtrack-cli restore [--report FILE] [FILE...]
struct TRestoreArgs
{
    std::vector<std::string> files;
    // A run's report: every song it replaced with a backup is put back.
    std::string reportPath;
};
int RunRestore(const TRestoreArgs& args);

// vellumtrack-cli worker ...: converts the files a parent sends on its standard input; never
// started by hand. words are the arguments after the command's name, read by the worker itself
// (core/worker/WorkerCommandLine.h).
int RunWorker(const std::vector<std::string>& words);
