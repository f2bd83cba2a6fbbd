// The simulated camera's functions: what each command word changes and the status words it answers.
#pragma once

#include <chrono>
#include <cstdint>

#include "devlink/command_set.h"

namespace camsim {

using Clock = std::chrono::steady_clock;

// The ranges of the camera's adjustable values.
constexpr int kZoomMax = 2560; // 0..1861 optical, above digital
constexpr int kIrisMin = 0;
constexpr int kIrisMax = 255;
constexpr int kIrisDefault = 128; // neutral brightness
constexpr int kGainMax = 255;
constexpr int kGainDefault = 128; // neutral colour balance
constexpr int kFocusMax = 1023;
constexpr int kFocusSharp = 512; // where auto focus settles
constexpr int kMemorySlots = 8;
constexpr int kPresetSlots = 4;

// How the held adjustments move: one step per tick while the button is held.
constexpr std::chrono::milliseconds kAdjustTick { 25 };
constexpr int kZoomStep = 12; // about 4 s across the optical range
constexpr int kOtherStep = 4;

// What a frame shows apart from the live scene.
enum class PictureMode {
	Live,
	Recall,    // StatusWord2 bit 15: memory slot shown whole
	Divided,   // bit 10: live beside memory slot
	Selection, // bit 11: the thumbnails of every slot, waiting for a recall
};

// The values that decide what a frame looks like. Two equal looks render
// the same picture; the server re-renders its static frame when it changes.
struct Look {
	int zoom = 0;
	int iris = kIrisDefault;
	int red = kGainDefault;
	int blue = kGainDefault;
	int focus = kFocusSharp;
	bool negative = false;
	bool external = false;
	bool lamp = false;        // lights the document a little brighter
	bool apertureOff = false; // no edge enhancement: a softer picture
	int rotation = 0;         // quarter turns clockwise, 0..3
	PictureMode mode = PictureMode::Live;
	int slot = 0;               // the memory slot of Recall and Divided
	bool shifted = false;       // Divided: the memory on the left
	uint32_t memoryVersion = 0; // bumps on every memory save

	bool operator==(const Look &) const = default;
};

// The camera's own state. Not thread-safe: the server keeps it under the
// camera's mutex. Held adjustments advance with the clock passed in, so the
// value is worked out when it is read and no thread of its own is needed.
class CameraModel {
public:
	// What a command did, for the server.
	struct Effect {
		devlink::StatusWord reply = 0;
		bool resolutionChanged = false;
		int width = 0, height = 0;
		int memorySaved = 0; // slot to store the current picture in, 0 none
		bool freezeStarted = false;
	};

	CameraModel();

	// Applies one command word received at time now and returns its reply.
	// notReadyPolls counts down the polls of StatusWord1 that report bit 22.
	Effect Apply(devlink::CommandWord word, Clock::time_point now);

	// The look at time now (held adjustments advanced).
	Look LookAt(Clock::time_point now);

	bool frozen() const { return freeze_; }
	int width() const { return width_; }
	int height() const { return height_; }

	void SetNotReadyPolls(int polls) { notReadyPolls_ = polls; }
	void SetInvalidStatus(bool on) { invalidStatus_ = on; }
	bool invalidStatus() const { return invalidStatus_; }
	// StatusWord2 bit 11: the camera shows every memory slot and waits for
	// a recall (0x140001..8), which ends it; off returns to the live
	// picture when it is still waiting.
	void SetRecallSelection(bool on);
	// StatusWord1 bit 4, which the viewer reads as a lock on its image
	// memory buttons; nothing else in the camera changes with it.
	void SetStatus1Bit4(bool on) { status1Bit4_ = on; }

	devlink::StatusWord Status1() const;
	devlink::StatusWord Status2() const;

private:
	enum class Adjust { None, Zoom, Iris, Red, Blue, Focus };
	struct Preset {
		bool saved = false;
		int zoom = 0, iris = kIrisDefault, focus = kFocusSharp, red = kGainDefault,
		    blue = kGainDefault;
	};

	void Advance(Clock::time_point now);
	void StartAdjust(Adjust what, int direction, Clock::time_point now);
	int *AdjustTarget(Adjust what, int *minimum, int *maximum, int *step);
	devlink::StatusWord Mark(uint8_t value, uint32_t data, bool statusWord) const;

	int width_ = 512, height_ = 384;
	Look look_;
	bool frequency_ = false;
	bool status1Bit4_ = false;
	bool freeze_ = false;
	int notReadyPolls_ = 0;
	bool invalidStatus_ = false;
	Preset presets_[kPresetSlots];

	Adjust adjust_ = Adjust::None;
	int adjustDirection_ = 0;
	int adjustStart_ = 0;
	Clock::time_point adjustSince_;
};

} // namespace camsim
