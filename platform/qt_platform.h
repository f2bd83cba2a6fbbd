// Qt implementations of the message and UI-call seams.
#pragma once

namespace platform {

// Installs the QMessageBox message handler and the queued UI-call dispatcher.
// Call on the GUI thread once the QApplication exists.
void InstallQtPlatform();

} // namespace platform
