// The recorder's shared records: settings, one stream's flags and events, the camera frame
// and the contract between the frame intake and its one consumer (preview or recording).
#pragma once

#include "platform/auto_reset_event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QWidget;

namespace platform {
class Canvas;
}

namespace recorder {

// The one frame mode the recorder runs the camera in.
constexpr int kFrameWidth = 512;
constexpr int kFrameHeight = 384;
constexpr size_t kCameraFrameBytes = 393216; // 2 bytes a pixel, Cr Y0 Cb Y1 groups
constexpr size_t kPictureRowBytes = 1536;    // 512 blue-green-red pixels
constexpr size_t kPictureBytes = kPictureRowBytes * kFrameHeight; // 589,824

constexpr int kFrameRateMin = 5;
constexpr int kFrameRateMax = 20;
constexpr size_t kCaptionMaxBytes = 50; // counted in code page 949

// Bit 3 set means compressed: that is how the recording engine tells them apart.
enum class CompressionChoice : int32_t {
	Uncompressed = 1,
	Mpeg4Low = 10,
	Mpeg4High = 12,
};
constexpr bool IsCompressed(CompressionChoice choice)
{
	return (static_cast<int32_t>(choice) & 8) != 0;
}

// The dialog's settings. Written by the UI thread only. The atomics are read by
// the consumers on every frame (flip during preview takes effect at once); the
// plain fields are written only before the UI thread starts a recording stream
// and read by that stream's engine after it started (the thread start orders them).
struct RecorderSettings {
	std::atomic<int32_t> frameRate { 20 }; // 5..20, taken from the field at Capture
	std::atomic<CompressionChoice> compression { CompressionChoice::Mpeg4High };
	std::atomic<bool> timeLimitOn { false };
	std::atomic<int32_t> minutes { 60 };
	std::atomic<bool> stampLocalTime { false };
	std::atomic<bool> stampCaption { false };
	std::atomic<bool> flip { false };

	std::string caption;    // UTF-8; at most 50 bytes once converted to code page 949
	std::string outputPath; // UTF-8 full path of the AVI file

	uint64_t estimateKB = 306000; // UI thread only: last UpdateSizeEstimate
	int64_t recordStart = 0;      // UI thread only: seconds since the epoch
};

// One camera frame in the 512 x 384 mode: 393,216 bytes, zero-filled when made.
// Owned by the stream's intake and lent to the consumer between frameReady and
// bufferFree; held by shared pointers so that an abandoned bulk read (its job
// keeps one) still writes into live memory.
struct CameraFrame {
	uint8_t bytes[kCameraFrameBytes] {};
};

// One stream: one run of the intake thread with one consumer. Shared by the UI
// thread, the intake and the consumer through a shared pointer; every stream
// start makes a new one, so the events of an ending stream are never reused.
struct StreamState {
	// Flags read and written without locks, at the check points of the contract.
	std::atomic<int> running { 0 }; // the stream shall go on; cleared to stop it
	std::atomic<int> intakeActive {
		0
	}; // set while the intake delivers; cleared at its end or by the UI
	std::atomic<int> recordingMode { 0 }; // 1: the consumer is the recording engine
	std::atomic<int> shuttingDown { 0 };  // program closing or intake failed; never cleared
	// Set by the recording engine when the file could not be written as
	// asked (any reported failure, the failed start included); the dialog
	// then never reports the recording as saved. Never cleared.
	std::atomic<int> recordingFailed { 0 };

	// All auto-reset and created non-signalled.
	platform::AutoResetEvent frameReady;    // a frame is in the CameraFrame
	platform::AutoResetEvent bufferFree;    // the consumer is done with it
	platform::AutoResetEvent consumerEnded; // the consumer is about to return
	platform::AutoResetEvent intakeEnded;   // set at the intake's end while shuttingDown is set
	// The bulk reads' completion event, made once per stream. Shared with every
	// read's job, which may outlive the stream.
	std::shared_ptr<platform::AutoResetEvent> readDone =
	    std::make_shared<platform::AutoResetEvent>();

