// The command line a batch starts its worker with, and how the worker reads it:
//
//   PROGRAM worker --protocol N [--lame PATH]
//
// Both directions are driven by one table of options, so an option renamed or added there is
// renamed or added for the parent and the child alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The word after the program's name that makes vellumtrack-cli a worker.
constexpr std::string_view WorkerCommandName = "worker";

struct TWorkerArgs
{
    int32_t protocol = 0; // the protocol version the parent speaks
    std::string lamePath; // the library to load; empty: the search
};

// The whole argument list (argv[0] first) that starts program as a worker with args.
std::vector<std::string> WorkerCommandLine(const std::string& program, const TWorkerArgs& args);

// Reads the words that follow the command's name. False with the problem ("unknown option: -x",
// "--lame needs a value") when they are not a worker's command line.
bool ReadWorkerCommandLine(const std::vector<std::string>& words, TWorkerArgs& args,
                           std::string& problem);
