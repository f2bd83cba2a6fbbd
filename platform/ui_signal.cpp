// UiSignal over an eventfd watched by the GUI thread's event loop.
#include "platform/ui_signal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

UiSignal::UiSignal(std::function<void()> callback) : callback_(std::move(callback))
{
	fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (fd_ < 0)
		return;
	notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
	QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
		uint64_t count = 0;
		// Reading resets the counter: every raise so far is served by this run.
		if (read(fd_, &count, sizeof count) != sizeof count)
			return;
		if (callback_)
			callback_();
	});
}

UiSignal::~UiSignal()
{
	notifier_.reset();
	if (fd_ >= 0)
		close(fd_);
}

void UiSignal::Raise()
{
	if (fd_ < 0)
		return;
	const uint64_t one = 1;
	while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
	}
}

} // namespace platform
