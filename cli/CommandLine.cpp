// vellumtrack-cli's commands and options, read with CLI11. CLI11 finds the options, their values
// and "--"; the program keeps its own words for every usage error (exit status 2, the problem and
// the command's usage on standard error), and --help and --version print to standard output.
#include "cli/CommandLine.h"

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/lame/LameLoader.h"
#include "core/worker/WorkerCommandLine.h"

#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string_view>

namespace {

constexpr const char* ConvertUsage =
    "usage: vellumtrack-cli convert [--vbr Q | --abr KBPS] [--quality Q] [--output-folder DIR]\n"
    "           [--base FOLDER] [--flat] [--overwrite] [--backup] [--min-saving P]\n"
    "           [--no-preserve-date] [--lame PATH] [--jobs N] FILE...\n";

// What a command prints after a usage error and atop its help: the problem comes after
// problemPrefix, an unknown option after unknownOption.
struct TCommandText
{
    std::string_view name; // empty for the program itself
    const char* usage;
    const char* problemPrefix;
    const char* unknownOption;
};

// clang-format off
constexpr std::array<TCommandText, 5> CommandTexts = {{
    {"",
     "usage: vellumtrack-cli analyze [--json] FILE...\n"
     "       vellumtrack-cli scan [--force] [--no-recursive] [--config FILE]"
     " [--min-bitrate N] [--json] FOLDER\n"
     "       vellumtrack-cli convert [options] FILE...   (see: convert --help)\n"
     "       vellumtrack-cli restore FILE...\n"
     "       vellumtrack-cli --help | --version\n",
     "vellumtrack-cli: ", "unknown option: "},
    {"analyze", "usage: vellumtrack-cli analyze [--json] FILE...\n",
     "vellumtrack-cli analyze: ", "unknown option "},
    {"scan",
     "usage: vellumtrack-cli scan [--force] [--no-recursive] [--config FILE]"
     " [--min-bitrate N] [--json] FOLDER\n",
     "", "unknown option: "},
    {"convert", ConvertUsage, "", "unknown option: "},
    {"restore", "usage: vellumtrack-cli restore FILE...\n", "", "unknown option: "},
}};
// clang-format on

const TCommandText& TextOf(const CLI::App& command)
{
    for (const TCommandText& text : CommandTexts) {
        if (text.name == command.get_name() && command.get_parent() != nullptr) {
            return text;
        }
    }
    return CommandTexts[0];
}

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
        if (wrapped.size() > lineStart && wrapped.size() - lineStart + 1 + (end - pos) > width) {
            wrapped += '\n';
            lineStart = wrapped.size();
        } else if (wrapped.size() > lineStart) {
            wrapped += ' ';
        }
        wrapped.append(text, pos, end - pos);
        if (end < text.size() && text[end] == '\n') {
            wrapped += '\n';
            lineStart = wrapped.size();
        }
        pos = end + 1;
    }
    return wrapped;
}

// Help as GNU programs print it: the usage first, then what the command does, then the
// arguments and options, each with what it does, in lines that fit a terminal.
class THelpFormatter : public CLI::Formatter
{
public:
    THelpFormatter()
    {
        column_width(HelpColumn);
        label("Positionals", "Arguments");
    }

    std::string make_description(const CLI::App* app) const override
    {
        const std::string text = app->get_description();
        return text.empty() ? text : Wrapped(text, HelpWidth) + "\n";
    }

    std::string make_option_desc(const CLI::Option* option) const override
    {
        return Wrapped(option->get_description(), HelpWidth - HelpColumn);
    }

    std::string make_subcommand(const CLI::App* command) const override
    {
        std::ostringstream out;
        CLI::detail::format_help(out, command->get_name(),
                                 Wrapped(command->get_description(), HelpWidth - HelpColumn),
                                 HelpColumn);
        return out.str();
    }

    std::string make_footer(const CLI::App* app) const override
    {
        const std::string text = app->get_footer();
        return text.empty() ? text : Wrapped(text, HelpWidth) + "\n";
    }

    std::string make_usage(const CLI::App* app, std::string) const override
    {
        return TextOf(*app).usage;
    }

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override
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
};

constexpr const char* ExitStatusText =
    "Exit status: 0 done; 1 some work failed, was stopped, or its output could not be written; "
    "2 a usage error, a folder that does not exist, or no usable LAME library.";

// Ends parsing with a usage error in exactly these words.
[[noreturn]] void Reject(const std::string& problem)
{
    throw CLI::ValidationError(problem);
}

