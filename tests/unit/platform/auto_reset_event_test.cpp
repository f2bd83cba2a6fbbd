// AutoResetEvent: set before wait, time-outs, one waiter per set.
#include "platform/auto_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using platform::AutoResetEvent;
using Clock = std::chrono::steady_clock;

TEST(AutoResetEvent, SetBeforeWaitIsKeptAndTakenOnce)
{
	AutoResetEvent event;
	event.Set();
	event.Set(); // a second set of a set event adds nothing
	EXPECT_TRUE(event.Wait(0));
	EXPECT_FALSE(event.Wait(0));
}

TEST(AutoResetEvent, InitiallySignalled)
{
	AutoResetEvent event(true);
	EXPECT_TRUE(event.TryWait());
	EXPECT_FALSE(event.TryWait());
}

TEST(AutoResetEvent, TimesOutWhenNotSet)
{
	AutoResetEvent event;
	const auto start = Clock::now();
	EXPECT_FALSE(event.Wait(50));
	const auto waited = Clock::now() - start;
	EXPECT_GE(waited, std::chrono::milliseconds(50));
}

TEST(AutoResetEvent, OneSetReleasesOneOfTwoWaiters)
{
	AutoResetEvent event;
	std::atomic<int> released { 0 };
	auto waiter = [&] {
		if (event.Wait(2000))
			++released;
	};
	std::thread a(waiter), b(waiter);
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	event.Set();
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	EXPECT_EQ(released.load(), 1);
	event.Set();
	a.join();
	b.join();
	EXPECT_EQ(released.load(), 2);
}

TEST(AutoResetEvent, WaiterMayDestroyTheEventOnceWoken)
{
	// The pattern of a waited request: the waiter owns the event and drops
	// it as soon as it returns, while the setter is still inside Set().
	for (int i = 0; i < 200; ++i) {
		auto *event = new AutoResetEvent;
		std::thread setter([event] { event->Set(); });
		event->Wait();
		delete event;
		setter.join();
	}
}
