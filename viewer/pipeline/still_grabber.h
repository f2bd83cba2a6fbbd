// The USB 2.0 still picture thread: one fresh frame, kept on screen while live
// view is stopped, serving Save, Print and Quick Save.
#pragma once

#include "devlink/device_link.h"
#include "platform/auto_reset_event.h"
#include "viewer/pipeline/acquisition.h"
#include "viewer/pipeline/imaging_kit.h"
#include "viewer/pipeline/viewer_state.h"

#include <cstdint>
#include <functional>

class QWidget;

namespace platform {
class Canvas;
}

namespace pipeline {

// Timings the tests may shorten; the defaults are the program's own.
struct StillTimings {
	int bulkTimeoutMs = devlink::kBulkReadTimeoutMs; // 5000
	int passPauseMs = 60;                            // after the status request of a pass
	int quickSavePauseMs = 40;                       // after a Quick Save
};

// What a still thread reaches. The references must outlive the thread (the
// shell ends the program only after the still threads have ended). Every
// function is called on the still thread; an empty one does nothing.
struct StillContext {
	StillContext(ViewerState &s, devlink::DeviceLink &l, platform::Canvas &c,
	             QWidget *o = nullptr)
	    : state(s), link(l), canvas(c), owner(o)
	{
	}

	ViewerState &state;
	devlink::DeviceLink &link;
	platform::Canvas &canvas; // the main window's picture surface
	QWidget *owner = nullptr; // the main window: owner of the device messages
	// Enables or disables a control (queued to the GUI thread, returns at once).
	std::function<void(Window window, int id, bool enable)> enableControl;
	// Ends the main dialog (a failed read): the program closes.
	std::function<void()> endMainDialog;
	// ToggleAcquisition: after a Quick Save its start path restarts live view.
	std::function<void()> toggleAcquisition;
	// Signalled when the thread ends with exitRequested set; may be null.
	platform::AutoResetEvent *shutdown = nullptr;
	// The save operation on a kit bitmap (SaveKitPicture): the bitmap, the
	// resolution kind, the quick flag. Returns 1 when a file was written.
	std::function<int(const KitBitmap &bitmap, uint8_t resolutionKind, bool quick)>
	    saveKitPicture;
	// The save operation on a plain picture (SavePicture): the bottom-up
	// pixels, the resolution kind. Returns 1 when a file was written.
	std::function<int(const uint8_t *pixels, uint8_t resolutionKind)> savePicture;
	// The print operation (PrintPicture): the bottom-up pixels of the plain
	// converted picture and the resolution kind. Returns 1 when printed.
	std::function<int(const uint8_t *pixels, uint8_t resolutionKind)> printPicture;
	// Called after every repaint of the still (tests and the bench).
	std::function<void()> stillPainted;
	// Offers the still, as repainted, to the desktop's camera share; returns
	// at once and keeps nothing of the picture's bytes.
	std::function<void(const SharedPicture &picture)> sharePicture;
	StillTimings timings;
};

// The still picture's size and what the camera is asked for.
struct StillGeometry {
	bool fullPictureCase = false; // "AlwaysFull" and a view whose low bits are not 1
	int width = 0;                // the picture read
	int height = 0;
	uint32_t frameBytes = 0;
	devlink::CommandWord resolutionCommand = 0;
	int displayWidth = 0; // the size shown
	int displayHeight = 0;
	uint8_t resolutionKind = 0; // 1 in the full-picture case, else the view
};
StillGeometry StillGeometryForView(uint8_t view, bool alwaysFull);

// The conversion of a still picture by EffectCode: grey for 1, 2, 0x40 and
// 0x50, colour for 3, 4, 0x80 and 0x90, negative for 0x20, binarized for
// 0x60; never with the luma floor or a histogram graph. Returns false,
// converting nothing, for any other code. Plain function; any thread.
bool ConvertStill(uint8_t effect, uint8_t *destination, const uint8_t *frame, size_t frameBytes,
                  uint8_t threshold);

// StillGrabber, run on the calling thread (the thread that PrimaryReader's
// stop path started at normal priority). Sets stillStarted once, first of
// all, and does not touch it again. Then it asks for the still's resolution,
// reads one frame (5000 ms), converts it by the current effect, applies the
// kit effect for codes 1 to 4 and repaints it about every 60 ms plus one
// status request while stillMode stays set, serving saveRequest,
// printRequest and a Quick Save (after which it restarts live view).
//
// What it shows: "Error (AHL00005)" (warning, the owner) when the device
// does not open; "Error (ABK00005)" (warning, the owner) when the read fails
// or times out, the link's fatal failure (DeviceLink::ReportFatal), after
// which it ends the main dialog unless another fatal failure came first;
// "Error (AIG00002)" ("비트맵 핸들 생성 실패") and "Error (AIG00001)" ("비트맵
// 변환 실패") (error icon, no owner) when the kit refuses the bitmap. Once
// the link has a fatal failure (its own or a request's) the thread reads,
// says and repeats nothing more. After any of these it still takes its end
// steps: a Quick Save restarts live view (not after a fatal failure) and
// quickSaveBusy is cleared.
void StillGrabber(const StillContext &context, platform::AutoResetEvent &stillStarted);

} // namespace pipeline