// A whole-number option. Checked as soon as it is read, so that the first bad value on the line
// is the one named; out of [low, high] it is rejected with the range, like the settings' own.
struct TNumberOption
{
    const char* name;
    const char* valueName;
    int32_t low = INT32_MIN;
    int32_t high = INT32_MAX;
};

CLI::Option* AddNumber(CLI::App& command, const TNumberOption& number,
                       const std::function<void(int32_t)>& store, const std::string& help)
{
    const auto read = [number, store](const std::string& text) {
        const std::optional<int32_t> value = ParseInt(text.c_str());
        const bool ranged = number.low != INT32_MIN || number.high != INT32_MAX;
        if (value && *value >= number.low && *value <= number.high) {
            store(*value);
        } else if (ranged) {
            Reject(std::string(number.name) + " needs a whole number from " +
                   std::to_string(number.low) + " to " + std::to_string(number.high) + ": " + text);
        } else {
            Reject(std::string(number.name) + " needs a whole number: " + text);
        }
    };
    return command.add_option_function<std::string>(number.name, read, help)
        ->type_name(number.valueName)
        ->trigger_on_parse();
}

// Everything the command line can set, filled while CLI11 reads it.
struct TCommandLine
{
    TAnalyzeArgs analyze;
    TScanArgs scan;
    std::vector<std::string> scanFolders;
    std::vector<std::string> scanMore;
    TConvertArgs convert;
    bool sawVbr = false;
    bool sawAbr = false;
    std::vector<std::string> restoreFiles;
};

CLI::App* NewCommand(CLI::App& app, const char* name, const std::string& description)
{
    CLI::App* command = app.add_subcommand(name, description);
    command->group("Commands");
    command->footer(ExitStatusText);
    // Unknown options are collected and named in the program's own words afterwards.
    command->allow_extras();
    return command;
}

// The command's FILE arguments. CLI11 2.1 hands the words after "--" back to the program level
// once every argument of the command has a value; a second, hidden argument that never gets one
// keeps them with the command, where they are files like any other.
void AddFiles(CLI::App& command, std::vector<std::string>& files, const std::string& help)
{
    command.add_option("FILE", files, help + "; after -- a name may begin with a dash")
        ->type_name("");
    command
        .add_option_function<std::string>(
            "AFTER", [&files](const std::string& file) { files.push_back(file); })
        ->group("");
}

void AddAnalyze(CLI::App& app, TCommandLine& line)
{
    CLI::App* analyze = NewCommand(app, "analyze",
                                   "Describes the MPEG audio stream and the tags of each MP3 "
                                   "file, one line per file.");
    analyze->add_flag("--json", line.analyze.json,
                      "Print one JSON object per line (path, valid, error, mpeg, bitrate, mode, "
                      "sampleRate, channels, duration, id3v2, id3v1, audioStart, audioEnd, delay, "
                      "padding, encoder)");
    AddFiles(*analyze, line.analyze.files, "The MP3 files to analyse");
}

void AddScan(CLI::App& app, TCommandLine& line)
{
    CLI::App* scan = NewCommand(app, "scan",
                                "Scans a folder with the window's scan cache, reading only the "
                                "files that changed, and counts the candidates for conversion. "
                                "Reads the configuration but never writes it.");
    scan->add_flag("--force", line.scan.force,
                   "Read every file again, ignoring the cache (which still stores the results)");
    scan->add_flag("--no-recursive", line.scan.noRecursive, "Leave out the subfolders");
    scan->add_option("--config", line.scan.configFile,
                     "Read the settings from FILE; the cache is then FILE.cache.ndjson")
        ->type_name("FILE");
    AddNumber(
        *scan, {"--min-bitrate", "N"}, [&line](int32_t value) { line.scan.minBitrate = value; },
        "Count files of at least N kbps as candidates, instead of the configuration's minimum");
    scan->add_flag("--json", line.scan.json,
                   "Write one JSON object per file to standard output (the keys of analyze "
                   "--json, then size, mtime and candidate); the log goes to standard error");
    scan->add_option("FOLDER", line.scanFolders, "The folder to scan")
        ->type_name("")
        ->expected(1)
        ->allow_extra_args(false);
    // Any further folder is caught here, to be named as the mistake it is.
    scan->add_option("MORE", line.scanMore)->group("")->type_name("");
}

