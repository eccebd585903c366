#pragma once

#include <QColor>

// The colours all pictures share, so the banner, the arrow, the bar and the button match.
namespace ArtColours {

inline const QColor kBlue{0x1d, 0x6c, 0xd0};
inline const QColor kBlueMid{0x9c, 0xc0, 0xec};
inline const QColor kBlueFaint{0xe6, 0xf0, 0xfc};
// The default window background of Qt's Windows and Fusion styles, for the corners of the opaque
// bitmaps.
inline const QColor kWindow{0xf0, 0xf0, 0xf0};

} // namespace ArtColours
