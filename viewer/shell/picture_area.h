// The main window's picture surface: a canvas the render threads paint into, shown by the GUI
// thread.
#pragma once

#include "platform/canvas.h"
#include "platform/ui_signal.h"
#include "platform/x11_present.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <chrono>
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
// window, when no child widget lies over the picture. Elsewhere (another
// platform, a covered picture) the frame is blitted in paintEvent. Frames
// put into the window are at least kPresentInterval apart, a screen's
// refresh (the server reads the canvas while the render threads wait for
// it): a camera's 30 frames a second all go straight in, a faster camera's
// frames in between fold into the next one.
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
	uint64_t framesPresented() const { return presented_; }

protected:
	void paintEvent(QPaintEvent *event) override;
	bool eventFilter(QObject *watched, QEvent *event) override;

private:
	struct Pending;

	// The painted rectangles since the last call, on the GUI thread.
	void ShowPainted();
	// Puts rect (client coordinates) of the canvas straight into the
	// window; false when it cannot.
	bool Present(const QRect &rect);
	// Takes the answer of the last put, and repaints when it was refused.
	void Settle();
	// No widget of this window lies over rect (this widget's coordinates).
	bool Uncovered(const QRect &rect) const;

	platform::Canvas canvas_;
	QRect pictureRect_;
	std::shared_ptr<Pending> pending_;
	std::unique_ptr<platform::UiSignal> painted_;
	std::unique_ptr<platform::X11Presenter> presenter_; // null off X11
	QPointer<QWindow> watched_; // the native window whose exposures repaint
	bool backingStale_ = false; // the backing store holds an older picture
	uint64_t presented_ = 0;
	std::chrono::steady_clock::time_point lastPut_;
	// Wakes ShowPainted when a put waits for kPresentInterval to pass, and
	// Settle after the last put: a timer of the kernel's, armed without
	// allocating (-1: none).
	int deferFd_ = -1;
	std::unique_ptr<QSocketNotifier> deferNotifier_;
	bool deferred_ = false;
};

} // namespace shell
