// Moving a captionless window by a press in its top strip.
#pragma once

#include <QPoint>

class QEvent;
class QWidget;

namespace panels {

// Drags a top-level window by the left button pressed in the top stripHeight
// pixels of the widget whose events it is fed (anywhere when stripHeight is
// 0). The window system moves the window where it can; without a window
// manager the window follows the mouse. GUI thread.
class WindowDrag {
public:
	WindowDrag(QWidget *window, int stripHeight) : window_(window), stripHeight_(stripHeight) {}

	// Takes a mouse event of the watched widget; true when the drag used it.
	bool Handle(QEvent *event);

private:
	QWidget *window_;
	int stripHeight_;
	bool dragging_ = false;
	QPoint offset_;
};

} // namespace panels
