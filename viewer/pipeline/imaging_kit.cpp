// The imaging kit: storage of a kit bitmap, OpenCV effects, QPainter paint and print, file writing.
#include "viewer/pipeline/imaging_kit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pipeline {

// The operations reach the bitmap's storage through this one friend.
struct KitAccess {
	static size_t PlaneBytes(int width, int height)
	{
		return static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
	}

	// Makes room for a width x height image in both planes and the scratch.
	// Keeps the storage when it is large enough, so steady-state loads and
	// effects allocate nothing.
	static bool Reserve(KitBitmap &b, int width, int height)
	{
		const size_t bytes = PlaneBytes(width, height);
		if (bytes > b.capacity_ || !b.planes_[0] || !b.planes_[1] || !b.scratch_) {
			b.planes_[0].reset();
			b.planes_[1].reset();
			b.scratch_.reset();
			b.capacity_ = 0;
			std::unique_ptr<uint8_t[]> a(new (std::nothrow) uint8_t[bytes]);
			std::unique_ptr<uint8_t[]> c(new (std::nothrow) uint8_t[bytes]);
			std::unique_ptr<int16_t[]> s(new (std::nothrow) int16_t[bytes * 2]);
			if (!a || !c || !s)
				return false;
			b.planes_[0] = std::move(a);
			b.planes_[1] = std::move(c);
			b.scratch_ = std::move(s);
			b.capacity_ = bytes;
		}
		b.width_ = width;
		b.height_ = height;
		b.current_ = 0;
		b.orientation_ = kOrientationTopLeft;
		return true;
	}

	static void Drop(KitBitmap &b)
	{
		b.hasImage_ = false;
		b.width_ = 0;
		b.height_ = 0;
	}

	static void SetHasImage(KitBitmap &b) { b.hasImage_ = true; }

	static cv::Mat Image(KitBitmap &b)
	{
		return cv::Mat(b.height_, b.width_, CV_8UC3, b.planes_[b.current_].get());
	}

	static cv::Mat Target(KitBitmap &b)
	{
		return cv::Mat(b.height_, b.width_, CV_8UC3, b.planes_[1 - b.current_].get());
	}

	static cv::Mat Scratch(KitBitmap &b, int which)
	{
		return cv::Mat(b.height_, b.width_, CV_16SC3,
		               b.scratch_.get() + PlaneBytes(b.width_, b.height_) * which);
	}

	// The effect wrote the target plane: it becomes the image.
	static void Flip(KitBitmap &b) { b.current_ = 1 - b.current_; }

	// The image as 32-bit pixels (blue, green, red, 255: QImage's RGB32) in
	// the scratch, wrapped without a further copy.
	static QImage Paintable(const KitBitmap &b)
	{
		uint8_t *bytes = reinterpret_cast<uint8_t *>(b.scratch_.get());
		const cv::Mat source(b.height_, b.width_, CV_8UC3, b.planes_[b.current_].get());
		cv::Mat target(b.height_, b.width_, CV_8UC4, bytes);
		cv::cvtColor(source, target, cv::COLOR_BGR2BGRA);
		return QImage(bytes, b.width_, b.height_, b.width_ * 4, QImage::Format_RGB32);
	}

	// The image as red-green-blue in the scratch for the file writers; like
	// Paintable, this keeps Qt's converting worker threads out of it.
	static QImage Writable(const KitBitmap &b)
	{
		uint8_t *bytes = reinterpret_cast<uint8_t *>(b.scratch_.get());
		const cv::Mat source(b.height_, b.width_, CV_8UC3, b.planes_[b.current_].get());
		cv::Mat target(b.height_, b.width_, CV_8UC3, bytes);
		cv::cvtColor(source, target, cv::COLOR_BGR2RGB);
		return QImage(bytes, b.width_, b.height_, b.width_ * 3, QImage::Format_RGB888);
	}
};

