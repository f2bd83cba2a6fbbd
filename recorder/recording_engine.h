// The recording engine: the consumer of a recording stream, which converts,
// turns and stamps each camera frame and pushes it into the media kit.
#pragma once

#include "recorder/recorder_state.h"

#include <atomic>
#include <cstdint>

namespace recorder {

// Failure captions and texts of the engine (UTF-8, trailing blanks kept).
extern const char *const kTextKitObject;    // AVI00004..AVI00006
extern const char *const kTextCodecMissing; // AVI00012
extern const char *const kTextDiskOrAccess; // AVI00024, before "\n(0x%8.8X)"

constexpr int kSampleTimeoutMs = 2000;
constexpr int kSampleRetryPausesMs[2] = { 200, 500 };

// The 64-bit sample times of a frame rate: T = 10,000,000 / rate (integer
// division), frame n from n x T to (n + 1) x T. The file's frames follow the
// recording's clock: slot n begins n x T after the first camera frame and
// takes the first camera frame that arrives once it has begun; a slot that
// passes without one keeps the last frame, and at the end of the stream the
// slots up to the time recorded are filled the same way.
constexpr int64_t TimePerFrame(int frameRate)
{
	return frameRate > 0 ? 10'000'000 / frameRate : 0;
}

// The consumer of a recording stream (the frame intake starts it when
// recordingMode is set). Runs on its own thread at the highest priority and
// makes every media-kit call from there. Follows the consumer contract of
// recorder_state.h; bufferFree follows each frame only after its sample was
// delivered.
//
// Set-up reads the frame rate, compression, output path and caption once;
// every frame reads stampLocalTime, stampCaption and flip. A set-up failure
// shows its "Error (AVI000xx)" message (warning icon, owner
// window->messageOwner) and posts window->requestClose. A missing MPEG-4
// compressor shows "Error (AVI00012)", calls window->selectUncompressed and
// records uncompressed. A failed start of the conversion (the encoder will
// not open, the file refuses its header) shows "Error (AVI00013)" for the
// encoder, else "Error (AVI00024)" with the status, posts no close request
// but window->recordingNotStarted, and ends. Every reported failure sets
// stream->recordingFailed first. A failure while recording (no sample after three
// tries, a refused sample, a full disk) first completes the file with every
// frame delivered so far, then shows its message and posts the close
// request; so does a failure at the end of the stream.
void RecordingConsumer(const ConsumerContext &context);

// Where the time of one recording goes, for measurements. Written by the
// engine thread, readable from any thread; reset when a recording starts.
struct RecordingStatistics {
	std::atomic<uint64_t> frames { 0 };             // samples delivered
	std::atomic<uint64_t> engineNanoseconds { 0 };  // conversion, turn, copy and stamp
	std::atomic<uint64_t> kitNanoseconds { 0 };     // get sample to delivered
	std::atomic<uint64_t> previewNanoseconds { 0 }; // drawing the preview
	std::atomic<int64_t> framesInFile { 0 };        // frames the kit wrote, at the end
	std::atomic<int64_t> writeNanoseconds { 0 }; // the kit's encoding and writing, at the end
};
RecordingStatistics &EngineStatistics();

} // namespace recorder
