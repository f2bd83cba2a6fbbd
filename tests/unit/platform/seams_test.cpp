// The message and UI-call seams: replaceable, callable from any thread.
#include "platform/message.h"
#include "platform/ui_call.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

using namespace platform;

TEST(MessageSeam, HandlerSeesEveryFieldAndAnswers)
{
	std::mutex mutex;
	std::vector<Message> seen;
	auto previous = SetMessageHandler([&](const Message &m) {
		std::lock_guard lock(mutex);
		seen.push_back(m);
		return MessageResult::No;
	});

	// Starts with a value the handler does not return, so No can only have come through the seam.
	MessageResult answer = MessageResult::Ok;
	std::thread worker([&] {
		answer = ShowMessage(nullptr, "텍스트  ", "Error (AHL00001)", MessageIcon::Warning,
		                     MessageButtons::YesNo);
	});
	worker.join();
	// The handler refers to locals of this test, so it is taken out before they go, and ahead of
	// the ASSERT that may return early.
	SetMessageHandler(previous);

	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].caption, "Error (AHL00001)");
	EXPECT_EQ(seen[0].text, "텍스트  ");
	EXPECT_EQ(seen[0].icon, MessageIcon::Warning);
	EXPECT_EQ(answer, MessageResult::No);
}

TEST(UiCallSeam, CallsGoToTheDispatcherNotTheCaller)
{
	std::mutex mutex;
	std::vector<UiCall> queued;
	// Stores the call without running it, which lets the test decide when it happens.
	auto previous = SetUiDispatcher([&](UiCall call) {
		std::lock_guard lock(mutex);
		queued.push_back(std::move(call));
	});

	int ran = 0;
	std::thread worker([&] { PostUiCall([&] { ++ran; }); });
	worker.join();
	// The worker has ended and the call has still not run, so PostUiCall did not execute it on the
	// calling thread.
	EXPECT_EQ(ran, 0);
	ASSERT_EQ(queued.size(), 1u);
	queued[0]();
	EXPECT_EQ(ran, 1);

	SetUiDispatcher(previous);
}