KitBitmap::KitBitmap() = default;
KitBitmap::~KitBitmap() = default;
KitBitmap::KitBitmap(KitBitmap &&) noexcept = default;
KitBitmap &KitBitmap::operator=(KitBitmap &&) noexcept = default;

const uint8_t *KitBitmap::Pixels() const
{
	return hasImage_ ? planes_[current_].get() : nullptr;
}

uint8_t *KitBitmap::Pixels()
{
	return hasImage_ ? planes_[current_].get() : nullptr;
}

DibHeader MakeDibHeader(int width, int height)
{
	DibHeader h;
	h.width = width;
	h.height = height;
	h.imageSize = static_cast<uint32_t>(KitAccess::PlaneBytes(width, height));
	return h;
}

namespace {

bool SideOk(int side)
{
	return side >= 1 && side <= kKitMaxSide;
}

} // namespace

int PrepareBitmap(KitBitmap &bitmap, int width, int height, int bitsPerPixel)
{
	KitAccess::Drop(bitmap);
	if (!SideOk(width) || !SideOk(height) || bitsPerPixel != 24)
		return kKitFailure;
	if (!KitAccess::Reserve(bitmap, width, height)) {
		KitAccess::Drop(bitmap);
		return kKitFailure;
	}
	std::memset(KitAccess::Image(bitmap).data, 0, KitAccess::PlaneBytes(width, height));
	KitAccess::SetHasImage(bitmap);
	return kKitSuccess;
}

int LoadFromDib(KitBitmap &bitmap, const DibHeader &header, const uint8_t *pixels)
{
	const int width = header.width;
	// In 64 bits: the lowest 32-bit height has no positive counterpart.
	const int64_t height64 = header.height < 0 ? -int64_t(header.height) : header.height;
	if (header.size != 40 || header.planes != 1 || header.bitCount != 24 ||
	    header.compression != 0 || !SideOk(width) || height64 > kKitMaxSide ||
	    !SideOk(int(height64))) {
		KitAccess::Drop(bitmap);
		return kKitErrorBadHeader;
	}
	const int height = int(height64);
	if (!pixels) {
		KitAccess::Drop(bitmap);
		return kKitErrorNoPixels;
	}
	if (!KitAccess::Reserve(bitmap, width, height)) {
		KitAccess::Drop(bitmap);
		return kKitErrorNoMemory;
	}
	uint8_t *out = KitAccess::Image(bitmap).data;
	const size_t row = static_cast<size_t>(width) * 3;
	if (header.height < 0) {
		std::memcpy(out, pixels, row * height);
	} else {
		// Bottom-up rows: the last row in memory is the top of the picture.
		for (int y = 0; y < height; ++y)
			std::memcpy(out + row * y, pixels + row * (height - 1 - y), row);
	}
	KitAccess::SetHasImage(bitmap);
	return kKitSuccess;
}

int LoadFromPixels(KitBitmap &bitmap, const uint8_t *pixels, int width, int height)
{
	return LoadFromDib(bitmap, MakeDibHeader(width, height), pixels);
}

int LoadInPlace(KitBitmap &bitmap, int width, int height, KitFill fill, void *context)
{
	if (!SideOk(width) || !SideOk(height) || !fill) {
		KitAccess::Drop(bitmap);
		return kKitErrorBadHeader;
	}
	if (!KitAccess::Reserve(bitmap, width, height)) {
		KitAccess::Drop(bitmap);
		return kKitErrorNoMemory;
	}
	fill(KitAccess::Image(bitmap).data, context);
	KitAccess::SetHasImage(bitmap);
	return kKitSuccess;
}

void ReleaseImage(KitBitmap &bitmap)
{
	KitAccess::Drop(bitmap);
}

