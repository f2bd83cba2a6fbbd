// The Control Panel's command words by button, keypad mode and status bits.
#include "viewer/panels/panel_commands.h"

#include "viewer/control_ids.h"

namespace panels {

using namespace devlink;

// Turns a button id, a keypad mode and the last reported status words into the command word to
// send. Nothing is queued or stored here, and 0 stands for no command throughout. KeypadModeOf
// gives the mode a mode button starts, and NumberKeyCommand takes such a mode together with the
// number key.
CommandWord ClickCommand(int controlId, StatusWord word1, StatusWord word2)
{
	switch (controlId) {
	case control::kAutoFocus:
		return cmd::kAutoFocus;
	case control::kAutoWhite:
	case control::kMiniAutoWhite:
		return cmd::kAutoWhiteBalance;
	case control::kLampOn:
		return cmd::kLampOn;
	case control::kLampOff:
		return cmd::kLampOff;
	case control::kNega:
		return (word1 & status1::kNegative) ? cmd::kNegativeOn : cmd::kNegativeOff;
	case control::kAper:
		// The bit reports the aperture as off, so a set bit picks the word that turns it on.
		return (word1 & status1::kApertureOff) ? cmd::kApertureOn : cmd::kApertureOff;
	case control::kFreeze:
		return (word2 & status2::kFreeze) ? cmd::kFreezeOff : cmd::kFreezeOn;
	case control::kNtsc:
		return (word1 & status1::kFrequency) ? cmd::kFrequencyOn : cmd::kFrequencyOff;
	case control::kInput:
		return (word1 & status1::kExternalInput) ? cmd::kInputInternal
		                                         : cmd::kInputExternal;
	case control::kRotate:
		// Each click goes a quarter turn on from the reported angle; at 270 the default case leads
		// back to 0.
		switch (word2 & status2::kRotationMask) {
		case 0:
			return cmd::kRotateTo90;
		case status2::kRotation90:
			return cmd::kRotateTo180;
		case status2::kRotation180:
			return cmd::kRotateTo270;
		default:
			return cmd::kRotateTo0;
		}
	case control::kShift:
		return cmd::kShift;
	case control::kDivide9:
		return cmd::kImageDivide9;
	case control::kFree:
		return cmd::kFree;
	default:
		return 0;
	}
}

CommandWord NumberKeyCommand(uint8_t keypadMode, int n)
{
	// The key number is added to a base word below, so it must be in range first: key 3 in image
	// save mode gives kImageSaveBase + 3.
	if (n < 1 || n > 8)
		return 0;
	const auto slot = static_cast<CommandWord>(n);
	switch (keypadMode) {
	case kKeypadPresetExecute:
		return n <= 4 ? cmd::kPresetExecuteBase + slot : 0;
	case kKeypadPresetSave:
		return n <= 4 ? cmd::kPresetSaveBase + slot : 0;
	case kKeypadImageSave:
		return cmd::kImageSaveBase + slot;
	case kKeypadImageRecall:
		return cmd::kImageRecallBase + slot;
	case kKeypadImageDivide:
		return cmd::kImageDivideBase + slot;
	default:
		return 0;
	}
}

uint8_t KeypadModeOf(int controlId)
{
	switch (controlId) {
	case control::kPresetExecute:
		return kKeypadPresetExecute;
	case control::kPresetSave:
		return kKeypadPresetSave;
	case control::kImageSave:
		return kKeypadImageSave;
	case control::kRecall:
		return kKeypadImageRecall;
	case control::kDivide2:
		return kKeypadImageDivide;
	default:
		return 0;
	}
}

} // namespace panels
