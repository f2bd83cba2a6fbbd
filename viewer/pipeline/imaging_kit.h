// The imaging kit: a 24-bit bitmap record with effects, painting, printing and JPEG/BMP files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

namespace pipeline {

// The 40-byte header of a device-independent bitmap, field for field. A
// positive height means the first pixel row in memory is the bottom row.
#pragma pack(push, 1)
struct DibHeader {
	uint32_t size = 40;
	int32_t width = 0;
	int32_t height = 0;
	uint16_t planes = 1;
	uint16_t bitCount = 24;
	uint32_t compression = 0;
	uint32_t imageSize = 0;
	int32_t xPelsPerMeter = 0;
	int32_t yPelsPerMeter = 0;
	uint32_t colorsUsed = 0;
	uint32_t colorsImportant = 0;
};
#pragma pack(pop)
static_assert(sizeof(DibHeader) == 40);

// The header of a bottom-up 24-bit picture of width x height without row
// filler (image size width x height x 3).
DibHeader MakeDibHeader(int width, int height);

// Orientation codes of a kit bitmap. The kit's own effects keep the picture
// upright (rotation keeps the bitmap's size), so a bitmap always reports
// kOrientationTopLeft; callers still honour the quarter-turn codes 5 to 8.
enum KitOrientation : int {
	kOrientationTopLeft = 1,
	kOrientationLeftTop = 5,
	kOrientationRightTop = 6,
	kOrientationRightBottom = 7,
	kOrientationLeftBottom = 8,
};

// Largest side the kit prepares; larger requests are refused.
constexpr int kKitMaxSide = 16384;

// Result codes. Load and save succeed with exactly kKitSuccess; prepare with
// any non-zero value (it returns kKitSuccess). Failures are 0 or negative.
enum KitResult : int {
	kKitSuccess = 1,
	kKitFailure = 0,
	kKitErrorNoBitmap = -1,  // not prepared, or its image data was released
	kKitErrorBadHeader = -2, // not a 40-byte, 24-bit, uncompressed header
	kKitErrorNoPixels = -3,  // null pixel address
	kKitErrorNoMemory = -4,  // the storage could not be allocated
	kKitErrorFormat = -5,    // unknown format code or bits per pixel other than 24
	kKitErrorWrite = -6,     // the file could not be written
};

// Format codes of SaveBitmapFile and their usual quality codes.
constexpr int kFormatJpeg = 23;
constexpr int kFormatBmp = 6;
constexpr int kQualityJpegHigh = 2; // JPEG quality 95
constexpr int kQualityBmp = 0;

// A 24-bit bitmap of the kit, one per user (a render thread, a still thread,
// a save or print), never shared between threads while in use. Its storage
// (two pixel planes and the effects' scratch) is allocated by PrepareBitmap
// and kept across LoadFromDib / ReleaseImage, so a per-frame load, effect,
// paint and release allocates nothing while the size stays the same.
// Painting and saving write into the scratch too, so no two operations may
// run on one bitmap at once, const ones included.
// Movable, not copyable: hand it by reference.
class KitBitmap {
public:
	KitBitmap();
	~KitBitmap();
	KitBitmap(KitBitmap &&) noexcept;
	KitBitmap &operator=(KitBitmap &&) noexcept;
	KitBitmap(const KitBitmap &) = delete;
	KitBitmap &operator=(const KitBitmap &) = delete;

	// Width and height of the image, 0 x 0 before prepare.
	int width() const { return width_; }
	int height() const { return height_; }
	int orientation() const { return orientation_; }
	// True while the bitmap holds an image (prepared or loaded, not released).
	bool HasImage() const { return hasImage_; }

	// Pixels of the image, top row first, blue-green-red, width x 3 bytes a
	// row with no filler; null without an image. Tests and callers that read
	// the result of an effect use it.
	const uint8_t *Pixels() const;
	uint8_t *Pixels();

private:
	friend struct KitAccess;

