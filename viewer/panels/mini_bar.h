// The mini control bar: the small remote control of the full-resolution views.
#pragma once

#include "viewer/panels/looks.h"
#include "viewer/panels/mini_bar_looks.h"
#include "viewer/pipeline/viewer_state.h"

#include "viewer/panels/window_drag.h"
#include <QPoint>

#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

class QLabel;

namespace panels {

class SkinButton;

// What the bar reaches beyond itself. Each runs on the GUI thread; an empty
// one does nothing.
struct MiniBarLinks {
	HoldActions hold;                        // QueueCommand (also 'AWC') and the zoom timer
	std::function<void()> toggleAcquisition; // 'Cap'
	std::function<void()> stopAutoHide;      // 'Save', 'Print': kill the main window's timer 1
	std::function<void()> requestHalf;       // 'Exit': RequestView of ViewHalf for the bar
	std::function<void()> showControlPanel;  // 'CTRL'
	std::function<void()> showImageDialog;   // 'DIP'
};

// The mini control bar ("Mini Control"): a frameless tool window of 108 x 106
// pixels with a 1-pixel border at (screen width - 108, 0), owned by the main
// window and created hidden at start-up. It drags by the top 18 pixels of its
// client area. Its 'Save' and 'Print' start disabled and 'DIP' enabled. It
// shows no messages. GUI thread only.
class MiniBar : public QWidget {
public:
	MiniBar(pipeline::ViewerState &state, MiniBarLinks links, QWidget *owner);
	~MiniBar() override;

	// Enables or disables one of its buttons (the pipeline's enableControl
	// hook for this window).
	void EnableControl(int id, bool enable);

	SkinButton *button(int id) const;
	QLabel *background() const { return background_; }
	const MiniBarLookState &lookState() const { return looks_; }

	// Whether the bar is on screen, kept up to date by its show and hide
	// events, for the render threads to compare against without touching
	// the widget.
	std::shared_ptr<const std::atomic<bool>> shownFlag() const { return shown_; }

protected:
	void paintEvent(QPaintEvent *event) override;
	void showEvent(QShowEvent *event) override;
	void hideEvent(QHideEvent *event) override;
	bool eventFilter(QObject *watched, QEvent *event) override;

private:
	void OnButton(int id);

	pipeline::ViewerState &state_;
	MiniBarLinks links_;
	QWidget *client_ = nullptr;
	QLabel *background_ = nullptr;
	std::map<int, SkinButton *> buttons_;
	MiniBarLookState looks_;
	std::shared_ptr<std::atomic<bool>> shown_ = std::make_shared<std::atomic<bool>>(false);
	WindowDrag drag_;
};

} // namespace panels
