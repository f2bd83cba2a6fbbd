// The artwork of the viewer's tool windows, each drawn by its own file into the generator's sink.
#pragma once

#include <functional>

#include <QImage>

namespace artwork {

// Takes one bitmap by resource number.
using BitmapSink = std::function<void(int id, const QImage &image)>;

// The Control Panel: background, every face, indicators, messages, strip.
void DrawControlPanelArt(const BitmapSink &bitmap);

// The image processing dialog: background 373 and every face with its active variant.
void DrawImageDialogArt(const BitmapSink &bitmap);

// The mini control bar: background 801 and every face (802 to 834).
void DrawMiniBarArt(const BitmapSink &bitmap);

} // namespace artwork
