// The Control Panel's faces by id and its look chooser.
#include "viewer/panels/panel_looks.h"

#include "viewer/control_ids.h"

namespace panels {

namespace {

using namespace devlink::cmd;

// Maps a Control Panel control id to the bitmap it shows. kRows gives each button its class, press
// word and overlay; MakeButtons turns the rows once into PanelButton records, and PanelButtonLook
// finds the record and passes the notification to the rule for its class. Row order matters twice:
// it fixes the face numbers, and the first ten rows line up with the hold flags in the caller's
// PanelLookState. Background, indicators and messages have a separate table in PanelStaticBitmap.
struct Row {
	int id;
	PanelClass kind;
	// Only the Hold rows set a word; the other classes keep 0.
	devlink::CommandWord press = 0;
	Overlay overlay = Overlay::None;
};

// In face-number order; the hold buttons first, in the order of their flags.
constexpr Row kRows[] = {
	{ control::kTele, PanelClass::Hold, kZoomTele, Overlay::Zoom },
	{ control::kWide, PanelClass::Hold, kZoomWide, Overlay::Zoom },
	{ control::kIrisMinus, PanelClass::Hold, kIrisClose, Overlay::Iris },
	{ control::kIrisPlus, PanelClass::Hold, kIrisOpen, Overlay::Iris },
	{ control::kNear, PanelClass::Hold, kFocusNear },
	{ control::kFar, PanelClass::Hold, kFocusFar },
	{ control::kBlueMinus, PanelClass::Hold, kBlueDown },
	{ control::kBluePlus, PanelClass::Hold, kBlueUp },
	{ control::kRedMinus, PanelClass::Hold, kRedDown },
	{ control::kRedPlus, PanelClass::Hold, kRedUp },
	{ control::kImageSave, PanelClass::Mode },
	{ control::kRecall, PanelClass::Mode },
	{ control::kDivide2, PanelClass::Mode },
	{ control::kPresetExecute, PanelClass::Mode },
	{ control::kPresetSave, PanelClass::Mode },
	{ control::kPanelClose, PanelClass::Plain },
	{ control::kAutoFocus, PanelClass::Plain },
	{ control::kAutoWhite, PanelClass::Plain },
	{ control::kLampOn, PanelClass::Plain },
	{ control::kLampOff, PanelClass::Plain },
	{ control::kNega, PanelClass::Plain },
	{ control::kAper, PanelClass::Plain },
	{ control::kFreeze, PanelClass::Plain },
	{ control::kNtsc, PanelClass::Plain },
	{ control::kInput, PanelClass::Plain },
	{ control::kRotate, PanelClass::Plain },
	{ control::kFree, PanelClass::Plain },
	{ control::kShift, PanelClass::Plain },
	{ control::kDivide9, PanelClass::Plain },
	{ control::kNumberKey1 + 0, PanelClass::Plain },
	{ control::kNumberKey1 + 1, PanelClass::Plain },
	{ control::kNumberKey1 + 2, PanelClass::Plain },
	{ control::kNumberKey1 + 3, PanelClass::Plain },
	{ control::kNumberKey1 + 4, PanelClass::Plain },
	{ control::kNumberKey1 + 5, PanelClass::Plain },
	{ control::kNumberKey1 + 6, PanelClass::Plain },
	{ control::kNumberKey1 + 7, PanelClass::Plain },
	{ control::kSave, PanelClass::Plain },
	{ control::kPrint, PanelClass::Plain },
	{ control::kPanelMini, PanelClass::Plain },
	{ control::kPanelHalf, PanelClass::Plain },
	{ control::kPanelDip, PanelClass::Plain },
	{ control::kCap, PanelClass::Capture },
};
// Must equal both the number of leading Hold rows in kRows and the size of PanelLookState::hold,
// because one index serves all of them.
constexpr size_t kHoldCount = 10;

std::array<PanelButton, 43> MakeButtons()
{
	std::array<PanelButton, 43> buttons {};
	// An extra row would make the loop write past the array, and a missing one would leave a
	// zeroed button at the end.
	static_assert(std::size(kRows) == 43);
	for (size_t i = 0; i < std::size(kRows); ++i) {
		const Row &row = kRows[i];
		// Four numbers are reserved per row, used or not. 'Rcal' is row 11, so its base is 601 +
		// 44 = 645: resting 645, pressed 646, disabled 647, focus 648. Moving a row renumbers the
		// faces of the rows it passes. There is room for 44 rows; the block of a 45th would end on
		// 780, the first Cap face.
		const Look base = static_cast<Look>(kPanelFaceBase + 4 * i);
		Faces faces { base, static_cast<Look>(base + 1), static_cast<Look>(base + 2), 0 };
		if (row.kind == PanelClass::Mode)
			faces.focus = static_cast<Look>(base + 3);
		// The capture rule takes kPanelCapFaces instead, so the numbers computed from the row must
		// not stay in the record.
		if (row.kind == PanelClass::Capture)
			faces = {};
		buttons[i] = { row.id, row.kind, faces, row.press, row.overlay };
	}
	return buttons;
}

} // namespace

const std::array<PanelButton, 43> &PanelButtons()
{
	// Built at the first call and kept for the rest of the program, so pointers from
	// FindPanelButton stay valid.
	static const std::array<PanelButton, 43> buttons = MakeButtons();
	return buttons;
}

const PanelButton *FindPanelButton(int controlId)
{
	for (const PanelButton &b : PanelButtons()) {
		if (b.controlId == controlId)
			return &b;
	}
	return nullptr;
}

Look PanelStaticBitmap(int controlId)
{
	struct Static {
		int id;
		Look bitmap;
	};
	static constexpr Static kStatics[] = {
		{ control::kPanelBackground, kBitmapPanelBackground },
		{ control::kFreezeGrey, kBitmapFreezeGrey },
		{ control::kFreezeBlack, kBitmapFreezeBlack },
		{ control::kApertureGrey, kBitmapApertureGrey },
		{ control::kApertureBlack, kBitmapApertureBlack },
		{ control::kInternal, kBitmapInternal },
		{ control::kExternal, kBitmapExternal },
		{ control::kLampBlack, kBitmapLampBlack },
		{ control::kLampGrey, kBitmapLampGrey },
		{ control::kMessageEmpty, kBitmapMessageEmpty },
		{ control::kMessageRotation90, kBitmapRotation90 },
		{ control::kMessageRotation180, kBitmapRotation180 },
		{ control::kMessageRotation270, kBitmapRotation270 },
		{ control::kMessagePresetExecute, kBitmapPromptPresetExecute },
		{ control::kMessagePresetSave, kBitmapPromptPresetSave },
		{ control::kMessageImageRecall, kBitmapPromptImageRecall },
		{ control::kMessageImageSave, kBitmapPromptImageSave },
		{ control::kMessageImageDivide, kBitmapPromptImageDivide },
		{ control::kMessageRecalled, kBitmapRecalled },
		{ control::kMessageDivided, kBitmapDivided },
		{ control::kPanelUsb11Strip, kBitmapPanelUsb11 },
	};
	for (const Static &s : kStatics) {
		if (s.id == controlId)
			return s.bitmap;
	}
	return 0;
}

// The row index is also the flag index: 'Wide' is the second row and gets hold[1]. The pointer
// leads into this object and must not outlive it.
bool *PanelLookState::HoldFlag(int controlId)
{
	for (size_t i = 0; i < kHoldCount; ++i) {
		if (kRows[i].id == controlId)
			return &hold[i];
	}
	return nullptr;
}

Look PanelButtonLook(const DrawNotification &n, bool stillMode, PanelLookState &state,
                     const HoldActions &actions)
{
	const PanelButton *button = FindPanelButton(n.controlId);
	if (!button)
		return 0;
	switch (button->kind) {
	case PanelClass::Plain:
		return PlainButtonLook(n, button->faces);
	case PanelClass::Mode:
		return ModeButtonLook(n, button->faces);
	case PanelClass::Hold:
		// HoldFlag's result is dereferenced unchecked, which relies on each Hold row standing
		// among the first kHoldCount rows.
		return HoldButtonLook(
		    n, { button->controlId, button->faces, button->press, button->overlay },
		    *state.HoldFlag(button->controlId), actions);
	case PanelClass::Capture:
		return CapButtonLook(n, kPanelCapFaces, stillMode, state.stillLook);
	}
	return 0;
}

} // namespace panels
