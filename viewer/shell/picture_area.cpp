// The picture surface: queued repaints from the canvas, blits in paintEvent.
#include "viewer/shell/picture_area.h"

#include "platform/ui_call.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

namespace shell {

PictureArea::PictureArea(QWidget *parent) : QWidget(parent)
{
	setAttribute(Qt::WA_TransparentForMouseEvents);
	setAttribute(Qt::WA_NoSystemBackground);
	setObjectName("pictureArea");

	// The handler runs on the painting thread; the widget may be gone by
	// the time the queued call runs, hence the guarded pointer made here on
	// the GUI thread.
	QPointer<PictureArea> self(this);
	canvas_.SetUpdateHandler([self](const QRect &rect) {
		platform::PostUiCall([self, rect] {
			if (self)
				self->update(rect);
		});
	});
}

PictureArea::~PictureArea()
{
	canvas_.SetUpdateHandler({});
}

void PictureArea::SetPictureRect(const QRect &rect)
{
	if (rect == pictureRect_)
		return;
	update(pictureRect_);
	pictureRect_ = rect;
	update(pictureRect_);
}

void PictureArea::SetArea(const QRect &area)
{
	setGeometry(area);
	canvas_.Resize(area.size());
}

void PictureArea::paintEvent(QPaintEvent *event)
{
	const QRect rect = event->rect() & pictureRect_;
	if (rect.isEmpty())
		return;
	QPainter painter(this);
	canvas_.Blit(painter, rect);
}

} // namespace shell
