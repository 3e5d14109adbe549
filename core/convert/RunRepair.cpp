/*
 * Before a run, calls RepairFolder on every folder the run can touch: each listed file's folder,
 * the folder of the song the file resolves to when that path differs, and, with folder output, the
 * folder of the file's target. Folders are keyed by normalized absolute path so that each one is
 * repaired once.
 */
#include "core/convert/RunRepair.h"

#include "core/convert/TargetPath.h"
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "core/songs/Placement.h"

#include <unordered_set>

void RepairBeforeRun(const std::vector<std::string>& files, const TConvertOptions& options,
                     const TRepairLog& log)
{
    std::unordered_set<std::string> seen;
    const auto repair = [&](const std::string& path) {
        const std::string folder = FolderWithDelimiter(path);
        // An empty folder stands for the current one, so "a.mp3" and "./a.mp3" share one key.
        const std::string key = platform::PathKey(
            WithTrailingDelimiter(NormalizedAbsolute(folder.empty() ? "." : folder)));
        if (seen.insert(key).second) {
            RepairFolder(folder, log);
        }
    };
    for (const std::string& file : files) {
        repair(file);
        if (const std::string song = ResolveSongPath(file); song != file) {
            repair(song);
        }
        if (options.outputMode == omFolder && !options.outputFolder.empty()) {
            repair(BuildTargetPath(file, options));
        }
    }
}
