// The viewer's entry: the single-instance lock, then the modal main dialog for the program's life.
#pragma once

#include "viewer/shell/main_window.h"

#include <functional>

namespace shell {

// The name of the lock the viewer and the recorder share.
constexpr const char *kInstanceLockName = "Pardo_USBVIEWER";

struct ViewerRunOptions {
	// Called on the GUI thread after a successful start-up, just before the
	// main dialog runs (tests schedule their checks here).
	std::function<void(MainWindow &)> started;
	// Camera-ready poll pause; the program's own is 100 ms.
	int readyPollIntervalMs = 100;
	// The main window's and the loop's timings; the defaults are the program's.
	MainWindowOptions window;
};

// Runs the viewer on the GUI thread; the QApplication and the Qt message and
// UI-call seams must be in place. Returns the program's exit status: 0 after
// Exit or X, 1 after a fatal failure's message (start-up refusals, a device
// failure that ended the main dialog). A second viewer, or one started while the recorder runs,
// shows "Error (AWN00001)" with no window. When the loop's threads have not ended after the dialog,
// the process is ended at once (nothing is destroyed under a running thread).
int RunViewer(const ViewerRunOptions &options = {});

} // namespace shell
