/*
 * A CLI11 formatter that wraps descriptions to 80 columns and starts option and command
 * descriptions at column 24, so they are wrapped to 56. The usage lines come from the callback
 * passed to the constructor, not from CLI11. make_help puts the parts together as usage,
 * description, arguments, option groups, commands and footer, with exactly one blank line before
 * the footer. Sub mode is left to CLI11's own layout.
 */
#include "cli/HelpFormatter.h"

#include <sstream>
#include <utility>

namespace {

// Help fits a terminal of this many columns; descriptions start at the second number.
constexpr size_t HelpWidth = 80;
constexpr size_t HelpColumn = 24;

// text with its lines broken at blanks so that none is longer than width (a longer word stays
// whole); line breaks already in text stay.
std::string Wrapped(const std::string& text, size_t width)
{
    std::string wrapped;
    size_t lineStart = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of(" \n", pos);
        end = end == std::string::npos ? text.size() : end;
        // A break goes in only when the line already holds text and the space plus the word would
        // exceed width. A word that starts a line is therefore never broken. For example, "aa bb
        // cc" at width 5 gives "aa bb\ncc", because 2+1+2 is 5 but 5+1+2 is 8.
        if (wrapped.size() > lineStart && wrapped.size() - lineStart + 1 + (end - pos) > width) {
            wrapped += '\n';
            lineStart = wrapped.size();
        } else if (wrapped.size() > lineStart) {
            wrapped += ' ';
        }
        wrapped.append(text, pos, end - pos);
        // A line break in the text starts a new line, so the next word gets no leading space.
        if (end < text.size() && text[end] == '\n') {
            wrapped += '\n';
            lineStart = wrapped.size();
        }
        // Steps past the blank or line break that ended the word.
        pos = end + 1;
    }
    return wrapped;
}

} // namespace

THelpFormatter::THelpFormatter(std::function<std::string(const CLI::App&)> usageOf)
    : usageOf_(std::move(usageOf))
{
    column_width(HelpColumn);
    // The positional arguments are listed under the heading "Arguments".
    label("Positionals", "Arguments");
}

std::string THelpFormatter::make_description(const CLI::App* app) const
{
    const std::string text = app->get_description();
    // An empty description stays empty, so no blank line is added for it.
    return text.empty() ? text : Wrapped(text, HelpWidth) + "\n";
}

std::string THelpFormatter::make_option_desc(const CLI::Option* option) const
{
    return Wrapped(option->get_description(), HelpWidth - HelpColumn);
}

std::string THelpFormatter::make_subcommand(const CLI::App* command) const
{
    std::ostringstream out;
    // Lays out the command's name with its wrapped description at the same column as the options.
    CLI::detail::format_help(out, command->get_name(),
                             Wrapped(command->get_description(), HelpWidth - HelpColumn),
                             HelpColumn);
    return out.str();
}

std::string THelpFormatter::make_footer(const CLI::App* app) const
{
    const std::string text = app->get_footer();
    return text.empty() ? text : Wrapped(text, HelpWidth) + "\n";
}

std::string THelpFormatter::make_usage(const CLI::App* app, std::string) const
{
    // The name argument is ignored; the usage depends only on the app.
    return usageOf_(*app);
}

std::string THelpFormatter::make_help(const CLI::App* app, std::string name,
                                      CLI::AppFormatMode mode) const
{
    if (mode == CLI::AppFormatMode::Sub) {
        return CLI::Formatter::make_help(app, name, mode);
    }
    std::string help = make_usage(app, name) + "\n" + make_description(app);
    help += make_positionals(app) + make_groups(app, mode) + make_subcommands(app, mode);
    const std::string footer = make_footer(app);
    if (footer.empty()) {
        return help;
    }
    // One blank line before the footer, whatever the last part ended with.
    help.erase(help.find_last_not_of('\n') + 1);
    return help + "\n\n" + footer;
}
