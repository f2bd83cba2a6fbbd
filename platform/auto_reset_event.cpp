// Auto-reset event over one futex word: Set and an uncontended Wait are a
// single atomic operation; a system call only wakes or parks a waiter.
#include "platform/auto_reset_event.h"

#include <chrono>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the futex word is the atomic's int");

// Sleeps while *word holds expected, at most until the deadline (none when
// forever). Returns false once the deadline has passed.
bool FutexWait(std::atomic<int> &word, int expected, bool forever, Clock::time_point deadline)
{
	timespec timeout {};
	if (!forever) {
		const auto left = deadline - Clock::now();
		if (left <= Clock::duration::zero())
			return false;
		const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
		timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
		timeout.tv_nsec = static_cast<long>(ns % 1000000000);
	}
	syscall(SYS_futex, reinterpret_cast<int *>(&word), FUTEX_WAIT_PRIVATE, expected,
	        forever ? nullptr : &timeout, nullptr, 0);
	return true;
}

} // namespace

void AutoResetEvent::Set()
{
	// After the exchange the event may already be gone (its waiter took it
	// and destroyed it): the wake names the word's address only, and a
	// spurious wake is harmless to every futex user.
	if (state_.exchange(kSet, std::memory_order_acq_rel) == kWaited)
		syscall(SYS_futex, reinterpret_cast<int *>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr,
		        nullptr, 0);
}

bool AutoResetEvent::Wait(int timeoutMs)
{
	int expected = kSet;
	if (state_.compare_exchange_strong(expected, kClear, std::memory_order_acquire))
		return true;
	if (timeoutMs == 0)
		return false;
	const bool forever = timeoutMs < 0;
	const Clock::time_point deadline =
	    forever ? Clock::time_point {} : Clock::now() + std::chrono::milliseconds(timeoutMs);
	for (;;) {
		int s = state_.load(std::memory_order_relaxed);
		if (s == kSet) {
			// Taken on the slow path: others may be asleep, so the word
			// stays marked for the next Set to wake one of them.
			if (state_.compare_exchange_weak(s, kWaited, std::memory_order_acquire))
				return true;
			continue;
		}
		if (s == kClear &&
		    !state_.compare_exchange_weak(s, kWaited, std::memory_order_relaxed))
			continue;
		if (!FutexWait(state_, kWaited, forever, deadline)) {
			expected = kSet;
			return state_.compare_exchange_strong(expected, kWaited,
			                                      std::memory_order_acquire);
		}
	}
}

} // namespace platform
