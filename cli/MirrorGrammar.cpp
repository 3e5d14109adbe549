// vellumtrack-cli mirror [options] LIBRARY OUTPUT: the encoding options come from
// ConvertOptionTable as convert's do; where the results go is the mirror's own business.
#include "cli/CommandGrammar.h"
#include "cli/Commands.h"
#include "core/convert/ConvertTypes.h"
#include "core/mirror/CopyPatterns.h"
#include "core/settings/Settings.h"

#include <array>

namespace {

// The conversion options a mirror takes, in the order of its help.
constexpr std::array<TOptionId, 4> EncodingOptions = {opVbrQuality, opAbrKbps, opAlgoQuality,
                                                      opPreserveDate};

constexpr const char* Usage =
    "usage: vellumtrack-cli mirror [--vbr Q | --abr KBPS] [--quality Q] [--no-preserve-date]\n"
    "           [--copy PATTERNS] [--link] [--prune] [--config FILE] [--min-bitrate N]\n"
    "           [--lame PATH] [--jobs N] LIBRARY OUTPUT\n";

// Parses the mirror command. The encoding values collect in options_, starting from TRunOptions
// defaults, while the other flags go straight into args_. Problem checks the parse before Run
// copies everything into args_ and hands it to RunMirrorCommand.
class TMirrorGrammar final : public TCommandGrammar
{
public:
    CLI::App* Declare(CLI::App& program) override
    {
        CLI::App* mirror = NewCommand(
            program, "mirror",
            "Makes OUTPUT a smaller copy of the folder LIBRARY: every candidate converted, every "
            "other song and every file the copy patterns pick copied as it is, below the same "
            "subfolders. A manifest in OUTPUT makes the next run do only what changed. Reads the "
            "configuration and the scan cache, but never writes the configuration.");
        // These rows come from ConvertOptionTable, so they share their flags, ranges and help with
        // convert.
        for (const TOptionId id : EncodingOptions) {
            AddEncodingOption(*mirror, OptionInfo(id));
        }
        // The pattern is kept only when the flag is given; otherwise patterns stays unset and
        // RunMirrorCommand falls back to the configuration.
        AddText(
            *mirror, "--copy", "PATTERNS",
            [this](const std::string& patterns) { args_.patterns = patterns; },
            "Copy the other files whose names match PATTERNS (separated by \";\", any letter "
            "case); the default is " +
                std::string(DefaultCopyPatterns) + "; \"\" copies none");
        AddFlag(
            *mirror, "--link", [this] { args_.link = true; },
            "Make hard links instead of copies where LIBRARY and OUTPUT share a file system");
        AddFlag(
            *mirror, "--prune", [this] { args_.prune = true; },
            "Delete the files the mirror wrote whose source is gone (without it they are listed)");
        AddText(
            *mirror, "--config", "FILE",
            [this](const std::string& file) { args_.configFile = file; },
            "Read the settings from FILE; the cache is then FILE.cache.ndjson");
        AddNumber(
            *mirror, "--min-bitrate", "N", MinBitrateRange,
            [this](int32_t value) { args_.minBitrate = value; },
            "Convert songs of at least N kbps, " + std::to_string(MinBitrateRange.lo) + " to " +
                std::to_string(MinBitrateRange.hi) + ", instead of the configuration's minimum");
        AddText(
            *mirror, "--lame", "PATH", [this](const std::string& path) { args_.lamePath = path; },
            "Load the LAME library from PATH, and from nowhere else");
        // --jobs goes through the encoding path, so its value lands in options_.jobs, which Run
        // copies to args_.jobs.
        AddEncodingOption(*mirror, OptionInfo(opJobs));
        // Every positional argument is collected here; Problem checks how many there are.
        AddFiles(*mirror, folders_, "LIBRARY, then OUTPUT");
        return mirror;
    }

    const TCommandText& Text() const override
    {
        // This is a function-local static, so every call returns the same object.
        static constexpr TCommandText text = {Usage, "", "unknown option: "};
        return text;
    }

    std::string Problem() override
    {
        // vbr_ and abr_ are set only by rows that select an encoding mode.
        if (vbr_ && abr_) {
            return "--vbr and --abr exclude each other";
        }
        if (folders_.size() < 2) {
            // No folders gives the first message, one folder gives the second, and more than two
            // give the error below.
            return folders_.empty() ? "no library and no output folder given"
                                    : "no output folder given";
        }
        return folders_.size() > 2 ? "only one library and one output folder can be given" : "";
    }

    int Run() override
    {
        // folders_[0] and folders_[1] are valid only because Problem has already found exactly two
        // folders.
        args_.options = options_;
        args_.jobs = options_.jobs;
        args_.library = folders_[0];
        args_.output = folders_[1];
        return RunMirrorCommand(args_);
    }

private:
    void AddEncodingOption(CLI::App& mirror, const TOptionInfo& row)
    {
        const std::string flag(row.flag);
        const std::string help = OptionHelp(row);
        // A flag row switches its option away from the table default: a default of 1 becomes 0,
        // and a default of 0 becomes 1.
        if (row.kind == okFlag) {
            AddFlag(
                mirror, flag,
                [this, &row] { SetNumber(options_, row.id, OptionDefault(row) != 0 ? 0 : 1); },
                help);
            return;
        }
        AddNumber(
            mirror, flag, std::string(row.valueName), row.range,
            [this, &row](int32_t value) {
                SetNumber(options_, row.id, value);
                // A row that selects a mode also records it: emABR counts as --abr and any other
                // value as --vbr, which Problem uses to reject both being given.
                if (row.selects != OptionCount) {
                    SetNumber(options_, row.selects, row.selectsValue);
                    (row.selectsValue == emABR ? abr_ : vbr_) = true;
                }
            },
            help);
    }

    TRunOptions options_;
    bool vbr_ = false;
    bool abr_ = false;
    // The positional folders, in the order given: the library first, then the output.
    std::vector<std::string> folders_;
    TMirrorArgs args_;
};

} // namespace

std::unique_ptr<TCommandGrammar> NewMirrorGrammar()
{
    return std::make_unique<TMirrorGrammar>();
}
