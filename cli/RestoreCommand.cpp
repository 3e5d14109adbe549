// vellumtrack-cli restore: puts the backups that conversions kept (NAME.bak) back under the songs'
// names, as the window's "Restore original" does; with --report, every song that one run replaced
// and kept a backup of.
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/convert/RunReport.h"
#include "core/convert/RunRestore.h"
#include "core/songs/Placement.h"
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

void Restore(const std::string& path, TRunRestoreCounts& counts)
{
    const std::string problem = RestoreFromBackup(path, PrintLine);
    if (problem.empty()) {
        PrintLine(RestoredLine(path));
        ++counts.restored;
    } else {
        PrintLine("FAIL  " + path + " - " + problem);
        ++counts.failed;
    }
}

// False (the reason printed) when the report cannot be read.
bool RestoreByReport(const std::string& reportPath, TRunRestoreCounts& counts)
{
    std::vector<TReportEntry> entries;
    if (std::string error; !ReadRunReport(reportPath, entries, error)) {
        std::fprintf(stderr, "cannot read the report: %s\n",
                     EscapeControlCharacters(error).c_str());
        return false;
    }
    TRunRestoreCallbacks callbacks;
    callbacks.log = PrintLine;
    counts = RestoreRun(entries, callbacks);
    return true;
}

} // namespace

int RunRestore(const TRestoreArgs& args)
{
    TRunRestoreCounts counts;
    if (!args.reportPath.empty() && !RestoreByReport(args.reportPath, counts)) {
        return 2;
    }
    for (const std::string& path : args.files) {
        Restore(path, counts);
    }
    if (!args.reportPath.empty()) {
        PrintLine(RunRestoreSummaryLine(counts));
    }
    if (!OutputWritten("restore")) {
        return 1;
    }
    return counts.failed > 0 ? 1 : 0;
}
