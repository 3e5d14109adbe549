#include "core/convert/ConvertRun.h"

#include "core/convert/Converter.h"
#include "core/convert/TargetPath.h"
#include "core/platform/Platform.h"
#include "core/songs/Placement.h"

namespace {

using TIdentity = std::pair<uint64_t, uint64_t>; // device and inode

std::string PathKeyOf(const std::string& path)
{
    return platform::PathKey(NormalizedAbsolute(path));
}

std::optional<TIdentity> IdentityOf(const std::string& path)
{
    uint64_t device = 0, inode = 0;
    if (!platform::FileIdentity(path, device, inode)) {
        return std::nullopt;
    }
    return TIdentity{device, inode};
}

TConvertResult Outcome(TConvertStatus status, std::string message)
{
    TConvertResult result;
    result.status = status;
    result.message = std::move(message);
    return result;
}

// The outcome of a later name of a song already in the run. In place, a song with other hard links
// is never replaced (its first name is refused for that), so every name says so: "converted once"
// would claim a conversion that never happens.
std::string SecondNameMessage(const std::string& file, const TConvertOptions& options)
{
    platform::TFileFacts facts;
    if (options.outputMode == omReplace && platform::ReadFileFacts(file, facts) &&
        facts.links > 1) {
        return "has other hard links";
    }
    return "named twice in this run, converted once";
}

} // namespace

TConvertRun::TConvertRun(TConvertOptions options, std::vector<std::string> files)
    : options_(std::move(options)), files_(std::move(files)), state_(files_.size())
{
    // Each song of the run under every name it goes by: the path as given, its real path (links
    // resolved) and its identity. The value is the first file of the run naming that song.
    std::map<std::string, size_t> songByPath;
    std::map<TIdentity, size_t> songById;
    for (size_t i = 0; i < files_.size(); ++i) {
        const std::string& file = files_[i];
        std::string real;
        const std::string realKey = PathKeyOf(platform::ResolvePath(file, real) ? real : file);
        const std::optional<TIdentity> identity = IdentityOf(file);
        const auto byPath = songByPath.find(realKey);
        const auto byId = identity ? songById.find(*identity) : songById.end();
        const bool named = byPath != songByPath.end() || byId != songById.end();
        const size_t song = byPath != songByPath.end() ? byPath->second
                            : byId != songById.end()   ? byId->second
                                                       : i;
        if (named) {
            state_[i].early = Outcome(csSkipped, SecondNameMessage(file, options_));
        }
        songByPath.emplace(realKey, song);
        songByPath.emplace(PathKeyOf(file), song);
        if (identity) {
            songById.emplace(*identity, song);
        }
    }
    if (options_.outputMode != omFolder) {
        return; // each target is its own source
    }
    std::map<std::string, size_t> groupByTarget;
    for (size_t i = 0; i < files_.size(); ++i) {
        if (state_[i].early) {
            continue;
        }
        const std::string target = BuildTargetPath(files_[i], options_);
        const std::string key = PathKeyOf(target);
        // Replacing a file of the output folder is allowed, but never one that is itself a song
        // of the run: its own conversion reads it, and the user named it to keep it. A file's
        // own target is refused by the conversion itself.
        if (options_.overwriteExisting) {
            const auto byPath = songByPath.find(key);
            const std::optional<TIdentity> identity = IdentityOf(target);
            const auto byId = identity ? songById.find(*identity) : songById.end();
            if ((byPath != songByPath.end() && byPath->second != i) ||
                (byId != songById.end() && byId->second != i)) {
                state_[i].early =
                    Outcome(csFailed, "would replace " + target + ", itself a song of this run");
                continue;
            }
        }
        const auto [at, added] = groupByTarget.emplace(key, groups_.size());
        if (added) {
            groups_.push_back(TGroup{target, {}, 0, false});
        }
        groups_[at->second].members.push_back(i);
        state_[i].group = at->second;
    }
}

TConvertRun::TAdmission TConvertRun::Admit(size_t index, TConvertResult& outcome)
{
    TFile& file = state_[index];
    if (file.state != fsPending) {
        outcome = Outcome(csFailed, "handed out twice in this run");
        return adDecided;
    }
    if (file.early) {
        outcome = *file.early;
        file.state = fsDone;
        return adDecided;
    }
    if (file.group) {
        TGroup& group = groups_[*file.group];
        while (group.open < group.members.size() &&
               state_[group.members[group.open]].state == fsDone) {
            ++group.open;
        }
        if (group.written) {
            outcome = Outcome(csFailed, "another file of this run was written to " + group.target);
            file.state = fsDone;
            return adDecided;
        }
        if (group.members[group.open] != index) {
            return adWait;
        }
    }
    file.state = fsRunning;
    return adConvert;
}

void TConvertRun::Record(size_t index, const TConvertResult& result)
{
    TFile& file = state_[index];
    file.state = fsDone;
    if (file.group && result.status == csConverted) {
        groups_[*file.group].written = true;
    }
}

std::optional<size_t> TConvertRun::Next(std::vector<std::pair<size_t, TConvertResult>>& decided)
{
    std::optional<size_t> next;
    for (size_t i = first_; i < files_.size() && !next; ++i) {
        if (state_[i].state != fsPending) {
            continue;
        }
        TConvertResult outcome;
        switch (Admit(i, outcome)) {
        case adConvert:
            next = i;
            break;
        case adDecided:
            decided.emplace_back(i, std::move(outcome));
            break;
        case adWait:
            break;
        }
    }
    while (first_ < files_.size() && state_[first_].state != fsPending) {
        ++first_;
    }
    return next;
}

std::vector<size_t> TConvertRun::TakeRemaining()
{
    std::vector<size_t> remaining;
    for (size_t i = first_; i < files_.size(); ++i) {
        if (state_[i].state == fsPending) {
            state_[i].state = fsDone;
            remaining.push_back(i);
        }
    }
    first_ = files_.size();
    return remaining;
}

TConvertResult TConvertRun::Convert(size_t index, const TConvertProgress& progress)
{
    TConvertResult outcome;
    switch (Admit(index, outcome)) {
    case adDecided:
        return outcome;
    case adWait:
        // Only when called out of the run's order.
        return Outcome(csFailed, "an earlier file of this run with the same target is not done");
    case adConvert:
        break;
    }
    TConvertResult result = ConvertFile(files_[index], options_, progress);
    Record(index, result);
    return result;
}
