/*
 * Builds the worker's argument list and reads it back from one table of options, each pairing a
 * writer that renders the option's value from TWorkerArgs with a reader that parses it into
 * TWorkerArgs. The parent calls WorkerCommandLine. The child calls ReadWorkerCommandLine on the
 * words after the command's name, which expects each option and its value as a strict pair.
 */
#include "core/worker/WorkerCommandLine.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace {

struct TWorkerOption
{
    std::string_view name;
    bool required;
    // The option's value as the parent writes it; empty leaves the option out.
    std::string (*write)(const TWorkerArgs& args);
    // Takes the value the child read; false when it is not one.
    bool (*read)(std::string_view value, TWorkerArgs& args);
};

bool ReadWhole(std::string_view text, int32_t& out)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, out);
    // The whole text must be a number: "12x" stops at 'x' and fails, as does an empty value.
    return error == std::errc() && stop == end && !text.empty();
}

const std::array<TWorkerOption, 2> Options = {{
    {"--protocol", true, [](const TWorkerArgs& args) { return std::to_string(args.protocol); },
     [](std::string_view value, TWorkerArgs& args) { return ReadWhole(value, args.protocol); }},
    {"--lame", false, [](const TWorkerArgs& args) { return args.lamePath; },
     [](std::string_view value, TWorkerArgs& args) {
         // Any text is accepted here, including an empty one.
         args.lamePath = value;
         return true;
     }},
}};

} // namespace

std::vector<std::string> WorkerCommandLine(const std::string& program, const TWorkerArgs& args)
{
    std::vector<std::string> line = {program, std::string(WorkerCommandName)};
    for (const TWorkerOption& option : Options) {
        std::string value = option.write(args);
        // An empty value drops the option together with its name: --protocol always writes a
        // number, while --lame is written only when a path is set.
        if (!value.empty()) {
            line.emplace_back(option.name);
            line.push_back(std::move(value));
        }
    }
    return line;
}

bool ReadWorkerCommandLine(const std::vector<std::string>& words, TWorkerArgs& args,
                           std::string& problem)
{
    // args is reset first, so nothing from an earlier read survives; an option given twice keeps
    // its last value.
    args = TWorkerArgs{};
    std::array<bool, Options.size()> seen{};
    for (size_t i = 0; i < words.size(); i += 2) {
        const auto option =
            std::find_if(Options.begin(), Options.end(),
                         [&](const TWorkerOption& o) { return o.name == words[i]; });
        if (option == Options.end()) {
            problem = "unknown option: " + words[i];
            return false;
        }
        // Words go in pairs, so an option as the last word has no value: {"--protocol", "3",
        // "--lame"} fails here on --lame.
        if (i + 1 == words.size()) {
            problem = words[i] + " needs a value";
            return false;
        }
        if (!option->read(words[i + 1], args)) {
            problem = words[i] + " cannot take " + words[i + 1];
            return false;
        }
        // The option's position in the table marks it as seen, which the loop below checks against
        // required.
        seen[static_cast<size_t>(option - Options.begin())] = true;
    }
    for (size_t i = 0; i < Options.size(); ++i) {
        if (Options[i].required && !seen[i]) {
            problem = "missing " + std::string(Options[i].name);
            return false;
        }
    }
    return true;
}
