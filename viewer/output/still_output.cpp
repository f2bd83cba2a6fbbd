// StillOutput: the still threads, their save and print operations and their count.
#include "viewer/output/still_output.h"

#include "platform/thread.h"
#include "viewer/output/printing.h"
#include "viewer/output/still_capture.h"

#include <chrono>

namespace output {

// Runs the still picture bodies on detached threads and counts them, so that the owner can wait
// until none is left. The constructor fills one context with the hooks, the acquisition toggle,
// the shutdown event and the save and print operations, and both start methods hand that same
// context to their body through Run. The setters write into it without a lock, so they belong
// before the first start.
StillOutput::StillOutput(pipeline::ViewerState &state, devlink::DeviceLink &link,
                         platform::Canvas &canvas, pipeline::Acquisition &acquisition,
                         QWidget *owner, StillOutputHooks hooks, pipeline::StillTimings timings)
    : context_(state, link, canvas, owner)
{
	context_.enableControl = std::move(hooks.enableControl);
	context_.endMainDialog = std::move(hooks.endMainDialog);
	context_.toggleAcquisition = [&acquisition] { acquisition.ToggleAcquisition(); };
	context_.shutdown = &acquisition.shutdownEvent();
	context_.timings = timings;
	saveOptions_.quickSaveFolder = std::move(hooks.quickSaveFolder);
	// The still threads run the operations with the main window as owner.
	context_.saveKitPicture = [this, owner](const pipeline::KitBitmap &bitmap, uint8_t kind,
	                                        bool quick) {
		return SaveKitPicture(bitmap, owner, kind, quick, saveOptions_);
	};
	context_.savePicture = [this, owner](const uint8_t *pixels, uint8_t kind) {
		return SavePicture(pixels, owner, kind, false, saveOptions_);
	};
	context_.printPicture = [owner](const uint8_t *pixels, uint8_t kind) {
		return PrintPicture(owner, pixels, kind);
	};
}

StillOutput::~StillOutput()
{
	WaitForThreads(2000);
}

void StillOutput::SetLocalTime(std::function<QDateTime()> localTime)
{
	saveOptions_.localTime = std::move(localTime);
}

void StillOutput::SetStillPainted(std::function<void()> painted)
{
	context_.stillPainted = std::move(painted);
}

void StillOutput::SetSharePicture(std::function<void(const pipeline::SharedPicture &)> share)
{
	context_.sharePicture = std::move(share);
}

void StillOutput::Run(std::function<void(const pipeline::StillContext &)> body, const char *name)
{
	{
		// Counted before the thread exists, so a WaitForThreads right after a start cannot see 0
		// while the new thread is still on its way.
		std::lock_guard lock(mutex_);
		++liveThreads_;
	}
	platform::StartDetachedThread(
	    platform::ThreadPriority::Normal,
	    [this, body = std::move(body)] {
		    body(context_);
		    // Notifying under the lock keeps a waiter that is about to see 0 from returning before
		    // notify_all is done.
		    std::lock_guard lock(mutex_);
		    --liveThreads_;
		    threadsChanged_.notify_all();
	    },
	    name);
}

void StillOutput::StartStillGrabber(platform::AutoResetEvent &stillStarted)
{
	Run([&stillStarted](
	        const pipeline::StillContext &c) { pipeline::StillGrabber(c, stillStarted); },
	    "StillGrabber");
}

void StillOutput::StartStillCapture(const uint8_t *pixels, int width, int height,
                                    uint8_t resolutionKind, platform::AutoResetEvent &stillStarted)
{
	// Copies the pointer, not the picture: the pixels must stay valid until stillStarted is set.
	Run(
	    [=, &stillStarted](const pipeline::StillContext &c) {
		    StillCapture(c, pixels, width, height, resolutionKind, stillStarted);
	    },
	    "StillCapture");
}

bool StillOutput::WaitForThreads(int timeoutMs)
{
	std::unique_lock lock(mutex_);
	// The count is tested before the first sleep, so with no still thread this returns true at
	// once.
	return threadsChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
	                                [this] { return liveThreads_ == 0; });
}

} // namespace output
