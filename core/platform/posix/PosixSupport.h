// Helpers of the POSIX implementation files of the platform layer; not for use above the layer.
#pragma once

#include "core/platform/LayerSupport.h"

#include <cstdint>
#include <ctime>

namespace platform::posix {

// Milliseconds as a timespec, floored, so that a time before 1970 keeps its meaning.
timespec MsToTimespec(int64_t ms);
// A timespec as milliseconds, floored; false when the value does not fit in 64 bits.
bool TimespecToMs(const timespec& ts, int64_t& ms);

} // namespace platform::posix
