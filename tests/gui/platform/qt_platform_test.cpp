// The Qt seams: a worker's message box appears on the GUI thread and blocks
// only the worker; queued UI calls run on the GUI thread.
#include "platform/message.h"
#include "platform/qt_platform.h"
#include "platform/ui_call.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;

// Lets a std::thread make platform calls while the test's own thread runs the GUI event loop, and
// checks what arrives there. The first worker waits in ShowMessage until a timer on the GUI thread
// finds the box and clicks OK. The second posts closures with PostUiCall, the last of which ends
// the loop. main installs the Qt platform before the tests run.
TEST(QtPlatform, WorkerMessageBoxIsShownOnTheGuiThread)
{
	std::atomic<bool> returned { false };
	MessageResult answer = MessageResult::Cancel;
	std::thread worker([&] {
		answer = ShowMessage(nullptr, "USB통신에 문제가 발생하여", "Error (ABK00005)",
		                     MessageIcon::Warning);
		returned = true;
	});

	QString caption, text;
	QMessageBox::Icon icon = QMessageBox::NoIcon;
	bool blockedWhileShown = false;
	QTimer poll;
	QObject::connect(&poll, &QTimer::timeout, [&] {
		for (QWidget *w : QApplication::topLevelWidgets()) {
			auto *box = qobject_cast<QMessageBox *>(w);
			if (!box || !box->isVisible())
				continue;
			caption = box->windowTitle();
			text = box->text();
			icon = box->icon();
			// Must be read before the click, which lets the worker go on.
			blockedWhileShown = !returned;
			box->button(QMessageBox::Ok)->click();
		}
		if (returned)
			qApp->quit();
	});
	poll.start(20);
	QTimer::singleShot(10000, qApp, &QApplication::quit);
	qApp->exec();
	// After the join, answer can be read without a lock, though the worker wrote it.
	worker.join();

	EXPECT_TRUE(returned);
	EXPECT_TRUE(blockedWhileShown);
	EXPECT_EQ(caption, QString("Error (ABK00005)"));
	EXPECT_EQ(text, QString::fromUtf8("USB통신에 문제가 발생하여"));
	EXPECT_EQ(icon, QMessageBox::Warning);
	EXPECT_EQ(answer, MessageResult::Ok);
}

TEST(QtPlatform, UiCallsRunOnTheGuiThreadInOrder)
{
	std::vector<int> order;
	bool onGuiThread = true;
	std::thread worker([&] {
		for (int i = 0; i < 3; ++i)
			PostUiCall([&, i] {
				order.push_back(i);
				onGuiThread &= QThread::currentThread() == qApp->thread();
			});
		// Posted last, so the loop ends only after the three numbered calls.
		PostUiCall([] { qApp->quit(); });
	});
	QTimer::singleShot(10000, qApp, &QApplication::quit);
	qApp->exec();
	worker.join();
	EXPECT_EQ(order, (std::vector<int> { 0, 1, 2 }));
	EXPECT_TRUE(onGuiThread);
}

int main(int argc, char **argv)
{
	QApplication app(argc, argv);
	InstallQtPlatform();
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
