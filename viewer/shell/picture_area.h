// The main window's picture surface: a canvas the render threads paint into, blitted by the GUI
// thread.
#pragma once

#include "platform/canvas.h"

#include <QRect>
#include <QWidget>

namespace shell {

// Covers the whole client area above the skin and below the buttons. The
// canvas has the size of the client area, in client coordinates, so the
// render threads paint at the view's picture origin ((44, 46) in Half view).
// Only the current picture rectangle is blitted; elsewhere the skin shows.
// Mouse events pass through to the window (the drag strip). GUI thread,
// except canvas(), whose painting is for any thread.
class PictureArea : public QWidget {
public:
	explicit PictureArea(QWidget *parent);
	~PictureArea() override;

	platform::Canvas &canvas() { return canvas_; }

	// The part of the canvas that is shown (client coordinates).
	void SetPictureRect(const QRect &rect);
	QRect pictureRect() const { return pictureRect_; }

	// Sets the widget's place and the canvas size together.
	void SetArea(const QRect &area);

protected:
	void paintEvent(QPaintEvent *event) override;

private:
	platform::Canvas canvas_;
	QRect pictureRect_;
};

} // namespace shell
