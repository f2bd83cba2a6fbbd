// Puts a canvas's shared-memory surface straight into an X11 window.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>

struct xcb_connection_t;

namespace platform {

// The X server reads the pixels from the surface's segment itself (MIT-SHM):
// no copy in this process and no paint of the widgets underneath. GUI thread
// only, on Qt's own X connection; usable only on the xcb platform with an X
// server on this machine.
class X11Presenter {
public:
	X11Presenter();
	~X11Presenter();
	X11Presenter(const X11Presenter &) = delete;
	X11Presenter &operator=(const X11Presenter &) = delete;

	// Whether Put can work at all (xcb platform, MIT-SHM, 32-bit pixels at
	// depth 24 in the byte order of QImage::Format_RGB32).
	bool available() const { return connection_ != nullptr; }

	// Puts source of surface (32-bit, in shared-memory segment) at dest of
	// the native window and returns once the server has read it, so that
	// the surface may change again. False, with nothing sent, when it cannot
	// (no segment, a segment the server cannot attach, another depth).
	bool Put(uint32_t window, const QImage &surface, int segment, const QRect &source,
	         const QPoint &dest);

private:
	bool Prepare(uint32_t window, int segment);
	void Release();

	xcb_connection_t *connection_ = nullptr;
	uint32_t window_ = 0; // the window of gc_ (0: none yet)
	uint32_t gc_ = 0;
	bool windowFits_ = false; // window_ has depth 24
	int segment_ = -1;        // the segment attached as seg_
	uint32_t seg_ = 0;
	int refused_ = -1; // a segment the server would not attach
};

} // namespace platform
