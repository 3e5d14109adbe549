// vellumtrack-cli convert [options] FILE...: the conversion options come from ConvertOptionTable,
// each with its flag, range and help; only their order in the help and the two checks across
// options are this file's.
#include "cli/CommandGrammar.h"
#include "cli/Commands.h"
#include "core/convert/ConvertTypes.h"
#include "core/settings/Settings.h"

#include <algorithm>
#include <array>

namespace {

// The options in the order the help and the usage list them; --lame comes before --jobs.
constexpr std::array<TOptionId, 10> HelpOrder = {
    opVbrQuality,    opAbrKbps,           opAlgoQuality, opOutputFolder,     opBaseFolder,
    opKeepStructure, opOverwriteExisting, opKeepBackup,  opMinSavingPercent, opPreserveDate};

// Checked at compile time: each table row with a flag, except --jobs, must appear exactly once in
// HelpOrder, and a row without a flag must not appear at all. --jobs is left out because Declare
// adds it by hand after --lame. A HelpOrder entry listed twice gives a count of 2 and fails the
// check.
constexpr bool EveryFlagListedOnce()
{
    for (const TOptionInfo& row : ConvertOptionTable) {
        const auto listed = std::count(HelpOrder.begin(), HelpOrder.end(), row.id);
        const bool expected = !row.flag.empty() && row.id != opJobs;
        if (listed != (expected ? 1 : 0)) {
            return false;
        }
    }
    return true;
}
// A new flagged row in ConvertOptionTable that has no place in HelpOrder stops the build, so no
// option can go missing from the command.
static_assert(EveryFlagListedOnce(), "every option with a flag has its place in the help");

constexpr const char* Usage =
    "usage: vellumtrack-cli convert [--vbr Q | --abr KBPS] [--quality Q] [--output-folder DIR]\n"
    "           [--base FOLDER] [--flat] [--overwrite] [--backup] [--min-saving P]\n"
    "           [--no-preserve-date] [--lame PATH] [--jobs N] [--report FILE]\n"
    "           [--retry FILE] [--config FILE] [--min-bitrate N] FILE... | FOLDER\n";

// Declare registers callbacks that CLI11 calls while it parses; they fill options_, args_ and
// selecting_. Once parsing ends, Problem checks the options against each other, and Run runs only
// if Problem returned nothing. Run then copies options_ into args_, so the order Declare, parse,
// Problem, Run matters.
class TConvertGrammar final : public TCommandGrammar
{
public:
    CLI::App* Declare(CLI::App& program) override
    {
        CLI::App* convert = NewCommand(program, "convert",
                                       "Re-encodes MP3 files as VBR or ABR with the LAME library, "
                                       "copying their tags byte for byte, and prints one line per "
                                       "file as the window's log does. Files named one by one are "
                                       "converted with these options alone. A FOLDER is scanned "
                                       "and planned as plan does, with the configuration's "
                                       "settings under the options given, and its candidates are "
                                       "converted, leaving out those predicted to grow (or, in "
                                       "place, to save less than the minimum saving).");
        // AddOption dispatches on each row's kind. Choice rows add nothing here, so HelpOrder can
        // list a row that never becomes an option of its own.
        for (const TOptionId id : HelpOrder) {
            AddOption(*convert, OptionInfo(id));
        }
        AddText(
            *convert, "--lame", "PATH", [this](const std::string& path) { args_.lamePath = path; },
            "Load the LAME library from PATH, and from nowhere else");
        // --jobs is added after --lame so the help lists them in the same order as Usage.
        AddOption(*convert, OptionInfo(opJobs));
        AddText(
            *convert, "--report", "FILE",
            [this](const std::string& path) { args_.reportPath = path; },
            "Write a report of the run to FILE: one JSON object per file with its outcome and its "
            "receipt, then the totals; CSV rows instead when FILE ends in .csv");
        AddText(
            *convert, "--retry", "FILE",
            [this](const std::string& path) { args_.retryPath = path; },
            "Convert again the files that failed or were stopped in the run of the report FILE");
        AddText(
            *convert, "--config", "FILE",
            [this](const std::string& file) { args_.configFile = file; },
            "For a FOLDER: read the settings from FILE; the cache is then FILE.cache.ndjson");
        AddNumber(
            *convert, "--min-bitrate", "N", MinBitrateRange,
            [this](int32_t value) { args_.minBitrate = value; },
            "For a FOLDER: convert files of at least N kbps, " +
                std::to_string(MinBitrateRange.lo) + " to " + std::to_string(MinBitrateRange.hi) +
                ", instead of the configuration's minimum");
        AddFiles(*convert, args_.files, "The MP3 files to convert, or one folder");
        return convert;
    }

