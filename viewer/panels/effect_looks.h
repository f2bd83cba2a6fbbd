// The image processing dialog's faces, their bitmaps and its look chooser.
#pragma once

#include <array>

#include "viewer/panels/looks.h"

namespace panels {

// The dialog's background (400 x 106).
constexpr Look kBitmapDipBackground = 373;

// Faces: X, Normal and Reset have a resting and a pressed face; the seven
// effect buttons a resting, a pressed and an active face. None has a
// disabled face.
constexpr Look kLookDipCloseUp = 901;
constexpr Look kLookDipCloseDown = 902;
constexpr Look kLookDipNormalUp = 903;
constexpr Look kLookDipNormalDown = 904;
constexpr Look kLookDipResetUp = 905;
constexpr Look kLookDipResetDown = 906;
constexpr Look kLookDipEffectBase = 911; // + 3 i: resting, pressed, active

// The seven effect buttons with an active face, in the order of their flags:
// B/W, Negative, Binarization, Edge Dect., Emboss, Rotate, Sharpness.
constexpr std::array<int, 7> kEffectButtonIds { 2128, 2130, 2132, 2137, 2138, 2139, 2142 };

struct EffectFaces {
	Look resting = 0;
	Look pressed = 0;
	Look active = 0; // 0: the button has no active variant
};

// The faces of a dialog button; false for an id that is not one.
bool EffectButtonFaces(int controlId, EffectFaces &faces);

// The active-effect look flags: at most one is set. They live for the
// program's run and only choose faces.
struct EffectLookState {
	std::array<bool, 7> active {};
};

// The dialog's look chooser. A notification with action bit 0 or 1 gives the
// resting face (an effect button's active variant while its flag is set); a
// selected one gives the pressed face and, on an effect button, sets its flag
// and clears the six others, on Normal and Reset clears all seven. An id the
// dialog does not have gives 0. GUI thread.
Look EffectButtonLook(const DrawNotification &n, EffectLookState &state);

} // namespace panels
