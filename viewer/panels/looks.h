// Draw notifications, look numbers and the look choosers of the skinned buttons.
#pragma once

#include <cstdint>
#include <functional>

#include "devlink/command_set.h"

namespace panels {

// A look: the number of a bitmap resource that shows one visual state of a
// skinned button, exactly the button's size; 0 draws nothing.
using Look = uint16_t;

// Item action bits of a draw notification.
enum DrawAction : unsigned {
	kActionDrawEntire = 1,
	kActionSelectionChanged = 2,
	kActionFocusChanged = 4,
};
// Item state bits of a draw notification.
enum DrawState : unsigned {
	kStateSelected = 1, // held down
	kStateDisabled = 4,
	kStateFocus = 16,
};

// What a button tells its window's look chooser when it is drawn.
struct DrawNotification {
	int controlId = 0;
	unsigned action = 0;
	unsigned state = 0;
};

// The faces of one button. A face of 0 is one the button does not have.
struct Faces {
	Look resting = 0;
	Look pressed = 0;
	Look disabled = 0;
	Look focus = 0;
};

// The look rules by class of button. Plain functions, no state; GUI thread
// or any other (they touch nothing).
//
// plain: disabled face; else pressed when selected; else resting when the
// action has bit 0 or 1; else 0.
Look PlainButtonLook(const DrawNotification &n, const Faces &faces);
// plain without disabled face: pressed when selected; else resting when the
// action has bit 0 or 1; else 0 (a disabled button shows its resting face).
Look PlainWithoutDisabledLook(const DrawNotification &n, const Faces &faces);
// mode button: disabled; else focus; else pressed when selected; else resting
// when the action has bit 0 or 1; else 0.
Look ModeButtonLook(const DrawNotification &n, const Faces &faces);

// What a hold button's notifications act on: the command slot of the loop
// and the motion timers of the overlays. Empty functions do nothing.
struct HoldActions {
	std::function<void(devlink::CommandWord)> queue; // QueueCommand
	std::function<void(bool pressed)> zoomHold;      // ZoomHold
	std::function<void(bool pressed)> irisHold;      // IrisHold
};

// Which value line a hold button keeps on the picture.
enum class Overlay { None, Zoom, Iris };

struct HoldButton {
	int controlId = 0;
	Faces faces;
	devlink::CommandWord press = 0; // queued while held; 0x2F0005 at release
	Overlay overlay = Overlay::None;
};

// hold button: a notification with action bit 0 or 1 shows the resting face
// and, when holdFlag is set, clears it, ends the overlay's hold and queues
// the stop word; a selected notification then sets holdFlag, starts the
// overlay's hold and queues the press word (once per notification) and shows
// the pressed face; a disabled button shows its disabled face, the words
// having been queued all the same. GUI thread (it calls actions).
Look HoldButtonLook(const DrawNotification &n, const HoldButton &button, bool &holdFlag,
                    const HoldActions &actions);

// The two variants and the disabled face of a Cap button.
struct CapFaces {
	Look captureUp = 0;
	Look captureDown = 0;
	Look releaseUp = 0;
	Look releaseDown = 0;
	Look disabled = 0; // "Process.." / "Processing..."
};

// capture button: resting ("Release" when stillLook, else "Capture") on
// action bit 0 or 1; a selected notification takes stillLook from
// stillMode and shows the pressed variant of stillMode; a disabled one takes
// stillLook from stillMode and shows the disabled face.
Look CapButtonLook(const DrawNotification &n, const CapFaces &faces, bool stillMode,
                   bool &stillLook);

// Control ids of the main window's buttons.
enum MainControl : int {
	kMainExit = 2,
	kMainQuarter = 2057,
	kMainHalf = 2060,
	kMainFull = 2062,
	kMainScreen = 2064,
	kMainControlPanel = 2066,
	kMainQuickSave = 2147,
	kMainMinimize = 2148,
	kMainClose = 2149,
	kMainOption = 2150,
	kMainAbout = 2152,
};

// Bitmap resource numbers. Fixed ones: skins 429 and 430 (600 x 521), splash
// 306 (500 x 331), program icon 239. Button faces: main window 501 to 599,
// (Control Panel 601 to 799, mini control bar 801 to 899, image processing
// dialog 901 to 999 as their windows add them).
enum BitmapId : Look {
	kIconProgram = 239,
	kBitmapSplash = 306,
	kBitmapMainSkin = 429,
	kBitmapMainSkinAlt = 430,

	kLookQuarterUp = 501,
	kLookQuarterDown = 502,
	kLookQuarterOff = 503,
	kLookHalfUp = 504,
	kLookHalfDown = 505,
	kLookHalfOff = 506,
	kLookFullUp = 507,
	kLookFullDown = 508,
	kLookFullOff = 509,
	kLookScreenUp = 510,
	kLookScreenDown = 511,
	kLookScreenOff = 512,
	kLookPanelUp = 513,
	kLookPanelDown = 514,
	kLookPanelOff = 515,
	kLookQuickUp = 516,
	kLookQuickDown = 517,
	kLookQuickOff = 518,
	kLookExitUp = 520,
	kLookExitDown = 521,
	kLookMinimizeUp = 522,
	kLookMinimizeDown = 523,
	kLookCloseUp = 524,
	kLookCloseDown = 525,
	kLookOptionUp = 526,
	kLookOptionDown = 527,
	kLookAboutUp = 528,
	kLookAboutDown = 529,
};

// The faces of a main-window button by control id, and its class; returns
// false for an id that is not a main-window button.
bool MainButtonFaces(int controlId, Faces &faces, bool &hasDisabledFace);

// The look chooser of the main window: the plain rule for the six view and
// function buttons, the rule without disabled face for Exit and the four
// title-strip buttons; 0 for any other id.
Look MainButtonLook(const DrawNotification &n);

} // namespace panels
