// A wake-up of the GUI thread that any thread may raise without allocating.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

// Runs a fixed callback on the GUI thread after Raise(). Raises that come
// before the callback has run fold into one run. Raise() is one write to an
// event counter: no allocation, no lock, callable from any thread, also
// while the GUI thread is busy (the callback then runs when it gets to it).
// Construct and destroy on the GUI thread; Raise() must not be called once
// destruction has begun.
class UiSignal {
public:
	explicit UiSignal(std::function<void()> callback);
	~UiSignal();
	UiSignal(const UiSignal &) = delete;
	UiSignal &operator=(const UiSignal &) = delete;

	void Raise();

	// False when the event counter could not be made; Raise() then does nothing.
	bool ok() const { return fd_ >= 0; }

private:
	int fd_ = -1;
	std::function<void()> callback_;
	std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace platform
