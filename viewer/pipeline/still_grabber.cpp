// StillGrabber: the fresh still frame over USB 2.0 and the requests it serves.
#include "viewer/pipeline/still_grabber.h"

#include "pixels/conversions.h"
#include "platform/canvas.h"
#include "platform/message.h"
#include "platform/thread.h"
#include "viewer/control_ids.h"
#include "viewer/pipeline/render_threads.h"
#include "viewer/pipeline/value_lines.h"

#include <QPainter>

#include <chrono>
#include <memory>
#include <new>
#include <thread>

namespace pipeline {

namespace {

constexpr const char *kCaptionOpen = "Error (AHL00005)";
constexpr const char *kCaptionRead = "Error (ABK00005)";
constexpr const char *kCaptionPrepare = "Error (AIG00002)";
constexpr const char *kCaptionLoad = "Error (AIG00001)";
const char *const kTextBitmapHandle = "비트맵 핸들 생성 실패";
const char *const kTextBitmapConvert = "비트맵 변환 실패";

// Zero or a negative value returns at once, so timings set to 0 let the still loop run without any
// pause.
void Sleep(int ms)
{
	if (ms > 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Both windows carry the same control ids and are switched together, so they cannot disagree about
// what may be pressed.
void EnableOnBoth(const StillContext &c, int id, bool enable)
{
	if (!c.enableControl)
		return;
	c.enableControl(Window::MiniBar, id, enable);
	c.enableControl(Window::ControlPanel, id, enable);
}

void EnableOutputButtons(const StillContext &c, bool enable)
{
	for (int id : { control::kCap, control::kPrint, control::kSave })
		EnableOnBoth(c, id, enable);
}

// One repaint of the still at the view's place.
void PaintStill(const StillContext &c, const KitBitmap &kit, const StillGeometry &g)
{
	const ViewerState &state = c.state;
	// Read again on every repaint, so a changed Screen-view origin moves the still on the next
	// pass, although its size was fixed when the thread began.
	const Placement at = PlacementForView(state.currentView.load(), state.screenOriginX.load(),
	                                      state.screenOriginY.load());
	// In the full-picture case the kit bitmap is larger than the view, so the target takes the
	// view's own size; otherwise the kit gives the size.
	const QSize size =
	    g.fullPictureCase ? QSize(g.displayWidth, g.displayHeight) : PaintSize(kit);
	const QRect target(QPoint(at.x, at.y), size);

	platform::CanvasPainter painter(c.canvas);
	PaintBitmap(painter.painter(), kit, target);
	QRect touched = target;
	if (state.quickSaveActive.load()) {
		QPainter &p = painter.painter();
		p.setFont(PictureTextFont());
		p.setPen(QColor(255, 0, 0));
		p.setBackgroundMode(Qt::TransparentMode);
		const QRect text(at.x + 5, at.y + 5, 200, 24);
		p.drawText(text, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Quick Saving...!"));
		// The notice's box is joined to the painted area so that it is reported as touched even
		// where it reaches past the picture.
		touched |= text;
	}
	painter.Touch(touched);
}

// The still's upright rows for the camera share.
SharedPicture SharedStill(const KitBitmap &kit)
{
	SharedPicture p;
	p.width = kit.width();
	p.height = kit.height();
	p.topRow = kit.Pixels();
	p.rowStep = static_cast<ptrdiff_t>(kit.width()) * 3;
	return p;
}

// A read of one frame on a worker, waited for up to the time-out. The job
// record and the buffer stay with the worker when the wait gives up.
bool ReadStillFrame(const StillContext &c, const devlink::DeviceHandle &device,
                    const std::shared_ptr<uint8_t[]> &frame, uint32_t bytes)
{
	auto job = std::make_shared<devlink::IoctlJob>();
	job->device = device;
	job->output = frame.get();
	job->outputLength = bytes;
	// output is only a raw pointer. This second owner keeps the buffer alive when the caller drops
	// its own after a time-out and the worker is still writing.
	job->outputOwner = frame;
	auto completion = std::make_shared<platform::AutoResetEvent>();
	job->completion = completion;
	devlink::DeviceLink::StartIoctlJob(job);
	// The order matters: result is read only once the worker has signalled. After a time-out it is
	// not looked at, because the worker may still set it.
	return completion->Wait(c.timings.bulkTimeoutMs) && job->result.load() != 0;
}

} // namespace

StillGeometry StillGeometryForView(uint8_t view, bool alwaysFull)
{
	StillGeometry s;
	// Worked out here because GeometryForView ignores its alwaysFull argument over USB 2.0. With
	// alwaysFull, view 2 reads the 1024 x 768 picture, is displayed at Half size and gets kind 1;
	// view 17 has low bits 1, so it is read as usual and keeps kind 17.
	s.fullPictureCase = alwaysFull && !IsFullResolutionView(view);
	const StreamGeometry shown = GeometryForView(view, true, false);
	const StreamGeometry read =
	    s.fullPictureCase ? GeometryForView(ViewFull, true, false) : shown;
	s.width = read.width;
	s.height = read.height;
	s.frameBytes = read.frameBytes;
	s.resolutionCommand = read.resolutionCommand;
	s.displayWidth = shown.width;
	s.displayHeight = shown.height;
	s.resolutionKind = s.fullPictureCase ? uint8_t(ViewFull) : view;
	return s;
}

bool ConvertStill(uint8_t effect, uint8_t *destination, const uint8_t *frame, size_t frameBytes,
                  uint8_t threshold)
{
	switch (effect) {
	// Edge and emboss get only their grey base here, as rotate and sharpen get only their colour
	// base below; ApplyKitEffect does the rest once the kit holds the picture.
	case pixels::kEffectEdge:
	case pixels::kEffectEmboss:
	case pixels::kEffectGrey:
	case pixels::kEffectGreyHistogram:
		pixels::ConvertGrey(destination, frame, frameBytes);
		return true;
	case pixels::kEffectRotate:
	case pixels::kEffectSharpen:
	case pixels::kEffectNormal:
	case pixels::kEffectNormalHistogram:
		pixels::ConvertColour(destination, frame, frameBytes);
		return true;
	case pixels::kEffectNegative:
		pixels::ConvertNegative(destination, frame, frameBytes);
		return true;
	case pixels::kEffectBinarize: {
		// ConvertBinarized needs somewhere to count, but a still draws no graph, so the counts are
		// dropped.
		pixels::Histogram histogram {};
		pixels::ConvertBinarized(destination, frame, frameBytes, histogram, threshold);
		return true;
	}
	default:
		return false;
	}
}

void StillGrabber(const StillContext &c, platform::AutoResetEvent &stillStarted)
{
	ViewerState &state = c.state;
	state.printRequest.store(false);
	const StillGeometry g =
	    StillGeometryForView(state.currentView.load(), state.alwaysFull.load());
	// The reader frees its buffers once this is set; nothing of its run is
	// used here.
	stillStarted.Set();

	c.link.Request(g.resolutionCommand);

	// Owned by this thread until its end: the handle, the frame, the kit
	// bitmap and the picture. The next live run may already start while they
	// are freed; it has handles and buffers of its own.
	devlink::DeviceHandle device = c.link.OpenDevice();
	KitBitmap kit;
	FramePicture picture;

	if (c.link.failed()) {
		// A fatal failure has been reported (the resolution request, say):
		// the program is ending, nothing more is read or said.
	} else if (!device) {
		platform::ShowMessage(c.owner, devlink::kTextUsbProblem, kCaptionOpen,
		                      platform::MessageIcon::Warning);
	} else {
		auto frame = std::make_shared<uint8_t[]>(g.frameBytes);
		if (!ReadStillFrame(c, device, frame, g.frameBytes)) {
			state.usbFailure.store(true);
			c.link.AbortPipe();
			if (c.link.ReportFatal(c.owner, kCaptionRead) && c.endMainDialog)
				c.endMainDialog();
		} else if (PrepareBitmap(kit, g.width, g.height, 24) == 0) {
			platform::ShowMessage(nullptr, kTextBitmapHandle, kCaptionPrepare,
			                      platform::MessageIcon::Error);
		} else {
			const bool allocated = picture.Allocate(g.width, g.height);
			EnableOnBoth(c, control::kCap, true);
			bool loaded = false;
			if (allocated) {
				ConvertStill(state.EffectCode.load(), picture.pixels(), frame.get(),
				             g.frameBytes, state.binarizeThreshold.load());
				EnableOnBoth(c, control::kSave, true);
				EnableOnBoth(c, control::kPrint, true);
				if (LoadFromPixels(kit, picture.pixels(), g.width, g.height) !=
				    kKitSuccess)
					platform::ShowMessage(nullptr, kTextBitmapConvert,
					                      kCaptionLoad,
					                      platform::MessageIcon::Error);
				else
					loaded = true;
			}
			frame.reset();
			if (loaded) {
				const uint8_t effect = state.EffectCode.load();
				if (effect >= pixels::kEffectEdge &&
				    effect <= pixels::kEffectSharpen)
					ApplyKitEffect(kit, effect, state);
			}
			// A fatal failure (of the status request, say) ends the loop:
			// the program is ending.
			while (loaded && state.stillMode.load() && !c.link.failed()) {
				PaintStill(c, kit, g);
				if (c.sharePicture)
					c.sharePicture(SharedStill(kit));
				if (c.stillPainted)
					c.stillPainted();
				if (state.saveRequest.load()) {
					EnableOutputButtons(c, false);
					if (c.saveKitPicture)
						c.saveKitPicture(kit, g.resolutionKind, false);
					EnableOutputButtons(c, true);
					state.saveRequest.store(false);
				} else if (state.printRequest.load()) {
					EnableOutputButtons(c, false);
					if (c.printPicture)
						c.printPicture(picture.pixels(), g.resolutionKind);
					EnableOutputButtons(c, true);
					state.printRequest.store(false);
				} else if (state.quickSaveActive.load()) {
					if (c.saveKitPicture)
						c.saveKitPicture(kit, g.resolutionKind, true);
					Sleep(c.timings.quickSavePauseMs);
				}
				if (state.stillMode.load()) {
					c.link.Request(devlink::cmd::kReadStatus1);
					Sleep(c.timings.passPauseMs);
				}
				if (state.quickSaveActive.load())
					break;
			}
		}
	}

	ReleaseImage(kit);
	picture.Free();
	device.reset();
	platform::ReturnFreedMemory();

	if (state.quickSaveActive.load()) {
		state.quickSaveActive.store(false);
		// After a fatal failure the program is closing: no new run.
		if (!c.link.failed() && c.toggleAcquisition)
			c.toggleAcquisition();
	}
	state.quickSaveBusy.store(false);
	if (state.exitRequested.load() && c.shutdown)
		c.shutdown->Set();
}

} // namespace pipeline
