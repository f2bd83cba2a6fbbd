// Places and sizes of the Control Panel and its controls: plain tables, no widgets.
#pragma once

#include "viewer/control_ids.h"

#include <array>

namespace panels {

// Holds the fixed geometry of the Control Panel: the window's size and screen position, a
// rectangle for each button and bitmap control, and the message control that goes with a keypad
// mode. Everything is constexpr and keyed by control id, so it can be read without any state. Grey
// and black indicators, and the message pictures, are stacked on shared rectangles, so what is
// seen depends on which of them is shown.
struct PanelRect {
	int x, y, width, height;
	// Compares all four members, so rectangles are equal only when both position and size match;
	// being defaulted, it also works in constant expressions.
	friend bool operator==(const PanelRect &, const PanelRect &) = default;
};

// One row of the tables below. The tables are std::arrays with a written size: a surplus row does
// not compile, but a removed row leaves a zeroed entry with id 0 and a null caption, so change the
// size together with the rows.
struct PanelPlace {
	// Tell rows apart by this id. Captions repeat ('Save' belongs to both kImageSave and kSave),
	// and those of the message rows are empty.
	int id;
	const char *caption; // the template caption: the widget's name
	PanelRect rect;      // client pixels
};

constexpr int kPanelWidth = 245; // the background plus a 1-pixel border on each side
constexpr int kPanelHeight = 524;
constexpr PanelRect kPanelBackgroundRect { 0, 0, 243, 522 };
// 'X', 'Mini' and 'Half' end at y 20 at the latest, so they lie wholly inside this strip; the next
// buttons start at y 57.
constexpr int kPanelDragStripHeight = 22;

// Beside the 602-pixel-wide main window. Divisions truncate toward zero.
constexpr PanelRect ControlPanelRect(int screenWidth, int screenHeight)
{
	// 847 is 602 + 245, both windows side by side, so the pair is centred across the screen; a new
	// kPanelWidth needs a new 847. On a 1280 x 1024 screen x is 433 / 2 + 602 = 818 and y is 394 /
	// 2 = 197. Nothing is clamped: at 800 x 600 x is -23 + 602 = 579, which puts the right edge at
	// 824, and y is -15.
	return { (screenWidth - 847) / 2 + 602, (screenHeight - 630) / 2, kPanelWidth,
		 kPanelHeight };
}

// Every button of the panel at its place. 'Rot.' keeps its template place,
// which lies outside the visible 243-pixel-wide area.
constexpr std::array<PanelPlace, 43> kPanelButtons { {
    { control::kWide, "Wide", { 13, 57, 42, 44 } },
    { control::kTele, "Tele", { 64, 57, 42, 44 } },
    { control::kIrisMinus, "IRIS-", { 132, 57, 42, 44 } },
    { control::kIrisPlus, "IRIS+", { 183, 57, 42, 44 } },
    { control::kNear, "Near", { 12, 105, 44, 26 } },
    { control::kFar, "Far", { 63, 105, 44, 26 } },
    { control::kBlueMinus, "Blue-", { 131, 105, 44, 26 } },
    { control::kBluePlus, "Blue+", { 182, 105, 44, 26 } },
    { control::kRedMinus, "Red-", { 131, 133, 44, 26 } },
    { control::kRedPlus, "Red+", { 182, 133, 44, 26 } },
    { control::kAutoFocus, "AF", { 13, 159, 42, 44 } },
    { control::kAutoWhite, "AWC", { 64, 159, 42, 44 } },
    { control::kLampOn, "On", { 131, 177, 44, 26 } },
    { control::kLampOff, "Off", { 182, 177, 44, 26 } },
    { control::kNega, "Nega", { 10, 229, 42, 44 } },
    { control::kAper, "Aper", { 56, 229, 42, 44 } },
    { control::kFreeze, "Frez", { 102, 229, 42, 44 } },
    { control::kNtsc, "NTSC", { 148, 229, 42, 44 } },
    { control::kInput, "INT", { 194, 229, 42, 44 } },
    { control::kRotate, "Rot.", { 252, 229, 42, 44 } },
    { control::kFree, "Free", { 8, 347, 42, 44 } },
    { control::kImageSave, "Save", { 54, 347, 42, 44 } },
    { control::kRecall, "Rcal", { 99, 347, 42, 44 } },
    { control::kDivide2, "Div2", { 8, 393, 42, 44 } },
    { control::kShift, "Shift", { 54, 393, 42, 44 } },
    { control::kDivide9, "Div9", { 99, 393, 42, 44 } },
    { control::kPresetExecute, "PExe", { 148, 347, 42, 44 } },
    { control::kPresetSave, "PSav", { 194, 347, 42, 44 } },
    { control::kNumberKey1 + 0, "1", { 148, 394, 21, 22 } },
    { control::kNumberKey1 + 1, "2", { 171, 394, 21, 22 } },
    { control::kNumberKey1 + 2, "3", { 194, 394, 21, 22 } },
    { control::kNumberKey1 + 3, "4", { 217, 394, 21, 22 } },
    { control::kNumberKey1 + 4, "5", { 148, 418, 21, 22 } },
    { control::kNumberKey1 + 5, "6", { 171, 418, 21, 22 } },
    { control::kNumberKey1 + 6, "7", { 194, 418, 21, 22 } },
    { control::kNumberKey1 + 7, "8", { 217, 418, 21, 22 } },
    { control::kCap, "Cap", { 7, 468, 60, 38 } },
    { control::kSave, "Save", { 71, 468, 60, 38 } },
    { control::kPrint, "Print", { 132, 468, 60, 38 } },
    { control::kPanelDip, "DIP", { 197, 468, 40, 38 } },
    { control::kPanelClose, "X", { 227, 1, 15, 19 } },
    { control::kPanelMini, "Mini", { 1, 1, 14, 19 } },
    { control::kPanelHalf, "Half", { 176, 3, 45, 15 } },
} };

// The indicators, the message line and the USB 1.1 strip.
constexpr std::array<PanelPlace, 21> kPanelBitmaps { {
    { control::kFreezeGrey, "FREEZE", { 0, 274, 70, 26 } },
    { control::kFreezeBlack, "FREEZE", { 0, 274, 70, 26 } },
    { control::kApertureGrey, "APERTURE", { 70, 274, 63, 26 } },
    { control::kApertureBlack, "APERTURE", { 70, 274, 63, 26 } },
    { control::kInternal, "INTERNAL", { 133, 274, 63, 26 } },
    { control::kExternal, "EXTERNAL", { 133, 274, 63, 26 } },
    { control::kLampBlack, "LAMP", { 196, 274, 47, 26 } },
    { control::kLampGrey, "LAMP", { 196, 274, 47, 26 } },
    { control::kMessageEmpty, "", { 0, 300, 243, 26 } },
    { control::kMessageRotation90, "", { 0, 300, 243, 26 } },
    { control::kMessageRotation180, "", { 0, 300, 243, 26 } },
    { control::kMessageRotation270, "", { 0, 300, 243, 26 } },
    { control::kMessagePresetExecute, "", { 0, 300, 243, 26 } },
    { control::kMessagePresetSave, "", { 0, 300, 243, 26 } },
    { control::kMessageImageRecall, "", { 0, 300, 243, 26 } },
    { control::kMessageImageSave, "", { 0, 300, 243, 26 } },
    { control::kMessageImageDivide, "", { 0, 300, 243, 26 } },
    { control::kMessageRecalled, "", { 0, 300, 243, 26 } },
    { control::kMessageDivided, "", { 0, 300, 243, 26 } },
    { control::kPanelUsb11Strip, "", { 18, 1, 126, 19 } },
    { control::kPanelBackground, "", kPanelBackgroundRect },
} };

// The prompt of a keypad mode (0 for a mode that has none).
constexpr int PromptForMode(int mode)
{
	// The labels are plain numbers that nothing ties to the named keypad modes at compile time, so
	// a changed mode value must be carried over by hand. Each label matches one mode exactly; a
	// sum such as 3 falls to the default.
	switch (mode) {
	case 1:
		return control::kMessagePresetExecute;
	case 2:
		return control::kMessagePresetSave;
	case 4:
		return control::kMessageImageSave;
	case 8:
		return control::kMessageImageRecall;
	case 16:
		return control::kMessageImageDivide;
	default:
		// Mode 0 ends here too, so test the result before using it as a control id.
		return 0;
	}
}

} // namespace panels
