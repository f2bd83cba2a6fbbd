// The live loop: the USB 2.0 reader pair and the USB 1.1 chunk reader, the run
// object they share with their render threads, and ToggleAcquisition.
#pragma once

#include "devlink/device_link.h"
#include "pixels/conversions.h"
#include "platform/auto_reset_event.h"
#include "viewer/control_ids.h"
#include "viewer/pipeline/shared_picture.h"
#include "viewer/pipeline/viewer_state.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QWidget;

namespace platform {
class Canvas;
}

namespace pipeline {

// The windows whose controls the pipeline enables and disables.
enum class Window { Main, ControlPanel, MiniBar };

// How the pipeline reaches the windows. The shell implements each hook with
// platform::PostUiCall (so every hook returns at once and the window changes
// on the GUI thread later); the pipeline never touches a widget. Hooks are
// called from the reader and render threads. An empty hook does nothing.
struct PipelineHooks {
	// Enables or disables one control of a window.
	std::function<void(Window window, int id, bool enable)> enableControl;
	// Ends the main dialog (fatal failures): the program closes.
	std::function<void()> endMainDialog;
	// Applies the window layout of a view (Full, windowed, Screen).
	std::function<void(uint8_t view)> applyLayout;
	// Asks every window to repaint, without erasing (Half and Quarter start).
	std::function<void()> repaintAllWindows;
	// The one-time refresh after the first secondary or chunk picture:
	// invalidate the Control Panel, hide and show again the main window's
	// eleven buttons so they repaint over the picture, invalidate it again.
	std::function<void()> refreshMainButtons;
	// Shows or hides the mini control bar (Screen view, every primary frame).
	std::function<void(bool shown)> showMiniBar;
	// Starts UpdateStatusIndicators on a thread of its own (idle priority
	// over USB 2.0, normal over USB 1.1) without waiting for it.
	std::function<void()> updateStatusIndicators;
	// Sets both status caches of UpdateStatusIndicators to 0.
	std::function<void()> resetStatusCaches;
	// Turns the desktop's screen saver off if it is on (closing turns it on).
	std::function<void()> screenSaverOff;
	// USB 2.0 after a stop: start the StillGrabber. It must Set stillStarted
	// exactly once, as soon as it runs, and not touch the event after that.
	// Without this hook the reader sets the event itself.
	std::function<void(platform::AutoResetEvent &stillStarted)> startStillGrabber;
	// USB 1.1 after a stop: start StillCapture with the last picture's pixel
	// area (width x height x 3 bytes, bottom-up rows of blue-green-red) and
	// its resolution kind (1 when "AlwaysFull" streamed 1024 x 768 for a
	// smaller view, else the view). It copies what it needs, then Sets
	// stillStarted exactly once; the pixels are freed after that. Without
	// this hook the renderer sets the event itself.
	std::function<void(const uint8_t *pixels, int width, int height, uint8_t resolutionKind,
	                   platform::AutoResetEvent &stillStarted)>
	    startStillCapture;
	// Offers each live picture, as painted but without the value line and
	// the graph, to the desktop's camera share (the render threads, while
	// they hold the paint turn). It must return at once and keep nothing of
	// the picture's bytes after it returns.
	std::function<void(const SharedPicture &picture)> sharePicture;
};

// One run's events, buffers and flags. ToggleAcquisition's start path makes a
// new one; the threads of a run hold it by shared pointer, so an ending run
// keeps its events and buffers until its last thread (or an abandoned bulk
// read) lets go, while the next run already works on its own.
struct AcquisitionRun {
	AcquisitionRun(uint8_t runView, StreamGeometry runGeometry)
	    : view(runView), geometry(runGeometry)
	{
	}

	const uint8_t view;            // currentView when the run started
	const StreamGeometry geometry; // what this run streams

