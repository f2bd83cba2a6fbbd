// Auto-reset event: one Set() releases one Wait(), or the next one if nobody waits yet.
#pragma once

#include <atomic>

namespace platform {

// Safe to use from any thread. Created non-signalled unless told otherwise.
// A waiter may destroy the event as soon as its Wait() has returned true.
class AutoResetEvent {
public:
	explicit AutoResetEvent(bool signalled = false) : state_(signalled ? kSet : kClear) {}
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
	// kWaited: clear, and a waiter may be asleep on the word, so the next
	// Set must wake one.
	enum : int { kClear = 0, kSet = 1, kWaited = 2 };
	std::atomic<int> state_;
};

} // namespace platform
