// The mark a swap leaves beside a song while the song is not yet where it belongs. A swap moves
// the song aside (NAME.~old or NAME.bak), moves the new file to NAME, then deletes NAME.~old. From
// the outside a finished swap whose last delete did not happen (NAME.~old beside NAME) looks just
// like a file of the user's own, so the swap makes an empty marker file first,
// ".vt" + the 16 hex digits of NAME's hash + "-" + 8 random letters or digits + ".swap~", holds
// its lock while it works, and removes it only once nothing of the swap is left to put right. A
// repair deletes NAME.~old beside NAME only when such a marker stands beside them.
#pragma once

#include "core/platform/Platform.h"

#include <string>
#include <string_view>

constexpr std::string_view SwapMarkerSuffix = ".swap~";

bool IsSwapMarkerName(std::string_view name);
bool IsSwapMarkerFor(std::string_view name, std::string_view finalFileName);

class TSwapMarker
{
public:
    TSwapMarker() = default;
    // Closing without Remove keeps the marker on disk, for the next repair to find.
    ~TSwapMarker() = default;
    TSwapMarker(const TSwapMarker&) = delete;
    TSwapMarker& operator=(const TSwapMarker&) = delete;

    // Makes the marker for the file at target, beside it, and locks it. A marker that cannot be
    // made costs only the proof that lets a later repair remove a finished swap's ".~old" file:
    // the swap goes on without it.
    void Create(const std::string& target);
    // The swap is over, or was undone: the marker goes.
    void Remove();

private:
    platform::TFile file_;
    bool made_ = false;
};
