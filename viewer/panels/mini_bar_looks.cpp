// The mini control bar's faces by id and its look chooser.
#include "viewer/panels/mini_bar_looks.h"

namespace panels {

// Chooses the bitmap number a mini bar button shows for a draw notification, by looking its id up
// in kMiniBarButtons and handing on to the hold, capture or plain rule.
const MiniBarButton *FindMiniBarButton(int controlId)
{
	for (const MiniBarButton &b : kMiniBarButtons) {
		if (b.controlId == controlId)
			return &b;
	}
	return nullptr;
}

Look MiniBarButtonLook(const DrawNotification &n, bool stillMode, MiniBarLookState &state,
                       const HoldActions &actions)
{
	const MiniBarButton *b = FindMiniBarButton(n.controlId);
	if (!b)
		return 0;
	switch (b->kind) {
	case MiniBarClass::Hold: {
		// Bound by reference so the hold rule works on the caller's own flag; a Hold row other
		// than 'Wide' falls to holdTele.
		bool &flag = b->controlId == control::kWide ? state.holdWide : state.holdTele;
		return HoldButtonLook(
		    n, HoldButton { b->controlId, b->faces, b->press, Overlay::Zoom }, flag,
		    actions);
	}
	case MiniBarClass::Capture:
		return CapButtonLook(n, kMiniBarCapFaces, stillMode, state.stillLook);
	case MiniBarClass::Plain:
		break;
	}
	return PlainButtonLook(n, b->faces);
}

} // namespace panels
