// Places and sizes of the main window, its controls and the splash: plain arithmetic, no widgets.
#pragma once

#include <array>
#include <cstdint>

namespace shell {

// Control ids of the main window, as the look chooser and the pipeline's
// control hooks know them.
enum MainControlId : int {
	kIdExit = 2,
	kIdSkin = 2055,
	kIdQuar = 2057,
	kIdHalf = 2060,
	kIdFull = 2062,
	kIdScreen = 2064,
	kIdCtrl = 2066,
	kIdBackdrop = 2102,
	kIdQuick = 2147,
	kIdMinimise = 2148,
	kIdClose = 2149,
	kIdOption = 2150,
	kIdAbout = 2152,
	kIdSkin2 = 2165,
};

// Bitmaps and icons used by the shell.
constexpr int kBitmapSkin = 429;
constexpr int kBitmapSkin2 = 430;
constexpr int kBitmapSplash = 306;
constexpr int kIconViewer = 239;

struct Rect {
	int x, y, width, height;
	friend bool operator==(const Rect &, const Rect &) = default;
};

struct ButtonPlace {
	int id;
	const char *caption; // the template caption, used as the widget's name
	Rect rect;           // client coordinates
};

// The eleven buttons of the windowed layout: the bottom row (60 x 44 at
// y = 461) and the four title-strip buttons.
constexpr std::array<ButtonPlace, 11> kMainButtons { {
    { kIdQuar, "Quar", { 43, 461, 60, 44 } },
    { kIdHalf, "Half", { 109, 461, 60, 44 } },
    { kIdFull, "Full", { 175, 461, 60, 44 } },
    { kIdScreen, "Scr&", { 241, 461, 60, 44 } },
    { kIdQuick, "Quick", { 362, 461, 60, 44 } },
    { kIdCtrl, "Ctrl", { 428, 461, 60, 44 } },
    { kIdExit, "Exit", { 494, 461, 60, 44 } },
    { kIdClose, "X", { 584, 1, 15, 19 } },
    { kIdMinimise, "_", { 568, 1, 15, 19 } },
    { kIdAbout, "A", { 1, 1, 14, 19 } },
    { kIdOption, "Op.", { 510, 3, 45, 15 } },
} };

constexpr int kMinScreenWidth = 1024;
constexpr int kMinScreenHeight = 768;

constexpr int kMainWidth = 602; // the skin plus a 1-pixel border on each side
constexpr int kMainHeight = 524;
constexpr int kBorder = 1;
constexpr Rect kSkinRect { 0, 0, 600, 521 };
constexpr int kSplashWidth = 500;
constexpr int kSplashHeight = 331;

// A press above this line of the client area drags the window.
constexpr int kDragStripHeight = 22;

// Every division by 2 truncates toward zero, as C++ integer division does.
constexpr Rect MainWindowRect(int screenWidth, int screenHeight)
{
	return { (screenWidth - 847) / 2, (screenHeight - 630) / 2, kMainWidth, kMainHeight };
}

// Centred on the screen's work area.
constexpr Rect SplashRect(int workWidth, int workHeight)
{
	return { (workWidth - kSplashWidth) / 2, (workHeight - kSplashHeight) / 2, kSplashWidth,
		 kSplashHeight };
}

struct Point {
	int x, y;
	friend bool operator==(const Point &, const Point &) = default;
};

// Where the 1024 x 768 picture of the Screen view starts.
constexpr Point ScreenViewOrigin(int screenWidth, int screenHeight)
{
	return { (screenWidth - 1024) / 2, (screenHeight - 768) / 2 };
}

// The backdrop of the full-resolution views: the screen plus 16 x 12.
constexpr Rect BackdropRect(int screenWidth, int screenHeight)
{
	return { 0, 0, screenWidth + 16, screenHeight + 12 };
}

constexpr bool ScreenLargeEnough(int screenWidth, int screenHeight)
{
	return screenWidth >= kMinScreenWidth && screenHeight >= kMinScreenHeight;
}

} // namespace shell
