// Imaging kit: storage, effects against OpenCV and known pixels, paint, print and files.
#include "viewer/pipeline/imaging_kit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

using namespace pipeline;

namespace {

// A bottom-up 24-bit picture as the render threads hold it.
struct Dib {
	int width = 0;
	int height = 0;
	std::vector<uint8_t> pixels; // bottom row first

	// The rows are packed with no padding. A standard 24-bit DIB pads its rows to 4 bytes, which
	// comes to the same layout when the width is a multiple of 4: 36 pixels take 108 bytes either
	// way. Keep to such widths for pictures that are loaded. The vector starts out zeroed, so a
	// new Dib is black.
	Dib(int w, int h) : width(w), height(h), pixels(size_t(w) * h * 3) {}
	// Pixel (x, y) with y counted from the top of the picture.
	uint8_t *At(int x, int y) { return &pixels[(size_t(height - 1 - y) * width + x) * 3]; }
	// Writes one pixel in the stored order blue, green, red. In a 40 x 40 picture, (0, 0) lands at
	// byte 39 * 40 * 3 = 4680, the start of the last stored row.
	void Set(int x, int y, uint8_t b, uint8_t g, uint8_t r)
	{
		uint8_t *p = At(x, y);
		p[0] = b, p[1] = g, p[2] = r;
	}
};

// The C++ standard fixes the output of std::mt19937, so a seed gives the same picture on every
// platform and a failing comparison can be repeated.
Dib RandomDib(int w, int h, unsigned seed)
{
	Dib d(w, h);
	std::mt19937 rng(seed);
	for (auto &v : d.pixels)
		v = uint8_t(rng());
	return d;
}

// Four quadrants in four colours plus a white marker pixel at the top left, so
// that every turn and flip is visible.
Dib QuadrantDib(int w, int h)
{
	Dib d(w, h);
	for (int y = 0; y < h; ++y) {
		for (int x = 0; x < w; ++x) {
			const bool right = x >= w / 2, bottom = y >= h / 2;
			if (!right && !bottom)
				d.Set(x, y, 0, 0, 200); // red
			else if (right && !bottom)
				d.Set(x, y, 0, 200, 0); // green
			else if (!right)
				d.Set(x, y, 200, 0, 0); // blue
			else
				d.Set(x, y, 0, 200, 200); // yellow
		}
	}
	// Set after the loop, which would otherwise paint this pixel red.
	d.Set(0, 0, 255, 255, 255);
	return d;
}

// The kit's image as an OpenCV matrix (top-down BGR), copied.
cv::Mat KitMat(const KitBitmap &b)
{
	// The inner matrix merely borrows the bitmap's memory, and clone() detaches the result, so
	// that it stays valid after a later effect, load or release. No row step is passed, so the
	// kit's rows have to be width * 3 bytes apart. The const_cast satisfies the constructor;
	// nothing is written through it.
	return cv::Mat(b.height(), b.width(), CV_8UC3, const_cast<uint8_t *>(b.Pixels())).clone();
}

// The DIB as a top-down OpenCV matrix, copied.
cv::Mat DibMat(const Dib &d)
{
	// This matrix borrows the Dib's pixels. The flip about the horizontal axis goes into a matrix
	// of its own, so the Dib keeps its row order and can be loaded again.
	cv::Mat m(d.height, d.width, CV_8UC3, const_cast<uint8_t *>(d.pixels.data()));
	cv::Mat top;
	cv::flip(m, top, 0);
	return top;
}

// The largest difference in a single channel of a single pixel; 0 means identical pictures. Both
// matrices need the same size and type, otherwise absdiff throws and the test fails by exception.
int MaxDifference(const cv::Mat &a, const cv::Mat &b)
{
	cv::Mat diff;
	cv::absdiff(a, b, diff);
	double maxValue = 0;
	// reshape(1) lays the three channels side by side as one, so one maximum covers blue, green
	// and red.
	cv::minMaxLoc(diff.reshape(1), nullptr, &maxValue);
	return int(maxValue);
}

// Fills b by the two steps a picture needs: storage first, then the rows. It returns void because
// the ASSERT macros leave by a plain return; a failure here ends this helper, not the test that
// called it.
void Load(KitBitmap &b, const Dib &d)
{
	ASSERT_EQ(PrepareBitmap(b, d.width, d.height), kKitSuccess);
	ASSERT_EQ(LoadFromPixels(b, d.pixels.data(), d.width, d.height), kKitSuccess);
}

bool HaveTool(const char *tool)
{
	const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
	// The shell exits with 0 when it finds the tool, and std::system then returns 0.
	return std::system(command.c_str()) == 0;
}

// Runs a shell command and returns its standard output.
std::string Shell(const std::string &command, int *status = nullptr)
{
	// Output is read to the end before pclose, so the command can't block on a full pipe, and
	// appended by length, so zero bytes in raw picture data survive. *status receives the wait
	// status from pclose, 0 for a clean exit. It is left alone if the pipe can't be opened, so a
	// caller should preset it to a failing value.
	std::string out;
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe)
		return out;
	char buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
		out.append(buffer, n);
	const int rc = pclose(pipe);
	if (status)
		*status = rc;
	return out;
}

// Single quotes keep spaces and other shell characters in the path literal. The path must not
// contain a single quote itself.
std::string Quote(const QString &path)
{
	return "'" + path.toStdString() + "'";
}

// Decodes a picture file with ImageMagick into top-down BGR bytes.
cv::Mat DecodeWithMagick(const QString &path, int width, int height)
{
	// "bgr:-" writes bare samples without a header to standard output, so the length alone tells
	// whether decoding worked: 64 x 48 must give 9216 bytes. A failed command or another picture
	// size ends in the empty matrix that callers check for.
	const std::string raw = Shell("convert " + Quote(path) + " -depth 8 bgr:-");
	if (raw.size() != size_t(width) * height * 3)
		return cv::Mat();
	cv::Mat m(height, width, CV_8UC3);
	// A freshly created matrix has no gaps between its rows, so one copy fills it.
	std::memcpy(m.data, raw.data(), raw.size());
	return m;
}

} // namespace

