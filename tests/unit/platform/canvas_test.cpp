// Canvas: workers paint under its lock; the update handler gets the rectangle.
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using platform::Canvas;
using platform::CanvasPainter;

TEST(Canvas, WorkersPaintAndTheHandlerSeesWhatChanged)
{
	Canvas canvas(QSize(64, 48));
	// Painting on either worker can lead to a handler call, so the list needs a lock of its own.
	std::mutex mutex;
	std::vector<QRect> updates;
	canvas.SetUpdateHandler([&](const QRect &r) {
		std::lock_guard lock(mutex);
		updates.push_back(r);
	});

	auto paint = [&](QColor colour, QRect rect) {
		for (int i = 0; i < 50; ++i) {
			// A new painter for each round gives up the canvas in between, letting the two threads
			// interleave.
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
	// Two workers with 50 painters each make 100 updates, one per touched painter.
	ASSERT_EQ(updates.size(), 100u);
	for (const QRect &r : updates)
		EXPECT_TRUE(r == QRect(0, 0, 32, 48) || r == QRect(32, 0, 32, 48)) << r.x();
}

TEST(Canvas, ResizeKeepsWhatFits)
{
	Canvas canvas(QSize(10, 10));
	{
		// The inner block ends the painter before the canvas is resized.
		CanvasPainter p(canvas);
		p->fillRect(QRect(0, 0, 10, 10), Qt::green);
	}
	canvas.Resize(QSize(20, 5));
	const QImage shot = canvas.Snapshot();
	EXPECT_EQ(shot.size(), QSize(20, 5));
	// Pixel (9, 4) lies in the 10 by 5 corner that survives; (15, 2) is in the added width, which
	// starts black.
	EXPECT_EQ(shot.pixelColor(9, 4), QColor(Qt::green));
	EXPECT_EQ(shot.pixelColor(15, 2), QColor(Qt::black));
}
