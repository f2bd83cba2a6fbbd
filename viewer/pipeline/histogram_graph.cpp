// The histogram graph over the live picture, drawn pixel-exact with rectangles
// so that every line covers the pixels a device-context line would (end points
// excluded).
#include "viewer/pipeline/histogram_graph.h"

#include "platform/canvas.h"

#include <QPainter>

#include <algorithm>
#include <array>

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

// Fills rectangles of the graph: straight into the pixels of a 32-bit image
// surface without a transform (the raster engine spends a span call on every
// row of a 2-pixel bar), else through the painter.
class RectFiller {
public:
	explicit RectFiller(QPainter &painter) : painter_(painter)
	{
		QPaintDevice *device = painter.device();
		if (device && device->devType() == QInternal::Image &&
		    painter.transform().isIdentity()) {
			QImage *image = static_cast<QImage *>(device);
			if (image->format() == QImage::Format_RGB32 ||
			    image->format() == QImage::Format_ARGB32 ||
			    image->format() == QImage::Format_ARGB32_Premultiplied)
				surface_ = image;
		}
		if (surface_)
			bits_ = surface_->bits();
	}

	void Fill(const QRect &rect, const QColor &colour)
	{
		if (!surface_) {
			painter_.fillRect(rect, colour);
			return;
		}
		const QRect r = rect & surface_->rect();
		if (r.isEmpty())
			return;
		const uint32_t value = colour.rgba() | 0xFF000000u;
		const qsizetype stride = surface_->bytesPerLine();
		for (int y = r.top(); y <= r.bottom(); ++y) {
			uint32_t *row = reinterpret_cast<uint32_t *>(bits_ + y * stride);
			std::fill(row + r.left(), row + r.left() + r.width(), value);
		}
	}

	// The 2-pixel bars: bar b rises height[b] pixels above the base line
	// through the columns b - 1 and b, from the frame corner origin.
	void FillBars(const QPoint &origin, const std::array<int, kLastBar + 1> &height,
	              const QColor &colour)
	{
		if (!surface_) {
			for (int bar = kFirstBar; bar <= kLastBar; ++bar)
				if (height[bar] > 0)
					painter_.fillRect(
					    QRect(bar - 1, -height[bar], 2, height[bar])
					        .translated(origin),
					    colour);
			return;
		}
		// Column c of the graph is covered up to the taller of bars c and
		// c + 1; then row by row, so that the writes run along the lines.
		std::array<int, kLastBar + 1> column {};
		for (int c = kFirstBar - 1; c <= kLastBar; ++c)
			column[c] = std::max(c >= kFirstBar ? height[c] : 0,
			                     c + 1 <= kLastBar ? height[c + 1] : 0);
		const uint32_t value = colour.rgba() | 0xFF000000u;
		const qsizetype stride = surface_->bytesPerLine();
		const QRect bounds = surface_->rect();
		const int first = std::max(kFirstBar - 1, bounds.left() - origin.x());
		const int last = std::min(kLastBar, bounds.right() - origin.x());
		for (int up = 1; up <= kGraphHeight; ++up) {
			const int y = origin.y() - up;
			if (y < bounds.top() || y > bounds.bottom() || first > last)
				continue;
			uint32_t *row =
			    reinterpret_cast<uint32_t *>(bits_ + y * stride) + origin.x();
			for (int c = first; c <= last; ++c)
				row[c] = column[c] >= up ? value : row[c];
		}
	}

private:
	QPainter &painter_;
	QImage *surface_ = nullptr;
	uint8_t *bits_ = nullptr;
};

} // namespace

void DrawHistogramOn(QPainter &p, const pixels::Histogram &histogram, int x, int y,
                     bool drawThreshold, uint8_t threshold)
{
	const uint32_t largest = *std::max_element(histogram.begin(), histogram.end());

	// Logical units are pixels, y growing downwards, from the frame's
	// bottom-left corner.
	const QPoint o(x + 8, y + 160);
	RectFiller filler(p);
	auto fill = [&](const QRect &r, const QColor &c) { filler.Fill(r.translated(o), c); };

	// The frame's two sides with the default one-pixel black pen.
	fill(QRect(0, -kGraphHeight + 1, 1, kGraphHeight), kBlack);
	fill(QRect(kGraphWidth, -kGraphHeight + 1, 1, kGraphHeight), kBlack);

	if (largest != 0) {
		std::array<int, kLastBar + 1> height {};
		for (int bar = kFirstBar; bar <= kLastBar; ++bar)
			// Unsigned 32-bit, rounded down; a frame's counters stay
			// below 2^25, so the product never wraps.
			height[bar] =
			    static_cast<int>(histogram[bar + kBinOffset] * 128u / largest);
		filler.FillBars(o, height, kOrange);
	}

	if (drawThreshold) {
		const int mx = static_cast<int>(threshold) - kBinOffset;
		for (int top = 0; top < kGraphHeight; top += kDash + kGap) {
			const int len = std::min(kDash, kGraphHeight - top);
			fill(QRect(mx - 1, -top - len, 2, len), kRed);
		}
	}

	fill(QRect(0, 0, kGraphWidth, 1), kWhite);
	fill(QRect(0, -kGraphHeight, kGraphWidth + 1, 1), kWhite);
}

void DrawHistogram(platform::Canvas &canvas, const pixels::Histogram &histogram, int x, int y)
{
	platform::CanvasPainter painter(canvas);
	DrawHistogramOn(painter.painter(), histogram, x, y, false, 0);
	painter.Touch(QRect(x + 7, y + 31, kGraphWidth + 4, kGraphHeight + 3));
}

void DrawHistogramWithThreshold(platform::Canvas &canvas, const pixels::Histogram &histogram,
                                uint8_t threshold, int x, int y)
{
	platform::CanvasPainter painter(canvas);
	DrawHistogramOn(painter.painter(), histogram, x, y, true, threshold);
	painter.Touch(QRect(x - 8, y + 31, kGraphWidth + 20, kGraphHeight + 3));
}

} // namespace pipeline