TEST(KitPrepare, RefusesWhatItCannotHold)
{
	struct Case {
		int width, height, bits;
	};
	// Each row breaks one condition and leaves the others valid. The two oversized cases are one
	// past the limit on one side and 1 on the other, so the limit is tested per side and not by
	// the area.
	const Case cases[] = {
		{ 0, 768, 24 },
		{ 1024, 0, 24 },
		{ -512, 384, 24 },
		{ 512, -384, 24 },
		{ kKitMaxSide + 1, 1, 24 },
		{ 1, kKitMaxSide + 1, 24 },
		{ 512, 384, 8 },
		{ 512, 384, 32 },
	};
	for (const Case &c : cases) {
		KitBitmap b;
		// The bitmap holds an image before the refused call, so the checks below show that a
		// refusal also drops what was there.
		ASSERT_EQ(PrepareBitmap(b, 64, 48), kKitSuccess);
		EXPECT_EQ(PrepareBitmap(b, c.width, c.height, c.bits), kKitFailure)
		    << c.width << " x " << c.height << " at " << c.bits;
		EXPECT_FALSE(b.HasImage());
		EXPECT_EQ(b.Pixels(), nullptr);
	}
}

TEST(KitPrepare, GivesABlackImageOfTheSize)
{
	KitBitmap b;
	// Compared with 0 and not with kKitSuccess: callers that merely test for non-zero must see
	// success as well.
	ASSERT_NE(PrepareBitmap(b, 1024, 768, 24), 0);
	EXPECT_EQ(b.width(), 1024);
	EXPECT_EQ(b.height(), 768);
	EXPECT_EQ(b.orientation(), kOrientationTopLeft);
	ASSERT_TRUE(b.HasImage());
	EXPECT_EQ(cv::countNonZero(KitMat(b).reshape(1)), 0);
}

TEST(KitLoad, BottomUpRowsBecomeAnUprightImage)
{
	// Random pixels in a picture that isn't square make a swapped row, column or channel show up
	// as a difference.
	const Dib d = RandomDib(36, 20, 7);
	KitBitmap b;
	Load(b, d);
	EXPECT_EQ(MaxDifference(KitMat(b), DibMat(d)), 0);
}

TEST(KitLoad, FramePictureHeaderAndTopDownHeader)
{
	const Dib d = RandomDib(16, 12, 9);
	KitBitmap b;
	ASSERT_EQ(PrepareBitmap(b, 16, 12), kKitSuccess);

	// The render threads' block: a 40-byte header followed by the pixels.
	std::vector<uint8_t> block(sizeof(DibHeader) + d.pixels.size());
	const DibHeader header = MakeDibHeader(16, 12);
	// Copying the header byte by byte, here and when it is read back, avoids casting a byte buffer
	// to a struct whose alignment it may not have.
	std::memcpy(block.data(), &header, sizeof header);
	std::memcpy(block.data() + sizeof header, d.pixels.data(), d.pixels.size());
	// 16 pixels take 48 bytes, already a multiple of 4, so the size is 576 with or without row
	// padding.
	EXPECT_EQ(header.imageSize, 16u * 12 * 3);
	EXPECT_EQ(block[0], 40); // header size, little-endian
	DibHeader read;
	std::memcpy(&read, block.data(), sizeof read);
	ASSERT_EQ(LoadFromDib(b, read, block.data() + sizeof read), kKitSuccess);
	EXPECT_EQ(MaxDifference(KitMat(b), DibMat(d)), 0);

	// A negative height: rows already run top-down.
	const cv::Mat upright = DibMat(d);
	// The sign carries the row order, not the size. The loader must skip its flip here and still
	// report a height of 12.
	DibHeader topDown = MakeDibHeader(16, -12);
	ASSERT_EQ(LoadFromDib(b, topDown, upright.data), kKitSuccess);
	EXPECT_EQ(b.height(), 12);
	EXPECT_EQ(MaxDifference(KitMat(b), upright), 0);
}

TEST(KitLoad, RejectsBadHeadersAndNullPixels)
{
	const Dib d = RandomDib(8, 8, 3);
	struct Case {
		const char *what;
		// A lambda without captures converts to this plain function pointer, so each case can
		// carry its own one-field change to a valid header.
		void (*spoil)(DibHeader &);
		int expected;
	};
	// The last two cases guard the arithmetic. A width of 1 << 30 times 3 bytes is 3221225472,
	// more than a signed 32-bit integer holds, and INT32_MIN has no positive counterpart, so it
	// can't be negated to get a row count. Both have to be refused before such a calculation.
	const Case cases[] = {
		{ "header size", [](DibHeader &h) { h.size = 108; }, kKitErrorBadHeader },
		{ "planes", [](DibHeader &h) { h.planes = 2; }, kKitErrorBadHeader },
		{ "bit count", [](DibHeader &h) { h.bitCount = 32; }, kKitErrorBadHeader },
		{ "compression", [](DibHeader &h) { h.compression = 1; }, kKitErrorBadHeader },
		{ "width 0", [](DibHeader &h) { h.width = 0; }, kKitErrorBadHeader },
		{ "height 0", [](DibHeader &h) { h.height = 0; }, kKitErrorBadHeader },
		{ "huge", [](DibHeader &h) { h.width = 1 << 30; }, kKitErrorBadHeader },
		{ "lowest height", [](DibHeader &h) { h.height = INT32_MIN; }, kKitErrorBadHeader },
	};
	for (const Case &c : cases) {
		KitBitmap b;
		ASSERT_EQ(PrepareBitmap(b, 8, 8), kKitSuccess);
		DibHeader h = MakeDibHeader(8, 8);
		c.spoil(h);
		EXPECT_EQ(LoadFromDib(b, h, d.pixels.data()), c.expected) << c.what;
		// The bitmap was prepared above, so this shows that a refused header removes the existing
		// image, too.
		EXPECT_FALSE(b.HasImage()) << c.what;
	}
	KitBitmap b;
	ASSERT_EQ(PrepareBitmap(b, 8, 8), kKitSuccess);
	EXPECT_EQ(LoadFromPixels(b, nullptr, 8, 8), kKitErrorNoPixels);
	EXPECT_FALSE(b.HasImage());
}

