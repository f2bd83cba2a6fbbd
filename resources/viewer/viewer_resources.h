// The viewer's artwork (skins, button faces, splash, icons) by resource number.
#pragma once

#include <QIcon>
#include <QImage>

namespace viewer_resources {

// The 24-bit bitmap with resource number id (a skin, a button face, the
// splash), in QImage::Format_RGB888; a null image when there is none. Any
// thread; decoded images are cached for the program's run.
QImage Bitmap(int id);

// True when a bitmap with that number exists.
bool HasBitmap(int id);

// The icon with resource number id in every size drawn (16 to 256 pixels);
// a null icon when there is none. GUI thread (QIcon).
QIcon Icon(int id);

} // namespace viewer_resources