void RotateBitmap(KitBitmap &bitmap, int angle)
{
	if (!bitmap.HasImage())
		return;
	const int turn = ((angle % 36000) + 36000) % 36000;
	if (turn == 0)
		return;
	// Clockwise on screen is a negative angle in OpenCV's terms (y runs down).
	double c, s;
	switch (turn) {
	case 9000: // quarter turns exactly, so that pixels land on pixels
		c = 0, s = -1;
		break;
	case 18000:
		c = -1, s = 0;
		break;
	case 27000:
		c = 0, s = 1;
		break;
	default: {
		const double radians = -turn / 100.0 * CV_PI / 180.0;
		c = std::cos(radians);
		s = std::sin(radians);
	}
	}
	// Destination-to-source map about the centre (cx, cy): the inverse turn.
	const double cx = (bitmap.width() - 1) / 2.0;
	const double cy = (bitmap.height() - 1) / 2.0;
	cv::Matx23d inverse(c, -s, cx - c * cx + s * cy, s, c, cy - s * cx - c * cy);
	cv::Mat target = KitAccess::Target(bitmap);
	cv::warpAffine(KitAccess::Image(bitmap), target, inverse, target.size(),
	               cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
	               cv::Scalar::all(0));
	KitAccess::Flip(bitmap);
}

