// The image processing dialog's look chooser: resting, pressed and active faces.
#include "viewer/panels/effect_looks.h"

namespace panels {

namespace {

// Turns a draw notification of the image processing dialog into the face to draw. EffectButtonLook
// gets the button's faces from EffectButtonFaces and picks one by the action and state bits.
// Drawing a pressed button also updates the caller's flags, which decide the faces of later draws.
constexpr int kClose = 2, kNormal = 2129, kReset = 2144;

// Index of an effect button's flag, or -1.
int FlagIndex(int controlId)
{
	for (size_t i = 0; i < kEffectButtonIds.size(); ++i) {
		if (kEffectButtonIds[i] == controlId)
			return int(i);
	}
	return -1;
}

} // namespace

bool EffectButtonFaces(int controlId, EffectFaces &faces)
{
	switch (controlId) {
	case kClose:
		faces = { kLookDipCloseUp, kLookDipCloseDown, 0 };
		return true;
	case kNormal:
		faces = { kLookDipNormalUp, kLookDipNormalDown, 0 };
		return true;
	case kReset:
		faces = { kLookDipResetUp, kLookDipResetDown, 0 };
		return true;
	default:
		break;
	}
	const int i = FlagIndex(controlId);
	if (i < 0)
		return false;
	// Three consecutive looks belong to each effect: id 2132 has index 2, so its faces are 917,
	// 918 and 919.
	const Look base = Look(kLookDipEffectBase + 3 * i);
	faces = { base, Look(base + 1), Look(base + 2) };
	return true;
}

Look EffectButtonLook(const DrawNotification &n, EffectLookState &state)
{
	EffectFaces faces;
	if (!EffectButtonFaces(n.controlId, faces))
		return 0;
	const int flag = FlagIndex(n.controlId);

	Look look = 0;
	if (n.action & (kActionDrawEntire | kActionSelectionChanged))
		look = flag >= 0 && state.active[flag] ? faces.active : faces.resting;
	// Tested last, so pressed wins over resting; X leaves the flags alone.
	if (n.state & kStateSelected) {
		if (flag >= 0 || n.controlId == kNormal || n.controlId == kReset) {
			state.active.fill(false);
			if (flag >= 0)
				state.active[flag] = true;
		}
		look = faces.pressed;
	}
	return look;
}

} // namespace panels
