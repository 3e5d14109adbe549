// The licence texts shown in the About box: the program's notice, LAME's licence and the full
// texts of the licences it refers to, and the libraries the program is built with.
#pragma once

#include <QString>

// The line of "=" characters above and below each framed section's title.
inline constexpr int LicenceFrameWidth = 54;

QString LicenceText();