void DetectEdges(KitBitmap &bitmap, int threshold)
{
	if (!bitmap.HasImage())
		return;
	cv::Mat image = KitAccess::Image(bitmap);
	cv::Mat other = KitAccess::Target(bitmap);
	cv::Mat dx = KitAccess::Scratch(bitmap, 0);
	cv::Mat dy = KitAccess::Scratch(bitmap, 1);
	cv::Sobel(image, dx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
	cv::Sobel(image, dy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
	// min(|dx|, 255) + min(|dy|, 255), saturated, equals min(|dx| + |dy|, 255);
	// the saturating OpenCV steps are vectorised, a plain loop is not.
	cv::convertScaleAbs(dx, image);
	cv::convertScaleAbs(dy, other);
	cv::add(image, other, image);
	const int limit = std::clamp(threshold, 0, 256);
	if (limit == 256)
		image.setTo(cv::Scalar::all(0));
	else if (limit > 0)
		cv::threshold(image, image, limit - 1, 255, cv::THRESH_TOZERO);
}

void EmbossBitmap(KitBitmap &bitmap, int direction, int depth)
{
	if (!bitmap.HasImage())
		return;
	// Light direction as a step in image coordinates (y down): 0 north, clockwise.
	static constexpr int kStep[8][2] = { { 0, -1 }, { 1, -1 }, { 1, 0 },  { 1, 1 },
		                             { 0, 1 },  { -1, 1 }, { -1, 0 }, { -1, -1 } };
	const int d = ((direction % 8) + 8) % 8;
	const float gain = std::clamp(depth, 0, 1000) / 500.0f;
	cv::Matx33f kernel = cv::Matx33f::zeros();
	kernel(1 + kStep[d][1], 1 + kStep[d][0]) = gain;
	kernel(1 - kStep[d][1], 1 - kStep[d][0]) = -gain;
	cv::Mat target = KitAccess::Target(bitmap);
	cv::filter2D(KitAccess::Image(bitmap), target, CV_8U, kernel, cv::Point(-1, -1), 128,
	             cv::BORDER_REPLICATE);
	KitAccess::Flip(bitmap);
}

void SharpenBitmap(KitBitmap &bitmap, int strength)
{
	const int s = std::clamp(strength, 0, 16);
	if (!bitmap.HasImage() || s == 0)
		return;
	const float a = s / 16.0f;
	const cv::Matx33f kernel(0, -a, 0, -a, 1 + 4 * a, -a, 0, -a, 0);
	cv::Mat target = KitAccess::Target(bitmap);
	cv::filter2D(KitAccess::Image(bitmap), target, CV_8U, kernel, cv::Point(-1, -1), 0,
	             cv::BORDER_REPLICATE);
	KitAccess::Flip(bitmap);
}

namespace {

// QPainter has no direct path for 24-bit sources: it would convert the whole
// image on every draw, allocating and using Qt's worker threads. Converting
// into the bitmap's own scratch (4 bytes a pixel fit in it) allocates nothing
// and leaves a plain 32-bit blit.
void DrawScaled(QPainter &painter, const KitBitmap &bitmap, const QRect &destination)
{
	const QImage image = KitAccess::Paintable(bitmap);
	const QPainter::CompositionMode mode = painter.compositionMode();
	painter.setCompositionMode(QPainter::CompositionMode_Source);
	painter.drawImage(destination, image);
	painter.setCompositionMode(mode);
}

int JpegQuality(int code)
{
	if (code <= 0)
		return 75;
	return std::clamp(100 - 5 * (code - 1), 5, 100);
}

} // namespace

void PaintBitmap(QPainter &painter, const KitBitmap &bitmap, const QRect &destination)
{
	if (!bitmap.HasImage() || destination.isEmpty() || !painter.isActive())
		return;
	DrawScaled(painter, bitmap, destination);
}

QSize PaintSize(const KitBitmap &bitmap)
{
	const int o = bitmap.orientation();
	if (o >= kOrientationLeftTop && o <= kOrientationLeftBottom)
		return QSize(bitmap.height(), bitmap.width());
	return QSize(bitmap.width(), bitmap.height());
}

QPainter *PrintBitmap(QPainter &printer, const KitBitmap &bitmap, int x, int y, int width,
                      int height)
{
	if (!printer.isActive() || !dynamic_cast<QPagedPaintDevice *>(printer.device()))
		return nullptr;
	if (!bitmap.HasImage() || width <= 0 || height <= 0)
		return nullptr;
	DrawScaled(printer, bitmap, QRect(x, y, width, height));
	return &printer;
}

namespace {

bool SyncToDisk(int fd)
{
#ifdef Q_OS_WIN
	return _commit(fd) == 0;
#else
	return ::fsync(fd) == 0;
#endif
}

} // namespace

int SaveBitmapFile(const QString &fileName, const KitBitmap &bitmap, int format, int bitsPerPixel,
                   int quality)
{
	if (!bitmap.HasImage())
		return kKitErrorNoBitmap;
	if (bitsPerPixel != 24 || (format != kFormatJpeg && format != kFormatBmp))
		return kKitErrorFormat;
	if (fileName.isEmpty())
		return kKitErrorWrite;

	// The picture is encoded in memory first: Qt's image writers do not
	// check every write to their device, and QSaveFile::commit() writes its
	// last buffered bytes without reporting a failure (a full disk). So every
	// byte is written, flushed and synced here, and checked, before the new
	// file replaces anything.
	QByteArray bytes;
	{
		QBuffer buffer(&bytes);
		buffer.open(QIODevice::WriteOnly);
		QImageWriter writer(&buffer, format == kFormatJpeg ? "jpeg" : "bmp");
		if (format == kFormatJpeg)
			writer.setQuality(JpegQuality(quality));
		// Qt's BMP writer stores 24 bits a pixel for an image without alpha.
		if (!writer.write(KitAccess::Writable(bitmap)))
			return kKitErrorWrite;
	}

	// An existing file is replaced only once the new one is complete; a file
	// in a folder we may not create files in is written in place.
	QSaveFile file(fileName);
	file.setDirectWriteFallback(true);
	if (!file.open(QIODevice::WriteOnly))
		return kKitErrorWrite;
	// Synced too: a file system that reports a full disk only then (NFS, a
	// thin volume) still fails the save, and commit() ignores its own sync.
	const bool written =
	    file.write(bytes) == bytes.size() && file.flush() && SyncToDisk(file.handle());
	if (!written) {
		file.cancelWriting();
		return kKitErrorWrite;
	}
	return file.commit() ? kKitSuccess : kKitErrorWrite;
}

} // namespace pipeline
