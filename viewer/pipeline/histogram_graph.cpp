// The histogram graph over the live picture, drawn pixel-exact with rectangles
// so that every line covers the pixels a device-context line would (end points
// excluded).
#include "viewer/pipeline/histogram_graph.h"

#include "platform/canvas.h"

#include <QPainter>

#include <algorithm>

namespace pipeline {

namespace {

const QColor kOrange(255, 192, 0);
const QColor kRed(255, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);

constexpr int kGraphHeight = 128;
constexpr int kGraphWidth = 240;
constexpr int kFirstBar = 3;
constexpr int kLastBar = 239;
constexpr int kBinOffset = 13;
constexpr int kDash = 8; // a 2-pixel dashed pen: 8 on, 4 off
constexpr int kGap = 4;

// A vertical line 2 pixels wide from (x, 0) up to (x, -height), covering the
// columns x - 1 and x and the rows above the base line.
void WideVertical(QPainter &p, int x, int height, const QColor &colour)
{
	if (height > 0)
		p.fillRect(QRect(x - 1, -height, 2, height), colour);
}

} // namespace

void DrawHistogramOn(QPainter &p, const Histogram &histogram, int x, int y, bool drawThreshold,
                     uint8_t threshold)
{
	const uint32_t largest = *std::max_element(histogram.begin(), histogram.end());

	p.save();
	p.setRenderHint(QPainter::Antialiasing, false);
	p.translate(x + 8, y + 160);

	// The frame's two sides with the default one-pixel black pen.
	p.fillRect(QRect(0, -kGraphHeight + 1, 1, kGraphHeight), kBlack);
	p.fillRect(QRect(kGraphWidth, -kGraphHeight + 1, 1, kGraphHeight), kBlack);

	if (largest != 0) {
		for (int bar = kFirstBar; bar <= kLastBar; ++bar) {
			// Unsigned 32-bit, rounded down; a frame's counters stay
			// below 2^25, so the product never wraps.
			const uint32_t h = histogram[bar + kBinOffset] * 128u / largest;
			WideVertical(p, bar, static_cast<int>(h), kOrange);
		}
	}

	if (drawThreshold) {
		const int mx = static_cast<int>(threshold) - kBinOffset;
		for (int top = 0; top < kGraphHeight; top += kDash + kGap) {
			const int len = std::min(kDash, kGraphHeight - top);
			p.fillRect(QRect(mx - 1, -top - len, 2, len), kRed);
		}
	}

	p.fillRect(QRect(0, 0, kGraphWidth, 1), kWhite);
	p.fillRect(QRect(0, -kGraphHeight, kGraphWidth + 1, 1), kWhite);
	p.restore();
}

void DrawHistogram(platform::Canvas &canvas, const Histogram &histogram, int x, int y)
{
	platform::CanvasPainter painter(canvas);
	DrawHistogramOn(painter.painter(), histogram, x, y, false, 0);
	painter.Touch(QRect(x + 7, y + 31, kGraphWidth + 4, kGraphHeight + 3));
}

void DrawHistogramWithThreshold(platform::Canvas &canvas, const Histogram &histogram,
                                uint8_t threshold, int x, int y)
{
	platform::CanvasPainter painter(canvas);
	DrawHistogramOn(painter.painter(), histogram, x, y, true, threshold);
	painter.Touch(QRect(x - 8, y + 31, kGraphWidth + 20, kGraphHeight + 3));
}

} // namespace pipeline
