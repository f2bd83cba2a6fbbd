// Blocking GUI-thread calls through Qt's blocking queued connection.
#include "viewer/output/gui_call.h"

#include "platform/message.h"

#include <QCoreApplication>
#include <QThread>

namespace output {

bool RunOnGuiThread(const std::function<void()> &call)
{
	QCoreApplication *app = QCoreApplication::instance();
	if (!app)
		return false;
	// A blocking queued call onto the thread it is made from would wait for itself forever, so
	// here the call is run directly.
	if (QThread::currentThread() == app->thread()) {
		call();
		return true;
	}
	// The worker stays blocked meanwhile, so call may capture its locals by reference.
	return QMetaObject::invokeMethod(app, call, Qt::BlockingQueuedConnection);
}

void ShowOutputMessage(const char *text, const char *caption)
{
	platform::ShowMessage(nullptr, text, caption, platform::MessageIcon::Error);
}

} // namespace output