	platform::AutoResetEvent turnPrimary;
	platform::AutoResetEvent turnSecondary;
	platform::AutoResetEvent bufferPrimaryFree; // over USB 1.1: the chunk buffer is free
	platform::AutoResetEvent bufferSecondaryFree;
	platform::AutoResetEvent framePrimaryReady; // over USB 1.1: a chunk is ready
	platform::AutoResetEvent frameSecondaryReady;
	platform::AutoResetEvent paintTurnPrimary;
	platform::AutoResetEvent paintTurnSecondary;
	platform::AutoResetEvent stillStarted;
	platform::AutoResetEvent secondaryReaderEnded;
	platform::AutoResetEvent primaryRendererEnded;
	platform::AutoResetEvent secondaryRendererEnded;

	// Set when a newer run has started: this run's readers end at their
	// next check point even if running was set again meanwhile (a stop and
	// a start in quick succession), so two runs never keep reading at once.
	std::atomic<bool> superseded { false };

	std::atomic<bool> renderPrimaryActive { false };   // PrimaryReader, ChunkReader write
	std::atomic<bool> renderSecondaryActive { false }; // SecondaryReader writes

	// Frame (USB 1.1: chunk) buffers. The reader writes a buffer only
	// between its free event and its ready event, the renderer reads it only
	// between ready and free. Shared pointers, because a bulk read abandoned
	// after its time-out may still write into one after the run has ended.
	std::shared_ptr<uint8_t[]> primaryBuffer;
	std::shared_ptr<uint8_t[]> secondaryBuffer;

	// The run's bulk-read records, reused for every read of a reader and
	// replaced only after a read was abandoned (the worker may still hold
	// the old one).
	std::shared_ptr<devlink::IoctlJob> primaryJob;
	std::shared_ptr<devlink::IoctlJob> secondaryJob;

	// The pipe's hand-over between the two USB 2.0 readers: a reader's armed
	// flag says that its buffer is free and no read into it has started
	// since; its renderer sets it (the run's start too) just before the
	// buffer's free event. The reader that has just finished a read takes
	// the other's flag and starts that read itself (writing its sequence
	// number and marking it started) before setting its turn; a reader
	// whose flag nobody took waits for its buffer on its turn and takes the
	// flag itself. Each started mark is written before the turn event is
	// set and read after it is waited.
	std::atomic<bool> primaryArmed { false };
	std::atomic<bool> secondaryArmed { false };
	bool primaryStarted = false;
	bool secondaryStarted = false;

	// The same hand-over one step earlier: the worker that has just
	// finished a read takes the armed flag and starts the other read before
	// the finished reader wakes; that reader then only sets the turn.
	// chainMutex guards chainOpen, which a reader clears when it abandons a
	// read on its time-out: from then on no worker looks at viewerState,
	// which need not outlive an abandoned read.
	std::mutex chainMutex;
	bool chainOpen = true;
	const ViewerState *viewerState = nullptr; // set before the run's threads start

	// The device handle of the run, opened by PrimaryReader or ChunkReader.
	devlink::DeviceHandle device;

	// The number of the frame (USB 1.1: chunk) in each buffer, counted from
	// 1 in read order; written with the buffer, read by its renderer.
	uint64_t primarySequence = 0;
	uint64_t secondarySequence = 0;
	// When the frame in each buffer was read (CLOCK_MONOTONIC, ns); written
	// with the buffer, read by its renderer.
	uint64_t primaryReadTimeNs = 0;
	uint64_t secondaryReadTimeNs = 0;
	// The last number painted; touched only by the renderer holding the
	// paint turn (USB 1.1: by ChunkRenderer).
	uint64_t lastPaintedSequence = 0;

