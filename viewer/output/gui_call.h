// Blocking calls onto the GUI thread for the still threads' dialogs.
#pragma once

#include <functional>

namespace output {

// Runs call on the GUI thread and returns when it has returned. From the
// GUI thread itself it runs at once; from a worker the worker blocks while
// the GUI thread runs it (a dialog's exec() included). The GUI thread never
// waits on the still threads, so this cannot deadlock. Without an
// application the call is not run and false is returned.
bool RunOnGuiThread(const std::function<void()> &call);

// A message of the still output (error icon, no owner), through the message
// seam: from a still thread it waits its turn among the other messages. Any
// thread; blocks until it is dismissed.
void ShowOutputMessage(const char *text, const char *caption);

} // namespace output
