// StillCapture: the private copy of the last chunked picture and its requests.
#include "viewer/output/still_capture.h"

#include "platform/canvas.h"
#include "platform/thread.h"
#include "viewer/control_ids.h"
#include "viewer/pipeline/render_threads.h"

#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace output {

namespace {

using pipeline::Window;

// Holds a still picture on the canvas and serves save and print requests for it until still mode
// ends. StillCapture copies the caller's pixels, signals that the source is no longer needed, then
// loops: repaint through PaintCopy, serve at most one request, poll the device link, pause.
// Requests arrive as atomic flags in the shared viewer state, and the output buttons are disabled
// on both windows while one is served.
void EnableOnBoth(const pipeline::StillContext &c, int id, bool enable)
{
	if (!c.enableControl)
		return;
	c.enableControl(Window::MiniBar, id, enable);
	c.enableControl(Window::ControlPanel, id, enable);
}

void EnableOutputButtons(const pipeline::StillContext &c, bool enable)
{
	for (int id : { control::kCap, control::kPrint, control::kSave })
		EnableOnBoth(c, id, enable);
}

void PaintCopy(const pipeline::StillContext &c, const uint8_t *pixels, int width, int height,
               bool fullPictureCase)
{
	const pipeline::ViewerState &state = c.state;
	const uint8_t view = state.currentView.load();
	const pipeline::Placement at = pipeline::PlacementForView(view, state.screenOriginX.load(),
	                                                          state.screenOriginY.load());
	platform::CanvasPainter painter(c.canvas);
	if (!fullPictureCase) {
		pipeline::PaintBottomUpPicture(painter.painter(), pixels, width, height, at.x,
		                               at.y);
		painter.Touch(QRect(at.x, at.y, width, height));
		return;
	}
	// The picture is stretched to the size this view shows, so the target differs from width x
	// height.
	const pipeline::StreamGeometry shown = pipeline::GeometryForView(view, true, false);
	const QRect target(at.x, at.y, shown.width, shown.height);
	// QImage wraps the pixels without copying them, so they must outlive the drawing. The row
	// length is given because QImage otherwise expects rows aligned to four bytes.
	const QImage rows(pixels, width, height, static_cast<qsizetype>(width) * 3,
	                  QImage::Format_BGR888);
	QPainter &p = painter.painter();
	p.save();
	p.setRenderHint(QPainter::SmoothPixmapTransform, false); // colour on colour
	// Moves the origin to the target's bottom edge and turns y upward, since the first row is the
	// lowest. With y 10 and height 384, row 0 lands just above 394 and the last row at 10.
	p.translate(target.x(), target.y() + target.height());
	p.scale(1, -1);
	p.drawImage(QRect(0, 0, target.width(), target.height()), rows);
	p.restore();
	painter.Touch(target);
}

} // namespace

void StillCapture(const pipeline::StillContext &c, const uint8_t *pixels, int width, int height,
                  uint8_t resolutionKind, platform::AutoResetEvent &stillStarted)
{
	pipeline::ViewerState &state = c.state;
	// Decided once for the whole still, while PaintCopy rereads the view and origin on each pass.
	const bool fullPictureCase =
	    state.alwaysFull.load() && !pipeline::IsFullResolutionView(state.currentView.load());
	// Drops a print request left from before this still.
	state.printRequest.store(false);

	// The private copy: this thread's alone until it ends.
	const size_t bytes = static_cast<size_t>(width) * height * 3;
	// With nothrow a failed allocation gives null instead of an exception, so the event below is
	// still set and the loop is skipped.
	std::unique_ptr<uint8_t[]> copy(bytes > 0 ? new (std::nothrow) uint8_t[bytes] : nullptr);
	if (copy)
		std::memcpy(copy.get(), pixels, bytes);
	// The renderer may free its picture from here on.
	stillStarted.Set();
	EnableOnBoth(c, control::kCap, true);

	if (copy) {
		EnableOnBoth(c, control::kSave, true);
		EnableOnBoth(c, control::kPrint, true);
		// A fatal failure of the status request ends the loop: the
		// program is ending.
		while (state.stillMode.load() && !c.link.failed()) {
			PaintCopy(c, copy.get(), width, height, fullPictureCase);
			if (c.stillPainted)
				c.stillPainted();
			// Save goes first; a print request pending at the same time waits for the next pass.
			if (state.saveRequest.load()) {
				EnableOutputButtons(c, false);
				if (c.savePicture)
					c.savePicture(copy.get(), resolutionKind);
				EnableOutputButtons(c, true);
				// Cleared only after the save, so the same request is not served again on the next
				// pass.
				state.saveRequest.store(false);
			} else if (state.printRequest.load()) {
				EnableOutputButtons(c, false);
				if (c.printPicture)
					c.printPicture(copy.get(), resolutionKind);
				EnableOutputButtons(c, true);
				state.printRequest.store(false);
			}
			// Tested again because a save or print can take long, and still mode may have ended
			// meanwhile.
			if (state.stillMode.load())
				c.link.Request(devlink::cmd::kReadStatus1);
			std::this_thread::sleep_for(
			    std::chrono::milliseconds(c.timings.passPauseMs));
		}
	}
	// Freed explicitly, ahead of the scope's end, so that the next call can return this memory
	// too.
	copy.reset();
	platform::ReturnFreedMemory();
	// Signalled last, when the copy is gone and no more painting or requests follow.
	if (state.exitRequested.load() && c.shutdown)
		c.shutdown->Set();
}

} // namespace output