TEST(KitLoad, ReleasedBitmapLoadsAgainAndTakesTheNewSize)
{
	KitBitmap b;
	ASSERT_EQ(PrepareBitmap(b, 32, 24), kKitSuccess);
	const Dib first = RandomDib(32, 24, 1);
	// The cycle of one frame: load, change in place, release. There is no PrepareBitmap inside the
	// loop, so a release must leave the bitmap ready for the next load.
	for (int frame = 0; frame < 3; ++frame) {
		ASSERT_EQ(LoadFromPixels(b, first.pixels.data(), 32, 24), kKitSuccess);
		SharpenBitmap(b, 8);
		ReleaseImage(b);
		EXPECT_FALSE(b.HasImage());
		EXPECT_EQ(b.Pixels(), nullptr);
	}
	ASSERT_EQ(LoadFromPixels(b, first.pixels.data(), 32, 24), kKitSuccess);
	// An exact match shows that nothing of the earlier sharpening stays in the storage.
	EXPECT_EQ(MaxDifference(KitMat(b), DibMat(first)), 0);

	const Dib bigger = RandomDib(40, 30, 2);
	// 40 x 30 exceeds the 32 x 24 that was prepared, so the load itself has to enlarge the
	// storage.
	ASSERT_EQ(LoadFromPixels(b, bigger.pixels.data(), 40, 30), kKitSuccess);
	EXPECT_EQ(b.width(), 40);
	EXPECT_EQ(b.height(), 30);
	EXPECT_EQ(MaxDifference(KitMat(b), DibMat(bigger)), 0);
}

TEST(KitLoad, InPlaceGivesWhatLoadingTheRowsGivesAndGrowsTheStorage)
{
	// Stands in for a producer that writes straight into the kit's memory. The context pointer
	// carries the source picture in and the call count out.
	struct Fill {
		const cv::Mat *upright;
		int calls = 0;
		static void Into(uint8_t *topRow, void *context)
		{
			auto *f = static_cast<Fill *>(context);
			++f->calls;
			// One copy of 40 * 30 * 3 = 3600 bytes, which relies on the kit handing over top-down
			// rows without gaps.
			std::memcpy(topRow, f->upright->data, f->upright->total() * 3);
		}
	};
	KitBitmap b;
	ASSERT_EQ(PrepareBitmap(b, 8, 6), kKitSuccess);
	// Larger than prepared: the storage grows as a load's does.
	const Dib d = RandomDib(40, 30, 5);
	const cv::Mat upright = DibMat(d);
	Fill fill { &upright };
	ASSERT_EQ(LoadInPlace(b, 40, 30, Fill::Into, &fill), kKitSuccess);
	EXPECT_EQ(fill.calls, 1);
	EXPECT_EQ(b.width(), 40);
	EXPECT_EQ(MaxDifference(KitMat(b), upright), 0);
	SharpenBitmap(b, 16); // the effects work on it as on a loaded image
	KitBitmap loaded;
	Load(loaded, d);
	SharpenBitmap(loaded, 16);
	EXPECT_EQ(MaxDifference(KitMat(b), KitMat(loaded)), 0);

	// The first pass drops the loaded image; the second shows that a refusal on a bitmap without
	// one also leaves it empty.
	for (const auto &[w, h] : { std::pair { 0, 30 }, { 40, kKitMaxSide + 1 } }) {
		EXPECT_EQ(LoadInPlace(b, w, h, Fill::Into, &fill), kKitErrorBadHeader);
		EXPECT_FALSE(b.HasImage());
	}
	EXPECT_EQ(LoadInPlace(b, 40, 30, nullptr, &fill), kKitErrorBadHeader);
	// The count is still 1 from the successful load: a size has to be checked before the callback
	// is run, since there would be no valid memory to give it.
	EXPECT_EQ(fill.calls, 1) << "fill called for a refused load";
}

TEST(KitEffects, NothingHappensWithoutAnImage)
{
	// The effects are called on a default-constructed bitmap and return no code, so being able to
	// go on and finding it still empty is the whole check.
	KitBitmap b;
	RotateBitmap(b, 9000);
	DetectEdges(b);
	EmbossBitmap(b);
	SharpenBitmap(b, 16);
	EXPECT_FALSE(b.HasImage());
	EXPECT_EQ(b.width(), 0);
}

TEST(KitRotate, QuarterTurnsMatchOpenCvExactly)
{
	// The picture must be square. Rotation keeps the bitmap's size, so a quarter turn of an oblong
	// picture would lose its ends and could not equal cv::rotate.
	const Dib d = QuadrantDib(40, 40);
	struct Case {
		int angle;
		int code; // cv::RotateFlags, or -1 for unchanged
	};
	// Angles are hundredths of a degree, positive clockwise, and wrap at 36000: -27000 + 36000 =
	// 9000 and 45000 - 36000 = 9000, both a quarter turn clockwise.
	const Case cases[] = {
		{ 0, -1 },
		{ 36000, -1 },
		{ 9000, cv::ROTATE_90_CLOCKWISE },
		{ -27000, cv::ROTATE_90_CLOCKWISE },
		{ 18000, cv::ROTATE_180 },
		{ -18000, cv::ROTATE_180 },
		{ 27000, cv::ROTATE_90_COUNTERCLOCKWISE },
		{ -9000, cv::ROTATE_90_COUNTERCLOCKWISE },
		{ 45000, cv::ROTATE_90_CLOCKWISE },
	};
	for (const Case &c : cases) {
		KitBitmap b;
		Load(b, d);
		RotateBitmap(b, c.angle);
		// Covers the unchanged cases; for the others cv::rotate replaces it.
		cv::Mat expected = DibMat(d);
		if (c.code >= 0)
			cv::rotate(DibMat(d), expected, c.code);
		EXPECT_EQ(MaxDifference(KitMat(b), expected), 0) << "angle " << c.angle;
		EXPECT_EQ(b.width(), 40);
		EXPECT_EQ(b.orientation(), kOrientationTopLeft);
	}
}

