// Queued calls onto the GUI thread, for workers that must change a window.
#pragma once

#include <functional>

namespace platform {

using UiCall = std::function<void()>;
using UiDispatcher = std::function<void(UiCall)>;

// Queues call to run later on the GUI thread and returns at once. Callable
// from any thread, the GUI thread included (the call then runs on a later
// turn of the event loop, never inside the caller). With no dispatcher
// installed the call is dropped.
void PostUiCall(UiCall call);

// Installs the dispatcher (qt_ui.h installs the Qt one); returns the old one.
UiDispatcher SetUiDispatcher(UiDispatcher dispatcher);

} // namespace platform
