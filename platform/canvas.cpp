// Canvas: a locked QImage that workers paint into and the GUI thread blits.
#include "platform/canvas.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace platform {

namespace {

// Keeps one QImage behind a mutex and reports changes to it as rectangles. A CanvasPainter holds
// that mutex from construction to destruction: it first lets a reader still at the surface finish,
// and at its end offers the touched rectangle to the direct show, then to the update handler if
// that declines. The update handler is called after the mutex is released, so it may call back
// into the canvas; the direct show runs under it and may not.
void DetachSegment(void *address)
{
	shmdt(address);
}

} // namespace

Canvas::Canvas(QSize size, QColor fill, Memory memory) : memory_(memory)
{
	if (!size.isEmpty())
		image_ = MakeSurface(size, fill, &segment_);
}

QImage Canvas::MakeSurface(QSize size, QColor fill, int *segment) const
{
	*segment = -1;
	QImage image;
	if (memory_ == Memory::Shared) {
		// RGB32 takes four bytes a pixel: 640 x 480 gives a stride of 2560 and a segment of
		// 1228800 bytes.
		const qsizetype stride = static_cast<qsizetype>(size.width()) * 4;
		const size_t bytes = static_cast<size_t>(stride) * size.height();
		const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
		void *address = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void *>(-1);
		if (id >= 0) {
			// Marked for removal at once: the segment goes with its last
			// user, the X server included, even when this process dies
			// (Linux still lets the server attach it by its id).
			shmctl(id, IPC_RMID, nullptr);
		}
		// shmat reports failure as -1, not null. The image then stays null, *segment stays -1, and
		// private memory is used below.
		if (address != reinterpret_cast<void *>(-1)) {
			image = QImage(static_cast<uchar *>(address), size.width(), size.height(),
			               stride, QImage::Format_RGB32, DetachSegment, address);
			*segment = id;
		}
	}
	if (image.isNull())
		image = QImage(size, QImage::Format_RGB32);
	image.fill(fill);
	return image;
}

void Canvas::SetUpdateHandler(std::function<void(const QRect &)> handler)
{
	auto shared = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
	std::lock_guard lock(mutex_);
	handler_ = std::move(shared);
}

void Canvas::SetDirectShow(DirectShow show)
{
	std::lock_guard lock(mutex_);
	directShow_ = std::move(show);
}

void Canvas::Resize(QSize size, QColor fill)
{
	std::shared_ptr<const Handler> handler;
	{
		std::lock_guard lock(mutex_);
		if (image_.size() == size)
			return;
		// The reader must be done before image_ is replaced, as that can unmap the pixels it
		// reads.
		FinishReader();
		int segment = -1;
		QImage next = MakeSurface(size, fill, &segment);
		if (!image_.isNull()) {
			QPainter p(&next);
			// Drawn unscaled at the top left: growing from 100 to 150 wide leaves the right 50
			// columns in fill, shrinking crops.
			p.drawImage(0, 0, image_);
		}
		image_ = std::move(next);
		segment_ = segment;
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

void Canvas::FinishReads()
{
	std::lock_guard lock(mutex_);
	FinishReader();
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

CanvasPainter::CanvasPainter(Canvas &canvas) : canvas_(canvas), lock_(canvas.mutex_)
{
	canvas_.FinishReader();
}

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
	if (painter_ && painter_->isActive())
		painter_->end();
	// A painter that touched nothing reports the whole surface.
	QRect dirty = dirty_.isNull() ? canvas_.image_.rect() : dirty_;
	const bool shown =
	    canvas_.directShow_ && !dirty.isEmpty() &&
	    canvas_.directShow_(canvas_.image_, canvas_.segment_, dirty, &canvas_.reader_);
	auto handler = shown ? nullptr : canvas_.handler_;
	lock_.unlock();
	if (handler && !dirty.isEmpty())
		(*handler)(dirty);
}

} // namespace platform
