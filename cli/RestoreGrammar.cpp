// vellumtrack-cli restore [--report FILE] [FILE...]
#include "cli/CommandGrammar.h"
#include "cli/Commands.h"

namespace {

// Declare's option callbacks fill args_, Problem checks it after parsing, and Run hands it to
// RunRestore.
class TRestoreGrammar final : public TCommandGrammar
{
public:
    CLI::App* Declare(CLI::App& program) override
    {
        CLI::App* restore = NewCommand(program, "restore",
                                       "Puts the backups that conversions kept (NAME.bak) back "
                                       "under the songs' names, as the window's \"Restore "
                                       "original\" does.");
        // A --report run can be combined with named files: RunRestore restores the report's songs
        // first, then each file, and adds both to one set of counts.
        AddText(
            *restore, "--report", "FILE",
            [this](const std::string& path) { args_.reportPath = path; },
            "Put back every song that the run of this report (convert --report) replaced and kept "
            "a backup of; a song changed since that run is left alone");
        AddFiles(*restore, args_.files, "The songs to restore (not their .bak files)");
        return restore;
    }

    const TCommandText& Text() const override
    {
        // Static, so the reference Text returns stays valid after the call.
        static constexpr TCommandText text = {
            "usage: vellumtrack-cli restore [--report FILE] [FILE...]\n", "", "unknown option: "};
        return text;
    }

    std::string Problem() override
    {
        // Either source is enough: "restore --report run.txt" with no files passes, as does
        // "restore a.mp3". Only when both are missing is there a problem, and an empty string
        // means none.
        return args_.files.empty() && args_.reportPath.empty() ? "no files given" : "";
    }

    // RunRestore returns 2 when the report cannot be read, 1 when any song fails or the output
    // could not be written, and 0 otherwise.
    int Run() override { return RunRestore(args_); }

private:
    TRestoreArgs args_;
};

} // namespace

std::unique_ptr<TCommandGrammar> NewRestoreGrammar()
{
    return std::make_unique<TRestoreGrammar>();
}
