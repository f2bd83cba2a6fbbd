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

namespace {

using Clock = std::chrono::steady_clock;

// Reads a timer's expiry count; false when it had not expired.
bool TakeExpiry(int fd)
{
	uint64_t expirations = 0;
	return ::read(fd, &expirations, sizeof expirations) == sizeof expirations;
}

// Arms a timer for once after wait (a microsecond at least: zero disarms).
void Arm(int fd, std::chrono::nanoseconds wait)
{
	const int64_t ns = std::max<int64_t>(wait.count(), 1000);
	itimerspec when {};
	when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
	when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
	timerfd_settime(fd, 0, &when, nullptr);
}

} // namespace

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
		settleFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
		if (!presenter_->available() || deferFd_ < 0 || settleFd_ < 0)
			presenter_.reset();
	}
	if (presenter_) {
		deferNotifier_ = std::make_unique<QSocketNotifier>(deferFd_, QSocketNotifier::Read);
		connect(deferNotifier_.get(), &QSocketNotifier::activated, this, [this] {
			if (!TakeExpiry(deferFd_))
				return;
			deferred_ = false;
			ShowPainted();
		});
		settleNotifier_ =
		    std::make_unique<QSocketNotifier>(settleFd_, QSocketNotifier::Read);
		connect(settleNotifier_.get(), &QSocketNotifier::activated, this, [this] {
			if (TakeExpiry(settleFd_))
				Settle();
		});
		canvas_.SetDirectShow([this](const QImage &surface, int segment, const QRect &dirty,
		                             platform::SurfaceReader **reader) {
			return PutFromPainter(surface, segment, dirty, reader);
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
	// The presenter goes before the canvas: no put may be left reading,
	// and no painter may start one.
	canvas_.SetDirectShow({});
	canvas_.FinishReads();
	canvas_.SetUpdateHandler({});
	// A painting thread may still hold the handler: it finds no signal.
	{
		std::lock_guard lock(pending_->mutex);
		pending_->signal = nullptr;
	}
	deferNotifier_.reset();
	settleNotifier_.reset();
	for (int fd : { deferFd_, settleFd_ })
		if (fd >= 0)
			::close(fd);
}

void PictureArea::ShowPainted()
{
	if (deferred_)
		return;
	// Too soon after the last put: the painted rectangle waits (and the
	// painting threads do not wake this thread again) until the timer.
	const auto now = Clock::now();
	const Clock::time_point last { Clock::duration(lastPut_.load()) };
	if (presenter_ && now - last < kPresentInterval) {
		Arm(deferFd_, last + kPresentInterval - now);
		deferred_ = true;
		return;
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
	Watch(top, handle);
	const QPoint offset = mapTo(top, QPoint(0, 0));
	const uint32_t window = static_cast<uint32_t>(handle->winId());
	// The painting threads may put their frames too once nothing covers
	// any of the picture.
	const bool whole = Uncovered(pictureRect_);
	bool put = false;
	canvas_.Present([&](const QImage &surface, int segment) -> platform::SurfaceReader * {
		put = presenter_->Put(window, surface, segment, rect, rect.topLeft() + offset);
		if (put && whole) {
			direct_.window = window;
			direct_.offset = offset;
			direct_.rect = pictureRect_;
		}
		direct_.on.store(put && whole);
		return put ? presenter_.get() : nullptr;
	});
	// A refused put showed nothing: the whole picture is painted instead.
	if (presenter_->TakeRefused())
		update(pictureRect_);
	if (put)
		Presented(Clock::now());
	return put;
}

bool PictureArea::PutFromPainter(const QImage &surface, int segment, const QRect &dirty,
                                 platform::SurfaceReader **reader)
{
	if (!direct_.on.load())
		return false;
	{
		// What waits for the GUI thread goes first, and in its turn.
		std::lock_guard lock(pending_->mutex);
		if (pending_->woken)
			return false;
	}
	const QRect shown = dirty & direct_.rect;
	if (shown.isEmpty())
		return true;
	const auto now = Clock::now();
	if (now - Clock::time_point(Clock::duration(lastPut_.load())) < kPresentInterval)
		return false;
	if (!presenter_->Put(direct_.window, surface, segment, shown,
	                     shown.topLeft() + direct_.offset)) {
		// Refused, or the window changed: the GUI thread sorts it out.
		direct_.on.store(false);
		return false;
	}
	*reader = presenter_.get();
	Presented(now);
	return true;
}

void PictureArea::Presented(Clock::time_point when)
{
	backingStale_.store(true);
	presented_.fetch_add(1);
	lastPut_.store(when.time_since_epoch().count());
	// The last put of a run (a still) is settled once no frame follows it;
	// a frame within the time re-arms the timer instead.
	Arm(settleFd_, kSettleTime);
}

void PictureArea::StopDirect()
{
	if (!direct_.on.load())
		return;
	canvas_.Present([this](const QImage &, int) { direct_.on.store(false); });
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

void PictureArea::Watch(QWidget *top, QWindow *handle)
{
	if (handle != watched_) {
		if (watched_)
			watched_->removeEventFilter(this);
		watched_ = handle;
		handle->installEventFilter(this);
	}
	if (top != watchedTop_) {
		if (watchedTop_)
			watchedTop_->removeEventFilter(this);
		watchedTop_ = top;
		top->installEventFilter(this);
	}
}

bool PictureArea::eventFilter(QObject *watched, QEvent *event)
{
	const QEvent::Type type = event->type();
	// Qt draws into the window only in answer to these: the painting
	// threads' puts, on another connection, must all be done before.
	if ((watched == watchedTop_ || watched == watched_) &&
	    (type == QEvent::UpdateRequest || type == QEvent::Expose ||
	     type == QEvent::PlatformSurface))
		StopDirect();
	// An exposed window is shown from the backing store, whose picture is
	// older than the canvas after frames put straight into the window.
	if (watched == watched_ && type == QEvent::Expose && backingStale_.exchange(false))
		update(pictureRect_);
	return QWidget::eventFilter(watched, event);
}

void PictureArea::SetPictureRect(const QRect &rect)
{
	if (rect == pictureRect_)
		return;
	StopDirect();
	update(pictureRect_);
	pictureRect_ = rect;
	update(pictureRect_);
}

void PictureArea::SetArea(const QRect &area)
{
	StopDirect();
	setGeometry(area);
	canvas_.Resize(area.size());
}

void PictureArea::hideEvent(QHideEvent *event)
{
	StopDirect();
	QWidget::hideEvent(event);
}

void PictureArea::paintEvent(QPaintEvent *event)
{
	const QRect rect = event->rect() & pictureRect_;
	if (rect.isEmpty())
		return;
	if (event->region().contains(pictureRect_))
		backingStale_.store(false);
	QPainter painter(this);
	canvas_.Blit(painter, rect);
}

} // namespace shell
