// Auto-reset event: one Set() releases one Wait(), or the next one if nobody waits yet.
#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

// Safe to use from any thread. Created non-signalled unless told otherwise.
class AutoResetEvent {
public:
	explicit AutoResetEvent(bool signalled = false) : signalled_(signalled) {}
	AutoResetEvent(const AutoResetEvent &) = delete;
	AutoResetEvent &operator=(const AutoResetEvent &) = delete;

	// Signals the event; a set event stays set until one waiter takes it.
	void Set();

	// Waits until the event is set and resets it. timeoutMs < 0 waits for
	// ever. Returns true when the event was taken, false on time-out.
	bool Wait(int timeoutMs = -1);

	// Resets without waiting; returns whether it was set.
	bool TryWait() { return Wait(0); }

	static constexpr int kInfinite = -1;

private:
	std::mutex mutex_; // guards signalled_
	std::condition_variable cv_;
	bool signalled_;
};

} // namespace platform
