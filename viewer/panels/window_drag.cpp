// WindowDrag: the title strip of a captionless window.
#include "viewer/panels/window_drag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace panels {

// Offers a left press in the strip to the window system first, and follows the mouse itself
// through dragging_ and offset_ only when that does not start a move.
bool WindowDrag::Handle(QEvent *event)
{
	switch (event->type()) {
	case QEvent::MouseButtonPress: {
		auto *e = static_cast<QMouseEvent *>(event);
		if (e->button() != Qt::LeftButton ||
		    (stripHeight_ > 0 && e->position().y() >= stripHeight_))
			return false;
		if (QWindow *w = window_->windowHandle(); w && w->startSystemMove())
			return true;
		dragging_ = true;
		// Measured from the frame's corner, which move() also places: frame at (100, 200) and
		// press at (130, 210) give (30, 10), so the mouse at (150, 215) puts the frame at (120,
		// 205).
		offset_ = e->globalPosition().toPoint() - window_->frameGeometry().topLeft();
		return true;
	}
	case QEvent::MouseMove:
		if (!dragging_)
			return false;
		window_->move(static_cast<QMouseEvent *>(event)->globalPosition().toPoint() -
		              offset_);
		return true;
	case QEvent::MouseButtonRelease:
		// Releasing another button leaves the drag running.
		if (!dragging_ || static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
			return false;
		dragging_ = false;
		return true;
	default:
		return false;
	}
}

} // namespace panels
