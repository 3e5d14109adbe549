#include "cli/CommandGrammar.h"

#include "cli/CliSupport.h"

#include <cstdio>
#include <utility>

TUsageError::TUsageError(std::string problem)
    : CLI::ParseError("UsageError", problem, CLI::ExitCodes::ValidationError),
      problem_(std::move(problem))
{}

int TCommandGrammar::UsageError(const std::string& problem) const
{
    const TCommandText& text = Text();
    if (!problem.empty()) {
        std::fprintf(stderr, "%s%s\n", text.problemPrefix, problem.c_str());
    }
    std::fputs(text.usage, stderr);
    return 2;
}

CLI::App* NewCommand(CLI::App& program, const char* name, const std::string& description)
{
    CLI::App* command = program.add_subcommand(name, description);
    command->group("Commands");
    command->footer(ExitStatusText);
    command->allow_extras();
    return command;
}

namespace {

// Every option's value is taken as text and read by the program, so that each mistake is told in
// the program's words and the first one on the line is the one named.
CLI::Option* AddValue(CLI::App& command, const std::string& flag, const std::string& valueName,
                      const std::function<void(const std::string&)>& read, const std::string& help)
{
    return command.add_option_function<std::string>(flag, read, help)
        ->type_name(valueName)
        ->trigger_on_parse();
}

} // namespace

CLI::Option* AddNumber(CLI::App& command, const std::string& flag, const std::string& valueName,
                       TIntRange range, std::function<void(int32_t)> store, const std::string& help)
{
    const auto read = [flag, range, store = std::move(store)](const std::string& text) {
        const std::optional<int32_t> value = ParseInt(text.c_str());
        if (!value || !range.Contains(*value)) {
            throw TUsageError(flag + " needs a whole number from " + std::to_string(range.lo) +
                              " to " + std::to_string(range.hi) + ": " + text);
        }
        store(*value);
    };
    return AddValue(command, flag, valueName, read, help);
}

CLI::Option* AddNumber(CLI::App& command, const std::string& flag, const std::string& valueName,
                       std::function<void(int32_t)> store, const std::string& help)
{
    const auto read = [flag, store = std::move(store)](const std::string& text) {
        const std::optional<int32_t> value = ParseInt(text.c_str());
        if (!value) {
            throw TUsageError(flag + " needs a whole number: " + text);
        }
        store(*value);
    };
    return AddValue(command, flag, valueName, read, help);
}

CLI::Option* AddText(CLI::App& command, const std::string& flag, const std::string& valueName,
                     std::function<void(const std::string&)> store, const std::string& help)
{
    return AddValue(command, flag, valueName, store, help);
}

CLI::Option* AddFlag(CLI::App& command, const std::string& flag, std::function<void()> set,
                     const std::string& help)
{
    // CLI11 hands a flag an empty result, or what followed "=" on the line (a type size of 0
    // alone makes the option a flag without CLI11's own true and false words).
    const auto read = [flag, set = std::move(set)](const CLI::results_t& results) {
        for (const std::string& value : results) {
            if (!value.empty()) {
                throw TUsageError(flag + " takes no value: " + value);
            }
        }
        set();
        return true;
    };
    return command.add_option(flag, read, help)
        ->type_size(0)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->trigger_on_parse();
}

// CLI11 2.1 hands the words after "--" back to the program level once every argument of the
// command has a value; a second, hidden argument that never gets one keeps them with the command,
// where they are files like any other.
void AddFiles(CLI::App& command, std::vector<std::string>& files, const std::string& help)
{
    command.add_option("FILE", files, help + "; after -- a name may begin with a dash")
        ->type_name("");
    command
        .add_option_function<std::string>(
            "AFTER", [&files](const std::string& file) { files.push_back(file); })
        ->group("");
}
