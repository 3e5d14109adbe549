// Where the main window opens: where it was stored, unless that is (partly) off every screen, as
// after a monitor was unplugged or the display scale grew since.
#pragma once

#include <QList>
#include <QMargins>
#include <QRect>

// frame: the window's stored outer rectangle. screens: the available areas of the attached
// screens (without task bars and panels). The frame is kept when it lies wholly within one
// screen's area; otherwise it is moved onto the screen that holds most of it (the first screen
// when none does), and shrunk to that screen's area where larger.
QRect PlaceOnScreens(const QRect& frame, const QList<QRect>& screens);

// The same for a window given by its inner rectangle (without the decorations) and the margins its
// frame adds around it (title bar above, borders): the whole frame is placed, and the inner
// rectangle that goes with it is returned, so that no border and no title bar ends up off the
// screen.
QRect PlaceInnerOnScreens(const QRect& inner, const QMargins& frame, const QList<QRect>& screens);
