// The picture area in a real X server: painted frames put straight into the window, and through
// Qt's backing store where a widget covers the picture.
#include "viewer/shell/picture_area.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

namespace {

// Serves the event loop until done() holds, at most timeoutMs.
bool PumpUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
	QElapsedTimer timer;
	timer.start();
	while (!done()) {
		if (timer.elapsed() > timeoutMs)
			return false;
		QApplication::processEvents(QEventLoop::AllEvents, 10);
	}
	return true;
}

// What the X server shows of the window at p.
QColor Shown(QWidget &window, QPoint p)
{
	const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
	return shot.pixelColor(p);
}

// A yellow widget over the middle of the picture.
void ShowCover(QWidget &cover)
{
	cover.setGeometry(50, 40, 20, 20);
	cover.setAutoFillBackground(true);
	QPalette yellow = cover.palette();
	yellow.setColor(QPalette::Window, QColor(220, 220, 0));
	cover.setPalette(yellow);
	cover.show();
	cover.raise();
}

void Paint(shell::PictureArea &area, const QRect &rect, QColor colour)
{
	platform::CanvasPainter painter(area.canvas());
	painter->fillRect(rect, colour);
	painter.Touch(rect);
}

class PictureAreaX11 : public ::testing::Test {
protected:
	void SetUp() override
	{
		window.setWindowFlags(Qt::FramelessWindowHint);
		window.setGeometry(40, 40, 200, 150);
		QPalette grey = window.palette();
		grey.setColor(QPalette::Window, QColor(128, 128, 128));
		window.setPalette(grey);
		area = new shell::PictureArea(&window);
		area->SetArea(QRect(0, 0, 200, 150));
		area->SetPictureRect(kPicture);
		window.show();
		ASSERT_TRUE(PumpUntil(
		    [&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
	}

	const QRect kPicture { 20, 10, 100, 80 };
	QWidget window;
	shell::PictureArea *area = nullptr;
};

TEST_F(PictureAreaX11, FramesGoStraightIntoTheWindow)
{
	for (QColor colour : { QColor(200, 0, 0), QColor(0, 0, 200), QColor(0, 150, 0) }) {
		const uint64_t before = area->framesPresented();
		Paint(*area, kPicture, colour);
		ASSERT_TRUE(PumpUntil([&] { return area->framesPresented() > before; }))
		    << "no frame was put into the window";
		// Each frame shows as painted, though the backing store never saw it.
		EXPECT_EQ(Shown(window, QPoint(60, 50)), colour);
		EXPECT_EQ(Shown(window, QPoint(5, 5)), QColor(128, 128, 128));
	}

	// Shown again after an unmap, the window shows the last frame, not the
	// backing store's older picture.
	window.hide();
	window.show();
	ASSERT_TRUE(PumpUntil([&] { return window.windowHandle()->isExposed(); }));
	EXPECT_TRUE(PumpUntil([&] { return Shown(window, QPoint(60, 50)) == QColor(0, 150, 0); }));
}

// A painting thread that paints as fast as it can waits for the server to
// have read a put before it changes the pixels: the window only ever shows
// whole frames, never a frame half overwritten by the next.
TEST_F(PictureAreaX11, PutsShowWholeFramesWhilePaintersRace)
{
	std::atomic<bool> stop { false };
	std::atomic<int> painted { 0 };
	std::thread painter([&] {
		for (int i = 0; !stop.load(); ++i) {
			platform::CanvasPainter p(area->canvas());
			const int ys[] = { kPicture.top(), kPicture.top() + kPicture.height() / 2 };
			// Top half, then bottom half: a put that read between the two
			// would show two colours.
			for (int y : ys) {
				p->fillRect(QRect(kPicture.left(), y, kPicture.width(),
				                  kPicture.height() / 2),
				            i % 2 ? QColor(200, 0, 0) : QColor(0, 0, 200));
				std::this_thread::yield();
			}
			p.Touch(kPicture);
			painted.fetch_add(1);
		}
	});
	const uint64_t before = area->framesPresented();
	int torn = 0;
	int grabs = 0;
	QElapsedTimer timer;
	timer.start();
	uint64_t seen = before;
	while (grabs < 40 && timer.elapsed() < 20000) {
		QApplication::processEvents(QEventLoop::AllEvents, 5);
		if (area->framesPresented() == seen)
			continue;
		seen = area->framesPresented();
		const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
		const QColor top = shot.pixelColor(60, kPicture.top() + 5);
		const QColor bottom = shot.pixelColor(60, kPicture.bottom() - 5);
		torn += top != bottom;
		++grabs;
	}
	stop = true;
	painter.join();
	EXPECT_EQ(grabs, 40);
	EXPECT_GE(area->framesPresented(), before + 40) << painted.load() << " frames painted";
	EXPECT_EQ(torn, 0) << "of " << grabs << " grabs";
}

TEST_F(PictureAreaX11, ACoveredPictureGoesThroughTheBackingStore)
{
	QWidget cover(&window);
	ShowCover(cover);

	// Frames painted rapidly, as a camera's.
	const uint64_t before = area->framesPresented();
	for (int i = 0; i < 5; ++i) {
		Paint(*area, kPicture, QColor(0, 0, 50 + 40 * i));
		QApplication::processEvents();
	}
	const QColor last(0, 0, 210);
	EXPECT_TRUE(PumpUntil([&] { return Shown(window, QPoint(30, 20)) == last; }));
	EXPECT_EQ(Shown(window, QPoint(60, 50)), QColor(220, 220, 0)); // the cover stays on top
	EXPECT_EQ(area->framesPresented(), before);

	// Uncovered, frames go straight in again.
	cover.hide();
	Paint(*area, kPicture, QColor(250, 0, 250));
	ASSERT_TRUE(PumpUntil([&] { return area->framesPresented() > before; }));
	EXPECT_EQ(Shown(window, QPoint(60, 50)), QColor(250, 0, 250));
}

// Frames painted at a camera's pace from another thread, until stopped.
class CameraPainter {
public:
	explicit CameraPainter(shell::PictureArea &area, QRect rect) : area_(area), rect_(rect) {}
	~CameraPainter() { Stop(); }

	void Start()
	{
		thread_ = std::thread([this] {
			for (int i = 0; !stop_.load(); ++i) {
				// Farther apart than the window's shortest put interval,
				// the last put's included.
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
				Paint(area_, rect_, Colour(i));
				painted_.store(i + 1);
			}
		});
	}
	void Stop()
	{
		stop_ = true;
		if (thread_.joinable())
			thread_.join();
	}
	int painted() const { return painted_.load(); }
	static QColor Colour(int i) { return i % 2 ? QColor(200, 0, 0) : QColor(0, 0, 200); }

private:
	shell::PictureArea &area_;
	const QRect rect_;
	std::atomic<bool> stop_ { false };
	std::atomic<int> painted_ { 0 };
	std::thread thread_;
};

// Once the GUI thread has put a frame into an uncovered window, the painting
// threads put theirs themselves: frames go on while the GUI thread is busy.
TEST_F(PictureAreaX11, FramesGoOnWhileTheGuiThreadIsBusy)
{
	const uint64_t first = area->framesPresented();
	Paint(*area, kPicture, QColor(0, 150, 0));
	ASSERT_TRUE(PumpUntil([&] { return area->framesPresented() > first; }));

	const uint64_t before = area->framesPresented();
	CameraPainter camera(*area, kPicture);
	camera.Start();
	// No event is served here, as in a long handler on the GUI thread.
	QElapsedTimer timer;
	timer.start();
	while (camera.painted() < 10 && timer.elapsed() < 20000)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	camera.Stop();
	ASSERT_GE(camera.painted(), 10);
	EXPECT_EQ(area->framesPresented(), before + static_cast<uint64_t>(camera.painted()));
	EXPECT_EQ(Shown(window, QPoint(60, 50)), CameraPainter::Colour(camera.painted() - 1));
}

// A widget shown over the picture while frames keep coming stays on top:
// the painting threads' puts stop before Qt draws it, and the frames go
// through the backing store until it is gone again.
TEST_F(PictureAreaX11, AWidgetShownDuringFramesStaysOnTop)
{
	const uint64_t first = area->framesPresented();
	Paint(*area, kPicture, QColor(0, 150, 0));
	ASSERT_TRUE(PumpUntil([&] { return area->framesPresented() > first; }));

	CameraPainter camera(*area, kPicture);
	camera.Start();
	ASSERT_TRUE(PumpUntil([&] { return camera.painted() >= 3; }));

	QWidget cover(&window);
	ShowCover(cover);
	const QColor coverColour(220, 220, 0);
	ASSERT_TRUE(PumpUntil([&] { return Shown(window, QPoint(60, 50)) == coverColour; }));

	// Ten more frames: the cover is never painted over, and the picture
	// around it still changes.
	const int shownAt = camera.painted();
	const uint64_t presented = area->framesPresented();
	bool covered = true;
	std::set<QRgb> around;
	ASSERT_TRUE(PumpUntil([&] {
		covered = covered && Shown(window, QPoint(60, 50)) == coverColour;
		around.insert(Shown(window, QPoint(30, 20)).rgb());
		return camera.painted() >= shownAt + 10;
	}));
	EXPECT_TRUE(covered);
	EXPECT_GE(around.size(), 2u) << "the picture stood still under the cover";
	EXPECT_EQ(area->framesPresented(), presented);

	// Gone again, frames go straight in.
	cover.hide();
	ASSERT_TRUE(PumpUntil([&] { return area->framesPresented() > presented + 3; }));
	camera.Stop();
}

} // namespace

int main(int argc, char **argv)
{
	QApplication app(argc, argv);
	if (QGuiApplication::platformName() != QLatin1String("xcb")) {
		std::printf("needs an X server (QT_QPA_PLATFORM=xcb)\n");
		return 77;
	}
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
