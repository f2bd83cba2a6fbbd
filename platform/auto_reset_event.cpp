// Auto-reset event over a mutex and a condition variable.
#include "platform/auto_reset_event.h"

#include <chrono>

namespace platform {

void AutoResetEvent::Set()
{
	// Notify under the lock: a waiter may destroy the event as soon as it
	// has taken it, so nothing here may touch it after the unlock.
	std::lock_guard lock(mutex_);
	signalled_ = true;
	cv_.notify_one();
}

bool AutoResetEvent::Wait(int timeoutMs)
{
	std::unique_lock lock(mutex_);
	if (timeoutMs < 0) {
		cv_.wait(lock, [this] { return signalled_; });
	} else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
	                         [this] { return signalled_; })) {
		return false;
	}
	signalled_ = false;
	return true;
}

} // namespace platform
