#include "core/convert/ConvertRun.h"

#include "core/convert/Converter.h"
#include "core/convert/TargetPath.h"
#include "core/platform/Platform.h"
#include "core/songs/Placement.h"

namespace {

std::string TargetKey(const std::string& path)
{
    return platform::PathKey(NormalizedAbsolute(path));
}

} // namespace

std::optional<TConvertResult> TConvertRun::Admit(const std::string& fileName)
{
    // By the song's real path (links resolved) and by its identity: a song being replaced in place
    // by a worker gets a new inode before the run hears of it, but keeps its path.
    std::string real;
    const std::string key =
        TargetKey(platform::ResolvePath(fileName, real) ? real : NormalizedAbsolute(fileName));
    uint64_t device = 0, inode = 0;
    const bool knownPath = !paths_.insert(key).second;
    const bool knownFile =
        platform::FileIdentity(fileName, device, inode) && !songs_.insert({device, inode}).second;
    if (knownPath || knownFile) {
        TConvertResult result;
        result.status = csSkipped;
        result.message = "named twice in this run, converted once";
        return result;
    }
    if (options_.outputMode != omFolder) {
        return std::nullopt;
    }
    const std::string target = BuildTargetPath(fileName, options_);
    if (!written_.insert(TargetKey(target)).second) {
        TConvertResult result;
        result.status = csFailed;
        result.message = "another file of this run was written to " + target;
        return result;
    }
    return std::nullopt;
}

void TConvertRun::Record(const std::string& fileName, const TConvertResult& result)
{
    if (options_.outputMode == omFolder && result.status != csConverted) {
        written_.erase(TargetKey(BuildTargetPath(fileName, options_)));
    }
    if (result.status == csConverted && !result.outputPath.empty()) {
        // In place the song now is this new file: naming it again must not convert it twice.
        uint64_t device = 0, inode = 0;
        if (platform::FileIdentity(result.outputPath, device, inode)) {
            songs_.insert({device, inode});
        }
    }
}

TConvertResult TConvertRun::Convert(const std::string& fileName, const TConvertProgress& progress)
{
    if (std::optional<TConvertResult> early = Admit(fileName)) {
        return *early;
    }
    TConvertResult result = ConvertFile(fileName, options_, progress);
    Record(fileName, result);
    return result;
}
