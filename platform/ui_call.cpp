// The queued UI-call seam.
#include "platform/ui_call.h"

#include <mutex>

namespace platform {

namespace {

std::mutex dispatcherMutex; // guards dispatcher
UiDispatcher dispatcher;

} // namespace

void PostUiCall(UiCall call)
{
	UiDispatcher current;
	{
		std::lock_guard lock(dispatcherMutex);
		// Run outside the lock, the copy may itself post a call or install a dispatcher without
		// deadlock.
		current = dispatcher;
	}
	if (current)
		current(std::move(call));
}

UiDispatcher SetUiDispatcher(UiDispatcher newDispatcher)
{
	std::lock_guard lock(dispatcherMutex);
	// Leaves the old dispatcher in the parameter; installing an empty one makes later posts drop
	// their calls.
	std::swap(dispatcher, newDispatcher);
	return newDispatcher;
}

} // namespace platform
