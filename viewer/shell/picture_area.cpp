// The picture surface: painted rectangles gathered from the canvas, shown on the GUI thread.
#include "viewer/shell/picture_area.h"

#include "platform/ui_call.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include <sys/timerfd.h>
#include <unistd.h>

namespace shell {

// What the painting threads hand over: the rectangle painted since the GUI
// thread last took it, and whether it was woken for it.
struct PictureArea::Pending {
	std::mutex mutex; // guards rect, woken and signal
	QRect rect;
	bool woken = false;
	platform::UiSignal *signal = nullptr; // null once the widget goes
};

PictureArea::PictureArea(QWidget *parent)
    : QWidget(parent), canvas_(QSize(), Qt::black, platform::Canvas::Memory::Shared),
      pending_(std::make_shared<Pending>())
{
	setAttribute(Qt::WA_TransparentForMouseEvents);
	setAttribute(Qt::WA_NoSystemBackground);
	setObjectName("pictureArea");

	if (QGuiApplication::platformName() == QLatin1String("xcb")) {
		presenter_ = std::make_unique<platform::X11Presenter>();
		deferFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
		if (!presenter_->available() || deferFd_ < 0)
			presenter_.reset();
	}
	if (deferFd_ >= 0) {
		deferNotifier_ = std::make_unique<QSocketNotifier>(deferFd_, QSocketNotifier::Read);
		connect(deferNotifier_.get(), &QSocketNotifier::activated, this, [this] {
			uint64_t expirations = 0;
			if (::read(deferFd_, &expirations, sizeof expirations) !=
			    sizeof expirations)
				return;
			deferred_ = false;
			Settle();
			ShowPainted();
		});
	}
	// Painted rectangles coalesce: while the GUI thread has not yet taken
	// them, later frames only widen the rectangle, so a busy GUI thread
	// never gets a backlog. The wake is one write to an event counter: no
	// queued call, no allocation.
	painted_ = std::make_unique<platform::UiSignal>([this] { ShowPainted(); });
	if (painted_->ok()) {
		pending_->signal = painted_.get();
		canvas_.SetUpdateHandler([pending = pending_](const QRect &rect) {
			std::lock_guard lock(pending->mutex);
			pending->rect |= rect;
			if (pending->woken || !pending->signal)
				return;
			pending->woken = true;
			pending->signal->Raise();
		});
		return;
	}
	// Without an event counter the wake is a queued call, which allocates;
	// the widget may be gone by the time it runs.
	QPointer<PictureArea> self(this);
	canvas_.SetUpdateHandler([self, pending = pending_](const QRect &rect) {
		{
			std::lock_guard lock(pending->mutex);
			pending->rect |= rect;
			if (pending->woken)
				return;
			pending->woken = true;
		}
		platform::PostUiCall([self] {
			if (self)
				self->ShowPainted();
		});
	});
}

PictureArea::~PictureArea()
{
	// The presenter goes before the canvas: no put may be left reading.
	canvas_.FinishReads();
	canvas_.SetUpdateHandler({});
	// A painting thread may still hold the handler: it finds no signal.
	{
		std::lock_guard lock(pending_->mutex);
		pending_->signal = nullptr;
	}
	deferNotifier_.reset();
	if (deferFd_ >= 0)
		::close(deferFd_);
}

void PictureArea::ShowPainted()
{
	if (deferred_)
		return;
	// Too soon after the last put: the painted rectangle waits (and the
	// painting threads do not wake this thread again) until the timer.
	const auto now = std::chrono::steady_clock::now();
	if (presenter_ && now - lastPut_ < kPresentInterval) {
		const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
		    lastPut_ + kPresentInterval - now);
		itimerspec when {};
		when.it_value.tv_nsec = static_cast<long>(std::max<int64_t>(wait.count(), 1000));
		if (timerfd_settime(deferFd_, 0, &when, nullptr) == 0) {
			deferred_ = true;
			return;
		}
	}
	QRect dirty;
	{
		std::lock_guard lock(pending_->mutex);
		dirty = pending_->rect;
		pending_->rect = QRect();
		pending_->woken = false;
	}
	const QRect shown = dirty & pictureRect_;
	if (shown.isEmpty())
		return;
	if (!Present(shown))
		update(shown);
}

bool PictureArea::Present(const QRect &rect)
{
	if (!presenter_ || !isVisible())
		return false;
	QWidget *top = window();
	QWindow *handle = top->windowHandle();
	if (!handle || !handle->isExposed() || top->devicePixelRatioF() != 1.0 || !Uncovered(rect))
		return false;
	if (handle != watched_) {
		if (watched_)
			watched_->removeEventFilter(this);
		watched_ = handle;
		handle->installEventFilter(this);
	}
	const QPoint dest = mapTo(top, rect.topLeft());
	bool put = false;
	canvas_.Present([&](const QImage &surface, int segment) -> platform::SurfaceReader * {
		put = presenter_->Put(static_cast<uint32_t>(handle->winId()), surface, segment,
		                      rect, dest);
		return put ? presenter_.get() : nullptr;
	});
	// A refused put showed nothing: the whole picture is painted instead.
	if (presenter_->TakeRefused())
		update(pictureRect_);
	if (put) {
		backingStale_ = true;
		++presented_;
		lastPut_ = std::chrono::steady_clock::now();
		// The last put of a run (a still) is settled once no frame
		// follows it; a frame within the time re-arms the timer instead.
		if (!deferred_) {
			itimerspec when {};
			when.it_value.tv_nsec = kSettleTime.count() * 1000000L;
			timerfd_settime(deferFd_, 0, &when, nullptr);
		}
	}
	return put;
}

void PictureArea::Settle()
{
	if (!presenter_)
		return;
	canvas_.FinishReads();
	if (presenter_->TakeRefused())
		update(pictureRect_);
}

bool PictureArea::Uncovered(const QRect &rect) const
{
	// Child widgets have no windows of their own: those stacked above this
	// one (at every level up to the window) would be painted over.
	QRect area = rect;
	for (const QWidget *w = this; w->parentWidget() && !w->isWindow(); w = w->parentWidget()) {
		const QWidget *parent = w->parentWidget();
		area = area.translated(w->pos()) & parent->rect();
		bool above = false;
		for (const QObject *o : parent->children()) {
			if (o == w) {
				above = true;
				continue;
			}
			const QWidget *sibling =
			    above && o->isWidgetType() ? static_cast<const QWidget *>(o) : nullptr;
			if (sibling && !sibling->isWindow() && sibling->isVisible() &&
			    sibling->geometry().intersects(area))
				return false;
		}
	}
	return !area.isEmpty();
}

bool PictureArea::eventFilter(QObject *watched, QEvent *event)
{
	// An exposed window is shown from the backing store, whose picture is
	// older than the canvas after frames put straight into the window.
	if (watched == watched_ && event->type() == QEvent::Expose && backingStale_) {
		backingStale_ = false;
		update(pictureRect_);
	}
	return QWidget::eventFilter(watched, event);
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
	if (event->region().contains(pictureRect_))
		backingStale_ = false;
	QPainter painter(this);
	canvas_.Blit(painter, rect);
}

} // namespace shell
