// cliprec: the recorder program. Runs the main dialog modally; ends with it.
#include "devlink/device_link.h"
#include "platform/qt_platform.h"
#include "recorder/recorder_dialog.h"

#include <QApplication>
#include <QTimer>

#include <memory>

#ifdef CLIPREC_HAVE_ENGINE
#include "recorder/recording_engine.h"
#endif

int main(int argc, char *argv[])
{
	QApplication app(argc, argv);
	QApplication::setApplicationName(QStringLiteral("cliprec"));
	QApplication::setApplicationDisplayName(QStringLiteral("Marten AVI Capture"));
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
	// Start-up runs once the modal loop turns, so the close requests it
	// posts on a failure find the loop running.
	QTimer::singleShot(0, &dialog, [&dialog] { dialog.StartUp(); });
	dialog.exec();
	return 0;
}
