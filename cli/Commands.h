// The sub-commands of vellumtrack-cli, each with the arguments the command line gave it (the
// command's grammar, AnalyzeGrammar.cpp and so on, reads and checks them). Each returns the process
// exit status: 0 success, 1 some work failed, 2 usage error.
#pragma once

#include "core/convert/ConvertTypes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Conversion options given on the command line, to lay over the configuration's: each value, and
// which were given. An option that selects a mode (--abr) selects it too.
struct TGivenOptions
{
    TRunOptions values;
    std::array<bool, OptionCount> given{};

    // Sets a number, flag or choice and marks it given.
    void Set(const TOptionInfo& row, int32_t value);
    // Marks an option given whose value the caller put into values.
    void Mark(const TOptionInfo& row);
    // options with every given option's value.
    void ApplyTo(TRunOptions& options) const;
};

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

// vellumtrack-cli plan [options] FOLDER
struct TPlanArgs
{
    bool json = false;
    bool noRecursive = false;
    std::string configFile;
    std::optional<int32_t> minBitrate;
    std::optional<int32_t> jobs;
    TGivenOptions encoding;
    std::string folder;
};
int RunPlan(const TPlanArgs& args);

// vellumtrack-cli convert [options] FILE... | FOLDER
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
    // For a folder: the configuration's settings with these given over them, and the candidate
    // threshold.
    std::string configFile;
    std::optional<int32_t> minBitrate;
    TGivenOptions given;
    bool jobsGiven = false;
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
