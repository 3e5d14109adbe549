// vellumtrack-cli analyze [--json] FILE...
#include "cli/CommandGrammar.h"
#include "cli/Commands.h"

namespace {

// The analyze command: CLI11 stores --json and the file names in args_ while it reads the line,
// Problem refuses a line with no file, and Run hands args_ to RunAnalyze.
class TAnalyzeGrammar final : public TCommandGrammar
{
public:
    CLI::App* Declare(CLI::App& program) override
    {
        CLI::App* analyze = NewCommand(program, "analyze",
                                       "Describes the MPEG audio stream and the tags of each MP3 "
                                       "file, one line per file.");
        // AddFlag refuses a value such as "--json=x" with a usage error.
        AddFlag(
            *analyze, "--json", [this] { args_.json = true; },
            "Print one JSON object per line (path, valid, error, mpeg, bitrate, mode, "
            "sampleRate, channels, duration, id3v2, id3v1, audioStart, audioEnd, delay, "
            "padding, encoder)");
        AddFiles(*analyze, args_.files, "The MP3 files to analyse");
        return analyze;
    }

    const TCommandText& Text() const override
    {
        // Static, so the reference returned outlives the call.
        static constexpr TCommandText text = {"usage: vellumtrack-cli analyze [--json] FILE...\n",
                                              "vellumtrack-cli analyze: ", "unknown option "};
        return text;
    }

    // An empty text means the line is fine.
    std::string Problem() override { return args_.files.empty() ? "no file given" : ""; }

    int Run() override { return RunAnalyze(args_); }

private:
    TAnalyzeArgs args_;
};

} // namespace

std::unique_ptr<TCommandGrammar> NewAnalyzeGrammar()
{
    return std::make_unique<TAnalyzeGrammar>();
}
