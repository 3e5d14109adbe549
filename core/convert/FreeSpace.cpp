#include "core/convert/FreeSpace.h"

#include "core/platform/PathNames.h"
#include "core/text/Formatting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace {

// LAME's highest bitrate: MPEG-1 frames reach 320 kbps, the half rates of MPEG-2 and 2.5 reach
// 160. Both VBR and ABR may use it for a loud passage, whatever the quality or mean asked for.
int32_t HighestKbps(const TMp3Info& info)
{
    return info.mpeg == 1 || info.sampleRate >= 32000 ? 320 : 160;
}

// The LAME tag frame, a frame of delay and one of padding at the highest bitrate, and room for
// the file system's rounding to blocks.
constexpr int64_t SizeMargin = 64 * 1024;

std::string FolderOfTarget(const std::string& target)
{
    const std::string folder = FolderOf(target);
    return folder.empty() ? std::string(".") : folder;
}

} // namespace

int64_t ResultSizeBound(const TMp3Info& info, int64_t tagBytes, const TConvertOptions& options)
{
    (void)options; // every mode may reach the highest bitrate
    const double audio = std::ceil(std::max(info.duration, 0.0) * HighestKbps(info) * 125.0);
    return static_cast<int64_t>(audio) + std::max<int64_t>(tagBytes, 0) + SizeMargin;
}

int64_t FreeBytesIn(const std::string& folder)
{
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(
        std::filesystem::path(std::u8string(folder.begin(), folder.end())), error);
    if (error || space.available == static_cast<std::uintmax_t>(-1)) {
        return -1;
    }
    return static_cast<int64_t>(
        std::min<std::uintmax_t>(space.available, static_cast<std::uintmax_t>(INT64_MAX)));
}

std::string FreeSpaceProblem(const std::string& target, int64_t needed)
{
    const std::string folder = FolderOfTarget(target);
    const int64_t free = FreeBytesIn(folder);
    if (free < 0 || free >= needed) {
        return std::string();
    }
    return "not enough free space in " + folder + ": needs " + FormatSize(needed) + ", has " +
           FormatSize(free);
}