	// Set by a consumer that takes no more frames, before its last bufferFree
	// (ConsumerLeaving); the intake then starts no read nobody would take.
	std::atomic<int> consumerGone { 0 };

	// Asks the stream to end: clears running (and intakeActive when told).
	// The intake hands a frame it has read to the consumer before it ends,
	// and a read in flight is given a short grace before the pipe is
	// aborted, so that no frame read is lost. An intake waiting for the
	// buffer is woken here only when its consumer has gone; a consumer still
	// holding the frame gives it back itself. Any thread.
	void Stop(bool clearIntakeActive)
	{
		running = 0;
		if (clearIntakeActive)
			intakeActive = 0;
		if (consumerGone)
			bufferFree.Set();
		readDone->Set();
	}

	// Step 5 of the consumer contract: marks the consumer gone, then gives
	// the buffer back for the last time. Consumer thread.
	void ConsumerLeaving()
	{
		consumerGone = 1;
		bufferFree.Set();
	}

	// Whether both the intake and its consumer thread have returned (they no
	// longer touch anything of the stream or the window). Any thread.
	bool finished() const
	{
		std::lock_guard lock(lifeMutex_);
		return started_ && alive_ == 0;
	}
	// Waits until finished(); timeoutMs < 0 waits for ever. Not on the GUI
	// thread while a worker may need it (use finished() from a timer there).
	bool WaitFinished(int timeoutMs)
	{
		std::unique_lock lock(lifeMutex_);
		auto done = [this] { return started_ && alive_ == 0; };
		if (timeoutMs < 0) {
			lifeCv_.wait(lock, done);
			return true;
		}
		return lifeCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
	}

	// Bookkeeping of the stream's threads (FrameIntake calls these).
	void ThreadStarted()
	{
		std::lock_guard lock(lifeMutex_);
		started_ = true;
		++alive_;
	}
	void ThreadEnded()
	{
		{
			std::lock_guard lock(lifeMutex_);
			--alive_;
		}
		lifeCv_.notify_all();
	}

private:
	mutable std::mutex lifeMutex_; // guards started_ and alive_
	std::condition_variable lifeCv_;
	bool started_ = false;
	int alive_ = 0;
};

// What the workers may do to the main dialog. Every member is callable from
// any thread; none touches a widget directly.
struct RecorderWindow {
	// The dialog's client-area surface; the consumers draw the 512 x 384
	// picture at its origin (DrawPicture in frame_intake.h).
	std::shared_ptr<platform::Canvas> canvas;
	// Owner of the workers' message boxes (may be null).
	QWidget *messageOwner = nullptr;
	// Posts a close request to the dialog (a worker's fatal failure).
	std::function<void()> requestClose;
	// Shows radio 1007 selected and 1008 / 1009 not (AVI00012); leaves the
	// compression setting itself alone.
	std::function<void()> selectUncompressed;
	// Tells the dialog that the recording stream's engine could not start
	// the conversion and has ended after its message: the dialog ends the
	// stream and returns to the preview without a "saved" message.
	std::function<void()> recordingNotStarted;
};

// What one consumer thread gets. The consumer contract, the same for
// PreviewConsumer and RecordingConsumer:
//   1. wait for stream->frameReady; if stream->intakeActive is 0 after waking, leave the loop;
//   2. read the frame from *frame (the intake does not touch it until step 3);
//   3. signal stream->bufferFree when done with the frame;
//   4. loop while stream->intakeActive is set;
//   5. on ending, whatever the reason, call stream->ConsumerLeaving() (which
//      signals bufferFree), release its own buffers and signal consumerEnded.
// A stream stopped with intakeActive left set (Stop(false)) still hands its
// consumer the frame the intake has read; the intake clears intakeActive
// once the consumer has given that frame back.
// The consumer never waits on the GUI thread except through ShowMessage.
struct ConsumerContext {
	std::shared_ptr<StreamState> stream;
	std::shared_ptr<CameraFrame> frame;
	std::shared_ptr<RecorderSettings> settings;
	std::shared_ptr<RecorderWindow> window;
};

// A consumer thread function. Runs on its own thread at the highest priority.
using ConsumerFunction = std::function<void(const ConsumerContext &)>;

} // namespace recorder
