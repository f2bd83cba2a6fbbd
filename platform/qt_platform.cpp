// QMessageBox on the GUI thread for any caller; UI calls queued to qApp.
#include "platform/qt_platform.h"

#include "platform/message.h"
#include "platform/ui_call.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

namespace platform {

namespace {

MessageResult ShowOnGuiThread(const Message &message)
{
	// An owner that is not on screen (a window before start-up has shown
	// it) would place the box at its own hidden place: such a box is
	// centred on the screen instead.
	QWidget *owner = message.owner && message.owner->isVisible() ? message.owner : nullptr;
	QMessageBox box(owner);
	// The caption alone: with no application display name set, the window
	// system gets it unchanged in both title properties.
	box.setWindowTitle(QString::fromStdString(message.caption));
	box.setText(QString::fromStdString(message.text));
	switch (message.icon) {
	case MessageIcon::None:
		box.setIcon(QMessageBox::NoIcon);
		break;
	case MessageIcon::Information:
		box.setIcon(QMessageBox::Information);
		break;
	case MessageIcon::Warning:
		box.setIcon(QMessageBox::Warning);
		break;
	case MessageIcon::Error:
		box.setIcon(QMessageBox::Critical);
		break;
	case MessageIcon::Question:
		box.setIcon(QMessageBox::Question);
		break;
	}
	switch (message.buttons) {
	case MessageButtons::Ok:
		box.setStandardButtons(QMessageBox::Ok);
		break;
	case MessageButtons::YesNo:
		box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
		break;
	case MessageButtons::OkCancel:
		box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
		break;
	}

	switch (box.exec()) {
	case QMessageBox::Yes:
		return MessageResult::Yes;
	case QMessageBox::No:
		return MessageResult::No;
	case QMessageBox::Cancel:
		return MessageResult::Cancel;
	default:
		return MessageResult::Ok;
	}
}

} // namespace

void InstallQtPlatform()
{
	SetMessageHandler([](const Message &message) {
		QCoreApplication *app = QCoreApplication::instance();
		if (!app)
			return MessageResult::Ok;
		if (QThread::currentThread() == app->thread())
			return ShowOnGuiThread(message);

		// A worker blocks here until the box is dismissed; the GUI thread
		// never waits on workers, so this cannot deadlock.
		MessageResult result = MessageResult::Ok;
		QMetaObject::invokeMethod(
		    app, [&] { result = ShowOnGuiThread(message); }, Qt::BlockingQueuedConnection);
		return result;
	});

	SetUiDispatcher([](UiCall call) {
		if (QCoreApplication *app = QCoreApplication::instance())
			QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
	});
}

} // namespace platform
