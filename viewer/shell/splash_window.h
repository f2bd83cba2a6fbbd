// The start-up splash: the product picture, centred on the work area while the camera is awaited.
#pragma once

#include <QDialog>

namespace shell {

// A modeless, frameless 500 x 331 dialog owned by the main window, showing
// bitmap 306. Places itself at ((work width - 500) / 2, (work height -
// caption - 331) / 2) of the primary screen's work area, where caption is
// the height of a window frame's caption (the top of the frame extents the
// window manager announces; 0 where there is none). GUI thread only.
class SplashWindow : public QDialog {
public:
	explicit SplashWindow(QWidget *owner);

	// Shows it and lets the window system map and paint it before the
	// caller goes on.
	void ShowNow();

	// Ends the splash (result 1) and schedules its deletion.
	void Dismiss();
};

} // namespace shell