    const TCommandText& Text() const override
    {
        static constexpr TCommandText text = {Usage, "", "unknown option: "};
        return text;
    }

    // Requiring a.id < b.id tests each pair once, never pairs a row with itself, and names the
    // lower id first. If --vbr and --abr both select the same mode with different values, the
    // result is "--vbr and --abr exclude each other".
    std::string Problem() override
    {
        // Two options that select different values of one mode (--vbr and --abr), named in the
        // order of the table.
        for (const TOptionId first : selecting_) {
            for (const TOptionId second : selecting_) {
                const TOptionInfo& a = OptionInfo(first);
                const TOptionInfo& b = OptionInfo(second);
                if (a.id < b.id && a.selects == b.selects && a.selectsValue != b.selectsValue) {
                    return std::string(a.flag) + " and " + std::string(b.flag) +
                           " exclude each other";
                }
            }
        }
        // A folder that selects a mode cannot be empty: there would be no place for the results.
        for (const TOptionId id : selecting_) {
            const TOptionInfo& row = OptionInfo(id);
            // TextOf reads the value the text option's callback stored. An empty folder given to
            // an option that selects a mode is refused here, before anything runs.
            if (row.kind == okText && TextOf(options_, id).empty()) {
                return std::string(row.flag) + " needs a folder";
            }
        }
        // --retry on its own is enough, because its report supplies the files.
        return args_.files.empty() && args_.retryPath.empty() ? "no files given" : "";
    }

    // options_ holds defaults plus every value given. args_.given.values gets all of it, and
    // given[] tells ApplyTo which entries to lay over the configuration. jobs replaces the
    // DefaultJobs() initial value with what options_ holds.
    int Run() override
    {
        args_.options = options_;
        args_.jobs = options_.jobs;
        args_.given.values = options_;
        return RunConvert(args_);
    }

private:
    void AddOption(CLI::App& convert, const TOptionInfo& row)
    {
        const std::string flag(row.flag);
        const std::string valueName(row.valueName);
        const std::string help = OptionHelp(row);
        switch (row.kind) {
        case okInteger:
            AddNumber(
                convert, flag, valueName, row.range,
                [this, &row](int32_t value) {
                    SetNumber(options_, row.id, value);
                    Selected(row);
                    // jobsGiven becomes true only when --jobs itself was given. RunConvertFolder
                    // otherwise keeps the configuration's job count.
                    args_.jobsGiven = args_.jobsGiven || row.id == opJobs;
                },
                help);
            break;
        case okText:
            AddText(
                convert, flag, valueName,
                [this, &row](const std::string& text) {
                    SetText(options_, row.id, text);
                    Selected(row);
                },
                help);
            break;
        case okFlag:
            AddFlag(
                convert, flag,
                [this, &row] {
                    // A flag sets the opposite of its default. For a row whose default is 1, the
                    // flag stores 0; for a default of 0, it stores 1.
                    SetNumber(options_, row.id, OptionDefault(row) != 0 ? 0 : 1);
                    Selected(row);
                },
                help);
            break;
        // A choice row's value is set by Selected from the row that selects it.
        case okChoice:
            // A choice is made by the options that select it.
            break;
        }
    }

    // OptionCount in selects means the row selects no mode. Otherwise the selected mode is marked
    // given too and set to the row's selectsValue.
    void Selected(const TOptionInfo& row)
    {
        args_.given.given[row.id] = true;
        if (row.selects != OptionCount) {
            args_.given.given[row.selects] = true;
        }
        if (row.selects == OptionCount) {
            return;
        }
        SetNumber(options_, row.selects, row.selectsValue);
        // With CLI11's TakeLast policy, the same option can run its callback more than once. This
        // check keeps it in selecting_ only once, so Problem never reports a pair built from one
        // row.
        if (std::find(selecting_.begin(), selecting_.end(), row.id) == selecting_.end()) {
            selecting_.push_back(row.id);
        }
    }

    // Starts as a default TRunOptions and gets each given value as CLI11 reads it.
    TRunOptions options_;
    // The options given that select a mode.
    std::vector<TOptionId> selecting_;
    TConvertArgs args_;
};

} // namespace

// TProgramLine in CommandLine.cpp calls this factory once and keeps the grammar beside the
// CLI::App that Declare returns.
std::unique_ptr<TCommandGrammar> NewConvertGrammar()
{
    return std::make_unique<TConvertGrammar>();
}
