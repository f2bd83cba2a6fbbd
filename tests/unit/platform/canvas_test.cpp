// Canvas: workers paint under its lock; the update handler gets the rectangle.
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/shm.h>

using platform::Canvas;
using platform::CanvasPainter;

// Paints through scoped CanvasPainter objects and reads the pixels back, either as a Snapshot or
// through Present, which hands over the surface with its segment id. Each painter goes out of
// scope before the read-back, and threads are joined before their results are checked.
TEST(Canvas, WorkersPaintAndTheHandlerSeesWhatChanged)
{
	Canvas canvas(QSize(64, 48));
	std::mutex mutex;
	std::vector<QRect> updates;
	canvas.SetUpdateHandler([&](const QRect &r) {
		std::lock_guard lock(mutex);
		// Both painting threads report here, so the vector needs a lock of its own.
		updates.push_back(r);
	});

	auto paint = [&](QColor colour, QRect rect) {
		for (int i = 0; i < 50; ++i) {
			CanvasPainter p(canvas);
			p->fillRect(rect, colour);
			p.Touch(rect);
		}
	};
	std::thread a(paint, QColor(Qt::red), QRect(0, 0, 32, 48));
	std::thread b(paint, QColor(Qt::blue), QRect(32, 0, 32, 48));
	a.join();
	b.join();

	const QImage shot = canvas.Snapshot();
	EXPECT_EQ(shot.pixelColor(5, 5), QColor(Qt::red));
	EXPECT_EQ(shot.pixelColor(40, 5), QColor(Qt::blue));
	// Two threads with 50 painters each, one Touch per painter: 100 updates, so none may be merged
	// or dropped.
	ASSERT_EQ(updates.size(), 100u);
	for (const QRect &r : updates)
		EXPECT_TRUE(r == QRect(0, 0, 32, 48) || r == QRect(32, 0, 32, 48)) << r.x();
}

TEST(Canvas, ResizeKeepsWhatFits)
{
	Canvas canvas(QSize(10, 10));
	{
		CanvasPainter p(canvas);
		p->fillRect(QRect(0, 0, 10, 10), Qt::green);
	}
	// Wider but lower: columns 0 to 9 of rows 0 to 4 survive, so (9, 4) is the last kept pixel and
	// (15, 2) is new, black area.
	canvas.Resize(QSize(20, 5));
	const QImage shot = canvas.Snapshot();
	EXPECT_EQ(shot.size(), QSize(20, 5));
	EXPECT_EQ(shot.pixelColor(9, 4), QColor(Qt::green));
	EXPECT_EQ(shot.pixelColor(15, 2), QColor(Qt::black));
}

// The X server reads a shared canvas through its segment id alone: the
// segment must be the surface itself, at every size.
TEST(Canvas, SharedSurfaceIsItsSegment)
{
	Canvas canvas(QSize(16, 8), Qt::black, Canvas::Memory::Shared);
	auto segmentPixel = [&](int x, int y) {
		uint32_t pixel = 0;
		canvas.Present([&](const QImage &surface, int segment) {
			ASSERT_GE(segment, 0);
			void *address = shmat(segment, nullptr, SHM_RDONLY);
			ASSERT_NE(address, reinterpret_cast<void *>(-1));
			// Rows are stepped by the surface's stride in 32-bit pixels, not by its width.
			pixel = static_cast<const uint32_t *>(
			    address)[y * surface.bytesPerLine() / 4 + x];
			shmdt(address);
		});
		return pixel & 0xFFFFFFu;
	};
	{
		CanvasPainter p(canvas);
		p->fillRect(QRect(4, 2, 3, 3), QColor(10, 20, 30));
	}
	EXPECT_EQ(segmentPixel(5, 3), 0x0A141Eu);
	EXPECT_EQ(segmentPixel(0, 0), 0u);

	canvas.Resize(QSize(40, 30));
	{
		CanvasPainter p(canvas);
		p->fillRect(QRect(30, 20, 2, 2), QColor(200, 100, 50));
	}
	// Present supplies the segment id afresh on each call, so the check holds even if resizing
	// replaced the segment.
	EXPECT_EQ(segmentPixel(5, 3), 0x0A141Eu); // kept through the resize
	EXPECT_EQ(segmentPixel(31, 21), 0xC86432u);

	// A private canvas has no segment.
	Canvas own(QSize(4, 4));
	own.Present([](const QImage &surface, int segment) {
		EXPECT_EQ(segment, -1);
		EXPECT_EQ(surface.size(), QSize(4, 4));
	});
}
