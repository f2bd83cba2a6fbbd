// The still picture threads as the main window wires them into the live loop.
#pragma once

#include "viewer/output/save.h"
#include "viewer/pipeline/acquisition.h"
#include "viewer/pipeline/still_grabber.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QWidget;

namespace output {

// What the still output reaches in the windows and the settings. Each is
// called on a still thread; an empty one does nothing (an empty folder
// function gives DefaultQuickSaveFolder()).
struct StillOutputHooks {
	// Enables or disables a control; must only queue the change (PostUiCall).
	std::function<void(pipeline::Window window, int id, bool enable)> enableControl;
	// Ends the main dialog (a failed still read); must only queue it.
	std::function<void()> endMainDialog;
	// The Quick Save folder (the "QuickCap" setting).
	std::function<QString()> quickSaveFolder;
};

// Starts StillGrabber (USB 2.0) and StillCapture (USB 1.1) on threads of
// their own for the loop's stop path, and hands them the save and print
// operations. One per program, made by the main window with its state, link,
// canvas and loop, which must outlive every still thread (WaitForThreads).
// owner is the main window: owner of the dialogs and the device messages.
class StillOutput {
public:
	StillOutput(pipeline::ViewerState &state, devlink::DeviceLink &link,
	            platform::Canvas &canvas, pipeline::Acquisition &acquisition, QWidget *owner,
	            StillOutputHooks hooks, pipeline::StillTimings timings = {});
	~StillOutput(); // waits up to 2 s for the still threads
	StillOutput(const StillOutput &) = delete;
	StillOutput &operator=(const StillOutput &) = delete;

	// The two hooks of pipeline::PipelineHooks; called on PrimaryReader and
	// ChunkRenderer. Each starts its thread at normal priority and returns;
	// the thread Sets stillStarted.
	void StartStillGrabber(platform::AutoResetEvent &stillStarted);
	void StartStillCapture(const uint8_t *pixels, int width, int height, uint8_t resolutionKind,
	                       platform::AutoResetEvent &stillStarted);

	// Waits up to timeoutMs for every still thread to end; true when none
	// is left. Any thread but a still thread; never while a still thread may
	// wait for the calling thread (the GUI thread only after stillMode was
	// cleared and no dialog of theirs is open).
	bool WaitForThreads(int timeoutMs);

	// Tests and the bench: the clock of Quick Save names, and a call after
	// every repaint of a still. Set before the first stop.
	void SetLocalTime(std::function<QDateTime()> localTime);
	void SetStillPainted(std::function<void()> painted);
	// The camera share's hook for the still (pipeline::StillContext).
	void SetSharePicture(std::function<void(const pipeline::SharedPicture &)> share);

private:
	void Run(std::function<void(const pipeline::StillContext &)> body, const char *name);

	pipeline::StillContext context_;
	SaveOptions saveOptions_;
	std::mutex mutex_; // guards liveThreads_
	std::condition_variable threadsChanged_;
	int liveThreads_ = 0;
};

} // namespace output
