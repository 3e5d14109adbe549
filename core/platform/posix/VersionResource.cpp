// Linux executables carry no version resource: the program falls back on the version compiled in.
#include "core/platform/Platform.h"

namespace platform {

bool ProgramFileVersion(std::array<uint16_t, 4>& /*version*/)
{
    return false;
}

} // namespace platform
