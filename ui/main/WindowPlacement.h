// Where the main window opens: where it was stored, unless that is (partly) off every screen, as
// after a monitor was unplugged or the display scale grew since.
#pragma once

#include <QList>
#include <QRect>

// frame: the window's stored outer rectangle. screens: the available areas of the attached
// screens (without task bars and panels). The frame is kept when it lies wholly within one
// screen's area; otherwise it is moved onto the screen that holds most of it (the first screen
// when none does), and shrunk to that screen's area where larger.
QRect PlaceOnScreens(const QRect& frame, const QList<QRect>& screens);
