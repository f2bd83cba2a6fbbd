// cliprec: the recorder program. Runs the start-up checks, then the main
// dialog modally; ends with it, with a non-zero status after a fatal failure.
#include "devlink/device_link.h"
#include "platform/qt_platform.h"
#include "recorder/recorder_dialog.h"
#include "recorder/termination_signals.h"

#include <QApplication>

#include <memory>

#ifdef CLIPREC_HAVE_ENGINE
#include "recorder/recording_engine.h"
#endif

int main(int argc, char *argv[])
{
	QApplication app(argc, argv);
	QApplication::setApplicationName(QStringLiteral("cliprec"));
	// No display name: the window system would append it to every title,
	// and each message's title must be its caption alone.
	QApplication::setDesktopFileName(QStringLiteral("cliprec"));
	platform::InstallQtPlatform();

	devlink::DeviceLinkOptions linkOptions;
	linkOptions.namePattern = devlink::kRecorderNamePattern;
	linkOptions.requestAfterReady = false;
	// The link outlives the dialog and every stream's threads.
	auto link = std::make_shared<devlink::DeviceLink>(linkOptions);

	recorder::RecorderDialogOptions options;
	options.link = link;
#ifdef CLIPREC_HAVE_ENGINE
	options.recordingConsumer = recorder::RecordingConsumer;
#endif

	recorder::RecorderDialog dialog(std::move(options));
	// A logout or a kill ends the program as Exit does: a recording is
	// completed first.
	recorder::TerminationSignals termination([&dialog](int) { dialog.EndOnSignal(); });
	// Start-up runs before the dialog appears; a refusal ends the program
	// with no window shown.
	if (dialog.StartUp())
		dialog.exec();
	return dialog.exitStatus();
}
