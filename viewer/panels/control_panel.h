// The Control Panel: the camera's remote control beside the main window.
#pragma once

#include "viewer/panels/looks.h"
#include "viewer/panels/panel_looks.h"
#include "viewer/panels/status_indicators.h"
#include "viewer/panels/window_drag.h"
#include "viewer/pipeline/acquisition.h"
#include "viewer/pipeline/viewer_state.h"

#include <QBasicTimer>
#include <QWidget>

#include <functional>
#include <map>

class QLabel;

namespace panels {

class SkinButton;

// What the panel reaches beyond itself. Each runs on the GUI thread; an
// empty one does nothing.
struct ControlPanelLinks {
	HoldActions hold;                        // QueueCommand and the motion timers
	std::function<void()> toggleAcquisition; // 'Cap'
	// Enables or disables a control of any window (the main window's
	// 'Ctrl', the mini control bar's 'Cap').
	std::function<void(pipeline::Window window, int id, bool enable)> enableControl;
	std::function<void()> showMiniBar;     // 'Mini', and 'X' in the full-resolution views
	std::function<void()> showImageDialog; // 'DIP'
};

// The Control Panel (title "Control Panel"): a frameless tool window of 245 x
// 524 pixels with a 1-pixel border, owned by the main window and created once
// at start-up; it drags by its top 22 pixels. Its buttons queue the camera's
// words, run the number-key entry and the hold buttons, and set the still
// output requests. It shows no messages. GUI thread only.
class ControlPanel : public QWidget {
public:
	ControlPanel(pipeline::ViewerState &state, ControlPanelLinks links, QWidget *owner);
	~ControlPanel() override;

	// Enables or disables one of the panel's buttons (the pipeline's
	// enableControl hook for this window).
	void EnableControl(int id, bool enable);
	// Shows or hides one of its controls (indicators, messages, the strip,
	// 'Half').
	void ShowControl(int id, bool shown);

	// The indicators and enabling from the status words as last stored in
	// the state. Does nothing when neither valid word's low half changed.
	void UpdateStatusIndicators();
	// Sets both status caches to 0 (each USB 2.0 run start).
	void ResetStatusCaches() { indicators_.ResetCaches(); }

	// The number-key entry: the prompt of keypadMode and the keys enabled,
	// with the 5000 ms entry timer unless noTimer; and its end.
	void BeginKeyEntry(bool noTimer);
	void EndKeyEntry();

	uint8_t keypadMode() const { return flags_.keypadMode; }
	const PanelLookState &lookState() const { return looks_; }
	SkinButton *button(int id) const;
	QLabel *bitmap(int id) const;

	// Tests shorten the entry timer.
	void SetKeyEntryTimeoutMs(int ms) { keyEntryMs_ = ms; }

protected:
	void paintEvent(QPaintEvent *event) override;
	void showEvent(QShowEvent *event) override;
	bool eventFilter(QObject *watched, QEvent *event) override;
	void timerEvent(QTimerEvent *event) override;

private:
	class Controls;

	void OnButton(int id);
	void OnNumberKey(int n);
	void RequestHalf();
	void Enable(pipeline::Window window, int id, bool enable);

	pipeline::ViewerState &state_;
	ControlPanelLinks links_;

	QWidget *client_ = nullptr;
	std::map<int, SkinButton *> buttons_;
	std::map<int, QLabel *> bitmaps_;

	PanelLookState looks_;
	StatusIndicators indicators_;
	PanelFlags flags_;
	QBasicTimer keyEntryTimer_; // the panel's timer 2
	int keyEntryMs_ = 5000;

	WindowDrag drag_;
};

} // namespace panels
