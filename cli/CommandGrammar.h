// What the grammar of each vellumtrack-cli command (one file each: AnalyzeGrammar.cpp and so on;
// the worker reads its own, core/worker/WorkerCommandLine.h) is made of: the command's options and
// arguments declared on CLI11, the checks CLI11 cannot make, its texts, and the work it starts.
// CommandLine.cpp reads the line and hands over to the grammar of the command chosen.
#pragma once

#include "core/util/Numbers.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A usage error in the program's own words, raised while the arguments are read (a value out of
// range, a flag given a value), so that the first mistake on the line is the one named.
class TUsageError : public CLI::ParseError
{
public:
    explicit TUsageError(std::string problem);
    const std::string& Problem() const { return problem_; }

private:
    std::string problem_;
};

// What a command prints after a usage error and atop its help: the problem comes after
// problemPrefix, an unknown option after unknownOption.
struct TCommandText
{
    const char* usage;
    const char* problemPrefix;
    const char* unknownOption;
};

class TCommandGrammar
{
public:
    virtual ~TCommandGrammar() = default;

    // Adds the command to the program's line, with its options and arguments, whose values land
    // in the grammar as CLI11 reads them.
    virtual CLI::App* Declare(CLI::App& program) = 0;
    virtual const TCommandText& Text() const = 0;
    // What is wrong with a line CLI11 took whole (nothing to work on, options that exclude each
    // other); empty when nothing.
    virtual std::string Problem() { return std::string(); }
    // Runs the command; the process's exit status.
    virtual int Run() = 0;

    // Tells a usage error and gives the exit status: the problem and the usage on standard error,
    // status 2.
    int UsageError(const std::string& problem) const;
};

std::unique_ptr<TCommandGrammar> NewAnalyzeGrammar();
std::unique_ptr<TCommandGrammar> NewScanGrammar();
std::unique_ptr<TCommandGrammar> NewPlanGrammar();
std::unique_ptr<TCommandGrammar> NewConvertGrammar();
std::unique_ptr<TCommandGrammar> NewRestoreGrammar();
std::unique_ptr<TCommandGrammar> NewMirrorGrammar();

// ---- Pieces the grammars share ---------------------------------------------------------------

constexpr const char* ExitStatusText =
    "Exit status: 0 done; 1 some work failed, was stopped, or its output could not be written; "
    "2 a usage error, a folder that does not exist, or no usable LAME library.";

// A command of the program, listed under "Commands" with the exit status below its help. Unknown
// options are collected and named in the program's own words afterwards.
CLI::App* NewCommand(CLI::App& program, const char* name, const std::string& description);

// A whole-number option, checked as soon as it is read. Out of range it is refused with the
// range, in the words every such option uses: "--jobs needs a whole number from 1 to 64: 0".
CLI::Option* AddNumber(CLI::App& command, const std::string& flag, const std::string& valueName,
                       TIntRange range, std::function<void(int32_t)> store,
                       const std::string& help);
// The same without a range: "--protocol needs a whole number: x".
CLI::Option* AddNumber(CLI::App& command, const std::string& flag, const std::string& valueName,
                       std::function<void(int32_t)> store, const std::string& help);
// An option with a value (a folder, a file, a path).
CLI::Option* AddText(CLI::App& command, const std::string& flag, const std::string& valueName,
                     std::function<void(const std::string&)> store, const std::string& help);
// An option without a value; "--json=x" is refused: "--json takes no value: x".
CLI::Option* AddFlag(CLI::App& command, const std::string& flag, std::function<void()> set,
                     const std::string& help);
// The command's FILE arguments; after "--" a name may begin with a dash.
void AddFiles(CLI::App& command, std::vector<std::string>& files, const std::string& help);
