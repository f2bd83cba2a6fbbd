// The picture surface: queued repaints from the canvas, blits in paintEvent.
#include "viewer/shell/picture_area.h"

#include "platform/ui_call.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <memory>
#include <mutex>

namespace shell {

namespace {

struct PendingUpdate {
	std::mutex mutex; // guards rect and posted
	QRect rect;
	bool posted = false;
};

} // namespace

PictureArea::PictureArea(QWidget *parent) : QWidget(parent)
{
	setAttribute(Qt::WA_TransparentForMouseEvents);
	setAttribute(Qt::WA_NoSystemBackground);
	setObjectName("pictureArea");

	// The handler runs on the painting thread; the widget may be gone by
	// the time the queued call runs, hence the guarded pointer made here on
	// the GUI thread.
	// Repaints coalesce: while one queued call is on its way, later frames
	// only widen its rectangle, so a busy GUI thread never gets a backlog.
	QPointer<PictureArea> self(this);
	auto pending = std::make_shared<PendingUpdate>();
	canvas_.SetUpdateHandler([self, pending](const QRect &rect) {
		{
			std::lock_guard lock(pending->mutex);
			pending->rect |= rect;
			if (pending->posted)
				return;
			pending->posted = true;
		}
		platform::PostUiCall([self, pending] {
			QRect dirty;
			{
				std::lock_guard lock(pending->mutex);
				dirty = pending->rect;
				pending->rect = QRect();
				pending->posted = false;
			}
			if (self)
				self->update(dirty);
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
