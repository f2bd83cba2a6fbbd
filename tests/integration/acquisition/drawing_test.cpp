// What the render threads draw over the picture: the value lines and the
// histogram graph, checked pixel by pixel on a canvas.
#include "platform/canvas.h"
#include "viewer/pipeline/histogram_graph.h"
#include "viewer/pipeline/render_threads.h"
#include "viewer/pipeline/value_lines.h"
#include "viewer/pipeline/viewer_state.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <ostream>
#include <vector>

#include <gtest/gtest.h>

using namespace pipeline;

namespace {

const QColor kBackground(40, 40, 40);
const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kOrange(255, 192, 0);

int CountColour(const QImage &image, const QRect &box, const QColor &colour)
{
	int n = 0;
	for (int y = box.top(); y <= box.bottom(); ++y)
		for (int x = box.left(); x <= box.right(); ++x)
			n += image.pixelColor(x, y) == colour;
	return n;
}

int CountNot(const QImage &image, const QRect &box, const QColor &colour)
{
	return box.width() * box.height() - CountColour(image, box, colour);
}

struct LineCase {
	bool zoomOverlay, irisOverlay;
	uint32_t zoomWord, irisWord;
	bool highSpeed;
	const char *text; // null: no line
	bool red;
};

void PrintTo(const LineCase &c, std::ostream *os)
{
	*os << std::hex << "zoom 0x" << c.zoomWord << ", iris 0x" << c.irisWord << std::dec
	    << (c.highSpeed ? ", USB 2.0" : ", USB 1.1");
}

class ValueLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ValueLines, DrawnInItsColourWithAShadowAtTheLinesPlace)
{
	const LineCase c = GetParam();
	const ValueLine line =
	    ChooseValueLine(c.zoomOverlay, c.irisOverlay, c.zoomWord, c.irisWord, c.highSpeed);
	ASSERT_EQ(line.shown, c.text != nullptr);

