// Puts a copy of a file at a place of the mirror without ever replacing what stands there: the
// bytes go to a working file beside the target (shared with the source as a reflink where the file
// system can), which takes the target's name through a rename that never replaces a file. A hard
// link, when asked for, is made at the target's name directly, which never replaces either.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum TCopyOutcome : int32_t
{
    coCopied,
    coLinked,
    coTargetExists, // something stands at the target; it was left as it was
    coStopped,      // a stop came before the rename; nothing was placed
    coFailed
};

struct TCopyResult
{
    TCopyOutcome outcome = coFailed;
    std::string errorText;
};

// Copies source (its bytes and its modification time) to target, creating the target's folders.
// With link, a hard link is made instead where both lie on one file system. stopRequested is
// asked between blocks of a plain copy and before the rename.
TCopyResult CopyIntoPlace(const std::string& source, const std::string& target, bool link,
                          const std::function<bool()>& stopRequested);
