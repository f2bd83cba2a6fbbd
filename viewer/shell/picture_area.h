// The main window's picture surface: a canvas the render threads paint into, shown by the GUI
// thread.
#pragma once

#include "platform/canvas.h"
#include "platform/ui_signal.h"
#include "platform/x11_present.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class QSocketNotifier;
class QWindow;

namespace shell {

// Covers the whole client area above the skin and below the buttons. The
// canvas has the size of the client area, in client coordinates, so the
// render threads paint at the view's picture origin ((44, 46) in Half view).
// Only the current picture rectangle is shown; elsewhere the skin shows.
// Mouse events pass through to the window (the drag strip). GUI thread,
// except canvas(), whose painting is for any thread.
//
// A painted frame reaches the screen without Qt's backing store where it
// can: the X server reads the canvas's shared memory straight into the
// window, when no child widget lies over the picture. Once the GUI thread
// has put a frame so and found the whole picture uncovered, the painting
// threads put their frames themselves, and the GUI thread is not woken for
// them; before Qt draws into the window again, and whenever the picture's
// place changes, that stops until the GUI thread's next put. Elsewhere
// (another platform, a covered picture) the frame is blitted in paintEvent.
// Frames put into the window are at least kPresentInterval apart, a
// screen's refresh (the server reads the canvas while the render threads
// wait for it): a camera's 30 frames a second all go straight in, a faster
// camera's frames in between fold into the next one.
class PictureArea : public QWidget {
public:
	explicit PictureArea(QWidget *parent);
	~PictureArea() override;

	platform::Canvas &canvas() { return canvas_; }

	// The part of the canvas that is shown (client coordinates).
	void SetPictureRect(const QRect &rect);
	QRect pictureRect() const { return pictureRect_; }

	// Sets the widget's place and the canvas size together.
	void SetArea(const QRect &area);

	static constexpr std::chrono::milliseconds kPresentInterval { 16 };
	// After the last put, when its answer is taken on this thread.
	static constexpr std::chrono::milliseconds kSettleTime { 100 };

	// Frames put straight into the window so far (the others went through
	// paintEvent).
	uint64_t framesPresented() const { return presented_.load(); }

protected:
	void paintEvent(QPaintEvent *event) override;
	void hideEvent(QHideEvent *event) override;
	bool eventFilter(QObject *watched, QEvent *event) override;

private:
	struct Pending;

	// Where the painting threads put frames themselves; guarded by the
	// canvas lock (on is read without it only to skip taking it).
	struct Direct {
		std::atomic<bool> on { false };
		uint32_t window = 0;
		QPoint offset; // client to window coordinates
		QRect rect;    // the picture rectangle
	};

	// The painted rectangles since the last call, on the GUI thread.
	void ShowPainted();
	// Puts rect (client coordinates) of the canvas straight into the
	// window; false when it cannot. Lets the painting threads put their
	// own frames when the whole picture is uncovered.
	bool Present(const QRect &rect);
	// A painting thread's put of dirty, under the canvas lock: false leaves
	// it to the GUI thread.
	bool PutFromPainter(const QImage &surface, int segment, const QRect &dirty,
	                    platform::SurfaceReader **reader);
	// After any put: counts it and arms the settle timer.
	void Presented(std::chrono::steady_clock::time_point when);
	// The painting threads stop putting; the server has done their puts.
	void StopDirect();
	// Takes the answer of the last put, and repaints when it was refused.
	void Settle();
	// No widget of this window lies over rect (this widget's coordinates).
	bool Uncovered(const QRect &rect) const;
	// Starts watching the window and its native window.
	void Watch(QWidget *top, QWindow *handle);

	platform::Canvas canvas_;
	QRect pictureRect_;
	std::shared_ptr<Pending> pending_;
	std::unique_ptr<platform::UiSignal> painted_;
	std::unique_ptr<platform::X11Presenter> presenter_; // null off X11
	Direct direct_;
	QPointer<QWindow> watched_;                // the native window whose exposures repaint
	QPointer<QWidget> watchedTop_;             // the window whose repaints stop direct puts
	std::atomic<bool> backingStale_ { false }; // the backing store holds an older picture
	std::atomic<uint64_t> presented_ { 0 };
	// The last put's time (steady clock ticks).
	std::atomic<std::chrono::steady_clock::rep> lastPut_ { 0 };
	// Kernel timers, armed without allocating (-1: none): deferFd_ wakes
	// ShowPainted when a put waits for kPresentInterval to pass, settleFd_
	// wakes Settle after the last put.
	int deferFd_ = -1;
	int settleFd_ = -1;
	std::unique_ptr<QSocketNotifier> deferNotifier_;
	std::unique_ptr<QSocketNotifier> settleNotifier_;
	bool deferred_ = false;
};

} // namespace shell