// --vbr, --abr, --quality: how LAME encodes.
void AddConvertEncoding(CLI::App& convert, TCommandLine& line)
{
    TConvertOptions& o = line.convert.options;
    const TConvertOptions defaults = DefaultConvertOptions();
    AddNumber(
        convert, {"--vbr", "Q", 0, 9},
        [&line, &o](int32_t value) {
            o.encodeMode = emVBR;
            o.vbrQuality = value;
            line.sawVbr = true;
        },
        "Encode as VBR of quality Q, 0 (best) to 9 (smallest), as LAME's -V; the default is " +
            std::to_string(defaults.vbrQuality));
    AddNumber(
        convert, {"--abr", "KBPS", 32, 320},
        [&line, &o](int32_t value) {
            o.encodeMode = emABR;
            o.abrKbps = value;
            line.sawAbr = true;
        },
        "Encode as ABR with the average bitrate KBPS, 32 to 320; excludes --vbr");
    AddNumber(
        convert, {"--quality", "Q", 0, 9}, [&o](int32_t value) { o.algoQuality = value; },
        "LAME's algorithm quality, 0 (best, slowest) to 9 (fastest); the default is " +
            std::to_string(defaults.algoQuality));
}

// --output-folder to --no-preserve-date: where the results go and what happens to originals.
void AddConvertPlacement(CLI::App& convert, TConvertOptions& o)
{
    const auto toFolder = [&o](const std::string& folder) {
        o.outputMode = omFolder;
        o.outputFolder = folder;
    };
    convert
        .add_option_function<std::string>(
            "--output-folder", toFolder,
            "Write the results below DIR and leave the originals untouched")
        ->type_name("DIR");
    convert
        .add_option("--base", o.baseFolder,
                    "The folder whose subfolders the results keep below the output folder")
        ->type_name("FOLDER");
    convert.add_flag_callback(
        "--flat", [&o] { o.keepStructure = false; },
        "Put every result directly into the output folder, without subfolders");
    convert.add_flag("--overwrite", o.overwriteExisting,
                     "Replace a file already at a result's place in the output folder (without "
                     "it, such a file stays and the song is skipped)");
    convert.add_flag("--backup", o.keepBackup,
                     "When replacing in place, keep each original as NAME.bak");
    AddNumber(
        convert, {"--min-saving", "P", 0, 90}, [&o](int32_t value) { o.minSavingPercent = value; },
        "When replacing in place, keep the original unless the result is at least P percent "
        "smaller, 0 to 90; the default is " +
            std::to_string(DefaultConvertOptions().minSavingPercent));
    convert.add_flag_callback(
        "--no-preserve-date", [&o] { o.preserveDate = false; },
        "Give the results the time of the conversion, not the original's modification time");
}

void AddConvert(CLI::App& app, TCommandLine& line)
{
    CLI::App* convert = NewCommand(app, "convert",
                                   "Re-encodes MP3 files as VBR or ABR with the LAME library, "
                                   "copying their tags byte for byte, and prints one line per "
                                   "file as the window's log does. Reads neither the "
                                   "configuration nor the scan cache.");
    AddConvertEncoding(*convert, line);
    AddConvertPlacement(*convert, line.convert.options);
    convert
        ->add_option("--lame", line.convert.lamePath,
                     "Load the LAME library from PATH, and from nowhere else")
        ->type_name("PATH");
    AddNumber(
        *convert, {"--jobs", "N", MinJobs, MaxJobs},
        [&line](int32_t value) { line.convert.jobs = value; },
        "Convert N files at once, each in a worker process of its own, " + std::to_string(MinJobs) +
            " to " + std::to_string(MaxJobs) +
            "; 1 converts in this process; the default is one per processor (" +
            std::to_string(DefaultJobs()) + " here)");
    AddFiles(*convert, line.convert.files, "The MP3 files to convert");
}

void AddRestore(CLI::App& app, TCommandLine& line)
{
    CLI::App* restore = NewCommand(app, "restore",
                                   "Puts the backups that conversions kept (NAME.bak) back "
                                   "under the songs' names, as the window's \"Restore "
                                   "original\" does.");
    AddFiles(*restore, line.restoreFiles, "The songs to restore (not their .bak files)");
}

// The first argument CLI11 set aside as unknown ("--" is CLI11's own mark), as a problem.
std::string UnknownOption(const CLI::App& command)
{
    for (const std::string& argument : command.remaining()) {
        if (argument != "--") {
            return TextOf(command).unknownOption + argument;
        }
    }
    return std::string();
}

