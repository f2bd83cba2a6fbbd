// Qt implementations of the message and UI-call seams.
#pragma once

namespace platform {

// Installs the QMessageBox message handler and the queued UI-call dispatcher.
// Call on the GUI thread once the QApplication exists.
//
// The message handler shows one message at a time. A worker's message waits
// in a queue until no other message is open, then shows as an application
// modal box on the GUI thread's running event loop (never inside a nested
// exec()); the worker blocks until it is answered. A message of the GUI
// thread itself is shown at once and runs its own exec(), since its caller
// waits for the answer there.
//
// A fatal message goes before every queued one, which are answered at once
// with their default (as is every ordinary message after it): the program is
// ending. A second fatal message is not shown; a worker that hands one in
// waits until the first has been answered, so that whatever it does next
// (its own end of the program) follows that answer.
void InstallQtPlatform();

} // namespace platform
