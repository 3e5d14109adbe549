// vellumtrack-cli restore FILE...
#include "cli/CommandGrammar.h"
#include "cli/Commands.h"

namespace {

class TRestoreGrammar final : public TCommandGrammar
{
public:
    CLI::App* Declare(CLI::App& program) override
    {
        CLI::App* restore = NewCommand(program, "restore",
                                       "Puts the backups that conversions kept (NAME.bak) back "
                                       "under the songs' names, as the window's \"Restore "
                                       "original\" does.");
        AddFiles(*restore, files_, "The songs to restore (not their .bak files)");
        return restore;
    }

    const TCommandText& Text() const override
    {
        static constexpr TCommandText text = {"usage: vellumtrack-cli restore FILE...\n", "",
                                              "unknown option: "};
        return text;
    }

    std::string Problem() override { return files_.empty() ? "no files given" : ""; }

    int Run() override { return RunRestore(files_); }

private:
    std::vector<std::string> files_;
};

} // namespace

std::unique_ptr<TCommandGrammar> NewRestoreGrammar()
{
    return std::make_unique<TRestoreGrammar>();
}