// The problems CLI11 cannot see, in the order they were always reported; empty when none.
std::string ProblemAfterParsing(const CLI::App& command, TCommandLine& line)
{
    if (std::string unknown = UnknownOption(command); !unknown.empty()) {
        return unknown;
    }
    const std::string& name = command.get_name();
    if (name == "analyze") {
        return line.analyze.files.empty() ? "no file given" : "";
    }
    if (name == "scan") {
        if (!line.scanMore.empty()) {
            return "only one folder can be scanned";
        }
        line.scan.folder = line.scanFolders.empty() ? "" : line.scanFolders.front();
        return line.scanFolders.empty() ? "no folder given" : "";
    }
    if (name == "convert") {
        if (line.sawVbr && line.sawAbr) {
            return "--vbr and --abr exclude each other";
        }
        const TConvertOptions& o = line.convert.options;
        if (o.outputMode == omFolder && o.outputFolder.empty()) {
            return "--output-folder needs a folder";
        }
        return line.convert.files.empty() ? "no files given" : "";
    }
    if (name == "restore") {
        return line.restoreFiles.empty() ? "no files given" : "";
    }
    return std::string();
}

int UsageError(const CLI::App& command, const std::string& problem)
{
    const TCommandText& text = TextOf(command);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s%s\n", text.problemPrefix, problem.c_str());
    }
    std::fputs(text.usage, stderr);
    return 2;
}

// The command a parse error belongs to: the one CLI11 had entered, else the program.
const CLI::App& CommandOf(const CLI::App& app)
{
    const auto chosen = app.get_subcommands();
    return chosen.empty() ? app : *chosen.front();
}

// A parse error in the program's own words.
std::string ProblemOf(const CLI::App& command, const CLI::ParseError& error,
                      const std::vector<std::string>& arguments)
{
    const std::string what = error.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        // CLI11 names the option first: "--config: 1 required TEXT missing".
        const std::string option = what.substr(0, what.find(':'));
        return option + " needs a value";
    }
    constexpr std::string_view NotConverted = "Could not convert: ";
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr &&
        what.starts_with(NotConverted)) {
        // Every value is read as text, so only a flag given a value it cannot take ends here:
        // "Could not convert: --json = x".
        const size_t equals = what.find(" = ");
        const std::string flag = what.substr(NotConverted.size(), equals - NotConverted.size());
        return flag + " takes no value" +
               (equals == std::string::npos ? "" : ": " + what.substr(equals + 3));
    }
    if (command.get_parent() == nullptr) {
        // No command at all, or a word that is none of them.
        if (arguments.size() < 2) {
            return std::string();
        }
        const std::string& first = arguments[1];
        return first.starts_with('-') ? "unknown option: " + first : "unknown command: " + first;
    }
    return what;
}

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

int Run(const CLI::App& command, const TCommandLine& line)
{
    const std::string& name = command.get_name();
    if (name == "analyze") {
        return RunAnalyze(line.analyze);
    }
    if (name == "scan") {
        return RunScan(line.scan);
    }
    if (name == "convert") {
        return RunConvert(line.convert);
    }
    return RunRestore(line.restoreFiles);
}

void Describe(CLI::App& app)
{
    app.formatter(std::make_shared<THelpFormatter>());
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("--version", VersionText,
                         "Print the program's version and LAME's, then exit");
    app.footer(
        std::string("Run \"vellumtrack-cli COMMAND --help\" for the options of a command.\n") +
        ExitStatusText);
    app.require_subcommand(1);
    // "/json" is a file name here on every system, never an option.
    app.allow_windows_style_options(false);
    // An option given twice takes its last value, as GNU programs do.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

} // namespace

int RunCommandLine(const std::vector<std::string>& arguments)
{
    CLI::App app("Analyses, scans and re-encodes MP3 files with the LAME library, as the "
                 "Vellumtrack window does, for scripts, servers and large collections.",
                 "vellumtrack-cli");
    Describe(app);
    TCommandLine line;
    AddAnalyze(app, line);
    AddScan(app, line);
    AddConvert(app, line);
    AddRestore(app, line);
    if (arguments.empty()) {
        return UsageError(app, std::string());
    }
    // The worker reads its own command line, with the same table its parent writes it from.
    if (arguments.size() > 1 && arguments[1] == WorkerCommandName) {
        return RunWorker(std::vector<std::string>(arguments.begin() + 2, arguments.end()));
    }
    try {
        // CLI11 reads the arguments from the back of the list, without the program's name.
        app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend() - 1));
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return OutputWritten("--help") ? 0 : 1;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return OutputWritten("--version") ? 0 : 1;
    } catch (const CLI::ParseError& error) {
        const CLI::App& command = CommandOf(app);
        return UsageError(command, ProblemOf(command, error, arguments));
    }
    const CLI::App& command = CommandOf(app);
    if (const std::string problem = ProblemAfterParsing(command, line); !problem.empty()) {
        return UsageError(command, problem);
    }
    return Run(command, line);
}
