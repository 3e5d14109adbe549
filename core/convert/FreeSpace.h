// Whether a result can fit where it is to be written. A conversion measures the free space of the
// target's folder against an upper bound of its result before it writes anything, so that a
// nearly full disk refuses at once the songs that cannot fit and still converts those that can.
#pragma once

#include "core/analysis/Mp3Info.h"
#include "core/convert/ConvertTypes.h"

#include <cstdint>
#include <string>

// The most bytes a result of the source can take: its audio at the highest bitrate LAME writes
// for the source's MPEG version, plus the tags that are copied (tagBytes) and a margin for the
// LAME tag frame, the encoder's delay and padding frames and rounding.
int64_t ResultSizeBound(const TMp3Info& info, int64_t tagBytes, const TConvertOptions& options);

// The bytes free for this process in the folder, or -1 when the system cannot tell.
int64_t FreeBytesIn(const std::string& folder);

// Empty when needed bytes fit in the folder of target (or when its free space cannot be read),
// else "not enough free space in FOLDER: needs X, has Y".
std::string FreeSpaceProblem(const std::string& target, int64_t needed);