TEST(KitRotate, ClockwiseMovesTheTopLeftMarkerToTheTopRight)
{
	KitBitmap b;
	Load(b, QuadrantDib(64, 64));
	RotateBitmap(b, 9000);
	const cv::Mat m = KitMat(b);
	// at() takes the row first. A clockwise turn fills (row, column) from source (63 - column,
	// row), so (0, 63) comes from the marker at (0, 0), (10, 10) from (53, 10) in the blue
	// quadrant, and (10, 53) from (10, 10) in the red one.
	EXPECT_EQ(m.at<cv::Vec3b>(0, 63), cv::Vec3b(255, 255, 255));
	EXPECT_EQ(m.at<cv::Vec3b>(10, 10), cv::Vec3b(200, 0, 0)); // blue quadrant came up left
	EXPECT_EQ(m.at<cv::Vec3b>(10, 53), cv::Vec3b(0, 0, 200)); // red is now top right
}

TEST(KitRotate, KeepsTheSizeAndBlackensTheCorners)
{
	// 512 x 384 turned half way keeps its size: an exact flip both ways.
	const Dib d = RandomDib(512, 384, 5);
	KitBitmap b;
	Load(b, d);
	RotateBitmap(b, 18000);
	cv::Mat flipped;
	// Flip code -1 mirrors both axes, which equals a half turn.
	cv::flip(DibMat(d), flipped, -1);
	EXPECT_EQ(b.width(), 512);
	EXPECT_EQ(b.height(), 384);
	EXPECT_EQ(MaxDifference(KitMat(b), flipped), 0);

	// An odd angle against OpenCV's own rotation matrix; corners are black.
	Dib white(100, 60);
	std::fill(white.pixels.begin(), white.pixels.end(), 255);
	for (int angle : { 4500, -3000, 1 }) {
		KitBitmap w;
		Load(w, white);
		RotateBitmap(w, angle);
		const cv::Mat m = KitMat(w);
		cv::Mat reference;
		// The centre is that of the pixel grid, (100 - 1) / 2 = 49.5 and (60 - 1) / 2 = 29.5.
		// OpenCV counts angles counterclockwise in degrees, hence the changed sign and the
		// division: 4500 becomes -45.
		const cv::Mat forward =
		    cv::getRotationMatrix2D(cv::Point2f(49.5f, 29.5f), -angle / 100.0, 1.0);
		cv::warpAffine(DibMat(white), reference, forward, cv::Size(100, 60),
		               cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
		// Interpolated pixels along the slanted border may round differently in the two
		// implementations, so a difference of 2 is accepted.
		EXPECT_LE(MaxDifference(m, reference), 2) << "angle " << angle;
		EXPECT_EQ(m.at<cv::Vec3b>(30, 50), cv::Vec3b(255, 255, 255)) << angle;
		// 1 is a hundredth of a degree. The corner, about 58 pixels from the centre, then moves by
		// some 0.01 pixel and stays almost white.
		if (angle != 1) {
			EXPECT_EQ(m.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0)) << angle;
		}
	}
}

TEST(KitEdges, FlatAreasGoBlackAndEdgesLightUp)
{
	// Blue steps up by 200 and red down by 200 between columns 15 and 16, while green stays at
	// 100. The 3 x 3 Sobel sum is 4 * 200 = 800 on the two columns beside the step, which
	// saturates to 255. Other columns see equal neighbours and give 0.
	Dib d(32, 16);
	for (int y = 0; y < 16; ++y)
		for (int x = 0; x < 32; ++x)
			d.Set(x, y, x < 16 ? 20 : 220, 100, x < 16 ? 220 : 20);
	KitBitmap b;
	Load(b, d);
	DetectEdges(b, 70);
	const cv::Mat m = KitMat(b);
	for (int x = 0; x < 32; ++x) {
		const cv::Vec3b p = m.at<cv::Vec3b>(8, x);
		const bool atEdge = x == 15 || x == 16;
		EXPECT_EQ(p[0], atEdge ? 255 : 0) << "column " << x;
		EXPECT_EQ(p[2], atEdge ? 255 : 0) << "column " << x;
		EXPECT_EQ(p[1], 0) << "green is flat, column " << x;
	}
}

