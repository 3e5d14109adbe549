// vellumtrack-cli's command line, read with CLI11. CLI11 finds the commands, the options, their
// values and "--"; each command's grammar (AnalyzeGrammar.cpp and so on) declares its own and
// checks what CLI11 cannot. The program keeps its own words for every usage error (exit status 2,
// the problem and the command's usage on standard error), told by the type of what went wrong,
// and --help and --version print to standard output. The worker, which only a batch starts, reads
// its own words with the table its parent writes them from.
#include "cli/CommandLine.h"

#include "cli/CliSupport.h"
#include "cli/CommandGrammar.h"
#include "cli/Commands.h"
#include "cli/HelpFormatter.h"
#include "core/lame/LameLoader.h"
#include "core/worker/WorkerCommandLine.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

constexpr TCommandText ProgramText = {
    "usage: vellumtrack-cli analyze [--json] FILE...\n"
    "       vellumtrack-cli scan [--force] [--no-recursive] [--config FILE]"
    " [--min-bitrate N] [--json] FOLDER\n"
    "       vellumtrack-cli plan [options] FOLDER   (see: plan --help)\n"
    "       vellumtrack-cli convert [options] FILE... | FOLDER   (see: convert --help)\n"
    "       vellumtrack-cli restore FILE...\n"
    "       vellumtrack-cli --help | --version\n",
    "vellumtrack-cli: ", "unknown option: "};

std::string VersionText()
{
    std::string text = "vellumtrack-cli " VT_VERSION "\n";
    std::string error;
    if (LoadLame("", error)) {
        text += "LAME " + LameVersionText() + " loaded from " + LameLoadedPath();
        UnloadLame();
    } else {
        text += "LAME could not be loaded: " + error;
    }
    return text;
}

// The program's line: the commands, each declared by its grammar, and the grammar of the
// command CLI11 chose.
class TProgramLine
{
public:
    TProgramLine()
        : app_("Analyses, scans and re-encodes MP3 files with the LAME library, as the "
               "Vellumtrack window does, for scripts, servers and large collections.",
               "vellumtrack-cli")
    {
        app_.formatter(std::make_shared<THelpFormatter>(
            [this](const CLI::App& app) { return std::string(TextOf(app).usage); }));
        app_.set_help_flag("-h,--help", "Print this help and exit");
        // The text is printed by the program itself, after CLI11 has stopped reading.
        app_.set_version_flag("--version", std::string(),
                              "Print the program's version and LAME's, then exit");
        app_.footer(
            std::string("Run \"vellumtrack-cli COMMAND --help\" for the options of a command.\n") +
            ExitStatusText);
        app_.require_subcommand(1);
        // "/json" is a file name here on every system, never an option.
        app_.allow_windows_style_options(false);
        // An option given twice takes its last value, as GNU programs do.
        app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        for (auto make : {NewAnalyzeGrammar, NewScanGrammar, NewPlanGrammar, NewConvertGrammar,
                          NewMirrorGrammar, NewRestoreGrammar}) {
            std::unique_ptr<TCommandGrammar> grammar = make();
            CLI::App* command = grammar->Declare(app_);
            commands_.emplace_back(command, std::move(grammar));
        }
    }

    int Run(const std::vector<std::string>& arguments)
    {
        if (arguments.size() < 2) {
            return ProgramUsageError(std::string());
        }
        if (arguments[1] == WorkerCommandName) {
            return RunWorker(std::vector<std::string>(arguments.begin() + 2, arguments.end()));
        }
        try {
            // CLI11 reads the arguments from the back of the list, without the program's name.
            app_.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend() - 1));
        } catch (const CLI::CallForHelp&) {
            std::fputs(app_.help().c_str(), stdout);
            return OutputWritten("--help") ? 0 : 1;
        } catch (const CLI::CallForVersion&) {
            std::printf("%s\n", VersionText().c_str());
            return OutputWritten("--version") ? 0 : 1;
        } catch (const CLI::ParseError& error) {
            return ParseFailed(error, arguments);
        }
        TCommandGrammar* grammar = Chosen();
        std::string problem = UnknownOption();
        if (problem.empty()) {
            problem = grammar->Problem();
        }
        return problem.empty() ? grammar->Run() : grammar->UsageError(problem);
    }

private:
    const TCommandText& TextOf(const CLI::App& app) const
    {
        for (const auto& [command, grammar] : commands_) {
            if (command == &app) {
                return grammar->Text();
            }
        }
        return ProgramText;
    }

    // The grammar of the command CLI11 entered; none when it stopped before any.
    TCommandGrammar* Chosen() const
    {
        for (const auto& [command, grammar] : commands_) {
            if (command->parsed()) {
                return grammar.get();
            }
        }
        return nullptr;
    }

    int ProgramUsageError(const std::string& problem) const
    {
        if (!problem.empty()) {
            std::fprintf(stderr, "%s%s\n", ProgramText.problemPrefix, problem.c_str());
        }
        std::fputs(ProgramText.usage, stderr);
        return 2;
    }

    int ParseFailed(const CLI::ParseError& error, const std::vector<std::string>& arguments) const
    {
        TCommandGrammar* grammar = Chosen();
        if (grammar == nullptr) {
            // No command at all, or a word that is none of them.
            const std::string& first = arguments[1];
            return ProgramUsageError(first.starts_with('-') ? "unknown option: " + first
                                                            : "unknown command: " + first);
        }
        if (const auto* usage = dynamic_cast<const TUsageError*>(&error)) {
            return grammar->UsageError(usage->Problem());
        }
        if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
            // CLI11 takes whatever follows an option as its value, so a value is missing only
            // when the line ends: the option is the last argument ("--abr", or "--abr=").
            const std::string& last = arguments.back();
            return grammar->UsageError(last.substr(0, last.find('=')) + " needs a value");
        }
        return grammar->UsageError("the arguments cannot be read");
    }

    // The first argument CLI11 set aside as unknown ("--" is CLI11's own mark), as a problem.
    std::string UnknownOption() const
    {
        for (const auto& [command, grammar] : commands_) {
            if (!command->parsed()) {
                continue;
            }
            for (const std::string& argument : command->remaining()) {
                if (argument != "--") {
                    return grammar->Text().unknownOption + argument;
                }
            }
        }
        return std::string();
    }

    CLI::App app_;
    std::vector<std::pair<CLI::App*, std::unique_ptr<TCommandGrammar>>> commands_;
};

} // namespace

int RunCommandLine(const std::vector<std::string>& arguments)
{
    TProgramLine line;
    return line.Run(arguments);
}
