// The Control Panel's faces, its bitmaps and its look chooser.
#pragma once

#include "viewer/panels/looks.h"

#include <array>

namespace panels {

// Bitmaps of the Control Panel that are not button faces: the background,
// the state indicators, the message line and the USB 1.1 strip.
enum PanelBitmap : Look {
	kBitmapFreezeGrey = 307,
	kBitmapApertureGrey = 308,
	kBitmapInternal = 309,
	kBitmapLampBlack = 310,
	kBitmapFreezeBlack = 312,
	kBitmapApertureBlack = 313,
	kBitmapExternal = 314,
	kBitmapLampGrey = 315,
	kBitmapRotation270 = 316,
	kBitmapRotation90 = 317,
	kBitmapRotation180 = 318,
	kBitmapPromptPresetExecute = 319,
	kBitmapPromptPresetSave = 320,
	kBitmapPromptImageRecall = 321,
	kBitmapPromptImageSave = 322,
	kBitmapPromptImageDivide = 323,
	kBitmapMessageEmpty = 324,
	kBitmapRecalled = 331,
	kBitmapDivided = 332,
	kBitmapPanelUsb11 = 418,
	kBitmapPanelBackground = 600,
};

// The bitmap of a static control of the panel (background, indicator,
// message, strip); 0 for any other id.
Look PanelStaticBitmap(int controlId);

// The face classes of the panel's buttons.
enum class PanelClass { Plain, Hold, Mode, Capture };

// One button of the panel: its id, its class and its faces' numbers. Faces
// are numbered from 601 in table order, four to a button (resting, pressed,
// disabled, focus; a face the class does not use is 0); the Cap button has
// its own block.
struct PanelButton {
	int controlId;
	PanelClass kind;
	Faces faces;
	devlink::CommandWord press; // hold buttons: the word queued while held
	Overlay overlay;
};

constexpr Look kPanelFaceBase = 601;
constexpr Look kPanelCapBase = 780;
constexpr CapFaces kPanelCapFaces { kPanelCapBase, kPanelCapBase + 1, kPanelCapBase + 2,
	                            kPanelCapBase + 3, kPanelCapBase + 4 };

// Every button of the panel that has faces ('XGA' 2034 has none).
const std::array<PanelButton, 43> &PanelButtons();

// The button of that id, or null.
const PanelButton *FindPanelButton(int controlId);

// What the panel remembers between notifications: one hold flag per hold
// button and the Cap button's stillLook (0 at start). GUI thread.
struct PanelLookState {
	std::array<bool, 10> hold {};
	bool stillLook = false;

	// The hold flag of a hold button (null for any other id).
	bool *HoldFlag(int controlId);
};

// The Control Panel's look chooser: the plain, mode, hold and capture rules
// by id; 0 for an id the panel does not own. Runs the hold buttons (through
// actions) and keeps stillLook. GUI thread.
Look PanelButtonLook(const DrawNotification &n, bool stillMode, PanelLookState &state,
                     const HoldActions &actions);

} // namespace panels