	int width_ = 0;
	int height_ = 0;
	int orientation_ = kOrientationTopLeft;
	bool hasImage_ = false;
	std::unique_ptr<uint8_t[]> planes_[2]; // current image and the effects' target
	int current_ = 0;                      // which plane holds the image
	// Two 16-bit planes for edge detection; painting reuses them for the
	// 32-bit copy it hands to QPainter.
	mutable std::unique_ptr<int16_t[]> scratch_;
	size_t capacity_ = 0; // bytes of each pixel plane
};

// All operations run on the calling thread (any thread; QtGui only) and show
// nothing to the user: the callers give the messages.

// Allocates a black 24-bit image of width x height. Returns kKitSuccess, or 0
// when a side is not in 1 .. kKitMaxSide, bitsPerPixel is not 24 or the
// memory is refused (the bitmap is then left without an image).
int PrepareBitmap(KitBitmap &bitmap, int width, int height, int bitsPerPixel = 24);

// Loads a 24-bit device-independent bitmap: header plus pixel rows (bottom-up
// for a positive height, top-down for a negative one), width x 3 bytes a row
// with no filler. The bitmap takes the header's size (its storage grows if
// needed; a released bitmap loads again). Returns exactly kKitSuccess on
// success, else a negative KitResult and the bitmap is left without an image.
int LoadFromDib(KitBitmap &bitmap, const DibHeader &header, const uint8_t *pixels);

// The same for a bottom-up picture as the render threads hold it: width x
// height pixels, blue-green-red, no row filler.
int LoadFromPixels(KitBitmap &bitmap, const uint8_t *pixels, int width, int height);

// Loads a width x height image that fill writes in place: fill gets the top
// row of the bitmap's storage (width x 3 bytes a row, no filler, rows one
// after another) and context, and writes the whole picture, top row first.
// The bitmap then holds what LoadFromDib of those rows gives, without the
// copy. Returns exactly kKitSuccess, else kKitErrorBadHeader (a side outside
// 1 .. kKitMaxSide, or no fill) or kKitErrorNoMemory, without calling fill;
// the bitmap is then left without an image.
using KitFill = void (*)(uint8_t *topRow, void *context);
int LoadInPlace(KitBitmap &bitmap, int width, int height, KitFill fill, void *context);

// Drops the image; the storage is kept for the next load. Never fails.
void ReleaseImage(KitBitmap &bitmap);

// Rotates the image about its centre by angle hundredths of a degree
// (positive turns clockwise on screen), keeping the bitmap's size; corners
// that the turned picture leaves empty are black. Nothing without an image.
void RotateBitmap(KitBitmap &bitmap, int angle);

// Edge detection: the Sobel gradient magnitude |dx| + |dy| of each colour
// channel, saturated at 255; magnitudes below threshold become black, so
// flat and gently shaded areas go black and edges light up.
void DetectEdges(KitBitmap &bitmap, int threshold = 70);

// Emboss: 128 plus depth / 500 times the difference between the pixel one
// step towards the light and the pixel one step away from it, per channel.
// direction 0 to 7 names where the light comes from: 0 north, 1 north-east,
// 2 east, ... 7 north-west (out-of-range values are taken modulo 8); depth 0
// to 1000 (clamped). A flat area becomes mid grey.
void EmbossBitmap(KitBitmap &bitmap, int direction = 1, int depth = 500);

// Sharpening of strength 0 to 16 (clamped): pixel + strength / 16 times the
// Laplacian (4 x pixel minus its four neighbours), saturated. Strength 0
// leaves the image untouched.
void SharpenBitmap(KitBitmap &bitmap, int strength);

// Paints the whole image scaled into destination (a plain source copy, no
// blending). Nothing without an image or with an empty destination.
void PaintBitmap(QPainter &painter, const KitBitmap &bitmap, const QRect &destination);

// The size the image occupies when painted: width x height, exchanged when the
// orientation code marks a quarter turn (5 to 8).
QSize PaintSize(const KitBitmap &bitmap);

// Prints the image scaled into (x, y, width, height) of a page, in the
// painter's device pixels. printer must be active on a QPagedPaintDevice
// (QPrinter, QPdfWriter). Returns &printer on success, nullptr when the
// painter is not active on a paged device, the bitmap has no image or the
// rectangle is empty.
QPainter *PrintBitmap(QPainter &printer, const KitBitmap &bitmap, int x, int y, int width,
                      int height);

// Writes the image to fileName: kFormatJpeg (quality code 1 = 100, 2 = 95,
// each further step 5 lower, 0 = 75) or kFormatBmp (24-bit, quality ignored);
// bitsPerPixel must be 24. The format is the code's, whatever the name's
// extension. An existing file is replaced only by a complete new one.
// Returns exactly kKitSuccess, else kKitErrorNoBitmap, kKitErrorFormat or
// kKitErrorWrite (folder missing or read-only, disk full, ...).
int SaveBitmapFile(const QString &fileName, const KitBitmap &bitmap, int format, int bitsPerPixel,
                   int quality);

} // namespace pipeline
