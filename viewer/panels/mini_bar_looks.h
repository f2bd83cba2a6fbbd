// The mini control bar's layout, faces and look chooser: plain tables and functions, no widgets.
#pragma once

#include "viewer/control_ids.h"
#include "viewer/panels/looks.h"

#include <array>

namespace panels {

struct MiniBarRect {
	int x, y, width, height;
	friend bool operator==(const MiniBarRect &, const MiniBarRect &) = default;
};

// The bar's window: the 106 x 104 background with a 1-pixel border, in the
// top right corner of the screen.
constexpr int kMiniBarWidth = 108;
constexpr int kMiniBarHeight = 106;
constexpr MiniBarRect kMiniBarBackgroundRect { 0, 0, 106, 104 };
// A press in the client area above this line drags the bar.
constexpr int kMiniBarDragStripHeight = 18;

constexpr MiniBarRect MiniBarWindowRect(int screenWidth)
{
	return { screenWidth - kMiniBarWidth, 0, kMiniBarWidth, kMiniBarHeight };
}

// The classes of the bar's buttons (the Control Panel's rules).
enum class MiniBarClass { Plain, Hold, Capture };

struct MiniBarButton {
	int controlId;
	const char *caption; // the template caption: the widget's name
	MiniBarRect rect;    // client pixels
	MiniBarClass kind;
	Faces faces;                // resting, pressed, disabled (Cap: see kMiniBarCapFaces)
	devlink::CommandWord press; // hold buttons: the word queued while held
};

// Bitmaps 801 to 899: the background, then three faces a button in table
// order, then the Cap button's five.
constexpr Look kBitmapMiniBarBackground = 801;
constexpr Look kMiniBarFaceBase = 802;
constexpr Look kMiniBarCapBase = 830;
constexpr CapFaces kMiniBarCapFaces { kMiniBarCapBase, kMiniBarCapBase + 1, kMiniBarCapBase + 2,
	                              kMiniBarCapBase + 3, kMiniBarCapBase + 4 };

constexpr Faces MiniBarFaces(int index)
{
	return { static_cast<Look>(kMiniBarFaceBase + 3 * index),
		 static_cast<Look>(kMiniBarFaceBase + 3 * index + 1),
		 static_cast<Look>(kMiniBarFaceBase + 3 * index + 2), 0 };
}

// The bar's buttons at their places.
constexpr std::array<MiniBarButton, 9> kMiniBarButtons { {
    { control::kWide,
      "Wide",
      { 4, 23, 30, 15 },
      MiniBarClass::Hold,
      MiniBarFaces(0),
      devlink::cmd::kZoomWide },
    { control::kTele,
      "Tele",
      { 36, 23, 30, 15 },
      MiniBarClass::Hold,
      MiniBarFaces(1),
      devlink::cmd::kZoomTele },
    { control::kMiniAutoWhite, "AWC", { 72, 23, 30, 15 }, MiniBarClass::Plain, MiniBarFaces(2), 0 },
    { control::kSave, "Save", { 4, 65, 45, 15 }, MiniBarClass::Plain, MiniBarFaces(3), 0 },
    { control::kPrint, "Print", { 57, 65, 45, 15 }, MiniBarClass::Plain, MiniBarFaces(4), 0 },
    { control::kMiniDip, "DIP", { 4, 84, 45, 15 }, MiniBarClass::Plain, MiniBarFaces(5), 0 },
    { control::kMiniExit, "Exit", { 57, 84, 45, 15 }, MiniBarClass::Plain, MiniBarFaces(6), 0 },
    { control::kMiniCtrl, "CTRL", { 1, 1, 13, 16 }, MiniBarClass::Plain, MiniBarFaces(7), 0 },
    { control::kCap, "Cap", { 4, 46, 98, 15 }, MiniBarClass::Capture, {}, 0 },
} };

// The button of that id, or null.
const MiniBarButton *FindMiniBarButton(int controlId);

// What the bar remembers between notifications: its own hold flags for
// 'Wide' and 'Tele', and the Cap button's stillLook, which starts at 1 (the
// bar first shown during live view reads "Release Image" until its Cap
// button is pressed or disabled). GUI thread.
struct MiniBarLookState {
	bool holdWide = false;
	bool holdTele = false;
	bool stillLook = true;
};

// The mini control bar's look chooser: the hold rule for 'Wide' and 'Tele'
// (through actions: 0x26000A / 0x260005 while held, 0x2F0005 at release, the
// zoom overlay), the capture rule for 'Cap', the plain rule for the others;
// 0 for an id the bar does not own. GUI thread.
Look MiniBarButtonLook(const DrawNotification &n, bool stillMode, MiniBarLookState &state,
                       const HoldActions &actions);

} // namespace panels
