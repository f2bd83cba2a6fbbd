// The histogram graph drawn over the live picture: bars of the luma counters,
// optionally with the dashed binarization threshold marker.
#pragma once

#include "pixels/conversions.h"

#include <cstdint>

class QPainter;

namespace platform {
class Canvas;
}

namespace pipeline {

// Draws the graph with its bottom-left frame corner at (x + 8, y + 160),
// (x, y) being the picture's top-left corner in the window: black frame
// sides 128 pixels high at 0 and 240, orange (255, 192, 0) bars 2 pixels
// wide for bins 16 .. 252 at x = bin - 13 scaled so the largest counter is
// 128 high, then white base and top lines. An all-zero histogram draws the
// frame and lines without bars. Any thread; takes the canvas lock for the
// drawing.
void DrawHistogram(platform::Canvas &canvas, const pixels::Histogram &histogram, int x, int y);

// As DrawHistogram, with a dashed red 2-pixel marker over bin threshold
// (at threshold - 13) drawn after the bars and before the white lines.
void DrawHistogramWithThreshold(platform::Canvas &canvas, const pixels::Histogram &histogram,
                                uint8_t threshold, int x, int y);

// The same drawings onto a painter that is already active (still threads
// that hold their own surface). drawThreshold selects the marker.
void DrawHistogramOn(QPainter &painter, const pixels::Histogram &histogram, int x, int y,
                     bool drawThreshold, uint8_t threshold);

} // namespace pipeline
