// AutoResetEvent: set before wait, time-outs, one waiter per set, no lost set.
#include "platform/auto_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

TEST(AutoResetEvent, NoSetIsLostAmongWaitersThatTimeOut)
{
	// Waiters that give up on their time-out while others sleep without one:
	// every Set must still reach a waiter, and once only the sleepers are
	// left, one of them.
	AutoResetEvent event;
	std::atomic<int> taken { 0 }, sleepersLeft { 2 };
	std::atomic<bool> timedStop { false }, stop { false };
	std::vector<std::thread> timed, sleepers;
	for (int timeoutMs : { 0, 1, 2 })
		timed.emplace_back([&, timeoutMs] {
			while (!timedStop.load())
				if (event.Wait(timeoutMs))
					++taken;
		});
	for (int i = 0; i < 2; ++i)
		sleepers.emplace_back([&] {
			while (event.Wait() && !stop.load())
				++taken;
			--sleepersLeft;
		});
	auto setAndWaitTaken = [&](std::chrono::milliseconds limit) {
		const int before = taken.load();
		event.Set();
		const auto until = Clock::now() + limit;
		while (taken.load() == before && Clock::now() < until)
			std::this_thread::yield();
		return taken.load() == before + 1;
	};
	int lost = 0;
	for (int i = 0; i < 5000; ++i)
		lost += setAndWaitTaken(std::chrono::milliseconds(2000)) ? 0 : 1;
	EXPECT_EQ(lost, 0);
	timedStop.store(true);
	for (auto &t : timed)
		t.join();
	for (int i = 0; i < 20; ++i)
		EXPECT_TRUE(setAndWaitTaken(std::chrono::milliseconds(1000))) << "set " << i;
	stop.store(true);
	while (sleepersLeft.load() > 0) {
		event.Set();
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	for (auto &t : sleepers)
		t.join();
}
