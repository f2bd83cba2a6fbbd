// Look choosers of the skinned buttons: the rules by class and the main window's faces.
#include "viewer/panels/looks.h"

namespace panels {

namespace {

// Maps draw notifications to look numbers, with one rule per class of button. The plain and mode
// rules return at the first match, while the hold and Cap rules let later matches overwrite
// earlier ones and also update a flag the caller keeps between draws. MainButtonLook finds a
// button's faces in a table and applies the plain rule that fits them.
bool Resting(const DrawNotification &n)
{
	return (n.action & (kActionDrawEntire | kActionSelectionChanged)) != 0;
}

} // namespace

Look PlainButtonLook(const DrawNotification &n, const Faces &faces)
{
	if (n.state & kStateDisabled)
		return faces.disabled;
	return PlainWithoutDisabledLook(n, faces);
}

Look PlainWithoutDisabledLook(const DrawNotification &n, const Faces &faces)
{
	if (n.state & kStateSelected)
		return faces.pressed;
	if (Resting(n))
		return faces.resting;
	// A focus change alone (action 4) on an unselected button ends here and draws nothing.
	return 0;
}

Look ModeButtonLook(const DrawNotification &n, const Faces &faces)
{
	if (n.state & kStateDisabled)
		return faces.disabled;
	// Focus comes before selected, so a focused button keeps its focus face even while held down.
	if (n.state & kStateFocus)
		return faces.focus;
	return PlainWithoutDisabledLook(n, faces);
}

Look HoldButtonLook(const DrawNotification &n, const HoldButton &button, bool &holdFlag,
                    const HoldActions &actions)
{
	auto hold = [&](bool pressed) {
		if (button.overlay == Overlay::Zoom && actions.zoomHold)
			actions.zoomHold(pressed);
		else if (button.overlay == Overlay::Iris && actions.irisHold)
			actions.irisHold(pressed);
	};
	auto queue = [&](devlink::CommandWord word) {
		if (actions.queue)
			actions.queue(word);
	};

	Look look = 0;
	// Release shows up as a resting draw with holdFlag still set. This must run before the
	// selected test: a draw that is both resting and selected during a hold queues the stop word
	// first, then the press word again, and leaves the hold running.
	if (Resting(n)) {
		look = button.faces.resting;
		if (holdFlag) {
			holdFlag = false;
			hold(false);
			queue(devlink::cmd::kStopAdjustment);
		}
	}
	if (n.state & kStateSelected) {
		holdFlag = true;
		hold(true);
		queue(button.press);
		look = button.faces.pressed;
	}
	if (n.state & kStateDisabled)
		look = button.faces.disabled;
	return look;
}

Look CapButtonLook(const DrawNotification &n, const CapFaces &faces, bool stillMode,
                   bool &stillLook)
{
	Look look = 0;
	if (Resting(n))
		look = stillLook ? faces.releaseUp : faces.captureUp;
	if (n.state & kStateSelected) {
		// Remembers the mode at the press, so the resting face does not follow stillMode by
		// itself: if the mode turns on later, "Capture" stays until the next selected or disabled
		// draw.
		stillLook = stillMode;
		look = stillMode ? faces.releaseDown : faces.captureDown;
	}
	if (n.state & kStateDisabled) {
		stillLook = stillMode;
		look = faces.disabled;
	}
	return look;
}

bool MainButtonFaces(int controlId, Faces &faces, bool &hasDisabledFace)
{
	struct Row {
		int id;
		Faces faces;
	};
	static constexpr Row kRows[] = {
		{ kMainQuarter, { kLookQuarterUp, kLookQuarterDown, kLookQuarterOff, 0 } },
		{ kMainHalf, { kLookHalfUp, kLookHalfDown, kLookHalfOff, 0 } },
		{ kMainFull, { kLookFullUp, kLookFullDown, kLookFullOff, 0 } },
		{ kMainScreen, { kLookScreenUp, kLookScreenDown, kLookScreenOff, 0 } },
		{ kMainControlPanel, { kLookPanelUp, kLookPanelDown, kLookPanelOff, 0 } },
		{ kMainQuickSave, { kLookQuickUp, kLookQuickDown, kLookQuickOff, 0 } },
		{ kMainExit, { kLookExitUp, kLookExitDown, 0, 0 } },
		{ kMainMinimize, { kLookMinimizeUp, kLookMinimizeDown, 0, 0 } },
		{ kMainClose, { kLookCloseUp, kLookCloseDown, 0, 0 } },
		{ kMainOption, { kLookOptionUp, kLookOptionDown, 0, 0 } },
		{ kMainAbout, { kLookAboutUp, kLookAboutDown, 0, 0 } },
	};
	for (const Row &row : kRows) {
		if (row.id == controlId) {
			faces = row.faces;
			// Exit has a disabled look of 0, so this gives false and MainButtonLook uses the rule
			// that ignores the disabled bit.
			hasDisabledFace = row.faces.disabled != 0;
			return true;
		}
	}
	return false;
}

Look MainButtonLook(const DrawNotification &n)
{
	Faces faces;
	bool hasDisabledFace = false;
	if (!MainButtonFaces(n.controlId, faces, hasDisabledFace))
		return 0;
	return hasDisabledFace ? PlainButtonLook(n, faces) : PlainWithoutDisabledLook(n, faces);
}

} // namespace panels
