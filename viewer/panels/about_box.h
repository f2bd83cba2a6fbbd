// The About box, and the motion timers it owns for the zoom and iris overlays.
#pragma once

#include "viewer/panels/window_drag.h"
#include "viewer/pipeline/viewer_state.h"

#include <QBasicTimer>
#include <QDialog>
#include <QString>

class QLabel;

namespace panels {

// The About box's two one-shot motion timers: ZoomHold and IrisHold start
// and end the zoom and iris overlays. A press sets its overlay and clears the
// other; each overlay falls delayMs (2000 ms) after the release of the last
// of its buttons unless a press comes first. GUI thread.
class MotionTimers : public QObject {
public:
	explicit MotionTimers(pipeline::ViewerState &state, QObject *parent = nullptr);

	void ZoomHold(bool pressed);
	void IrisHold(bool pressed);

	// Tests shorten the 2000 ms.
	void SetDelayMs(int ms) { delayMs_ = ms; }

protected:
	void timerEvent(QTimerEvent *event) override;

private:
	pipeline::ViewerState &state_;
	QBasicTimer zoomTimer_; // timer 1
	QBasicTimer irisTimer_; // timer 2
	int delayMs_ = 2000;
};

// "Build Time: " and the compiler's date and time of the build.
QString BuildLine();

// The About box: a centred popup (220 x 51 dialog units of 9-point Arial)
// with a thin border and no title bar, created hidden at start-up and shown
// by the main window's 'A'; 'OK' hides it. It drags from anywhere. It owns
// the motion timers for the program's run. GUI thread only.
class AboutBox : public QDialog {
public:
	AboutBox(pipeline::ViewerState &state, QWidget *owner);

	MotionTimers &motionTimers() { return timers_; }
	QLabel *buildLabel() const { return build_; }

	// Shows the box, centred on the screen at its first show; later shows
	// keep the place it was dragged to.
	void ShowCentred();

protected:
	void paintEvent(QPaintEvent *event) override;
	void mousePressEvent(QMouseEvent *event) override;
	void mouseMoveEvent(QMouseEvent *event) override;
	void mouseReleaseEvent(QMouseEvent *event) override;
	void reject() override; // Escape: as 'OK'

private:
	MotionTimers timers_;
	QLabel *build_ = nullptr;
	WindowDrag drag_;     // from anywhere in the box
	bool placed_ = false; // centred once
};

} // namespace panels
