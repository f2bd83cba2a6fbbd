// The acquisition loop: PrimaryReader and SecondaryReader over USB 2.0,
// ChunkReader over USB 1.1, ToggleAcquisition and EnableCameraControls.
#include "viewer/pipeline/acquisition.h"

#include "platform/message.h"
#include "viewer/pipeline/acquisition_core.h"
#include "viewer/pipeline/render_threads.h"

#include <chrono>
#include <thread>
#include <utility>

namespace pipeline {

namespace {

using platform::ThreadPriority;
using Core = Acquisition::Core;

constexpr const char *kCaptionOpenHigh = "Error (AHL00005)";
constexpr const char *kCaptionOpenFull = "Error (AHL00006)";
constexpr const char *kCaptionReadHigh = "Error (ABK00005)";
constexpr const char *kCaptionReadFull = "Error (ABK00006)";

constexpr int kSafeModePauseMs = 75;
constexpr int kSecondaryStartPauseMs = 30;
constexpr int kViewSwitchPauseMs = 50;
constexpr int kChunkStartPauseMs = 60;
constexpr int kForcedEndGraceMs = 100;
constexpr int kShutdownPollMs = 20;
// A chunk index that ends the frame after a failed read.
constexpr uint32_t kChunkIndexFailed = 25;

// The readers' check point: the loop goes on while running is set and no
// newer run has taken over.
bool Live(const ViewerState &state, const AcquisitionRun &run)
{
	return state.running.load() && !run.superseded.load();
}

void Sleep(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::shared_ptr<uint8_t[]> ZeroedBuffer(uint32_t bytes)
{
	return std::make_shared<uint8_t[]>(bytes); // value-initialised: zeros
}

std::shared_ptr<devlink::IoctlJob> NewJob(const devlink::DeviceHandle &device,
                                          const std::shared_ptr<uint8_t[]> &buffer, uint32_t bytes)
{
	auto job = std::make_shared<devlink::IoctlJob>();
	job->device = device;
	job->output = buffer.get();
	job->outputLength = bytes;
	job->outputOwner = buffer;
	job->completion = std::make_shared<platform::AutoResetEvent>();
	return job;
}

// Clears a reader's record for its next read.
void ClearResult(devlink::IoctlJob &job)
{
	job.result.store(0);
	job.bytesReturned.store(0);
}

// Starts a bulk read on a reader's record.
void StartRead(const std::shared_ptr<devlink::IoctlJob> &job)
{
	ClearResult(*job);
	devlink::DeviceLink::StartIoctlJob(job);
}

// The rest of a bulk read under way: the slot's work, then the wait. A
// record whose read was abandoned on the time-out stays with its worker
// (which still writes into it and its buffer) and *job is replaced by a fresh
// one without a follow-on; the run's chained reads end there. Returns whether
// the read completed with success within the time-out.
bool FinishRead(const Core &core, AcquisitionRun &run, std::shared_ptr<devlink::IoctlJob> &job,
                const std::shared_ptr<uint8_t[]> &buffer, uint32_t bytes,
                const std::function<void()> &slotWork)
{
	if (slotWork)
		slotWork();
	const bool completed = job->completion->Wait(core.options.bulkTimeoutMs);
	const bool ok = completed && job->result.load() != 0;
	if (!completed) {
		{
			std::lock_guard lock(run.chainMutex);
			run.chainOpen = false;
		}
		job = NewJob(job->device, buffer, bytes);
	}
	return ok;
}

bool BulkRead(const Core &core, AcquisitionRun &run, std::shared_ptr<devlink::IoctlJob> &job,
              const std::shared_ptr<uint8_t[]> &buffer, uint32_t bytes,
              const std::function<void()> &slotWork)
{
	StartRead(job);
	return FinishRead(core, run, job, buffer, bytes, slotWork);
}

// One of the two USB 2.0 readers: its turn on the pipe, its buffer's events
// and its side of the pipe's hand-over.
struct ReaderSide {
	std::atomic<bool> &armed;
	bool &started;
	uint64_t &sequence;
	uint64_t &readTimeNs;
	std::shared_ptr<devlink::IoctlJob> &job;
	platform::AutoResetEvent &turn;
	platform::AutoResetEvent &bufferFree;
	platform::AutoResetEvent &frameReady;
};

ReaderSide PrimarySide(AcquisitionRun &r)
{
	return { r.primaryArmed, r.primaryStarted, r.primarySequence,   r.primaryReadTimeNs,
		 r.primaryJob,   r.turnPrimary,    r.bufferPrimaryFree, r.framePrimaryReady };
}

ReaderSide SecondarySide(AcquisitionRun &r)
{
	return {
		r.secondaryArmed, r.secondaryStarted, r.secondarySequence,   r.secondaryReadTimeNs,
		r.secondaryJob,   r.turnSecondary,    r.bufferSecondaryFree, r.frameSecondaryReady
	};
}

// Gives the pipe to the other reader after a read: when it is still armed
// (its buffer free, waiting for its turn; the read's worker found it not yet
// armed or did not chain) its read is started here at once, so the pipe does
// not stand idle while that thread wakes; then its turn is set.
void HandOver(const ViewerState &state, AcquisitionRun &run, const ReaderSide &other)
{
	if (other.armed.exchange(false) && Live(state, run)) {
		other.sequence = run.framesRead.load() + 1;
		StartRead(other.job);
		other.started = true;
	}
	other.turn.Set();
}

// A read's follow-on, on the worker that has just finished it: when the read
// succeeded and the other reader is armed, the other read starts on this
// worker at once. The finished reader then finds the flag taken and only
// sets the turn; the started mark reaches the other reader through the
// completion event and that turn.
std::shared_ptr<devlink::IoctlJob> ChainRead(AcquisitionRun &run, const ReaderSide &self,
                                             const ReaderSide &other, const devlink::IoctlJob &done)
{
	std::lock_guard lock(run.chainMutex);
	if (!run.chainOpen || done.result.load() == 0)
		return nullptr;
	const ViewerState &state = *run.viewerState;
	if (state.safeMode.load() || !Live(state, run) || !other.armed.exchange(false))
		return nullptr;
	other.sequence = self.sequence + 1;
	other.started = true;
	ClearResult(*other.job);
	return other.job;
}

std::shared_ptr<devlink::IoctlJob> FollowPrimaryRead(devlink::IoctlJob &done, void *context)
{
	AcquisitionRun &run = *static_cast<AcquisitionRun *>(context);
	return ChainRead(run, PrimarySide(run), SecondarySide(run), done);
}

std::shared_ptr<devlink::IoctlJob> FollowSecondaryRead(devlink::IoctlJob &done, void *context)
{
	AcquisitionRun &run = *static_cast<AcquisitionRun *>(context);
	return ChainRead(run, SecondarySide(run), PrimarySide(run), done);
}

void ChainReads(devlink::IoctlJob &job, const std::shared_ptr<AcquisitionRun> &run,
                devlink::IoctlJob::FollowOn followOn)
{
	job.followOn = followOn;
	job.followOnContext = run.get();
	job.followOnOwner = run;
}

// A reader's own side after its turn came: reads the frame (started by the
// other reader or its worker, or now), with the slot's work during the read.
// Returns false when the run has ended; a read already started for it still
// carries its slot's request, as every read does, and is then dropped, as one
// in flight when the run ends.
bool ReadInTurn(Core &core, AcquisitionRun &run, const ReaderSide &self,
                const std::shared_ptr<uint8_t[]> &buffer, const std::function<void()> &slot,
                bool *ok)
{
	const bool started = std::exchange(self.started, false);
	const uint32_t bytes = run.geometry.frameBytes;
	if (!Live(core.state, run) || core.link.failed()) {
		if (started)
			FinishRead(core, run, self.job, buffer, bytes, slot);
		return false;
	}
	// The renderer has painted the previous frame from the buffer: a read
	// started for this reader took the armed flag that came with this event
	// (set just before it, so the wait is short or none).
	self.bufferFree.Wait();
	if (!started) {
		// Nobody else starts a read while this reader holds the turn.
		self.armed.store(false);
		self.sequence = run.framesRead.load() + 1;
		StartRead(self.job);
	}
	*ok = FinishRead(core, run, self.job, buffer, bytes, slot);
	return true;
}

// The failure steps of a read: stop the loop, mark the failure, abort pipe 1
// through a fresh handle so that the outstanding read returns.
void FailRead(Core &core)
{
	core.state.running.store(false);
	core.state.usbFailure.store(true);
	core.link.AbortPipe();
}

// The loop of a USB 2.0 reader: once its buffer is free and its turn has
// come, it reads a frame into the buffer (the slot's work during the read),
// hands the buffer to its renderer and the pipe to the other reader, until
// the run ends or a read fails.
void ReadFrames(Core &core, AcquisitionRun &run, const ReaderSide &self, const ReaderSide &other,
                const std::shared_ptr<uint8_t[]> &buffer, const std::function<void()> &slot)
{
	const ViewerState &state = core.state;
	// After a fatal failure the program is ending: no more reads.
	while (Live(state, run) && !core.link.failed()) {
		// Once a read: the buffer's free event is waited on the turn, so
		// that the reader does not wake for it in between.
		self.turn.Wait();
		bool ok = false;
		if (!ReadInTurn(core, run, self, buffer, slot, &ok))
			break;
		if (ok) {
			self.readTimeNs = MonotonicNs();
			run.framesRead.fetch_add(1);
			self.frameReady.Set();
		} else {
			FailRead(core);
		}
		if (state.safeMode.load())
			Sleep(kSafeModePauseMs);
		HandOver(state, run, other);
	}
}

// The frame slot of PrimaryReader: the queued command, else ZoomWord while
// zoomOverlay is set, else StatusWord1.
void PrimarySlot(Core &core)
{
	ViewerState &state = core.state;
	if (core.link.TakeCommandPending())
		core.link.SendQueuedCommand();
	else if (state.zoomOverlay.load())
		state.ZoomWord.store(core.link.Request(devlink::cmd::kReadZoom));
	else
		state.StatusWord1.store(core.link.Request(devlink::cmd::kReadStatus1));
}

// SecondaryReader: the queued command, else IrisWord or StatusWord2.
void SecondarySlot(Core &core)
{
	ViewerState &state = core.state;
	if (core.link.TakeCommandPending())
		core.link.SendQueuedCommand();
	else if (state.irisOverlay.load())
		state.IrisWord.store(core.link.Request(devlink::cmd::kReadIris));
	else
		state.StatusWord2.store(core.link.Request(devlink::cmd::kReadStatus2));
}

// ChunkReader: the queued command, else by the chunk index: even chunks
// ZoomWord or StatusWord2, odd chunks IrisWord or StatusWord1.
void ChunkSlot(Core &core, uint32_t chunkIndex)
{
	ViewerState &state = core.state;
	if (core.link.TakeCommandPending()) {
		core.link.SendQueuedCommand();
	} else if (chunkIndex % 2 == 0) {
		if (state.zoomOverlay.load())
			state.ZoomWord.store(core.link.Request(devlink::cmd::kReadZoom));
		else
			state.StatusWord2.store(core.link.Request(devlink::cmd::kReadStatus2));
	} else {
		if (state.irisOverlay.load())
			state.IrisWord.store(core.link.Request(devlink::cmd::kReadIris));
		else
			state.StatusWord1.store(core.link.Request(devlink::cmd::kReadStatus1));
	}
}

// The end of a run shared by PrimaryReader and ChunkReader: the failure
// report, then the view switch restart.
void FinishRun(Core &core, const AcquisitionRun &run, const char *failureCaption)
{
	ViewerState &state = core.state;
	// One fatal failure ends the program: a later one says nothing.
	if (state.usbFailure.load() && core.link.ReportFatal(core.owner, failureCaption))
		Core::Call(core.hooks.endMainDialog);
	// A newer run already streams when this one was overtaken by a restart;
	// after a fatal failure none starts.
	if (!run.superseded.load() && !core.link.failed() &&
	    state.viewSwitchPending.exchange(false)) {
		Sleep(kViewSwitchPauseMs);
		const uint8_t next = state.requestedView.load();
		Core::Call(core.hooks.applyLayout, next);
		state.currentView.store(next);
		core.Toggle();
	}
}

void SecondaryReader(std::shared_ptr<Core> core, std::shared_ptr<AcquisitionRun> run,
                     devlink::DeviceHandle device)
{
	AcquisitionRun &r = *run;
	const uint32_t bytes = r.geometry.frameBytes;

	Sleep(kSecondaryStartPauseMs);
	// The secondary buffer: written by this reader between bufferSecondaryFree
	// and frameSecondaryReady, read by SecondaryRenderer between the two.
	std::shared_ptr<uint8_t[]> buffer = ZeroedBuffer(bytes);
	r.secondaryBuffer = buffer;
	r.renderSecondaryActive.store(true);
	core->StartLoopThread(ThreadPriority::Lowest, "SecondaryRendr",
	                      [core, run] { SecondaryRenderer(core, run); });
	r.secondaryJob = NewJob(device, buffer, bytes);
	ChainReads(*r.secondaryJob, run, FollowSecondaryRead);
	r.secondaryArmed.store(true);
	r.bufferSecondaryFree.Set();

	ReadFrames(*core, r, SecondarySide(r), PrimarySide(r), buffer,
	           [&core] { SecondarySlot(*core); });

	r.renderSecondaryActive.store(false);
	r.frameSecondaryReady.Set();
	r.turnPrimary.Set();
	r.secondaryRendererEnded.Wait(core->options.peerWaitMs);
	r.secondaryReaderEnded.Set();
}

void PrimaryReader(std::shared_ptr<Core> core, std::shared_ptr<AcquisitionRun> run)
{
	ViewerState &state = core->state;
	AcquisitionRun &r = *run;
	const uint32_t bytes = r.geometry.frameBytes;

	state.stillThreadActive.store(false);
	Core::Call(core->hooks.screenSaverOff);
	core->link.Request(r.geometry.resolutionCommand);
	// A fatal failure has been reported: the program is ending.
	if (core->link.failed())
		return;
	Core::Call(core->hooks.resetStatusCaches);
	r.device = core->link.OpenDevice();
	if (!r.device) {
		// No renderer was started and no flag changes: the user can stop
		// and restart live view, or close.
		platform::ShowMessage(core->owner, devlink::kTextUsbProblem, kCaptionOpenHigh,
		                      platform::MessageIcon::Warning);
		return;
	}

	// The primary buffer: written by this reader between bufferPrimaryFree and
	// framePrimaryReady, read by PrimaryRenderer between the two.
	std::shared_ptr<uint8_t[]> buffer = ZeroedBuffer(bytes);
	r.primaryBuffer = buffer;
	r.renderPrimaryActive.store(true);
	core->StartLoopThread(ThreadPriority::Lowest, "PrimaryRendr",
	                      [core, run] { PrimaryRenderer(core, run); });
	if (!IsFullResolutionView(r.view))
		Core::Call(core->hooks.repaintAllWindows);

	r.primaryJob = NewJob(r.device, buffer, bytes);
	ChainReads(*r.primaryJob, run, FollowPrimaryRead);
	core->StartLoopThread(
	    ThreadPriority::Highest, "SecondaryReadr",
	    [core, run, device = r.device] { SecondaryReader(core, run, device); });
	r.turnPrimary.Set();
	r.primaryArmed.store(true);
	r.bufferPrimaryFree.Set();

	ReadFrames(*core, r, PrimarySide(r), SecondarySide(r), buffer,
	           [&core] { PrimarySlot(*core); });

	r.renderPrimaryActive.store(false);
	r.framePrimaryReady.Set();
	r.turnSecondary.Set();
	r.secondaryReaderEnded.Wait(core->options.peerWaitMs);
	r.primaryRendererEnded.Wait(core->options.peerWaitMs);

	if (state.stillMode.load()) {
		state.stillThreadActive.store(true);
		if (core->hooks.startStillGrabber)
			core->hooks.startStillGrabber(r.stillStarted);
		else
			r.stillStarted.Set();
		r.stillStarted.Wait();
	}
	// The buffers and the handle go with the last holder: a renderer or a
	// bulk read still running after the waits above keeps its own reference.
	buffer.reset();
	r.device.reset();

	FinishRun(*core, r, kCaptionReadHigh);
	if (state.exitRequested.load())
		core->shutdown.Set();
}

void ChunkReader(std::shared_ptr<Core> core, std::shared_ptr<AcquisitionRun> run)
{
	ViewerState &state = core->state;
	AcquisitionRun &r = *run;
	const StreamGeometry &g = r.geometry;
	const uint32_t bytes = g.chunkBytes;

	state.stillThreadActive.store(false);
	Core::Call(core->hooks.screenSaverOff);
	Sleep(kChunkStartPauseMs);
	core->link.Request(g.resolutionCommand);
	if (core->link.failed())
		return;
	r.device = core->link.OpenDevice();
	if (!r.device) {
		platform::ShowMessage(core->owner, devlink::kTextUsbProblem, kCaptionOpenFull,
		                      platform::MessageIcon::Warning);
		return;
	}

	// The chunk buffer: written by this reader between bufferPrimaryFree and
	// framePrimaryReady, read by ChunkRenderer between the two.
	std::shared_ptr<uint8_t[]> buffer = ZeroedBuffer(bytes);
	r.primaryBuffer = buffer;
	r.renderPrimaryActive.store(true);
	core->StartLoopThread(ThreadPriority::Normal, "ChunkRenderer",
	                      [core, run] { ChunkRenderer(core, run); });
	if (!IsFullResolutionView(r.view))
		Core::Call(core->hooks.repaintAllWindows);
	r.primaryJob = NewJob(r.device, buffer, bytes);
	r.bufferPrimaryFree.Set();
	bool firstFrameDone = false;
	bool failed = false;

	uint32_t chunkIndex = 0;
	const std::function<void()> noSlotWork;
	while (Live(state, r) && !core->link.failed()) {
		chunkIndex = 0;
		r.bufferPrimaryFree.Wait();
		// The chunk loop does not look at running: a stop completes the frame.
		while (!state.exitRequested.load()) {
			r.primarySequence = r.framesRead.load() + 1;
			const bool ok = BulkRead(*core, r, r.primaryJob, buffer, bytes, noSlotWork);
			if (state.exitRequested.load())
				break;
			// Unlike USB 2.0 the request goes out after the read.
			ChunkSlot(*core, chunkIndex);
			if (ok) {
				r.framesRead.fetch_add(1);
				r.framePrimaryReady.Set();
			} else {
				FailRead(*core);
				failed = true;
				chunkIndex = kChunkIndexFailed;
			}
			++chunkIndex;
			// A fatal failure ends the frame too: the program is ending.
			if (chunkIndex >= g.chunksPerFrame || core->link.failed())
				break;
			r.bufferPrimaryFree.Wait();
		}
		if (!firstFrameDone && !failed && !state.exitRequested.load()) {
			firstFrameDone = true;
			if (!state.viewSwitchPending.load()) {
				core->EnableControl(Window::ControlPanel, control::kCap, true);
				core->EnableControl(Window::MiniBar, control::kCap, true);
			}
		}
		if (failed)
			break;
	}

	// Wait until the renderer is done with the last chunk handed to it
	// (closing signals this event itself); after a failed read it has none.
	if (!failed)
		r.bufferPrimaryFree.Wait();
	r.renderPrimaryActive.store(false);
	r.framePrimaryReady.Set();
	buffer.reset();
	r.device.reset();

	FinishRun(*core, r, kCaptionReadFull);
}

} // namespace

void Core::StartLoopThread(ThreadPriority priority, std::string name, std::function<void()> fn)
{
	std::shared_ptr<Core> held = self.lock();
	{
		std::lock_guard lock(mutex);
		++liveThreads;
	}
	platform::StartDetachedThread(
	    priority,
	    [held, fn = std::move(fn)]() mutable {
		    fn();
		    fn = nullptr; // release the run and the core's other holders first
		    std::lock_guard lock(held->mutex);
		    --held->liveThreads;
		    held->threadsChanged.notify_all();
	    },
	    std::move(name));
}

std::shared_ptr<AcquisitionRun> Core::NewRun()
{
	const uint8_t view = state.currentView.load();
	auto next = std::make_shared<AcquisitionRun>(
	    view, GeometryForView(view, state.highSpeed.load(), state.alwaysFull.load()));
	next->viewerState = &state;
	std::lock_guard lock(mutex);
	if (run)
		run->superseded.store(true);
	run = next;
	return next;
}

void Core::StartReader(const std::shared_ptr<AcquisitionRun> &next)
{
	std::shared_ptr<Core> held = self.lock();
	if (state.highSpeed.load())
		StartLoopThread(ThreadPriority::Highest, "PrimaryReader",
		                [held, next] { PrimaryReader(held, next); });
	else
		StartLoopThread(ThreadPriority::Highest, "ChunkReader",
		                [held, next] { ChunkReader(held, next); });
}

void Core::Toggle()
{
	const bool fullView = IsFullResolutionView(state.currentView.load());
	if (state.running.load()) {
		state.stillMode.store(true);
		state.running.store(false);
		EnableControl(Window::MiniBar, control::kCap, false);
		EnableControl(Window::ControlPanel, control::kCap, false);
		EnableCameraControls(false);
		if (fullView) {
			EnableControl(Window::MiniBar, control::kMiniCtrl, false);
			EnableControl(Window::ControlPanel, control::kPanelMini, false);
			EnableControl(Window::ControlPanel, control::kPanelClose, false);
		}
		return;
	}

	state.stillMode.store(false);
	state.running.store(true);
	for (Window w : { Window::ControlPanel, Window::MiniBar }) {
		EnableControl(w, control::kSave, false);
		EnableControl(w, control::kPrint, false);
	}
	if (fullView) {
		EnableControl(Window::MiniBar, control::kMiniCtrl, true);
		EnableControl(Window::ControlPanel, control::kPanelMini, true);
		EnableControl(Window::ControlPanel, control::kPanelClose, true);
	}
	// Disabling and enabling again repaints the skinned buttons.
	for (Window w : { Window::MiniBar, Window::ControlPanel }) {
		EnableControl(w, control::kCap, false);
		EnableControl(w, control::kCap, true);
	}
	EnableCameraControls(true);
	std::shared_ptr<AcquisitionRun> next = NewRun();
	if (!state.highSpeed.load()) {
		// ChunkReader enables them after the first whole frame.
		EnableControl(Window::ControlPanel, control::kCap, false);
		EnableControl(Window::MiniBar, control::kCap, false);
	}
	StartReader(next);
}

void Core::EnableCameraControls(bool enable)
{
	using namespace control;
	const bool locked = state.memoryFeatureLock.load();
	for (int id : { kTele,   kWide,          kIrisMinus,  kIrisPlus, kAutoFocus, kAutoWhite,
	                kNear,   kFar,           kBlueMinus,  kBluePlus, kRedMinus,  kRedPlus,
	                kLampOn, kLampOff,       kNega,       kAper,     kFreeze,    kNtsc,
	                kInput,  kPresetExecute, kPresetSave, kPanelHalf })
		EnableControl(Window::ControlPanel, id, enable);
	if (!locked) {
		for (int id : { kRotate, kImageSave, kRecall, kDivide2, kDivide9 })
			EnableControl(Window::ControlPanel, id, enable);
		EnableControl(Window::ControlPanel, kFree,
		              enable && state.cameraViewAltered.load());
		EnableControl(Window::ControlPanel, kShift, enable && state.splitViewActive.load());
	}
	if (!state.imageDialogShown.load()) {
		EnableControl(Window::ControlPanel, kPanelDip, enable);
		EnableControl(Window::MiniBar, kMiniDip, enable);
	}
	for (int id : { kQuarter, kHalf, kFull, kScreen, kQuick })
		EnableControl(Window::Main, id, enable);
	for (int id : { kTele, kWide, kMiniAutoWhite, kMiniExit })
		EnableControl(Window::MiniBar, id, enable);
	for (int key = 0; key < 8; ++key)
		EnableControl(Window::ControlPanel, kNumberKey1 + key, false);
	if (!state.highSpeed.load()) {
		EnableControl(Window::Main, kQuick, false);
		EnableControl(Window::ControlPanel, kPanelDip, false);
		EnableControl(Window::MiniBar, kMiniDip, false);
	}
}

Acquisition::Acquisition(ViewerState &state, devlink::DeviceLink &link, platform::Canvas &canvas,
                         PipelineHooks hooks, QWidget *messageOwner, AcquisitionOptions options)
    : core_(std::make_shared<Core>(state, link, canvas, std::move(hooks), messageOwner, options))
{
	core_->self = core_;
}

Acquisition::~Acquisition() = default;

void Acquisition::StartFirstRun()
{
	core_->state.stillMode.store(false);
	core_->state.running.store(true);
	core_->StartReader(core_->NewRun());
}

void Acquisition::ToggleAcquisition()
{
	core_->Toggle();
}

void Acquisition::EnableCameraControls(bool enable)
{
	core_->EnableCameraControls(enable);
}

bool Acquisition::CloseFullSpeed()
{
	Sleep(core_->options.closingPauseMs);
	if (std::shared_ptr<AcquisitionRun> run = currentRun())
		run->bufferPrimaryFree.Set();
	// The loop's last thread signals the event as it ends; a loop whose
	// threads have all ended (a fatal failure ended its run) signals nothing.
	const auto until = std::chrono::steady_clock::now() +
	                   std::chrono::milliseconds(core_->options.shutdownWaitMs);
	while (!core_->shutdown.Wait(kShutdownPollMs) && !WaitForThreads(0) &&
	       std::chrono::steady_clock::now() < until) {
	}
	return WaitForThreads(kForcedEndGraceMs);
}

bool Acquisition::WaitForThreads(int timeoutMs)
{
	std::unique_lock lock(core_->mutex);
	return core_->threadsChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
	                                      [this] { return core_->liveThreads == 0; });
}

std::shared_ptr<AcquisitionRun> Acquisition::currentRun() const
{
	std::lock_guard lock(core_->mutex);
	return core_->run;
}

platform::AutoResetEvent &Acquisition::shutdownEvent()
{
	return core_->shutdown;
}

} // namespace pipeline
