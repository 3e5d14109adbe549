// vellumtrack-cli scan [--force] [--no-recursive] [--config FILE] [--min-bitrate N] [--json] FOLDER
#include "cli/CommandGrammar.h"
#include "cli/Commands.h"
#include "core/settings/Settings.h"

namespace {

// Option callbacks fill args_ and the two folder lists; Problem rejects a wrong folder count; Run
// moves the single folder into args_ and calls RunScan.
class TScanGrammar final : public TCommandGrammar
{
public:
    CLI::App* Declare(CLI::App& program) override
    {
        CLI::App* scan = NewCommand(program, "scan",
                                    "Scans a folder with the window's scan cache, reading only the "
                                    "files that changed, and counts the candidates for conversion. "
                                    "Reads the configuration but never writes it.");
        AddFlag(
            *scan, "--force", [this] { args_.force = true; },
            "Read every file again, ignoring the cache (which still stores the results)");
        // This can only turn recursion off: RunScan uses the configuration's recursive setting AND
        // NOT this flag, so no option turns it on when the configuration has it off.
        AddFlag(
            *scan, "--no-recursive", [this] { args_.noRecursive = true; },
            "Leave out the subfolders");
        // Left empty, RunScan builds default settings instead of reading a file.
        AddText(
            *scan, "--config", "FILE", [this](const std::string& file) { args_.configFile = file; },
            "Read the settings from FILE; the cache is then FILE.cache.ndjson");
        // The configuration's own minimum is clamped to this range when read: a value beyond it
        // would count every file or none.
        AddNumber(
            *scan, "--min-bitrate", "N", MinBitrateRange,
            [this](int32_t value) { args_.minBitrate = value; },
            "Count files of at least N kbps as candidates, " + std::to_string(MinBitrateRange.lo) +
                " to " + std::to_string(MinBitrateRange.hi) +
                ", instead of the configuration's minimum");
        // RunScan then sends the log and the candidate count to stderr, so stdout holds only the
        // entry lines.
        AddFlag(
            *scan, "--json", [this] { args_.json = true; },
            "Write one JSON object per file to standard output (the keys of analyze --json, "
            "then size, mtime and candidate); the log goes to standard error");
        // Exactly one value, and no extra arguments beyond it, are taken here; a second positional
        // falls through to MORE below.
        scan->add_option("FOLDER", folders_, "The folder to scan")
            ->type_name("")
            ->expected(1)
            ->allow_extra_args(false);
        // Any further folder is caught here, to be named as the mistake it is.
        scan->add_option("MORE", more_)->group("")->type_name("");
        return scan;
    }

    const TCommandText& Text() const override
    {
        static constexpr TCommandText text = {
            "usage: vellumtrack-cli scan [--force] [--no-recursive] [--config FILE]"
            " [--min-bitrate N] [--json] FOLDER\n",
            "", "unknown option: "};
        return text;
    }

    std::string Problem() override
    {
        // Checked before the empty case, so "scan a b" is reported as too many folders rather than
        // passing with the first.
        if (!more_.empty()) {
            return "only one folder can be scanned";
        }
        return folders_.empty() ? "no folder given" : "";
    }

    int Run() override
    {
        // front() needs folders_ to be non-empty, which is exactly when Problem returns an empty
        // string.
        args_.folder = folders_.front();
        return RunScan(args_);
    }

private:
    // folder is not set by any option: Run copies it in from folders_ just before RunScan.
    TScanArgs args_;
    std::vector<std::string> folders_;
    // Only ever read for emptiness; its contents are never used.
    std::vector<std::string> more_;
};

} // namespace

std::unique_ptr<TCommandGrammar> NewScanGrammar()
{
    return std::make_unique<TScanGrammar>();
}
