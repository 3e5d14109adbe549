// Help as GNU programs print it: the usage first, then what the command does, then the arguments
// and options, each with what it does, in lines that fit a terminal of 80 columns.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

class THelpFormatter : public CLI::Formatter
{
public:
    // usageOf gives the usage lines of the program or of one of its commands.
    explicit THelpFormatter(std::function<std::string(const CLI::App&)> usageOf);

    std::string make_description(const CLI::App* app) const override;
    std::string make_option_desc(const CLI::Option* option) const override;
    std::string make_subcommand(const CLI::App* command) const override;
    std::string make_footer(const CLI::App* app) const override;
    std::string make_usage(const CLI::App* app, std::string name) const override;
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override;

private:
    std::function<std::string(const CLI::App&)> usageOf_;
};
