// Puts a canvas's shared-memory surface straight into an X11 window.
#pragma once

#include "platform/canvas.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <atomic>
#include <cstdint>

struct xcb_connection_t;

namespace platform {

// The X server reads the pixels from the surface's segment itself (MIT-SHM):
// no copy in this process and no paint of the widgets underneath. Puts go
// out on a connection of the presenter's own to the server of Qt's, so that
// their answers wake no thread of Qt's; Put and Finish are for any thread,
// one at a time (under the canvas lock). Usable only on the xcb platform
// with an X server on this machine.
//
// A put does not wait for the server: it goes out with a request whose
// answer says the server is done with it, and the canvas has Finish take
// that answer before its pixels change again, by when it has long arrived
// at a camera's frame rate. No thread waits on a round trip per frame.
//
// Two connections are not ordered against each other: before Qt draws into
// a window that puts went to, Finish must have been called, so that the
// server has done every put first.
class X11Presenter final : public SurfaceReader {
public:
	X11Presenter();
	~X11Presenter();
	X11Presenter(const X11Presenter &) = delete;
	X11Presenter &operator=(const X11Presenter &) = delete;

	// Whether Put can work at all (xcb platform, MIT-SHM, 32-bit pixels at
	// depth 24 in the byte order of QImage::Format_RGB32).
	bool available() const { return connection_ != nullptr; }

	// Sends the put of source of surface (32-bit, in shared-memory segment)
	// at dest of the native window; the server is still reading it when
	// this returns (Finish). False, with nothing sent, when it cannot (no
	// segment, a segment the server cannot attach, another depth, a window
	// this connection does not see as Qt's does, or a previous put that the
	// server refused). The first put into a window, or from a segment, asks
	// the server and waits for its answer.
	bool Put(uint32_t window, const QImage &surface, int segment, const QRect &source,
	         const QPoint &dest);

	// Returns once the server has read the last put's pixels, and learns
	// whether it refused that put.
	void Finish() override;

	// Whether a put was refused since the last call (a window gone, a
	// segment dropped): what it should have shown is not on screen.
	bool TakeRefused() { return refusedPut_.exchange(false); }

private:
	bool Prepare(uint32_t window, int segment);
	void Release();

	// Whether window has depth 24 and looks the same on this connection as
	// on Qt's (the same server, not another with a window of that number);
	// NotYet while the two answers differ in size only.
	enum class Fit { Yes, No, NotYet };
	Fit WindowFits(uint32_t window);

	xcb_connection_t *qt_ = nullptr;         // Qt's, for the check above
	xcb_connection_t *connection_ = nullptr; // the presenter's own
	uint32_t window_ = 0;                    // the window of gc_ (0: none yet)
	uint32_t gc_ = 0;
	bool windowFits_ = false; // window_ has depth 24
	int segment_ = -1;        // the segment attached as seg_
	uint32_t seg_ = 0;
	int refused_ = -1; // a segment the server would not attach
	// The last put and the request after it whose reply marks it done;
	// set by Put, taken by Finish (both under the canvas lock).
	bool pending_ = false;
	uint32_t putSequence_ = 0;
	uint32_t doneSequence_ = 0;
	std::atomic<bool> refusedPut_ { false };
};

} // namespace platform
