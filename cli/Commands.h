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
};
int RunConvert(const TConvertArgs& args);

// vellumtrack-cli restore FILE...
int RunRestore(const std::vector<std::string>& files);

// vellumtrack-cli worker ...: converts the files a parent sends on its standard input; never
// started by hand. words are the arguments after the command's name, read by the worker itself
// (core/worker/WorkerCommandLine.h).
int RunWorker(const std::vector<std::string>& words);
