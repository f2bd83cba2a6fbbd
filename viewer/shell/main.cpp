// deskcam: the viewer for USB document cameras.
#include "platform/qt_platform.h"
#include "viewer/shell/viewer_entry.h"

#include <QApplication>
#include <QByteArray>

#include <csignal>

namespace {

// The windows are placed at absolute positions, which Wayland does not grant
// to clients; XWayland does, so a Wayland session uses the xcb platform
// unless the user chose a platform.
void ChooseQtPlatform()
{
	if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
		return;
	const bool wayland = qgetenv("XDG_SESSION_TYPE") == "wayland" ||
	                     qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
	if (wayland && !qEnvironmentVariableIsEmpty("DISPLAY"))
		qputenv("QT_QPA_PLATFORM", "xcb");
}

} // namespace

int main(int argc, char *argv[])
{
	// A file that reaches the size limit (`ulimit -f`) fails its write with
	// EFBIG, a failed save the user is told of, instead of ending the viewer.
#ifdef SIGXFSZ
	std::signal(SIGXFSZ, SIG_IGN);
#endif
	ChooseQtPlatform();
	QApplication app(argc, argv);
	QApplication::setApplicationName("deskcam");
	// No display name: the window system would append it to every title,
	// and each message's title must be its caption alone.
	QApplication::setDesktopFileName("deskcam");
	platform::InstallQtPlatform();
	return shell::RunViewer();
}
