/*
 * Walks the library depth-first with a stack of relative paths, recording each folder reached with
 * its modification time and each song or pattern-picked file with its size and time. Paths are
 * kept with "/" and turned into the host's spelling only when appended to the library's folder.
 * The excluded folder is compared by path key, so it is never entered. Items are sorted at the
 * end, while folders keep the order they were visited in. A stop or an unreadable folder makes the
 * tree incomplete.
 */
#include "core/mirror/MirrorWalk.h"

#include "core/mirror/MirrorManifest.h"
#include "core/platform/PathNames.h"
#include "core/platform/Platform.h"
#include "core/scan/FolderScan.h"
#include "core/songs/Placement.h"

#include <algorithm>

namespace {

std::string Joined(const std::string& rel, std::string_view name)
{
    // An empty rel is the library itself, so its names get no leading slash: "a.mp3" stays
    // "a.mp3", and in "Rock" it becomes "Rock/a.mp3".
    return rel.empty() ? std::string(name) : rel + "/" + std::string(name);
}

// Files of the program's own that stand in a folder: never part of what is mirrored.
bool IsOwnFile(std::string_view name)
{
    return IsWorkingFileName(name) || name == ManifestFileName || name == JournalFileName ||
           name == LockFileName;
}

} // namespace

std::string HostRelPath(const std::string& rel)
{
    std::string host = rel;
    std::replace(host.begin(), host.end(), '/', platform::PathDelimiter());
    return host;
}

TMirrorTree WalkLibrary(const std::string& library, const std::string& excluded,
                        const TCopyPatterns& patterns, bool listHidden,
                        const std::function<void(const std::string&)>& log,
                        const std::function<bool()>& stopRequested)
{
    TMirrorTree tree;
    // With the trailing delimiter, HostRelPath(rel) can be appended directly to give a full path.
    const std::string base = WithTrailingDelimiter(library);
    // Computed once and compared as a path key, not as the raw string, against each subfolder's
    // key.
    const std::string excludedKey = platform::PathKey(excluded);
    platform::TFileStatusReader status;
    // The stack starts with the library itself, whose rel is empty.
    std::vector<std::string> pending = {std::string()};
    while (!pending.empty()) {
        if (stopRequested && stopRequested()) {
            tree.complete = false;
            break;
        }
        const std::string rel = std::move(pending.back());
        pending.pop_back();
        // The library itself is used as given, without the trailing delimiter.
        const std::string folder = rel.empty() ? library : base + HostRelPath(rel);
        TMirrorFolder entry{rel, 0};
        int64_t ignored = 0;
        // A failure is not fatal: the folder is still recorded, with the mtime the read left
        // behind.
        static_cast<void>(platform::FileSizeAndTime(folder, ignored, entry.mtime));
        tree.folders.push_back(entry);
        std::vector<std::string> subfolders;
        std::string errorText;
        const bool listed = platform::ListDirectory(
            folder,
            [&](std::string_view name, platform::TDirEntryKind kind) {
                if (!listHidden && IsHiddenName(name)) {
                    return true;
                }
                if (kind == platform::dkDirectory) {
                    const std::string child = Joined(rel, name);
                    if (platform::PathKey(base + HostRelPath(child)) != excludedKey) {
                        subfolders.push_back(child);
                    }
                    return true;
                }
                if (kind != platform::dkFile || IsOwnFile(name)) {
                    return true;
                }
                TMirrorItem item;
                item.song = HasMp3Extension(name);
                if (!item.song && !patterns.Matches(name)) {
                    return true;
                }
                item.rel = Joined(rel, name);
                // A file whose size and time cannot be read is dropped without making the tree
                // incomplete.
                if (status.SizeAndTime(base + HostRelPath(item.rel), item.size, item.mtime)) {
                    tree.items.push_back(std::move(item));
                }
                return true;
            },
            &errorText);
        if (!listed) {
            tree.complete = false;
            if (log) {
                log(errorText);
            }
        }
        // Reversed, so that the stack hands them out in the order listed.
        pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
    // Plain std::string order, byte by byte, so "B/a.mp3" sorts before "a.mp3", because uppercase
    // letters have lower byte values.
    std::sort(tree.items.begin(), tree.items.end(),
              [](const TMirrorItem& a, const TMirrorItem& b) { return a.rel < b.rel; });
    return tree;
}