TEST(KitEdges, MatchesSobelMagnitudeWithThreshold)
{
	const Dib d = RandomDib(64, 48, 11);
	for (int threshold : { 0, 70, 200 }) {
		KitBitmap b;
		Load(b, d);
		DetectEdges(b, threshold);
		cv::Mat dx, dy, magnitude, reference;
		// Replicated borders repeat the outermost pixel, so the picture's rim is compared with
		// itself and not with black.
		cv::Sobel(DibMat(d), dx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
		cv::Sobel(DibMat(d), dy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
		magnitude = cv::abs(dx) + cv::abs(dy);
		// The mask is taken from the unsaturated sum |dx| + |dy|, before the conversion clips it
		// to 255. A sum equal to the threshold is kept, so threshold 0 blanks nothing.
		cv::Mat keep = magnitude >= threshold; // per channel mask
		magnitude.convertTo(reference, CV_8U);
		reference.setTo(0, ~keep);
		EXPECT_EQ(MaxDifference(KitMat(b), reference), 0) << "threshold " << threshold;
	}
}

TEST(KitEmboss, ShadesSlopesByTheLightDirection)
{
	// A ramp rising 10 a column: the difference across one pixel each side is 20.
	Dib ramp(16, 8);
	for (int y = 0; y < 8; ++y)
		for (int x = 0; x < 16; ++x)
			ramp.Set(x, y, uint8_t(10 * x), uint8_t(10 * x), uint8_t(10 * x));
	struct Case {
		int direction, depth, expected;
	};
	// The expected values follow 128 + slope * depth / 500. At column 8 the neighbours are 70 and
	// 90, a slope of 20: depth 500 gives 148, depth 1000 gives 168, and light from the west turns
	// the sign, 108. Direction 10 wraps to 2.
	const Case cases[] = {
		{ 2, 500, 148 },                    // light from the east: the rising side faces it
		{ 6, 500, 108 },                    // from the west
		{ 0, 500, 128 },                    // from the north: no vertical slope
		{ 2, 1000, 168 },                   // twice the depth
		{ 2, 0, 128 },    { 10, 500, 148 }, // taken modulo 8
		{ 1, 500, 148 },                    // north-east: the east part of the step
	};
	for (const Case &c : cases) {
		KitBitmap b;
		Load(b, ramp);
		EmbossBitmap(b, c.direction, c.depth);
		const cv::Mat m = KitMat(b);
		// The pixel lies away from the rim, so both of its neighbours in the light's direction
		// exist.
		EXPECT_EQ(m.at<cv::Vec3b>(4, 8)[1], c.expected)
		    << "direction " << c.direction << " depth " << c.depth;
	}
	Dib flat(8, 8);
	std::fill(flat.pixels.begin(), flat.pixels.end(), 77);
	KitBitmap b;
	Load(b, flat);
	// With the default direction and depth a flat picture has no slope, so every channel must come
	// out as the middle grey 128.
	EmbossBitmap(b);
	EXPECT_EQ(cv::countNonZero(KitMat(b).reshape(1) != 128), 0);
}

TEST(KitSharpen, StrengthZeroIsIdentityAndSixteenIsTheClassicKernel)
{
	const Dib d = RandomDib(48, 32, 21);
	struct Case {
		int strength;
		float a; // weight of the Laplacian
	};
	// The weight is strength / 16, clamped to 0 to 1: 4 gives 0.25, -3 is taken as 0 and 40 as 16.
	const Case cases[] = {
		{ 0, 0 }, { -3, 0 }, { 4, 0.25f }, { 8, 0.5f }, { 16, 1 }, { 40, 1 }
	};
	for (const Case &c : cases) {
		KitBitmap b;
		Load(b, d);
		SharpenBitmap(b, c.strength);
		cv::Mat reference = DibMat(d);
		if (c.a > 0) {
			// The weights add up to 1, so flat areas keep their value; at a = 1 the centre is 5
			// and its four neighbours are -1. Weights such as 0.25 produce fractions, so the exact
			// match below also fixes the kit's rounding.
			const cv::Matx33f k(0, -c.a, 0, -c.a, 1 + 4 * c.a, -c.a, 0, -c.a, 0);
			cv::filter2D(DibMat(d), reference, CV_8U, k, cv::Point(-1, -1), 0,
			             cv::BORDER_REPLICATE);
		}
		EXPECT_EQ(MaxDifference(KitMat(b), reference), 0) << "strength " << c.strength;
	}
	// A flat picture has nothing to sharpen.
	Dib flat(16, 16);
	std::fill(flat.pixels.begin(), flat.pixels.end(), 90);
	KitBitmap b;
	Load(b, flat);
	SharpenBitmap(b, 16);
	EXPECT_EQ(cv::countNonZero(KitMat(b).reshape(1) != 90), 0);
}

TEST(KitPaint, OneToOneThenScaledThenNothingAfterRelease)
{
	Dib d = QuadrantDib(20, 10);
	KitBitmap b;
	Load(b, d);
	QImage target(100, 80, QImage::Format_RGB32);
	target.fill(Qt::magenta);
	{
		// The block ends the painter before the target's pixels are read or refilled; the later
		// blocks do the same.
		QPainter p(&target);
		PaintBitmap(p, b, QRect(QPoint(5, 7), PaintSize(b)));
	}
	for (int y = 0; y < 10; ++y) {
		for (int x = 0; x < 20; ++x) {
			// The Dib stores blue first, and qRgb takes red first.
			const uint8_t *s = d.At(x, y);
			ASSERT_EQ(target.pixel(5 + x, 7 + y), qRgb(s[2], s[1], s[0]))
			    << x << "," << y;
		}
	}
	// The picture covers x 5 to 24 and y 7 to 16. These two pixels lie just outside its left edge
	// and its bottom right corner, so painting too wide would change them.
	EXPECT_EQ(target.pixel(4, 7), QColor(Qt::magenta).rgb());
	EXPECT_EQ(target.pixel(25, 17), QColor(Qt::magenta).rgb());

	// Scaled into 80 x 60: quadrant centres keep their colours.
	target.fill(Qt::magenta);
	{
		QPainter p(&target);
		PaintBitmap(p, b, QRect(10, 10, 80, 60));
	}
	// The target is 80 x 60 from (10, 10), so a quadrant is 40 x 30 and the first centre is (10 +
	// 20, 10 + 15) = (30, 25). Centres are sampled because smoothing may blend the colours at the
	// seams.
	EXPECT_EQ(target.pixel(30, 25), qRgb(200, 0, 0));
	EXPECT_EQ(target.pixel(70, 25), qRgb(0, 200, 0));
	EXPECT_EQ(target.pixel(30, 55), qRgb(0, 0, 200));
	EXPECT_EQ(target.pixel(70, 55), qRgb(200, 200, 0));
	EXPECT_EQ(target.pixel(9, 9), QColor(Qt::magenta).rgb());
	EXPECT_EQ(target.pixel(90, 70), QColor(Qt::magenta).rgb());

	ReleaseImage(b);
	target.fill(Qt::magenta);
	{
		QPainter p(&target);
		PaintBitmap(p, b, QRect(0, 0, 100, 80));
	}
	EXPECT_EQ(target.pixel(50, 40), QColor(Qt::magenta).rgb());
}

// Files written by the kit are read back by a separate program, so an error shared by the kit's
// own reader and writer can't hide. GoogleTest builds a new fixture for each test, which gives
// each its own temporary folder.
class KitFiles : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A skip in SetUp also skips the test body.
		if (!HaveTool("identify") || !HaveTool("convert"))
			GTEST_SKIP()
			    << "ImageMagick (identify, convert) is needed to read the files";
		ASSERT_TRUE(dir_.isValid());
		picture_ = RandomDib(64, 48, 4);
		// Smooth content for JPEG, so that the decoded picture can be compared.
		smooth_ = Dib(64, 48);
		// The gradients peak at 63 * 4 = 252, 47 * 5 = 235 and 128 + 63 = 191, so no channel wraps
		// around and creates a sharp edge, which JPEG would blur.
		for (int y = 0; y < 48; ++y)
			for (int x = 0; x < 64; ++x)
				smooth_.Set(x, y, uint8_t(x * 4), uint8_t(y * 5), uint8_t(128 + x));
	}

	QString Path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }

	QTemporaryDir dir_;
	// Dib has no default constructor; SetUp replaces these 1 x 1 placeholders.
	Dib picture_ { 1, 1 };
	Dib smooth_ { 1, 1 };
};

