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

// A message of the still output (error icon, no owner), shown on the GUI
// thread with its keys passed as in the dialogs: the still thread's messages
// take Enter and Escape like any message box. Any thread; blocks until it
// is dismissed.
void ShowOutputMessage(const char *text, const char *caption);

} // namespace output
