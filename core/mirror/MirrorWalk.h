// The library as a mirror sees it: every song and every file the copy patterns pick, below the
// library's folder, with the output folder left out when it lies inside.
#pragma once

#include "core/mirror/CopyPatterns.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TMirrorItem
{
    std::string rel; // below the library, "/" between folders
    bool song = false;
    int64_t size = 0;
    int64_t mtime = 0;
};

struct TMirrorFolder
{
    std::string rel; // "" for the library itself
    int64_t mtime = 0;
};

struct TMirrorTree
{
    std::vector<TMirrorItem> items;     // sorted by rel
    std::vector<TMirrorFolder> folders; // parents before their subfolders
    bool complete = true;               // every folder could be read
};

// The rel path in the host's spelling, to be appended to a folder with its trailing delimiter.
std::string HostRelPath(const std::string& rel);

// Walks library (absolute, without trailing delimiter). A folder whose full path is excluded is
// not entered; links to folders never are. Hidden names (a leading dot) are left out unless
// listHidden, as the scan leaves them out. A folder that cannot be read is logged and makes the
// tree incomplete. stopRequested ends the walk early (the tree is then incomplete too).
TMirrorTree WalkLibrary(const std::string& library, const std::string& excluded,
                        const TCopyPatterns& patterns, bool listHidden,
                        const std::function<void(const std::string&)>& log,
                        const std::function<bool()>& stopRequested);