TEST_F(KitFiles, BmpIsTwentyFourBitAndLossless)
{
	KitBitmap b;
	Load(b, picture_);
	const QString path = Path("still.bmp");
	ASSERT_EQ(SaveBitmapFile(path, b, kFormatBmp, 24, kQualityBmp), kKitSuccess);

	// The file's own header: "BM", then biBitCount at byte 28, BI_RGB at 30.
	std::ifstream in(path.toStdString(), std::ios::binary);
	// The extra parentheses keep this from being parsed as a function declaration.
	std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
	// 54 bytes are the 14-byte file header and the 40-byte info header, so the fixed offsets read
	// below exist.
	ASSERT_GE(bytes.size(), 54u);
	EXPECT_EQ(bytes[0], 'B');
	EXPECT_EQ(bytes[1], 'M');
	EXPECT_EQ(bytes[28] | bytes[29] << 8, 24);
	EXPECT_EQ(bytes[30], 0);

	// ImageMagick names a BMP with a 40-byte header "BMP3".
	EXPECT_EQ(Shell("identify -format '%m %w %h %[bit-depth] %[channels]' " + Quote(path)),
	          "BMP3 64 48 8 srgb");
	const cv::Mat decoded = DecodeWithMagick(path, 64, 48);
	ASSERT_FALSE(decoded.empty());
	EXPECT_EQ(MaxDifference(decoded, DibMat(picture_)), 0);
}

TEST_F(KitFiles, JpegAtHighQualityReadsBackClose)
{
	KitBitmap b;
	Load(b, smooth_);
	const QString path = Path("still.jpg");
	ASSERT_EQ(SaveBitmapFile(path, b, kFormatJpeg, 24, kQualityJpegHigh), kKitSuccess);
	EXPECT_EQ(Shell("identify -format '%m %w %h' " + Quote(path)), "JPEG 64 48");
	// JPEG doesn't store a quality number; ImageMagick estimates it from the quantisation tables,
	// hence a lower bound and not an exact value.
	const int quality = std::atoi(Shell("identify -format '%Q' " + Quote(path)).c_str());
	EXPECT_GE(quality, 90);
	const cv::Mat decoded = DecodeWithMagick(path, 64, 48);
	ASSERT_FALSE(decoded.empty());
	cv::Mat diff;
	cv::absdiff(decoded, DibMat(smooth_), diff);
	// With the channels laid out as one, element 0 is the mean over blue, green and red together.
	EXPECT_LT(cv::mean(diff.reshape(1))[0], 2.0);
}

TEST_F(KitFiles, TheFormatCodeDecidesNotTheName)
{
	KitBitmap b;
	Load(b, picture_);
	const QString bmpNamedJpg = Path("really_a_bitmap.jpg");
	ASSERT_EQ(SaveBitmapFile(bmpNamedJpg, b, kFormatBmp, 24, 0), kKitSuccess);
	EXPECT_EQ(Shell("identify -format '%m' " + Quote(bmpNamedJpg)), "BMP3");
	const QString noExtension = Path("picture");
	ASSERT_EQ(SaveBitmapFile(noExtension, b, kFormatJpeg, 24, kQualityJpegHigh), kKitSuccess);
	EXPECT_EQ(Shell("identify -format '%m' " + Quote(noExtension)), "JPEG");
}

TEST_F(KitFiles, RefusesUnknownFormatsAndBitmapsWithoutImage)
{
	KitBitmap b;
	Load(b, picture_);
	struct Case {
		int format, bits, expected;
	};
	const Case cases[] = {
		{ 7, 24, kKitErrorFormat },
		{ 0, 24, kKitErrorFormat },
		{ kFormatBmp, 32, kKitErrorFormat },
		{ kFormatJpeg, 8, kKitErrorFormat },
	};
	for (const Case &c : cases) {
		const QString path = Path("refused.bin");
		EXPECT_EQ(SaveBitmapFile(path, b, c.format, c.bits, 0), c.expected)
		    << c.format << "/" << c.bits;
		// The cases share one path, so a file left by one refusal would also fail the cases after
		// it.
		EXPECT_FALSE(QFile::exists(path));
	}
	ReleaseImage(b);
	EXPECT_EQ(SaveBitmapFile(Path("empty.jpg"), b, kFormatJpeg, 24, 2), kKitErrorNoBitmap);
	EXPECT_FALSE(QFile::exists(Path("empty.jpg")));
}

