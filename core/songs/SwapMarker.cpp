#include "core/songs/SwapMarker.h"

#include "core/platform/PathNames.h"
#include "core/songs/Placement.h"

#include <cstdint>

namespace {

// A marker's name is a working file's name with the marker's suffix: the same hash ties both to
// their song.
std::string AsWorkingName(std::string_view name)
{
    std::string working(name.substr(0, name.size() - SwapMarkerSuffix.size()));
    working += WorkingFileSuffix;
    return working;
}

bool HasMarkerSuffix(std::string_view name)
{
    return name.size() > SwapMarkerSuffix.size() &&
           name.substr(name.size() - SwapMarkerSuffix.size()) == SwapMarkerSuffix;
}

} // namespace

bool IsSwapMarkerName(std::string_view name)
{
    return HasMarkerSuffix(name) && IsWorkingFileName(AsWorkingName(name));
}

bool IsSwapMarkerFor(std::string_view name, std::string_view finalFileName)
{
    return HasMarkerSuffix(name) && IsWorkingFileFor(AsWorkingName(name), finalFileName);
}

void TSwapMarker::Create(const std::string& target)
{
    made_ = file_.CreateUnique(FolderWithDelimiter(target), WorkingFilePrefix(FileNameOf(target)),
                               SwapMarkerSuffix, 0600);
    if (made_) {
        (void)file_.TryLock(); // without locks a running swap is told by its song's lock alone
    }
}

void TSwapMarker::Remove()
{
    if (!made_) {
        return;
    }
    made_ = false;
    const std::string path = file_.Path();
    uint64_t device = 0, inode = 0, nowDevice = 0, nowInode = 0;
    const bool known = file_.Identity(device, inode);
    (void)file_.Close(); // an empty file: nothing of it can be lost
    // Only while the name still holds this marker; one left behind is removed by the next repair
    // of the folder.
    if (known && platform::EntryIdentity(path, nowDevice, nowInode) && nowDevice == device &&
        nowInode == inode) {
        (void)platform::DeleteFile(path);
    }
}
