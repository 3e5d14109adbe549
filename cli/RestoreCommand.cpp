// vellumtrack-cli restore: puts the backups that conversions kept (NAME.bak) back under the songs'
// names, as the window's "Restore original" does.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/songs/Repair.h"
#include "core/text/Formatting.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void PrintLine(const std::string& line)
{
    std::fputs(EscapeControlCharacters(line).c_str(), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int RunRestore(const std::vector<std::string>& files)
{
    int failed = 0;
    for (const std::string& path : files) {
        const std::string problem = RestoreFromBackup(path, PrintLine);
        if (problem.empty()) {
            PrintLine(RestoredLine(path));
        } else {
            PrintLine("FAIL  " + path + " - " + problem);
            ++failed;
        }
    }
    if (!OutputWritten("restore")) {
        return 1;
    }
    return failed > 0 ? 1 : 0;
}