	// Frames read and painted by this run, in order (tests and the bench).
	std::atomic<uint64_t> framesRead { 0 };
	std::atomic<uint64_t> framesPainted { 0 };
	std::atomic<uint64_t> paintOrderErrors { 0 }; // a frame painted out of read order
};

// Timings the tests may shorten; the defaults are the program's own.
struct AcquisitionOptions {
	int bulkTimeoutMs = devlink::kBulkReadTimeoutMs; // 5000
	int peerWaitMs = 1000;                           // end-of-run waits for the other threads
	int shutdownWaitMs = 3000; // USB 1.1 closing: wait for the shutdown event
	int closingPauseMs = 200;  // USB 1.1 closing: pause before waking the reader
};

// What the loop shows the user (warning icon, owned by the main window, the
// link's USB text): "Error (AHL00005)" (USB 2.0) or "Error (AHL00006)" (USB
// 1.1) when the device does not open at the start of a run, after which that
// run's reader ends and running stays set, so the user can stop and restart
// live view or close; "Error (ABK00005)" or "Error (ABK00006)" when a bulk
// read failed or did not complete within 5000 ms, the link's fatal failure
// (DeviceLink::ReportFatal), after which the main dialog is ended unless
// another fatal failure came first. Once the link has a fatal failure the
// readers read and request nothing more and start no run: the program is
// ending. A read abandoned on its time-out keeps its job record and
// buffer until it returns (pipe 1 is aborted through a second handle so that
// it does). The render threads' own messages are in render_threads.h.
//
// The acquisition loop of the viewer. One per program, made by the shell
// after DetectHighSpeed. The state, the link and the canvas must outlive every
// thread of the loop: the shell ends the program only after WaitForThreads
// (or CloseFullSpeed) reported them ended, or ends the process without
// destroying them.
class Acquisition {
public:
	// canvas: the main window's picture surface (client-area coordinates).
	// messageOwner: the main window, owner of the loop's message boxes
	// (never dereferenced off the GUI thread; may be null).
	Acquisition(ViewerState &state, devlink::DeviceLink &link, platform::Canvas &canvas,
	            PipelineHooks hooks, QWidget *messageOwner = nullptr,
	            AcquisitionOptions options = {});
	~Acquisition();
	Acquisition(const Acquisition &) = delete;
	Acquisition &operator=(const Acquisition &) = delete;

	// Start-up's first run (GUI thread, after DetectHighSpeed stored
	// highSpeed): clears stillMode, sets running, makes the first run object
	// and starts PrimaryReader (USB 2.0) or ChunkReader (USB 1.1) at the
	// highest priority. currentView is used as it stands (Half at start-up).
	void StartFirstRun();

	// Stops a running loop (running set) or starts a new run. GUI thread
	// (Cap, Esc, F2, Quick), a reader at the end of a view switch, or the
	// StillGrabber after a Quick Save. The stop path waits for nothing; the
	// start path is taken only when the previous run's readers have ended
	// or are ending.
	void ToggleAcquisition();

	// Enables or disables the controls that only work while live view runs
	// (through the enableControl hook). Any thread.
	void EnableCameraControls(bool enable);

	// Closing over USB 1.1 (GUI thread, after the exit flags were set):
	// pauses 200 ms, wakes a ChunkReader waiting for its chunk buffer,
	// waits up to 3000 ms for the shutdown event, then up to 100 ms more
	// for the loop's threads. Returns true when every thread of the loop
	// has ended; false when some still run, in which case the caller must
	// end the process without destroying the state, link or canvas (the
	// forced end: std::quick_exit).
	bool CloseFullSpeed();

	// Waits up to timeoutMs for every reader and render thread of every run
	// to end. True when none is left. Any thread but a loop thread.
	bool WaitForThreads(int timeoutMs);

	// The newest run (null before the first); any thread.
	std::shared_ptr<AcquisitionRun> currentRun() const;

	// The shutdown event, created once: signalled by PrimaryReader and
	// ChunkRenderer when they end with exitRequested set.
	platform::AutoResetEvent &shutdownEvent();

	// Shared core of the loop; its threads hold it by shared pointer.
	struct Core;

private:
	std::shared_ptr<Core> core_;
};

} // namespace pipeline
