// The simulated camera's functions: what each command word changes and the status words it answers.
#include "camsim/camera_model.h"

#include <algorithm>

namespace camsim {

namespace cmd = devlink::cmd;
using devlink::CommandWord;
using devlink::StatusWord;

// Turns command words into changes of a stored look and into 32-bit replies. Apply first brings a
// held adjustment up to the given time, then changes the state and fills an Effect, which also
// tells the caller of work left to it, such as storing a picture. A held adjustment is kept as a
// start value, a direction and a start time, from which Advance derives the current value, so
// Apply and LookAt run Advance before they use look_. Status1 and Status2 gather the flags into
// words that Mark completes.
CameraModel::CameraModel() = default;

StatusWord CameraModel::Mark(uint8_t value, uint32_t data, bool statusWord) const
{
	// The value fills bits 24 to 31 and the data is cut to its low 23 bits, so data cannot alter
	// the value byte or the bit between them. Value 0x65 with data 128 gives 0x65000080 before the
	// valid bit is added.
	StatusWord word = static_cast<StatusWord>(value) << 24 | (data & 0x7FFFFF);
	// Only status replies can lose the valid bit; echoes keep it even while invalidStatus_ is set.
	if (!(statusWord && invalidStatus_))
		word |= devlink::kValidReplyBit;
	return word;
}

StatusWord CameraModel::Status1() const
{
	StatusWord bits = 0;
	if (look_.lamp)
		bits |= devlink::status1::kLamp;
	if (status1Bit4_)
		bits |= devlink::status1::kBit4;
	if (look_.external)
		bits |= devlink::status1::kExternalInput;
	if (look_.negative)
		bits |= devlink::status1::kNegative;
	if (look_.apertureOff)
		bits |= devlink::status1::kApertureOff;
	if (frequency_)
		bits |= devlink::status1::kFrequency;
	if (notReadyPolls_ > 0)
		bits |= devlink::status1::kNotReady;
	return Mark(0x61, bits, true);
}

StatusWord CameraModel::Status2() const
{
	// Rotation takes bits 12 and 13: a rotation of 3 gives 0x3000.
	StatusWord bits = static_cast<StatusWord>(look_.rotation & 3) << 12;
	switch (look_.mode) {
	case PictureMode::Live:
		break;
	case PictureMode::Recall:
		bits |= devlink::status2::kMemoryRecall;
		break;
	case PictureMode::Divided:
		bits |= devlink::status2::kDivided;
		break;
	case PictureMode::Selection:
		bits |= devlink::status2::kRecallSelection;
		break;
	}
	if (freeze_)
		bits |= devlink::status2::kFreeze;
	return Mark(0x62, bits, true);
}

// Hands out a pointer into look_ with its limits, so the same stepping code moves whichever value
// is held; None gives null.
int *CameraModel::AdjustTarget(Adjust what, int *minimum, int *maximum, int *step)
{
	*minimum = 0;
	*step = kOtherStep;
	switch (what) {
	case Adjust::Zoom:
		*maximum = kZoomMax;
		*step = kZoomStep;
		return &look_.zoom;
	case Adjust::Iris:
		*minimum = kIrisMin;
		*maximum = kIrisMax;
		return &look_.iris;
	case Adjust::Red:
		*maximum = kGainMax;
		return &look_.red;
	case Adjust::Blue:
		*maximum = kGainMax;
		return &look_.blue;
	case Adjust::Focus:
		*maximum = kFocusMax;
		return &look_.focus;
	case Adjust::None:
		break;
	}
	*maximum = 0;
	return nullptr;
}

// Works the value out from adjustStart_ and the whole elapsed time, not from the last result, so a
// second call at the same time changes nothing. With zoom started upward from 0, two full ticks
// have passed after 60 ms, so ticks is 3 and zoom is 36.
void CameraModel::Advance(Clock::time_point now)
{
	int minimum, maximum, step;
	int *value = AdjustTarget(adjust_, &minimum, &maximum, &step);
	if (!value)
		return;
	// The first step lands at once, as a held button acts on the press.
	const auto ticks = 1 + (now - adjustSince_) / kAdjustTick;
	// The wide type keeps a long hold from overflowing before the clamp.
	const long long moved = static_cast<long long>(adjustStart_) +
	                        static_cast<long long>(adjustDirection_) * step * ticks;
	*value = static_cast<int>(std::clamp<long long>(moved, minimum, maximum));
}

void CameraModel::StartAdjust(Adjust what, int direction, Clock::time_point now)
{
	// Settles the adjustment still held before its fields are overwritten.
	Advance(now);
	adjust_ = what;
	adjustDirection_ = direction;
	adjustSince_ = now;
	int minimum, maximum, step;
	// The pointer is used unchecked, so what must not be None. Starting from the clamped value
	// lets a reversal act at once: iris held at 255 drops to 251 on its first step down.
	adjustStart_ = *AdjustTarget(what, &minimum, &maximum, &step);
	Advance(now);
}

void CameraModel::SetRecallSelection(bool on)
{
	if (on) {
		look_.mode = PictureMode::Selection;
		look_.slot = 0;
		look_.shifted = false;
	} else if (look_.mode == PictureMode::Selection) {
		// A recall or divide chosen in the meantime has already left Selection and stays on
		// screen.
		look_.mode = PictureMode::Live;
	}
}

Look CameraModel::LookAt(Clock::time_point now)
{
	Advance(now);
	return look_;
}

CameraModel::Effect CameraModel::Apply(CommandWord word, Clock::time_point now)
{
	// Runs ahead of the switch so that a stop, a preset save or a status reply works with the
	// value as of now.
	Advance(now);
	Effect effect;
	const uint16_t value = devlink::CommandValue(word);
	const uint16_t index = devlink::CommandIndex(word);
	const int direction = index == cmd::kIndexIncrease   ? 1
	                      : index == cmd::kIndexDecrease ? -1
	                                                     : 0;
	// Every word not answered below is echoed with its index.
	effect.reply = Mark(static_cast<uint8_t>(value), index, false);

	// The viewer sends index 5 of these switches while their status bit is
	// set, so index 5 clears the bit and index 10 sets it.
	auto toggle = [&](bool *bit) {
		if (direction != 0)
			*bit = direction < 0;
	};

	switch (value) {
	case 0x01: // auto white balance, which ends a colour adjustment
		// Left running, the adjustment would overwrite the default at the next Advance.
		if (adjust_ == Adjust::Red || adjust_ == Adjust::Blue)
			adjust_ = Adjust::None;
		look_.red = kGainDefault;
		look_.blue = kGainDefault;
		break;
	case 0x02: // auto focus, which ends a focus adjustment
		if (adjust_ == Adjust::Focus)
			adjust_ = Adjust::None;
		look_.focus = kFocusSharp;
		break;
	case 0x03:
		if (direction != 0)
			look_.lamp = direction > 0;
		break;
	case 0x04:
		toggle(&look_.external);
		break;
	case 0x05:
		toggle(&look_.negative);
		break;
	case 0x09:
		toggle(&look_.apertureOff);
		break;
	case 0x0A:
		toggle(&frequency_);
		break;
	case 0x11: // each word names the rotation it turns to
		switch (index) {
		case 0x08:
			look_.rotation = 1;
			break;
		case 0x0A:
			look_.rotation = 2;
			break;
		case 0x0D:
			look_.rotation = 3;
			break;
		case 0x05:
			look_.rotation = 0;
			break;
		default:
			break;
		}
		break;
	case 0x12:
		// A repeated freeze word while frozen does not report freezeStarted again.
		if (direction > 0 && !freeze_) {
			freeze_ = true;
			effect.freezeStarted = true;
		} else if (direction < 0) {
			freeze_ = false;
		}
		break;
	case 0x13: // image save into slot 1..8
		// No picture is kept here: memorySaved passes the slot to the caller, and the new
		// memoryVersion makes the look unequal to the one before, even when the same slot stays on
		// show.
		if (index >= 1 && index <= kMemorySlots) {
			effect.memorySaved = index;
			++look_.memoryVersion;
		}
		break;
	case 0x14: // image recall, also the answer to a recall selection
		if (index >= 1 && index <= kMemorySlots) {
			look_.mode = PictureMode::Recall;
			look_.slot = index;
		}
		break;
	case 0x15: // divide with slot 1..8, or 9: every slot, then pick one
		if (index >= 1 && index <= kMemorySlots) {
			look_.mode = PictureMode::Divided;
			look_.slot = index;
			look_.shifted = false;
		} else if (index == 9) {
			look_.mode = PictureMode::Selection;
		}
		break;
	case 0x16:
		// Outside Divided the word is only echoed.
		if (look_.mode == PictureMode::Divided)
			look_.shifted = !look_.shifted;
		break;
	case 0x17: // preset save
		if (index >= 1 && index <= kPresetSlots) {
			Preset &preset = presets_[index - 1];
			preset = {
				true, look_.zoom, look_.iris, look_.focus, look_.red, look_.blue
			};
		}
		break;
	case 0x18: // preset execute; an empty slot leaves everything as it is
		if (index >= 1 && index <= kPresetSlots && presets_[index - 1].saved) {
			const Preset &preset = presets_[index - 1];
			// A held adjustment must end here, or the next Advance would replace the preset's
			// value.
			adjust_ = Adjust::None;
			look_.zoom = preset.zoom;
			look_.iris = preset.iris;
			look_.focus = preset.focus;
			look_.red = preset.red;
			look_.blue = preset.blue;
		}
		break;
	case 0x1F: // back to the live picture
		// Zoom, iris, focus, colour and any held adjustment carry on unchanged.
		look_.mode = PictureMode::Live;
		look_.slot = 0;
		look_.shifted = false;
		look_.rotation = 0;
		freeze_ = false;
		break;
	case 0x21:
		if (direction != 0)
			StartAdjust(Adjust::Iris, direction, now);
		break;
	case 0x23:
		if (direction != 0)
			StartAdjust(Adjust::Red, direction, now);
		break;
	case 0x24:
		if (direction != 0)
			StartAdjust(Adjust::Blue, direction, now);
		break;
	case 0x25:
		if (direction != 0)
			StartAdjust(Adjust::Focus, direction, now);
		break;
	case 0x26:
		if (direction != 0)
			StartAdjust(Adjust::Zoom, direction, now);
		break;
	case 0x2F:
		// The value reached is already in look_ and stays there. Iris raised from 128 and stopped
		// after 110 ms has made 1 + 4 steps of 4 and rests at 148.
		adjust_ = Adjust::None;
		break;
	case 0x31: {
		const devlink::FrameGeometry *geometry = index == 0   ? &devlink::kGeometry1024
		                                         : index == 1 ? &devlink::kGeometry512
		                                         : index == 2 ? &devlink::kGeometry256
		                                                      : nullptr;
		// An unknown index keeps the current size.
		if (geometry) {
			width_ = geometry->width;
			height_ = geometry->height;
			effect.resolutionChanged = true;
			effect.width = width_;
			effect.height = height_;
		}
		break;
	}
	case 0x61:
		// The reply is built before the count drops, so a count of 2 gives exactly two not-ready
		// replies.
		effect.reply = Status1();
		if (notReadyPolls_ > 0)
			--notReadyPolls_;
		break;
	case 0x62:
		effect.reply = Status2();
		break;
	case 0x65:
		effect.reply = Mark(0x65, static_cast<uint32_t>(look_.iris), true);
		break;
	case 0x69:
		effect.reply = Mark(0x69, static_cast<uint32_t>(look_.zoom), true);
		break;
	default:
		break;
	}
	return effect;
}

} // namespace camsim