TEST_F(KitFiles, MissingFolderOrAFileInTheWay)
{
	KitBitmap b;
	Load(b, picture_);
	EXPECT_EQ(SaveBitmapFile(Path("no/such/folder/x.jpg"), b, kFormatJpeg, 24, 2),
	          kKitErrorWrite);
	// A regular file takes the place of the folder, so the path below can't be opened whatever the
	// permissions are.
	QFile blocker(Path("plain_file"));
	ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
	blocker.close();
	EXPECT_EQ(SaveBitmapFile(Path("plain_file/x.bmp"), b, kFormatBmp, 24, 0), kKitErrorWrite);
	EXPECT_EQ(SaveBitmapFile(QString(), b, kFormatBmp, 24, 0), kKitErrorWrite);
}

TEST_F(KitFiles, ReadOnlyFolderIsRefused)
{
	KitBitmap b;
	Load(b, picture_);
	// Warm up the writers in this process before a child uses them.
	ASSERT_EQ(SaveBitmapFile(Path("warm.jpg"), b, kFormatJpeg, 24, 2), kKitSuccess);
	// The ordinary user must reach the folder to find it read-only.
	ASSERT_EQ(chmod(dir_.path().toLocal8Bit().constData(), 0755), 0);
	const QString locked = Path("locked");
	ASSERT_TRUE(QDir().mkdir(locked));
	// 0555 allows listing and entering the folder but not creating a file in it.
	ASSERT_EQ(chmod(locked.toLocal8Bit().constData(), 0555), 0);
	const QString target = locked + "/x.jpg";

	// Permissions do not bind the superuser: drop to an ordinary user in a
	// child process for the write.
	const pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		// The group goes first: once the user id is dropped, the process may no longer change its
		// group.
		if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
			_exit(99);
		const int rc = SaveBitmapFile(target, b, kFormatJpeg, 24, 2);
		// _exit skips the destructors and exit handlers copied from the parent; a normal return
		// would let the child delete the parent's temporary folder and run further tests. A wrong
		// result is sent as 10 + rc, which the parent undoes by subtracting 10.
		_exit(rc == kKitErrorWrite ? 0 : 10 + rc);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "child result " << WEXITSTATUS(status) - 10;
	EXPECT_FALSE(QFile::exists(target));
	chmod(locked.toLocal8Bit().constData(), 0755);
}

// A file size limit (`ulimit -f`) makes every write past it fail, as a full
// disk does: EFBIG with SIGXFSZ ignored. Small files, which Qt keeps in its
// write buffer until the file is committed, as well as large ones.
TEST_F(KitFiles, AFailedWriteKeepsThePreviousFileAndLeavesNothing)
{
	// The pictures are sized around this limit. The old BMP has 54 + 32 * 24 * 3 = 2358 bytes and
	// fits; the small one has 54 + 64 * 48 * 3 = 9270 and doesn't. Random pixels compress badly,
	// which keeps the small JPEG above the limit as well; the probe below verifies it.
	constexpr qint64 kLimit = 8192;
	// 9 to 16 KB, inside Qt's write buffer, as JPEG and as BMP; 590 KB.
	KitBitmap old, smallJpeg, smallBmp, big;
	Load(old, RandomDib(32, 24, 13));
	Load(smallJpeg, RandomDib(96, 72, 12));
	Load(smallBmp, RandomDib(64, 48, 12));
	Load(big, RandomDib(512, 384, 8));
	struct Case {
		const char *name;
		const KitBitmap *bitmap;
		int format;
		bool overwrite;
	};
	const Case cases[] = {
		{ "small_new.jpg", &smallJpeg, kFormatJpeg, false },
		{ "small_over.jpg", &smallJpeg, kFormatJpeg, true },
		{ "small_new.bmp", &smallBmp, kFormatBmp, false },
		{ "small_over.bmp", &smallBmp, kFormatBmp, true },
		{ "big_over.bmp", &big, kFormatBmp, true },
	};
	for (const Case &c : cases) {
		const QString path = Path(c.name);
		// The new file is larger than the limit, the old one smaller.
		const QString probe = Path("probe");
		ASSERT_EQ(SaveBitmapFile(probe, *c.bitmap, c.format, 24, kQualityJpegHigh),
		          kKitSuccess);
		const qint64 size = QFileInfo(probe).size();
		ASSERT_GT(size, kLimit) << c.name;
		if (c.bitmap != &big) {
			ASSERT_LT(size, 16384) << c.name;
		}
		// Removed so that the search for leftovers at the end doesn't find it.
		QFile::remove(probe);
		QByteArray before;
		if (c.overwrite) {
			ASSERT_EQ(SaveBitmapFile(path, old, c.format, 24, kQualityJpegHigh),
			          kKitSuccess);
			QFile f(path);
			ASSERT_TRUE(f.open(QIODevice::ReadOnly));
			before = f.readAll();
			ASSERT_LT(before.size(), kLimit) << c.name;
		}
		rlimit saved {};
		ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
		// The signal is ignored before the limit is lowered, because its default action ends the
		// process. Undoing the two runs in the opposite order.
		auto previous = std::signal(SIGXFSZ, SIG_IGN);
		rlimit limited = saved;
		// Only the soft limit is lowered. An ordinary process may raise it again up to the
		// unchanged hard limit, which the restore depends on.
		limited.rlim_cur = kLimit;
		ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
		// The result is stored and checked after the restore; an ASSERT at this point could return
		// with the limit still in force for the rest of the run.
		const int rc = SaveBitmapFile(path, *c.bitmap, c.format, 24, kQualityJpegHigh);
		setrlimit(RLIMIT_FSIZE, &saved);
		std::signal(SIGXFSZ, previous);

		EXPECT_EQ(rc, kKitErrorWrite) << c.name;
		if (c.overwrite) {
			QFile f(path);
			ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.name;
			EXPECT_TRUE(f.readAll() == before) << c.name << ": the old file changed";
			// The old picture was 32 x 24, so decoding at that size shows that the file is still
			// whole and not merely present.
			EXPECT_FALSE(DecodeWithMagick(path, 32, 24).empty()) << c.name;
		} else {
			EXPECT_FALSE(QFile::exists(path)) << c.name;
		}
		// Nothing is left behind but the old files.
		QStringList leftover;
		for (const QString &name : QDir(dir_.path()).entryList(QDir::Files))
			if (!name.contains("_over."))
				leftover << name;
		EXPECT_TRUE(leftover.isEmpty())
		    << c.name << ": " << leftover.join(' ').toStdString();
	}
}

