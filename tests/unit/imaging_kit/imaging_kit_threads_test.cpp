// Imaging kit on two render threads at once: each with its own bitmap, same results as alone.
#include "viewer/pipeline/imaging_kit.h"

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

using namespace pipeline;

namespace {

// One renderer's frames: load, the four kit effects in turn, paint, release;
// the last one is also saved, as a still thread does.
std::vector<uint8_t> RenderFrames(const std::vector<uint8_t> &frame, int w, int h, int frames,
                                  const QString &path)
{
	KitBitmap bitmap;
	QImage canvas(w, h, QImage::Format_RGB32);
	std::vector<uint8_t> last;
	if (PrepareBitmap(bitmap, w, h) != kKitSuccess)
		return last;
	for (int i = 0; i < frames; ++i) {
		if (LoadFromPixels(bitmap, frame.data(), w, h) != kKitSuccess)
			return {};
		switch (i % 4) {
		case 0:
			DetectEdges(bitmap, 70);
			break;
		case 1:
			EmbossBitmap(bitmap, 1, 500);
			break;
		case 2:
			RotateBitmap(bitmap, 1500 * i);
			break;
		default:
			SharpenBitmap(bitmap, i % 17);
		}
		{
			QPainter painter(&canvas);
			PaintBitmap(painter, bitmap, QRect(QPoint(0, 0), PaintSize(bitmap)));
			// Scaled, as a full picture shown in a smaller view.
			PaintBitmap(painter, bitmap, QRect(0, 0, w / 2, h / 2));
		}
		if (i == frames - 1 &&
		    SaveBitmapFile(path, bitmap, kFormatJpeg, 24, 2) != kKitSuccess)
			return {};
		last.assign(bitmap.Pixels(), bitmap.Pixels() + size_t(w) * h * 3);
		ReleaseImage(bitmap);
	}
	return last;
}

} // namespace

TEST(KitThreads, TwoRenderersWithTheirOwnBitmapsDoNotDisturbEachOther)
{
	const int w = 256, h = 192, frames = 12;
	std::vector<uint8_t> a(size_t(w) * h * 3), b(a.size());
	std::mt19937 rng(3);
	for (auto &v : a)
		v = uint8_t(rng());
	for (auto &v : b)
		v = uint8_t(rng() & 0xF0);
	QTemporaryDir dir;
	ASSERT_TRUE(dir.isValid());
	const std::vector<uint8_t> aloneA = RenderFrames(a, w, h, frames, dir.filePath("a.jpg"));
	const std::vector<uint8_t> aloneB = RenderFrames(b, w, h, frames, dir.filePath("b.jpg"));
	ASSERT_FALSE(aloneA.empty());
	ASSERT_FALSE(aloneB.empty());

	std::vector<uint8_t> togetherA, togetherB;
	std::thread first(
	    [&] { togetherA = RenderFrames(a, w, h, frames, dir.filePath("c.jpg")); });
	std::thread second(
	    [&] { togetherB = RenderFrames(b, w, h, frames, dir.filePath("d.jpg")); });
	first.join();
	second.join();
	EXPECT_TRUE(togetherA == aloneA);
	EXPECT_TRUE(togetherB == aloneB);
}

int main(int argc, char **argv)
{
	qputenv("QT_QPA_PLATFORM", "offscreen");
	QGuiApplication app(argc, argv);
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
