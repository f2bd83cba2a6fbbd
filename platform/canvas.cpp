// Canvas: a locked QImage that workers paint into and the GUI thread blits.
#include "platform/canvas.h"

namespace platform {

Canvas::Canvas(QSize size, QColor fill)
{
	if (!size.isEmpty()) {
		image_ = QImage(size, QImage::Format_RGB32);
		image_.fill(fill);
	}
}

void Canvas::SetUpdateHandler(std::function<void(const QRect &)> handler)
{
	// An empty function becomes a null pointer, so callers test only the pointer. A thread that
	// has already copied the old pointer may still call the old handler after this returns.
	auto shared = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
	std::lock_guard lock(mutex_);
	handler_ = std::move(shared);
}

void Canvas::Resize(QSize size, QColor fill)
{
	std::shared_ptr<const Handler> handler;
	{
		std::lock_guard lock(mutex_);
		if (image_.size() == size)
			return;
		QImage next(size, QImage::Format_RGB32);
		next.fill(fill);
		if (!image_.isNull()) {
			QPainter p(&next);
			// Growing 640x480 to 800x600 keeps the old picture at the top left, with fill in the
			// 160 new columns and 120 new rows.
			p.drawImage(0, 0, image_);
		}
		image_ = std::move(next);
		handler = handler_;
	}
	if (handler)
		(*handler)(QRect(QPoint(0, 0), size));
}

QSize Canvas::size() const
{
	std::lock_guard lock(mutex_);
	return image_.size();
}

QImage Canvas::Snapshot() const
{
	std::lock_guard lock(mutex_);
	return image_.copy();
}

void Canvas::Blit(QPainter &painter, const QRect &rect) const
{
	std::lock_guard lock(mutex_);
	if (!image_.isNull())
		painter.drawImage(rect.topLeft(), image_, rect);
}

void Canvas::Invalidate(const QRect &rect)
{
	std::shared_ptr<const Handler> handler;
	{
		std::lock_guard lock(mutex_);
		handler = handler_;
	}
	if (handler)
		(*handler)(rect);
}

// The mutex stays locked until the destructor, so this thread must not call the canvas's own
// methods meanwhile: they lock the same non-recursive mutex.
CanvasPainter::CanvasPainter(Canvas &canvas) : canvas_(canvas), lock_(canvas.mutex_) {}

QPainter &CanvasPainter::painter()
{
	if (!painter_) {
		painter_.emplace();
		if (!canvas_.image_.isNull())
			painter_->begin(&canvas_.image_);
	}
	return *painter_;
}

CanvasPainter::~CanvasPainter()
{
	// Painting must end before the unlock, after which another thread may replace the image.
	if (painter_ && painter_->isActive())
		painter_->end();
	// With nothing touched the whole image counts as changed; a null image gives an empty
	// rectangle and so no call.
	QRect dirty = dirty_.isNull() ? canvas_.image_.rect() : dirty_;
	auto handler = canvas_.handler_;
	lock_.unlock();
	if (handler && !dirty.isEmpty())
		(*handler)(dirty);
}

} // namespace platform
