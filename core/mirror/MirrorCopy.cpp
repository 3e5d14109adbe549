/*
 * CopyIntoPlace creates the target's folders, then either hard-links the source at the target or
 * hands over to CopyThroughWorkingFile. That path fills a uniquely named working file beside the
 * target, by a clone or else by a block copy. It then gives the file the source's modification
 * time, syncs it and passes it to PlaceFile with replacement turned off. The stop callback is
 * asked before the existence check, between copy blocks and by PlaceFile. Once the working file
 * exists, every outcome other than a placed file deletes it.
 */
#include "core/mirror/MirrorCopy.h"

#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "core/songs/Placement.h"

#include <vector>

namespace {

TCopyResult Outcome(TCopyOutcome outcome, std::string errorText = std::string())
{
    return TCopyResult{outcome, std::move(errorText)};
}

bool Stop(const std::function<bool()>& stopRequested)
{
    // An empty function means no stop can be asked for.
    return stopRequested && stopRequested();
}

// Copies the bytes block by block when no reflink can be made. False with the reason, or with
// stopped set when a stop came.
bool CopyBytes(platform::TFile& from, platform::TFile& to,
               const std::function<bool()>& stopRequested, bool& stopped, std::string& errorText)
{
    // A 1 MiB buffer. A read of 0 bytes marks the end of the source, and a negative count marks a
    // read failure.
    std::vector<char> buffer(size_t{1} << 20);
    for (;;) {
        if (Stop(stopRequested)) {
            stopped = true;
            return false;
        }
        const int64_t count = from.Read(buffer.data(), buffer.size());
        if (count < 0) {
            errorText = from.LastError();
            return false;
        }
        if (count == 0) {
            return true;
        }
        if (!to.Write(buffer.data(), static_cast<size_t>(count))) {
            errorText = to.LastError();
            return false;
        }
    }
}

// The working file's content, time and flush to disk; the caller deletes it on failure.
bool FillWorkingFile(platform::TFile& from, platform::TFile& to, int64_t mtime,
                     const std::function<bool()>& stopRequested, bool& stopped,
                     std::string& errorText)
{
    // A clone (reflink) is tried first and the bytes are copied only when it fails, so a stop is
    // noticed only on the byte-copy path.
    if (!to.CloneFrom(from) && !CopyBytes(from, to, stopRequested, stopped, errorText)) {
        return false;
    }
    // The time is set after all bytes are in, since later writes would change it again.
    if (!to.Sync() || !to.SetTime(mtime)) {
        errorText = to.LastError();
        return false;
    }
    return true;
}

TCopyResult CopyThroughWorkingFile(const std::string& source, const std::string& target,
                                   const std::function<bool()>& stopRequested)
{
    platform::TFile from;
    int64_t size = 0, mtime = 0;
    if (!from.OpenRead(source)) {
        return Outcome(coFailed, from.LastError());
    }
    if (!platform::FileSizeAndTime(source, size, mtime)) {
        return Outcome(coFailed, "cannot read the time of " + source);
    }
    platform::TFile to;
    if (!to.CreateUnique(FolderWithDelimiter(target), WorkingFilePrefix(FileNameOf(target)),
                         WorkingFileSuffix)) {
        return Outcome(coFailed, to.LastError());
    }
    const std::string working = to.Path();
    bool stopped = false;
    std::string errorText;
    TPlaceRequest request;
    // Identity runs only after a successful fill, thanks to the short-circuit, and records the
    // working file's device and inode for PlaceFile.
    const bool filled = FillWorkingFile(from, to, mtime, stopRequested, stopped, errorText) &&
                        to.Identity(request.tempDevice, request.tempInode);
    // On failure errorText falls back to the file's last error only when no earlier step named a
    // cause and no stop came. Close is called again because the first Close is skipped when
    // filling failed.
    if (!filled || !to.Close()) {
        if (errorText.empty() && !stopped) {
            errorText = to.LastError();
        }
        static_cast<void>(to.Close());
        static_cast<void>(platform::DeleteFile(working));
        return Outcome(stopped ? coStopped : coFailed, errorText);
    }
    request.tempPath = working;
    request.targetPath = target;
    request.replaceExisting = false;
    request.stopRequested = stopRequested;
    const TPlaceResult placed = PlaceFile(request);
    // On success the working file has become the target and must stay; any other outcome would
    // otherwise leave it behind.
    if (placed.outcome != prPlaced) {
        static_cast<void>(platform::DeleteFile(working));
    }
    switch (placed.outcome) {
    case prPlaced:
        return Outcome(coCopied);
    case prTargetExists:
        return Outcome(coTargetExists);
    case prStopped:
        return Outcome(coStopped);
    case prFailed:
        break;
    }
    return Outcome(coFailed, placed.errorText);
}

} // namespace

TCopyResult CopyIntoPlace(const std::string& source, const std::string& target, bool link,
                          const std::function<bool()>& stopRequested)
{
    if (std::string errorText; !platform::CreateDirectories(FolderOf(target), &errorText)) {
        return Outcome(coFailed, errorText);
    }
    if (Stop(stopRequested)) {
        return Outcome(coStopped);
    }
    // A name that is already taken is reported and left alone before any work is done.
    if (platform::EntryExists(target)) {
        return Outcome(coTargetExists);
    }
    // A link is made at the target's name in one step that fails when the name is taken; across
    // file systems (or where there are no links) the file is copied instead.
    if (link && platform::CreateHardLink(source, target)) {
        return Outcome(coLinked);
    }
    // The link failed; if that was because the name is now taken, the target is left as it is
    // rather than copied over. Any other link failure falls back to a copy.
    if (link && platform::EntryExists(target)) {
        return Outcome(coTargetExists);
    }
    return CopyThroughWorkingFile(source, target, stopRequested);
}
