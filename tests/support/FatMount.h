// A FAT file system of its own, mounted through FUSE (fusefat) for as long as the object lives:
// a file system without owners, hard links or a rename that refuses to replace, as memory cards
// and USB sticks carry. POSIX systems only.
#pragma once

#include "support/TempDir.h"

#include <string>
#include <string_view>

class TFatMount
{
public:
    // Makes a 32 MB FAT image in a temporary folder and mounts it there. Where fusefat, mkfs.fat
    // or FUSE itself are missing, Mounted() is false and Problem() says why.
    TFatMount();
    ~TFatMount();
    TFatMount(const TFatMount&) = delete;
    TFatMount& operator=(const TFatMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Problem() const { return problem_; }
    // The mount point, and a path below it.
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view relative) const;

private:
    TTempDir dir_;
    std::string path_;
    std::string problem_;
    bool mounted_ = false;
};
