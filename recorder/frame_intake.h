// The recorder's frame intake (camera to one shared CameraFrame) and the live
// preview consumer, with the picture helpers the recording engine shares.
#pragma once

#include "recorder/recorder_state.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace devlink {
class DeviceLink;
}
namespace platform {
class Canvas;
}

namespace recorder {

// The two intake failures share the link's text A.
constexpr const char *kCaptionOpenFailed = "Error (AHL00005)";
constexpr const char *kCaptionReadFailed = "Error (ABK00005)";
constexpr int kReadTimeoutMs = 5000;
constexpr int kConsumerEndWaitMs = 1000;

// Everything one intake run needs. The dialog fills it per stream.
struct IntakeContext {
	std::shared_ptr<StreamState> stream;
	std::shared_ptr<RecorderSettings> settings;
	std::shared_ptr<RecorderWindow> window;
	// The process's link; must outlive every stream (the program owns it).
	std::shared_ptr<devlink::DeviceLink> link;
	// Started when stream->recordingMode is set (the engine's RecordingConsumer);
	// PreviewConsumer otherwise. May be empty while only previewing.
	ConsumerFunction recordingConsumer;
	// Switches the desktop's screen saver off when it is active (step 1); may
	// be empty. Called on the intake thread.
	std::function<void()> screenSaverOff;
	// Bulk-read time-out; tests shorten it.
	int readTimeoutMs = kReadTimeoutMs;
};

// One intake run, on the calling thread (normally its own, highest priority):
// screen saver off, command 0x310001 with Request, open the device (on failure
// "Error (AHL00005)", text A, warning icon, and the run ends without a consumer
// and without a close request), start the consumer thread, then read one frame
// per bulk read into the shared CameraFrame while stream->running is set, each
// read only after the consumer signalled bufferFree. A read that fails or does
// not finish in readTimeoutMs clears running, sets shuttingDown, aborts pipe 1,
// shows "Error (ABK00005)" (text A, warning) and posts a close request. A
// stop loses no frame: a read in flight gets a short grace (then pipe 1 is
// aborted), a frame it brings is handed over, and the intake ends only once
// the consumer has given the buffer back (or has left); no read is started
// for a consumer that has left. At the end: intakeActive := 0, frameReady to
// wake the consumer, up to 1,000 ms for consumerEnded, close the device,
// intakeEnded when shuttingDown is set.
void FrameIntake(const IntakeContext &context);

// Starts FrameIntake on a new detached thread at the highest priority; the
// stream's ThreadStarted/ThreadEnded bookkeeping covers it and its consumer,
// so stream->finished() tells when both have returned. UI thread (any thread
// in tests).
void StartFrameIntake(IntakeContext context);

// The preview consumer: converts each frame (ConvertColour), turns it upside
// down when settings->flip is set, and draws it at the client origin of the
// window's canvas. Follows the consumer contract of recorder_state.h. If its
// picture buffer cannot be allocated it ends at once without drawing.
// Shows nothing. Runs on its own thread.
void PreviewConsumer(const ConsumerContext &context);

// The 180-degree turn in two passes through temporary (kPictureBytes each):
// afterwards picture[r][p] is the former picture[383 - r][511 - p]. Any thread.
void TurnUpsideDown(uint8_t *picture, uint8_t *temporary);

// Draws a converted picture (kPictureBytes, blue-green-red, first row at the
// bottom as in a bottom-up bitmap) into canvas at 0, 0, 512 x 384, unscaled,
// under the canvas lock, and queues the repaint. Any thread.
void DrawPicture(platform::Canvas &canvas, const uint8_t *picture);

} // namespace recorder
