// The four views: their window layouts, the per-caller disabling of a view request, the keys
// and the mini control bar's auto-hide.
#pragma once

#include "viewer/pipeline/acquisition.h"
#include "viewer/pipeline/viewer_state.h"
#include "viewer/shell/shell_layout.h"

#include <QBasicTimer>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <utility>
#include <vector>

class QDialog;
class QLabel;
class QWidget;

namespace panels {
class SkinButton;
}

namespace shell {

class PictureArea;

// Places and sizes of the full-resolution views: plain arithmetic.
//
// Full view: the frame's top-left corner and size for a client area of
// 1024 x 768 under a caption captionHeight pixels high (0 without a window
// manager's frame); y is 0 when the screen is not taller than 768.
constexpr Rect FullViewFrameRect(int screenWidth, int screenHeight, int captionHeight)
{
	return { (screenWidth - 1024) / 2,
		 screenHeight > 768 ? (screenHeight - captionHeight - 768) / 2 : 0, 1024,
		 captionHeight + 768 };
}

// Screen view: the whole screen and a little more, at the origin.
constexpr Rect ScreenViewRect(int screenWidth, int screenHeight)
{
	return { 0, 0, screenWidth + 8, screenHeight + 8 };
}

// The client area of a view's window: the skin and its last line in the
// windowed views, 1024 x 768 in Full view, the whole window in Screen view.
// The picture surface has this size, so every view's picture fits in it.
struct Size {
	int width, height;
	friend bool operator==(const Size &, const Size &) = default;
};
constexpr Size ClientSizeForView(uint8_t view, int screenWidth, int screenHeight)
{
	switch (view) {
	case pipeline::ViewFull:
		return { 1024, 768 };
	case pipeline::ViewScreen:
		return { screenWidth + 8, screenHeight + 8 };
	default:
		return { kMainWidth - 2 * kBorder, kMainHeight - 2 * kBorder };
	}
}

// Who asks for a view: each disables its own set of 'Cap' buttons.
enum class ViewCaller {
	MainButton, // 'Quar', 'Half', 'Full', 'Scr&' of the main window
	Key,        // Escape, Alt+Enter
	MiniBarExit,
	PanelHalf,
};

struct ControlRef {
	pipeline::Window window;
	int id;
	friend bool operator==(const ControlRef &, const ControlRef &) = default;
};

// The controls a view request disables when it stops the loop: the keys and
// the mini bar's 'Exit' disable 'Cap' on both panels; the Control Panel's
// 'Half' its own 'Mini' and 'Cap' on both; the main window's 'Full' the
// Control Panel's 'Cap'; its 'Quar', 'Half' and 'Scr&' the Control Panel's
// 'Cap' at full speed only.
std::vector<ControlRef> RequestDisables(ViewCaller caller, uint8_t view, bool highSpeed);

// What the keyboard hook does with a key press (repeats never come here).
enum class KeyAction {
	PassOn,            // not one of the hook's keys
	Swallow,           // Enter without Alt, Space, and the keys' idle cases
	RequestScreen,     // Alt+Enter while live
	RequestHalf,       // Escape while live
	ToggleAcquisition, // Escape while a still is held and free to go
	QuickSave,         // F2
};
struct KeyFacts {
	int key = 0; // Qt::Key
	bool alt = false;
	bool running = false;
	bool stillMode = false;
	bool stillThreadActive = false;
	bool saveRequest = false;
	bool printRequest = false;
};
KeyAction DecideKey(const KeyFacts &facts);

// What the mouse hook does in the full-resolution views.
enum class MouseAction {
	None,
	ShowAndRestartTimer, // miniBarShown = 1, timer 1 restarted unless the delay is 0
	ShowAndStopTimer,    // miniBarShown = 1, timer 1 killed
};
// A move counts when it leaves the last position by more than 1 pixel in x
// or in y.
constexpr bool MoveCounts(int lastX, int lastY, int x, int y)
{
	const int dx = x > lastX ? x - lastX : lastX - x;
	const int dy = y > lastY ? y - lastY : lastY - y;
	return dx > 1 || dy > 1;
}

// The main window's widgets that the layouts arrange, and the reach into the
// panels. Every function may be empty; the panels may not exist yet.
struct LayoutTargets {
	QDialog *window = nullptr;
	QWidget *client = nullptr;
	QLabel *skin = nullptr;
	QLabel *skin2 = nullptr;
	QWidget *backdrop = nullptr;
	PictureArea *picture = nullptr;
	std::array<panels::SkinButton *, 11> buttons {};
	std::function<QWidget *()> controlPanel;
	std::function<QWidget *()> miniBar;
	// A Control Panel control (its 'Mini', 'Half', 'Cap') and any window's.
	std::function<void(pipeline::Window window, int id, bool enable)> enableControl;
	std::function<void(int id, bool shown)> showPanelControl;
};

// The view modes of the main window: RequestView, the three layouts, the
// auto-hide timer (the main window's timer 1) and what the keys and the
// mouse do. GUI thread only, except PrepareCanvas.
class ViewModes : public QObject {
public:
	ViewModes(pipeline::ViewerState &state, LayoutTargets targets, QObject *parent = nullptr);
	~ViewModes() override;

