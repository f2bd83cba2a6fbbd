// UpdateStatusIndicators: the panel's indicators and enabling from StatusWord1 and StatusWord2.
#include "viewer/panels/status_indicators.h"

#include "viewer/control_ids.h"

#include <initializer_list>

namespace panels {

namespace {

using namespace control;
using devlink::LowHalf;
using devlink::StatusWord;
namespace s1 = devlink::status1;
namespace s2 = devlink::status2;

// Turns the two status words into shown pictures and enabled buttons on the panel. Update
// remembers the last valid words in cache1_ and cache2_ and reworks the controls for a word only
// when its low half has changed. The first word is handled before the second, and inside
// UpdateWord2 later sections override earlier ones, so the order of the steps is part of the
// rules. PanelFlags brings the memory lock in and carries the keypad mode and the altered and
// split view states out.
constexpr int kHoldButtons[] = { kTele, kWide,      kIrisMinus, kIrisPlus, kNear,
	                         kFar,  kBlueMinus, kBluePlus,  kRedMinus, kRedPlus };

// Enables unless the memory features are locked (they are never enabled then).
void EnableUnlocked(PanelControls &panel, const PanelFlags &flags, int id)
{
	// With the lock set the call does nothing at all: it does not disable the control, which keeps
	// the state it had.
	if (!flags.memoryFeatureLock)
		panel.Enable(id, true);
}

void EnableHoldButtons(PanelControls &panel, bool enabled)
{
	for (int id : kHoldButtons)
		panel.Enable(id, enabled);
}

} // namespace

// Makes the same test as Update on caches the caller passes in, without storing or showing
// anything. One valid word with a changed low half is enough.
bool StatusIndicators::WouldChange(StatusWord word1, StatusWord word2, StatusWord cache1,
                                   StatusWord cache2)
{
	return (devlink::IsValidStatus1(word1) && LowHalf(word1) != LowHalf(cache1)) ||
	       (devlink::IsValidStatus2(word2) && LowHalf(word2) != LowHalf(cache2));
}

void StatusIndicators::Update(StatusWord word1, StatusWord word2, PanelControls &panel,
                              PanelFlags &flags)
{
	if (devlink::IsValidStatus1(word1)) {
		// Compared before the cache is overwritten. A word that differs only in its high half is
		// stored without touching the panel.
		if (LowHalf(word1) != LowHalf(cache1_))
			UpdateWord1(word1, word2, panel, flags);
		cache1_ = word1;
	}
	UpdateWord2(word1, word2, panel, flags);
}

void StatusIndicators::UpdateWord1(StatusWord word1, StatusWord word2, PanelControls &panel,
                                   const PanelFlags &flags)
{
	const bool apertureOff = word1 & s1::kApertureOff;
	panel.Show(kApertureGrey, apertureOff);
	panel.Show(kApertureBlack, !apertureOff);

	if (word1 & s1::kExternalInput) {
		panel.Show(kInternal, false);
		panel.Show(kExternal, true);
		for (int id : { kImageSave, kRecall, kDivide2, kDivide9 })
			panel.Enable(id, false);
	} else {
		panel.Show(kInternal, true);
		panel.Show(kExternal, false);
		EnableUnlocked(panel, flags, kImageSave);
		// While the picture is divided 'Rcal' must stay disabled, and UpdateWord2 cannot be relied
		// on to disable it again, since it returns early when word2 is unchanged.
		if (!(word2 & s2::kDivided))
			EnableUnlocked(panel, flags, kRecall);
		EnableUnlocked(panel, flags, kDivide2);
		EnableUnlocked(panel, flags, kDivide9);
	}

	const bool lamp = word1 & s1::kLamp;
	panel.Show(kLampBlack, lamp);
	panel.Show(kLampGrey, !lamp);
}

void StatusIndicators::UpdateWord2(StatusWord word1, StatusWord word2, PanelControls &panel,
                                   PanelFlags &flags)
{
	if (!devlink::IsValidStatus2(word2))
		return;
	if (LowHalf(word2) == LowHalf(cache2_)) {
		cache2_ = word2;
		return;
	}

	// Freeze.
	if (word2 & s2::kFreeze) {
		panel.Show(kFreezeGrey, false);
		panel.Show(kFreezeBlack, true);
		for (int id : { kImageSave, kNtsc, kRotate })
			panel.Enable(id, false);
	} else {
		panel.Show(kFreezeGrey, true);
		panel.Show(kFreezeBlack, false);
		EnableUnlocked(panel, flags, kImageSave);
		panel.Enable(kNtsc, true);
		EnableUnlocked(panel, flags, kRotate);
	}

	// The message line.
	for (int id = kMessageRotation90; id <= kMessageDivided; ++id)
		panel.Show(id, false);

	// Rotation.
	switch (word2 & s2::kRotationMask) {
	// The loop above has hidden the whole message range, so a single Show leaves one rotation
	// message on the line.
	case s2::kRotation270:
		panel.Show(kMessageRotation270, true);
		break;
	case s2::kRotation90:
		panel.Show(kMessageRotation90, true);
		break;
	case s2::kRotation180:
		panel.Show(kMessageRotation180, true);
		break;
	default:
		break;
	}
	// Any rotation keeps 'Save' and 'NTSC' disabled even if the freeze section has just enabled
	// them. Without rotation they are enabled only when the freeze bit is clear too.
	if (word2 & s2::kRotationMask) {
		panel.Enable(kImageSave, false);
		panel.Enable(kNtsc, false);
	} else if (!(word2 & s2::kFreeze)) {
		EnableUnlocked(panel, flags, kImageSave);
		panel.Enable(kNtsc, true);
	}

	// Memory pictures, rotation or freeze.
	if (word2 & s2::kAlteredMask) {
		EnableUnlocked(panel, flags, kFree);
		flags.cameraViewAltered = true;
		// At most one branch runs: a recalled picture goes before a divided one, and that before a
		// pending selection. With rotation or freeze alone none runs, and the sections above
		// stand.
		if (word2 & s2::kMemoryRecall) {
			panel.Show(kMessageRecalled, true);
			for (int id : { kImageSave, kNtsc, kRotate, kFreeze })
				panel.Enable(id, false);
			for (int id : { kAper, kInput, kLampOn, kNega, kLampOff })
				panel.Enable(id, true);
			EnableUnlocked(panel, flags, kRecall);
			EnableUnlocked(panel, flags, kDivide2);
			panel.Enable(kPresetExecute, true);
			panel.Enable(kPresetSave, true);
			EnableHoldButtons(panel, true);
			panel.Enable(kAutoFocus, true);
			panel.Enable(kAutoWhite, true);
		} else if (word2 & s2::kDivided) {
			panel.Show(kMessageDivided, true);
		} else if (word2 & s2::kRecallSelection) {
			for (int id :
			     { kImageSave, kNtsc, kRotate, kFreeze, kAper, kInput, kLampOn, kNega,
			       kLampOff, kRecall, kDivide2, kPresetExecute, kPresetSave })
				panel.Enable(id, false);
			EnableHoldButtons(panel, false);
			panel.Enable(kAutoFocus, false);
			panel.Enable(kAutoWhite, false);
			// In this mode NumberKeyCommand turns keys 1 to 8 into image recall words.
			flags.keypadMode = devlink::kKeypadImageRecall;
			panel.BeginKeyEntry(true);
		}
	} else {
		EnableUnlocked(panel, flags, kImageSave);
		panel.Enable(kNtsc, true);
		EnableUnlocked(panel, flags, kRotate);
		for (int id : { kFreeze, kAper, kInput, kLampOn, kNega, kLampOff, kPresetExecute,
		                kPresetSave })
			panel.Enable(id, true);
		EnableHoldButtons(panel, true);
		panel.Enable(kAutoFocus, true);
		panel.Enable(kAutoWhite, true);
		panel.Enable(kFree, false);
		flags.cameraViewAltered = false;
	}

	// The divided picture.
	if (word2 & s2::kDivided) {
		// Overrides the section above. With both the recall and divided bits set, 'Frez' was
		// disabled there and is enabled here, while 'Rcal' was enabled there and is disabled here.
		EnableUnlocked(panel, flags, kShift);
		panel.Enable(kFreeze, true);
		for (int id : { kInput, kNtsc, kRotate, kRecall })
			panel.Enable(id, false);
		flags.splitViewActive = true;
	} else {
		panel.Enable(kShift, false);
		// Reads the flag set earlier in this same call, so a frozen, rotated or recalled picture
		// keeps the limits already placed on these buttons.
		if (!flags.cameraViewAltered) {
			panel.Enable(kInput, true);
			panel.Enable(kNtsc, true);
			EnableUnlocked(panel, flags, kRotate);
			EnableUnlocked(panel, flags, kRecall);
		}
		flags.splitViewActive = false;
	}

	// External input.
	if (word1 & s1::kExternalInput) {
		// Comes last because the sections above may have enabled these: with no altered bits set
		// and no lock, 'Save' and 'Rcal' were both enabled a moment ago.
		for (int id : { kImageSave, kRecall, kDivide2 })
			panel.Enable(id, false);
	}

	cache2_ = word2;
}

} // namespace panels
