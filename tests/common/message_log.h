// A message handler for tests: records every message and answers Ok.
#pragma once

#include "platform/message.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Installs itself for its lifetime and puts the previous handler back.
// onMessage, when given, runs on the showing thread before the message is
// recorded (tests use it to look at the world at that moment).
class MessageLog {
public:
	explicit MessageLog(std::function<void()> onMessage = {}) : onMessage_(std::move(onMessage))
	{
		previous_ = platform::SetMessageHandler([this](const platform::Message &m) {
			if (onMessage_)
				onMessage_();
			std::lock_guard lock(mutex_);
			messages_.push_back(m);
			return platform::MessageResult::Ok;
		});
	}
	~MessageLog() { platform::SetMessageHandler(previous_); }
	MessageLog(const MessageLog &) = delete;
	MessageLog &operator=(const MessageLog &) = delete;

	std::vector<platform::Message> messages()
	{
		std::lock_guard lock(mutex_);
		return messages_;
	}
	int Count(const std::string &caption)
	{
		std::lock_guard lock(mutex_);
		return static_cast<int>(std::count_if(
		    messages_.begin(), messages_.end(),
		    [&](const platform::Message &m) { return m.caption == caption; }));
	}
	std::string Captions()
	{
		std::lock_guard lock(mutex_);
		std::string all;
		for (const auto &m : messages_)
			all += m.caption + "; ";
		return all;
	}

private:
	std::function<void()> onMessage_;
	platform::MessageHandler previous_;
	std::mutex mutex_; // guards messages_
	std::vector<platform::Message> messages_;
};

} // namespace testing_support