	// Stores the wanted view; when it differs from the current one, stops
	// the loop so that the ending reader applies the switch, and disables
	// the caller's 'Cap' buttons. Nothing happens to a running loop when the
	// view is already current.
	void RequestView(uint8_t view, ViewCaller caller);

	// LayoutWindowed (Half, Quarter), LayoutFull, LayoutScreen; any other
	// view changes nothing. Called through the loop's layout hook. The
	// main window is restyled without being hidden, so its modal exec()
	// goes on.
	void ApplyLayout(uint8_t view);

	// The reader thread's part of a switch, before the layout is queued:
	// the picture surface takes the new view's size at once, so that the
	// new run's first frames fit whenever the GUI thread applies the rest.
	// Any thread.
	void PrepareCanvas(uint8_t view);

	// The mini bar's auto-hide delay in ms: the state's autoHideDelay,
	// which the Option dialog sets from "DelayTime"; 0 never hides. Takes
	// effect at the next start of timer 1.
	void SetAutoHideDelay(int ms) { state_.autoHideDelay = ms < 0 ? 0 : ms; }
	int autoHideDelay() const { return state_.autoHideDelay.load(); }

	// Timer 1: started with the delay unless it is 0, or killed. When it
	// fires, miniBarShown is cleared and the timer killed; the render
	// threads hide the bar at their next frame in Screen view.
	void RestartAutoHide();
	void StopAutoHide();
	bool autoHideActive() const { return autoHide_.isActive(); }

	// The hooks' rules (the application-wide input filter calls these).
	// Returns true when the key is swallowed.
	bool KeyPressed(int key, bool alt);
	void MouseMoved(const QPoint &last, const QPoint &now);
	void LeftButton(bool down);

	// The caption height the Full view was placed with (the window
	// manager's top frame extent; 0 without one).
	int placedCaptionHeight() const { return placedCaption_; }
	int screenWidth() const { return screenWidth_; }
	int screenHeight() const { return screenHeight_; }

	// What the keys do besides views; set by the main window.
	std::function<void()> toggleAcquisition;
	std::function<void()> quickSave;

protected:
	void timerEvent(QTimerEvent *event) override;
	bool eventFilter(QObject *watched, QEvent *event) override;

private:
	void LayoutWindowed();
	void LayoutFull();
	void LayoutScreen();
	void Restyle(bool framed);
	void PlaceFullView();
	void ShowPanels(bool windowed);
	void ShowSkinAndButtons(bool windowed);
	void SetClientArea(uint8_t view);
	int CaptionHeight() const;
	void Enable(pipeline::Window window, int id, bool enable);

	pipeline::ViewerState &state_;
	LayoutTargets t_;
	int screenWidth_ = 0;
	int screenHeight_ = 0;
	QBasicTimer autoHide_;  // the main window's timer 1
	QBasicTimer framePoll_; // Full view: waits for the window manager's frame
	int framePolls_ = 0;
	int placedCaption_ = -1; // the caption the Full view was placed with
	uint8_t layoutView_ = pipeline::ViewHalf;
};

} // namespace shell
