// The Qt seams: a worker's message box appears on the GUI thread and blocks
// only the worker; workers' messages show one at a time on the main event
// loop, never nested; after a fatal message nothing else shows; queued UI
// calls run on the GUI thread.
#include "platform/message.h"
#include "platform/qt_platform.h"
#include "platform/ui_call.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Watches the screen from the GUI thread's own event loop: every box shown,
// how many at once, and how deep the loop was nested while one was shown.
class BoxWatch {
public:
	std::vector<QMessageBox *> Visible() const
	{
		std::vector<QMessageBox *> boxes;
		for (QWidget *w : QApplication::topLevelWidgets()) {
			if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
				boxes.push_back(box);
		}
		return boxes;
	}
	// Runs step on every turn (10 ms) until it returns true; false after 20 s.
	// A loop of its own: the application's quit() would close every window.
	bool Run(const std::function<bool(const std::vector<QMessageBox *> &)> &step)
	{
		bool done = false;
		QEventLoop loop;
		QTimer poll;
		QObject::connect(&poll, &QTimer::timeout, [&] {
			const std::vector<QMessageBox *> boxes = Visible();
			mostAtOnce = std::max<int>(mostAtOnce, static_cast<int>(boxes.size()));
			for (QMessageBox *box : boxes) {
				seen.insert(box->windowTitle().toStdString());
				// 1 inside this loop's own turn; more inside a box's exec().
				deepestLoop =
				    std::max(deepestLoop, QThread::currentThread()->loopLevel());
			}
			if (!done && step(boxes)) {
				done = true;
				loop.quit();
			}
		});
		poll.start(10);
		QTimer deadline;
		deadline.setSingleShot(true);
		QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
		deadline.start(20000);
		loop.exec();
		return done;
	}

	std::set<std::string> seen;
	int mostAtOnce = 0;
	int deepestLoop = 0;
};

// A worker thread with one message and whether it has returned.
struct Asker {
	Asker(std::string caption, bool fatal)
	    : thread([this, caption = std::move(caption), fatal] {
		      result =
		          fatal ? ShowFatalMessage(nullptr, "text", caption, MessageIcon::Warning)
		                : ShowMessage(nullptr, "text", caption, MessageIcon::Warning);
		      returned = true;
	      })
	{
	}
	~Asker() { thread.join(); }
	std::atomic<bool> returned { false };
	MessageResult result = MessageResult::Cancel;
	std::thread thread;
};

} // namespace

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

TEST(QtPlatform, WorkersMessagesShowOneAfterAnotherOnTheMainLoop)
{
	// Five workers at once: one box at a time, each answered from the
	// keyboard (Enter, Escape), never a box opened inside another's exec().
	std::vector<std::unique_ptr<Asker>> askers;
	for (int i = 0; i < 5; ++i)
		askers.push_back(
		    std::make_unique<Asker>("Error (T0000" + std::to_string(i) + ")", false));
	int answered = 0;
	BoxWatch watch;
	EXPECT_TRUE(watch.Run([&](const std::vector<QMessageBox *> &boxes) {
		if (boxes.size() == 1) {
			QTest::keyClick(boxes[0], answered % 2 ? Qt::Key_Escape : Qt::Key_Return);
			++answered;
		}
		for (const auto &a : askers) {
			if (!a->returned)
				return false;
		}
		return true;
	}));
	EXPECT_EQ(answered, 5);
	EXPECT_EQ(watch.seen.size(), 5u);
	EXPECT_EQ(watch.mostAtOnce, 1);
	EXPECT_EQ(watch.deepestLoop, 1) << "a box ran inside a nested event loop";
	for (const auto &a : askers)
		EXPECT_EQ(a->result, MessageResult::Ok);
}

// The fatal test leaves the handler ending for good: it runs in a process of
// its own (QtFatalMessage is filtered out of the other run).
TEST(QtFatalMessage, OneFatalMessageThenNoOther)
{
	BoxWatch watch;
	// An ordinary message on screen; a second one waits behind it.
	Asker first("Error (A)", false);
	ASSERT_TRUE(watch.Run([](const auto &boxes) { return boxes.size() == 1; }));
	std::unique_ptr<Asker> queued = std::make_unique<Asker>("Error (B)", false);
	// A fatal message: the queued one is answered at once, unseen, and so
	// is every ordinary message after it.
	Asker fatal("Error (F)", true);
	std::unique_ptr<Asker> later;
	ASSERT_TRUE(watch.Run([&](const auto &boxes) {
		if (!queued->returned)
			return false;
		if (!later)
			later = std::make_unique<Asker>("Error (C)", false);
		return later->returned && boxes.size() == 1;
	}));
	// A second fatal message is never shown, and waits for the first.
	Asker secondFatal("Error (G)", true);
	QMessageBox *fatalBox = nullptr;
	ASSERT_TRUE(watch.Run([&](const auto &boxes) {
		if (boxes.size() == 1 && boxes[0]->windowTitle() == "Error (A)")
			boxes[0]->button(QMessageBox::Ok)->click();
		if (boxes.size() == 1 && boxes[0]->windowTitle() == "Error (F)")
			fatalBox = boxes[0];
		return first.returned && fatalBox;
	}));
	EXPECT_FALSE(fatal.returned);
	EXPECT_FALSE(secondFatal.returned) << "the second fatal message did not wait";
	QTest::keyClick(fatalBox, Qt::Key_Return);
	ASSERT_TRUE(
	    watch.Run([&](const auto &) { return fatal.returned && secondFatal.returned; }));

	// The program is ending: nothing shows any more, from any thread.
	Asker after("Error (D)", false);
	EXPECT_EQ(ShowMessage(nullptr, "text", "Error (E)", MessageIcon::Warning),
	          MessageResult::Ok);
	ASSERT_TRUE(watch.Run([&](const auto &) { return after.returned.load(); }));
	EXPECT_EQ(watch.seen, (std::set<std::string> { "Error (A)", "Error (F)" }));
	EXPECT_EQ(watch.mostAtOnce, 1);
	EXPECT_EQ(watch.deepestLoop, 1);
	EXPECT_EQ(fatal.result, MessageResult::Ok);
}

int main(int argc, char **argv)
{
	QApplication app(argc, argv);
	InstallQtPlatform();
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
