// vellumtrack-cli plan [--json] [--config FILE] [--no-recursive] [--min-bitrate N]
// [--vbr Q | --abr KBPS] [--quality Q] [--jobs N] FOLDER: the encoding options come from
// ConvertOptionTable as convert's do; the configuration gives what no flag names.
#include "cli/CommandGrammar.h"
#include "cli/Commands.h"
#include "core/convert/ConvertTypes.h"
#include "core/settings/Settings.h"

#include <array>

namespace {

// The conversion options a plan takes, in the order of its help.
constexpr std::array<TOptionId, 3> EncodingOptions = {opVbrQuality, opAbrKbps, opAlgoQuality};

constexpr const char* Usage =
    "usage: vellumtrack-cli plan [--json] [--config FILE] [--no-recursive] [--min-bitrate N]\n"
    "           [--vbr Q | --abr KBPS] [--quality Q] [--jobs N] FOLDER\n";

// Parses the plan command into args_. The encoding flags go through TGivenOptions, so only the
// flags given override the configuration. Extra folders are collected in more_ so that Problem can
// report them with its own message.
class TPlanGrammar final : public TCommandGrammar
{
public:
    CLI::App* Declare(CLI::App& program) override
    {
        CLI::App* plan = NewCommand(
            program, "plan",
            "Scans a folder as scan does and predicts what converting its candidates would give: "
            "a few seconds of each song are encoded with the settings in force, and their size "
            "per second of audio is extrapolated to the whole song. Prints the collection by "
            "bitrate and mode, the candidates, the predicted saving and time, and why each file "
            "left out is left out. Changes no song; keeps the predictions in the scan cache.");
        // In JSON mode the per-file reasons are no longer written to standard error, and each
        // file's reason goes into its JSON object instead.
        AddFlag(
            *plan, "--json", [this] { args_.json = true; },
            "Write one JSON object per file to standard output (the keys of scan --json, then "
            "reason and, for files with a prediction, predictedSize and predictedSeconds), then "
            "one with \"summary\": true and the totals; the log goes to standard error");
        AddText(
            *plan, "--config", "FILE", [this](const std::string& file) { args_.configFile = file; },
            "Read the settings from FILE; the cache is then FILE.cache.ndjson");
        AddFlag(
            *plan, "--no-recursive", [this] { args_.noRecursive = true; },
            "Leave out the subfolders");
        AddNumber(
            *plan, "--min-bitrate", "N", MinBitrateRange,
            [this](int32_t value) { args_.minBitrate = value; },
            "Count files of at least N kbps as candidates, " + std::to_string(MinBitrateRange.lo) +
                " to " + std::to_string(MinBitrateRange.hi) +
                ", instead of the configuration's minimum");
        // Each of these flags marks its row as given, and also any option that row selects.
        for (const TOptionId id : EncodingOptions) {
            AddEncodingOption(*plan, OptionInfo(id));
        }
        // --jobs is kept apart from the encoding options, in an optional that MakeFolderPlan lays
        // over the configuration last.
        AddNumber(
            *plan, "--jobs", "N", OptionInfo(opJobs).range,
            [this](int32_t value) { args_.jobs = value; },
            "Predict N files at once, each in a worker process of its own, and give the time "
            "of converting with N jobs; the default is the configuration's");
        // FOLDER takes exactly one value; any further positionals fall through to MORE.
        plan->add_option("FOLDER", folders_, "The folder to plan")
            ->type_name("")
            ->expected(1)
            ->allow_extra_args(false);
        // An empty group hides MORE from the help.
        plan->add_option("MORE", more_)->group("")->type_name("");
        return plan;
    }

    const TCommandText& Text() const override
    {
        static constexpr TCommandText text = {Usage, "", "unknown option: "};
        return text;
    }

    std::string Problem() override
    {
        // This compares which flags were given, not their values.
        if (args_.encoding.given[opVbrQuality] && args_.encoding.given[opAbrKbps]) {
            return "--vbr and --abr exclude each other";
        }
        if (!more_.empty()) {
            return "only one folder can be planned";
        }
        return folders_.empty() ? "no folder given" : "";
    }

    int Run() override
    {
        // front() is safe only because Problem has already rejected an empty folders_.
        args_.folder = folders_.front();
        return RunPlan(args_);
    }

private:
    void AddEncodingOption(CLI::App& plan, const TOptionInfo& row)
    {
        AddNumber(
            plan, std::string(row.flag), std::string(row.valueName), row.range,
            [this, &row](int32_t value) { args_.encoding.Set(row, value); }, OptionHelp(row));
    }

    TPlanArgs args_;
    std::vector<std::string> folders_;
    std::vector<std::string> more_;
};

} // namespace

std::unique_ptr<TCommandGrammar> NewPlanGrammar()
{
    return std::make_unique<TPlanGrammar>();
}
