// A window's picture surface that worker threads paint into.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// Something that goes on reading a canvas's surface after Present returned
// (an X server reading its shared memory). The canvas has it finish, under
// its lock, before the pixels change again.
class SurfaceReader {
public:
	virtual void Finish() = 0;

protected:
	~SurfaceReader() = default;
};

// Owns a QImage of a window's client area. A worker paints into it through a
// CanvasPainter, which holds the canvas lock for its lifetime (the worker's
// "device context") and queues a repaint of what it touched when it ends.
// The GUI thread blits the image in paintEvent under the same lock, or hands
// its memory to the window system (Present).
// Thread-safe; never touches a widget itself.
class Canvas {
public:
	// Where the surface's pixels live: the process's own memory, or a
	// System V shared-memory segment that an X server can read in place
	// (private memory when no segment can be made).
	enum class Memory { Private, Shared };

	explicit Canvas(QSize size = {}, QColor fill = Qt::black, Memory memory = Memory::Private);
	Canvas(const Canvas &) = delete;
	Canvas &operator=(const Canvas &) = delete;

	// Called (from the painting thread, after the lock is released) with the
	// rectangle that changed; the window queues its update from here.
	void SetUpdateHandler(std::function<void(const QRect &)> handler);

	// Called by a painter as it ends, under the canvas lock, with the
	// surface, its segment and the rectangle it touched. A window system
	// that shows the rectangle itself returns true (the update handler is
	// then not called), with the reader still at the surface in *reader,
	// if any; false leaves the update to the handler. Called in place, by
	// reference: a frame costs no copy of it.
	using DirectShow =
	    std::function<bool(const QImage &, int segment, const QRect &, SurfaceReader **reader)>;
	void SetDirectShow(DirectShow show);

	// Resizes the surface, keeping what fits; any thread.
	void Resize(QSize size, QColor fill = Qt::black);
	QSize size() const;

	// Copies the surface (tests, screenshots).
	QImage Snapshot() const;

	// GUI thread, in paintEvent: draws the part in rect of the surface.
	void Blit(QPainter &painter, const QRect &rect) const;

	// Queues a repaint of rect without painting (after a direct change).
	void Invalidate(const QRect &rect);

	// GUI thread: calls show(image, segment) under the canvas lock, segment
	// being the surface's shared-memory id or -1. No painter paints while
	// show runs, so a window system that reads the pixels before show
	// returns shows a whole frame. show may return a SurfaceReader that is
	// still reading: the next painter or resize waits for it first.
	template <class Show> void Present(Show &&show)
	{
		std::lock_guard lock(mutex_);
		FinishReader();
		using Result = std::invoke_result_t<Show, const QImage &, int>;
		if constexpr (std::is_same_v<Result, SurfaceReader *>)
			reader_ = show(static_cast<const QImage &>(image_), segment_);
		else
			show(static_cast<const QImage &>(image_), segment_);
	}

	// Waits for a reader still at the surface (see Present).
	void FinishReads();

private:
	friend class CanvasPainter;

	using Handler = std::function<void(const QRect &)>;

	// A filled surface of size in the canvas's memory; sets *segment.
	QImage MakeSurface(QSize size, QColor fill, int *segment) const;
	// Under the lock: the reader of the last Present, if any, has finished.
	void FinishReader()
	{
		if (reader_)
			std::exchange(reader_, nullptr)->Finish();
	}

	const Memory memory_;
	mutable std::mutex mutex_; // guards image_, segment_, reader_, handler_ and directShow_
	QImage image_;
	int segment_ = -1;
	SurfaceReader *reader_ = nullptr;
	// Shared so that a painting thread takes it without copying the
	// function (a copy may allocate, once per frame).
	std::shared_ptr<const Handler> handler_;
	DirectShow directShow_;
};

// RAII painter on a canvas: locks on construction, unlocks and queues the
// update of the touched rectangle (all of it unless narrowed) on destruction,
// unless the canvas's direct show has shown it.
class CanvasPainter {
public:
	explicit CanvasPainter(Canvas &canvas);
	~CanvasPainter();
	CanvasPainter(const CanvasPainter &) = delete;
	CanvasPainter &operator=(const CanvasPainter &) = delete;

	// The painter is begun on first use, so that a frame written straight
	// into image() costs no painter (and no allocation).
	QPainter &painter();
	QPainter *operator->() { return &painter(); }
	// The surface itself, for writing pixels directly; not while a
	// transform or clip of painter() is meant to apply.
	QImage &image() { return canvas_.image_; }

	// Adds to the rectangle that the update covers.
	void Touch(const QRect &rect) { dirty_ |= rect; }

private:
	Canvas &canvas_;
	std::unique_lock<std::mutex> lock_;
	std::optional<QPainter> painter_; // made on first use: even an idle QPainter allocates
	QRect dirty_;
};

} // namespace platform
