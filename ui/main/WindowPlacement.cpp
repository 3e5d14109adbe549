/*
 * Keeps a window frame on the attached screens. PlaceOnScreens returns it unchanged when one
 * screen holds it whole; otherwise it shrinks and shifts it onto the screen sharing the most area.
 * PlaceInnerOnScreens adds the frame margins, places that rectangle and removes the margins again.
 */
#include "ui/main/WindowPlacement.h"

#include <algorithm>
#include <cstdint>

namespace {

int64_t SharedArea(const QRect& a, const QRect& b)
{
    const QRect shared = a.intersected(b);
    return shared.isEmpty() ? 0 : int64_t{shared.width()} * shared.height();
}

} // namespace

QRect PlaceOnScreens(const QRect& frame, const QList<QRect>& screens)
{
    if (screens.isEmpty()) {
        return frame;
    }
    const QRect* best = &screens.front();
    // Starting below zero lets the first screen win even when no screen overlaps the frame; ties
    // keep the earlier screen.
    int64_t bestArea = -1;
    for (const QRect& screen : screens) {
        if (screen.contains(frame)) {
            return frame;
        }
        const int64_t area = SharedArea(frame, screen);
        if (area > bestArea) {
            best = &screen;
            bestArea = area;
        }
    }
    const QRect& area = *best;
    const int width = std::min(frame.width(), area.width());
    const int height = std::min(frame.height(), area.height());
    // The upper bound never falls below the lower one, since width fits the area. For example, an
    // 800-wide frame at left 1500 on a screen spanning 0 to 1920 moves to 1120.
    const int left = std::clamp(frame.left(), area.left(), area.left() + area.width() - width);
    const int top = std::clamp(frame.top(), area.top(), area.top() + area.height() - height);
    return QRect(left, top, width, height);
}

QRect PlaceInnerOnScreens(const QRect& inner, const QMargins& frame, const QList<QRect>& screens)
{
    return PlaceOnScreens(inner.marginsAdded(frame), screens).marginsRemoved(frame);
}
