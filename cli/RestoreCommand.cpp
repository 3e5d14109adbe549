// vellumtrack-cli restore: puts the backups that conversions kept (NAME.bak) back under the songs'
// names, as the window's "Restore original" does.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/convert/Repair.h"
#include "core/scan/Formatting.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* RestoreUsage = "usage: vellumtrack-cli restore FILE...\n";

void PrintLine(const std::string& line)
{
    std::fputs(EscapeControlCharacters(line).c_str(), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int RunRestore(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "no files given\n%s", RestoreUsage);
        return 2;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(RestoreUsage, stdout);
        return 0;
    }
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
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