	// Half view: the line's top-left corner is at (44 + 9, 46 + 365).
	const Placement at = PlacementForView(ViewHalf, 0, 0);
	const int x = at.x + 9, y = at.y + at.valueLineOffset;
	ASSERT_EQ(x, 53);
	ASSERT_EQ(y, 411);
	platform::Canvas canvas(QSize(600, 521), kBackground);
	{
		platform::CanvasPainter painter(canvas);
		painter->setFont(PictureTextFont());
		DrawValueLine(painter.painter(), x, y, line);
	}
	const QImage shot = canvas.Snapshot();
	const QRect box(x, y, 400, 24);
	const QColor colour = c.red ? kRed : kYellow;
	if (!c.text) {
		EXPECT_EQ(CountNot(shot, shot.rect(), kBackground), 0) << "a line was drawn";
		return;
	}
	EXPECT_EQ(line.text.toStdString(), c.text);
	EXPECT_EQ(line.colour, colour);
	EXPECT_GT(CountColour(shot, box, colour), 40);
	EXPECT_GT(CountColour(shot, box.translated(1, 1), kBlack), 40) << "no shadow";
	EXPECT_EQ(CountColour(shot, box, c.red ? kYellow : kRed), 0);
	// Nothing outside the line's box (the shadow is one pixel down and right).
	EXPECT_EQ(CountNot(shot, shot.rect(), kBackground) -
	              CountNot(shot, box.adjusted(0, 0, 1, 1), kBackground),
	          0);
	// Its top-left corner: nothing above or left of it.
	EXPECT_EQ(CountNot(shot, QRect(0, 0, 600, y), kBackground), 0);
	EXPECT_EQ(CountNot(shot, QRect(0, 0, x, 521), kBackground), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ValueLines,
    ::testing::Values(
        LineCase { true, false, 0x69800745, 0, true, "Zoom Value : 1861", false },
        LineCase { true, false, 0x69800746, 0, true, "Zoom Value : 1862 (Digital Zoom)", true },
        LineCase { true, false, 0x698006E9, 0, false, "Zoom Value : 1769", false },
        LineCase { true, false, 0x698006EA, 0, false, "Zoom Value : 1770 (Digital Zoom)", true },
        LineCase { true, false, 0x69800A00, 0, true, nullptr, false }, // 2560
        LineCase { true, false, 0x69800500, 0, false, "Zoom Value : 1280", false },
        LineCase { true, false, 0x69000123, 0, true, nullptr, false }, // not a position
        LineCase { true, false, 0x00000000, 0, true, "Zoom Value : 0000", false },
        LineCase { false, true, 0, 0x650000AB, true, "IRIS Value : 171", false },
        LineCase { false, true, 0, 0x65000500, true, nullptr, false },
        LineCase { false, true, 0, 0x65000A00, false, nullptr, false },
        LineCase { false, true, 0, 0x65000007, true, "IRIS Value : 007", false },
        LineCase { true, true, 0x69000123, 0x650000AB, true, nullptr, false }, // zoom wins
        LineCase { false, false, 0x69800745, 0x650000AB, true, nullptr, false }));

TEST(ValueLinePlace, ScreenViewOnA1280By1024Screen)
{
	const Placement at = PlacementForView(ViewScreen, (1280 - 1024) / 2, (1024 - 768) / 2);
	EXPECT_EQ(at.x, 128);
	EXPECT_EQ(at.y, 128);
	platform::Canvas canvas(QSize(1280, 1024), kBackground);
	{
		platform::CanvasPainter painter(canvas);
		painter->setFont(PictureTextFont());
		DrawValueLine(painter.painter(), at.x + 9, at.y + at.valueLineOffset,
		              ChooseValueLine(false, true, 0, 0x650000AB, true));
	}
	const QImage shot = canvas.Snapshot();
	EXPECT_GT(CountColour(shot, QRect(137, 877, 300, 24), kYellow), 40);
	EXPECT_EQ(CountNot(shot, QRect(0, 0, 1280, 877), kBackground), 0);
	EXPECT_EQ(CountNot(shot, QRect(0, 0, 137, 1024), kBackground), 0);
}

// The graph of a picture at (44, 46): its frame corner is at (52, 206).
constexpr int kX = 44, kY = 46;
constexpr int kOx = kX + 8, kOy = kY + 160;

QImage DrawGraph(const pixels::Histogram &h, bool threshold, uint8_t t)
{
	platform::Canvas canvas(QSize(600, 521), kBackground);
	if (threshold)
		DrawHistogramWithThreshold(canvas, h, t, kX, kY);
	else
		DrawHistogram(canvas, h, kX, kY);
	return canvas.Snapshot();
}

// Bar for bin b stands at logical x = b - 13, 2 pixels wide (columns x - 1
// and x), rising height pixels above the base line.
void ExpectBar(const QImage &shot, int bin, int height)
{
	const int column = kOx + bin - 13;
	for (int dx : { -1, 0 }) {
		SCOPED_TRACE(::testing::Message() << "bin " << bin << " column " << column + dx);
		EXPECT_EQ(CountColour(shot, QRect(column + dx, kOy - height, 1, height), kOrange),
		          height);
		if (height < 128) {
			EXPECT_NE(shot.pixelColor(column + dx, kOy - height - 1), kOrange);
		}
	}
}

void ExpectFrame(const QImage &shot)
{
	// Black sides at 0 and 240, 128 pixels high above the base line.
	EXPECT_EQ(CountColour(shot, QRect(kOx, kOy - 127, 1, 127), kBlack), 127);
	EXPECT_EQ(CountColour(shot, QRect(kOx + 240, kOy - 127, 1, 127), kBlack), 127);
	// White base line (0..239) and top line (0..240).
	EXPECT_EQ(CountColour(shot, QRect(kOx, kOy, 240, 1), kWhite), 240);
	EXPECT_EQ(CountColour(shot, QRect(kOx, kOy - 128, 241, 1), kWhite), 241);
	// Nothing below the base line or above the top line.
	EXPECT_EQ(CountNot(shot, QRect(0, kOy + 1, 600, 521 - kOy - 1), kBackground), 0);
	EXPECT_EQ(CountNot(shot, QRect(0, 0, 600, kOy - 128), kBackground), 0);
}

TEST(HistogramGraph, BarsScaledToTheLargestCounter)
{
	pixels::Histogram h {};
	h[16] = 1000; // x = 3, full height
	h[100] = 500; // half
	h[252] = 250; // x = 239, a quarter
	h[15] = 999;  // left of the graph: not drawn
	h[253] = 999; // right of the graph: not drawn
	const QImage shot = DrawGraph(h, false, 0);
	ExpectFrame(shot);
	ExpectBar(shot, 16, 127); // the top row is the white top line
	ExpectBar(shot, 100, 64);
	ExpectBar(shot, 252, 32);
	ExpectBar(shot, 200, 0);
	EXPECT_EQ(CountColour(shot, shot.rect(), kOrange), 2 * (127 + 64 + 32));
	EXPECT_EQ(CountColour(shot, shot.rect(), kRed), 0);
}

TEST(HistogramGraph, LargestCounterOutsideTheDrawnBinsKeepsBarsShort)
{
	pixels::Histogram h {};
	h[5] = 1000; // possible after binarization, which does not floor luma
	h[100] = 100;
	const QImage shot = DrawGraph(h, false, 0);
	ExpectFrame(shot);
	ExpectBar(shot, 100, 12);
	EXPECT_EQ(CountColour(shot, shot.rect(), kOrange), 2 * 12);
}

TEST(HistogramGraph, ThresholdMarkerIsDashedRedOverItsBin)
{
	pixels::Histogram h {};
	h[128] = 10;
	h[60] = 20;
	const QImage shot = DrawGraph(h, true, 128);
	ExpectFrame(shot);
	ExpectBar(shot, 60, 128 - 1);
	const int column = kOx + 128 - 13;
	for (int dx : { -1, 0 }) {
		const QRect line(column + dx, kOy - 127, 1, 127);
		const int red = CountColour(shot, line, kRed);
		// Dashes: mostly red, with gaps showing the bar beneath.
		EXPECT_GT(red, 70);
		EXPECT_LT(red, 110);
		EXPECT_GT(CountColour(shot, line, kOrange), 0) << "no gap over the bar";
	}
	EXPECT_EQ(CountColour(shot, shot.rect(), kRed),
	          CountColour(shot, QRect(column - 1, kOy - 127, 2, 127), kRed));
	// The white lines are drawn over the marker.
	EXPECT_EQ(shot.pixelColor(column, kOy), kWhite);
	EXPECT_EQ(shot.pixelColor(column, kOy - 128), kWhite);
}

// The same graph through the painter (a 24-bit surface) and straight into a
// 32-bit one: the same pixels, the marker clipped at the surface's left edge.
TEST(HistogramGraph, EverySurfaceGetsTheSamePixels)
{
	pixels::Histogram h {};
	for (int b = 0; b < 256; ++b)
		h[b] = (b * 37) % 101;
	for (uint8_t threshold : { uint8_t(128), uint8_t(2) }) {
		SCOPED_TRACE(::testing::Message() << "threshold " << int(threshold));
		QImage direct(300, 220, QImage::Format_RGB32);
		QImage painted(300, 220, QImage::Format_RGB888);
		for (QImage *image : { &direct, &painted }) {
			image->fill(kBackground);
			QPainter painter(image);
			DrawHistogramOn(painter, h, 0, 50, true, threshold);
		}
		EXPECT_EQ(direct, painted.convertToFormat(QImage::Format_RGB32));
	}
}

TEST(HistogramGraph, EmptyHistogramDrawsOnlyTheFrame)
{
	const QImage shot = DrawGraph(pixels::Histogram {}, false, 0);
	ExpectFrame(shot);
	EXPECT_EQ(CountColour(shot, shot.rect(), kOrange), 0);
}

// A bottom-up picture painted onto the canvas's own 32-bit surface and onto
// a 24-bit one (drawn through the painter): upright, one to one, clipped. 21
// columns: a 16-pixel block and a tail of single pixels.
TEST(BottomUpPicture, PaintedUprightAndClippedOnEverySurface)
{
	constexpr int w = 21, h = 4;
	constexpr int surfaceWidth = 40, surfaceHeight = 7;
	constexpr int clippedX = 30; // the second copy keeps 10 columns and rows 1..3
	std::vector<uint8_t> rows(w * h * 3);
	auto colourOf = [](int column, int line) { // line 0 is the bottom row
		return QColor(12 * column, 60 * line + 10, 250 - 11 * column);
	};
	for (int line = 0; line < h; ++line)
		for (int c = 0; c < w; ++c) {
			const QColor colour = colourOf(c, line);
			uint8_t *p = &rows[(line * w + c) * 3];
			p[0] = colour.blue();
			p[1] = colour.green();
			p[2] = colour.red();
		}
	for (QImage::Format format : { QImage::Format_RGB32, QImage::Format_RGB888 }) {
		SCOPED_TRACE(::testing::Message() << "format " << format);
		QImage surface(surfaceWidth, surfaceHeight, format);
		surface.fill(kBackground);
		{
			QPainter painter(&surface);
			PaintBottomUpPicture(painter, rows.data(), w, h, 1, 2);
			PaintBottomUpPicture(painter, rows.data(), w, h, clippedX, -1);
		}
		int wrong = 0;
		for (int y = 0; y < surfaceHeight; ++y)
			for (int x = 0; x < surfaceWidth; ++x) {
				QColor expected = kBackground;
				if (x >= 1 && x < 1 + w && y >= 2 && y < 2 + h)
					expected = colourOf(x - 1, h - 1 - (y - 2));
				if (x >= clippedX && y < h - 1) // painted second, on top
					expected = colourOf(x - clippedX, h - 1 - (y + 1));
				if (surface.pixelColor(x, y) != expected) {
					++wrong;
					ADD_FAILURE()
					    << "at " << x << ", " << y << ": "
					    << surface.pixelColor(x, y).name().toStdString()
					    << " instead of " << expected.name().toStdString();
				}
			}
		EXPECT_EQ(wrong, 0);
	}
}

} // namespace

int main(int argc, char **argv)
{
	if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	QGuiApplication app(argc, argv);
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