TEST(KitPrint, PictureLandsInItsRectangleOnThePage)
{
	if (!HaveTool("pdftoppm"))
		GTEST_SKIP() << "pdftoppm (poppler-utils) is needed to read the page";
	QTemporaryDir dir;
	ASSERT_TRUE(dir.isValid());
	const QString pdf = dir.filePath("page.pdf");

	KitBitmap b;
	Load(b, QuadrantDib(256, 192));
	const QRect place(600, 900, 1024, 768); // device pixels at 300 dpi
	{
		// The PDF is complete once painter and writer are gone. The painter is declared last, so
		// it is destroyed first, and the block closes before pdftoppm reads the file.
		QPdfWriter writer(pdf);
		writer.setResolution(300);
		writer.setPageSize(QPageSize(QPageSize::A4));
		// Without margins the device origin is the corner of the sheet, so the rectangle can be
		// compared directly with the rendered page.
		writer.setPageMargins(QMarginsF(0, 0, 0, 0));
		QPainter painter(&writer);
		ASSERT_TRUE(painter.isActive());
		EXPECT_EQ(
		    PrintBitmap(painter, b, place.x(), place.y(), place.width(), place.height()),
		    &painter);
		// Refusals: an empty rectangle, no image.
		EXPECT_EQ(PrintBitmap(painter, b, 0, 0, 0, 100), nullptr);
		KitBitmap none;
		EXPECT_EQ(PrintBitmap(painter, none, 0, 0, 100, 100), nullptr);
	}
	// Rendered at 75 dpi: a quarter of the device pixels.
	const QString base = dir.filePath("page");
	// Preset to a failure, since Shell leaves it untouched when the command can't be started.
	int status = -1;
	Shell("pdftoppm -r 75 -png -singlefile " + Quote(pdf) + " " + Quote(base), &status);
	ASSERT_EQ(status, 0);
	QImage page(base + ".png");
	ASSERT_FALSE(page.isNull());
	EXPECT_NEAR(page.width(), 620, 2); // A4 at 75 dpi
	QRect found;
	for (int y = 0; y < page.height(); ++y) {
		for (int x = 0; x < page.width(); ++x) {
			const QRgb p = page.pixel(x, y);
			// Grows a bounding box over pixels with at least one channel clearly below white. The
			// four quadrant colours each have a channel at 0 and count; the white marker in the
			// corner doesn't, but its neighbours in the same row and column still hold the box at
			// the corner.
			if (qRed(p) < 240 || qGreen(p) < 240 || qBlue(p) < 240)
				found |= QRect(x, y, 1, 1);
		}
	}
	// The print rectangle divided by 300 / 75 = 4: 600, 900, 1024 and 768 become 150, 225, 256 and
	// 192.
	const QRect expected(150, 225, 256, 192);
	EXPECT_LE(std::abs(found.left() - expected.left()), 1) << found.left();
	EXPECT_LE(std::abs(found.top() - expected.top()), 1) << found.top();
	EXPECT_LE(std::abs(found.right() - expected.right()), 1) << found.right();
	EXPECT_LE(std::abs(found.bottom() - expected.bottom()), 1) << found.bottom();
	// Upright: red top left, yellow bottom right.
	const QRgb topLeft = page.pixel(expected.left() + 40, expected.top() + 40);
	// right() and bottom() are the last pixels inside the rectangle. 40 pixels inwards is well
	// within a quadrant of 128 x 96, away from blended edges.
	const QRgb bottomRight = page.pixel(expected.right() - 40, expected.bottom() - 40);
	EXPECT_GT(qRed(topLeft), 150);
	EXPECT_LT(qGreen(topLeft), 60);
	EXPECT_GT(qRed(bottomRight), 150);
	EXPECT_GT(qGreen(bottomRight), 150);
	EXPECT_LT(qBlue(bottomRight), 60);
}

TEST(KitPrint, RefusesPaintersThatAreNotOnAPage)
{
	KitBitmap b;
	Load(b, QuadrantDib(16, 16));
	QImage image(64, 64, QImage::Format_RGB32);
	// An active painter, but on an image and not on a paged device; the second painter below has
	// no device at all. Both must be refused with null.
	QPainter onImage(&image);
	EXPECT_EQ(PrintBitmap(onImage, b, 0, 0, 16, 16), nullptr);
	onImage.end();
	QPainter inactive;
	EXPECT_EQ(PrintBitmap(inactive, b, 0, 0, 16, 16), nullptr);
}

int main(int argc, char **argv)
{
	// Qt chooses its platform plugin while the application object is constructed, so this has to
	// come first. The offscreen plugin lets the tests run without a display.
	qputenv("QT_QPA_PLATFORM", "offscreen");
	QGuiApplication app(argc, argv);
	::testing::InitGoogleTest(&argc, argv);
	// Runs while app is still alive, as the painting tests need the application object.
	return RUN_ALL_TESTS();
}
