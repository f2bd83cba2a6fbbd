// The viewer's start-up, main window and closing against camsim in-process, on the offscreen
// platform.
#include "camsim/camsim.h"
#include "devlink/device_link.h"
#include "devlink/driver/driver.h"
#include "platform/message.h"
#include "platform/qt_platform.h"
#include "viewer/panels/skin_button.h"
#include "viewer/shell/main_window.h"
#include "viewer/shell/picture_area.h"
#include "viewer/shell/shell_layout.h"
#include "viewer/shell/splash_window.h"
#include "viewer/shell/viewer_entry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn so that the lock holder inherits the XDG_RUNTIME_DIR set in SetUp; with
// another value it would not contend for the same lock as the viewer under test.
extern char **environ;

// Readable failure messages for the geometry compared.
void PrintTo(const QPoint &p, std::ostream *os)
{
	*os << "(" << p.x() << ", " << p.y() << ")";
}
void PrintTo(const QRect &r, std::ostream *os)
{
	*os << "(" << r.x() << ", " << r.y() << ") " << r.width() << " x " << r.height();
}
void PrintTo(const QSize &s, std::ostream *os)
{
	*os << s.width() << " x " << s.height();
}

namespace {

namespace fs = std::filesystem;

// Compared in full with the message raised, so the spaces before the line breaks and at the end
// count.
const char *const kTextAlreadyRunning =
    "프로그램이 이미 실행중이거나 종료중입니다. \n"
    "잠시후에 다시 시도해 보세요. \n"
    "다른 Lumo 프로그램 시리즈가 실행중이면 프로그램을 종료하시기 바라며 \n"
    "프로그램이 비정상적으로 종료된 경우, USB 코드를 뽑았다가 다시 연결해보시기 바랍니다.   ";
const char *const kTextSmallScreen =
    "프로그램이 실행되기 위해서는 최소 1024x768 이상의 해상도가 필요합니다. ";

// One message together with the state of the windows and the camera at the moment it was raised.
// That state has to be captured in the handler, because it has moved on by the time RunViewer
// returns and the test can look.
struct SeenMessage {
	std::string caption;
	std::string text;
	platform::MessageIcon icon = platform::MessageIcon::None;
	// Compared with null only. The widget may be gone once the run is over, so don't dereference
	// it in a test.
	QWidget *owner = nullptr;
	// Stays false, like anyWindowVisible, when the message comes from a thread other than the GUI
	// thread; false then means "not looked at".
	bool ownerVisible = false;
	bool anyWindowVisible = false;
	std::vector<std::string> camsimLog; // what the camera had received by then
};

// Walks live widgets, so it may be called on the GUI thread only.
bool AnyTopLevelVisible()
{
	for (QWidget *w : QApplication::topLevelWidgets()) {
		if (w->isVisible())
			return true;
	}
	return false;
}

// Keeps the vendor requests in log order and drops the other entries, so counts, the last element
// and whole-list comparisons speak of commands alone.
std::vector<std::string> Requests(const std::vector<camsim::LogEntry> &log)
{
	std::vector<std::string> out;
	for (const camsim::LogEntry &e : log) {
		if (e.kind == camsim::LogEntry::VendorRequest)
			out.push_back(e.text);
	}
	return out;
}

// Calls check every 10 ms inside the running event loop until it returns
// true or timeoutMs passes; then calls done(timedOut).
void PollUntil(QObject *context, std::function<bool()> check, std::function<void(bool)> done,
               int timeoutMs = 10000)
{
	// As a child of context the timer dies with it, so a window that closes early is not polled
	// afterwards.
	auto *timer = new QTimer(context);
	// Lives on the heap because PollUntil returns before the first tick; the lambda copies the
	// pointer, and the last tick frees it.
	auto *elapsed = new int(0);
	QObject::connect(timer, &QTimer::timeout, context, [=] {
		*elapsed += 10;
		// The check runs before the time limit is applied, so success on the very last tick still
		// counts. Time is counted in ticks, not by a clock: the default 10000 allows 1000 ticks,
		// which take longer if the event loop is busy.
		const bool ok = check();
		if (ok || *elapsed >= timeoutMs) {
			// The timer has to stop before done runs, since done may process events itself, as the
			// drag test does, and a further tick would then call done again and use the freed
			// counter. deleteLater is needed because this code runs inside the timer's own signal.
			timer->stop();
			timer->deleteLater();
			delete elapsed;
			done(!ok);
		}
	});
	timer->start(10);
}

// Gives each test its own runtime directory, camera simulator and message record. A test starts a
// camera if it wants one, runs the viewer to its end, then judges what was collected.
class ShellTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp overwrites the X's in place, so this must be a writable string and not a
		// literal.
		std::string pattern = (fs::temp_directory_path() / "shell-gui-XXXXXX").string();
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		dir_ = pattern;
		// The lock and the simulator sockets both live here, so nothing
		// outside the test is seen.
		setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
		// Used on both sides: the driver looks for cameras here and StartCamera puts the server's
		// sockets here. If the two differed, the viewer would find no camera.
		simDir_ = dir_ + "/lumocam";
		devlink::driver::SetSimulatorDirectory(simDir_);

		// Answers Ok at once, as if the user had dismissed the message, so no box waits for input.
		// It captures this, which is why TearDown has to put the previous handler back.
		previous_ = platform::SetMessageHandler([this](const platform::Message &m) {
			SeenMessage seen;
			seen.caption = m.caption;
			seen.text = m.text;
			seen.icon = m.icon;
			seen.owner = m.owner;
			// A device failure can be reported from a loop thread, and widgets may be examined on
			// the GUI thread only.
			if (QThread::currentThread() == qApp->thread()) {
				seen.ownerVisible = m.owner && m.owner->isVisible();
				seen.anyWindowVisible = AnyTopLevelVisible();
			}
			if (server_)
				seen.camsimLog = Requests(server_->Log());
			// Taken after the camera log has been read, so the mutex is held just for the append.
			std::lock_guard lock(mutex_);
			messages_.push_back(std::move(seen));
			return platform::MessageResult::Ok;
		});
	}

	void TearDown() override
	{
		// Comes first, so that no message raised during the rest of the teardown reaches the
		// handler of this fixture.
		platform::SetMessageHandler(previous_);
		server_.reset();
		devlink::driver::SetSimulatorDirectory({});
		// With an error_code, a directory that can't be removed doesn't throw out of TearDown.
		std::error_code ec;
		fs::remove_all(dir_, ec);
	}

	void StartCamera(camsim::ServerOptions options)
	{
		options.dir = simDir_;
		server_ = std::make_unique<camsim::Server>(options);
		std::string error;
		ASSERT_TRUE(server_->Start(&error)) << error;
	}

	// Returns a copy made under the lock, so a test can go through it while another thread
	// appends.
	std::vector<SeenMessage> messages()
	{
		std::lock_guard lock(mutex_);
		return messages_;
	}

	std::string dir_;
	std::string simDir_;
	std::unique_ptr<camsim::Server> server_;
	platform::MessageHandler previous_;
	std::mutex mutex_; // guards messages_
	std::vector<SeenMessage> messages_;
};

// Watches for the splash during the camera wait.
struct SplashProbe {
	QTimer timer;
	bool seen = false;
	QRect geometry;

	// Create the probe before RunViewer: its timer ticks in the event loop that the viewer runs,
	// and a splash shown and hidden before that would be missed.
	SplashProbe()
	{
		QObject::connect(&timer, &QTimer::timeout, [this] {
			for (QWidget *w : QApplication::topLevelWidgets()) {
				// The first sighting wins; later ticks leave the recorded geometry alone.
				if (w->objectName() == "splash" && w->isVisible() && !seen) {
					seen = true;
					geometry = w->frameGeometry();
				}
			}
		});
		timer.start(5);
	}
};

// Snapshots the camera's log when the main window hides.
class HideWatcher : public QObject {
public:
	HideWatcher(QWidget *window, camsim::Server &server) : server_(server)
	{
		// Qt drops the filter by itself when either object is destroyed, so the watcher may
		// outlive the window and its log can be read after the run.
		window->installEventFilter(this);
	}
	bool hidden = false;
	std::vector<std::string> logAtHide;

protected:
	bool eventFilter(QObject *, QEvent *event) override
	{
		// Only the first Hide counts, so a later one can't replace the snapshot with a log that
		// already holds the closing command.
		if (event->type() == QEvent::Hide && !hidden) {
			hidden = true;
			logAtHide = Requests(server_.Log());
		}
		// Lets the event go on to the window; returning true would swallow the Hide being
		// observed.
		return false;
	}

private:
	camsim::Server &server_;
};

bool Contains(const std::vector<std::string> &v, const std::string &s)
{
	return std::find(v.begin(), v.end(), s) != v.end();
}

// ---- A 1280 x 1024 screen ------------------------------------------------

class Screen1280 : public ShellTest {};

TEST_F(Screen1280, StartsAtItsPlacesAndClosingSendsTheClosingCommandAfterTheWindowIsGone)
{
	camsim::ServerOptions camera;
	camera.pacing = false;
	camera.notReadyPolls = 3; // keeps the splash up for a few polls
	StartCamera(camera);
	ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 1024))
	    << "the test needs the offscreen screen configuration of its ctest entry";

	SplashProbe splash;
	QRect frame, client, skin;
	bool skinShown = false;
	QString title;
	bool iconSet = false;
	int originX = -1, originY = -1;
	std::map<QString, QRect> places;
	std::map<QString, bool> shown;
	bool quickEnabled = false;
	bool timedOut = false;
	bool pictureLive = false;
	// Declared outside the callback because its snapshot is judged after RunViewer has returned.
	std::unique_ptr<HideWatcher> watcher;

	shell::ViewerRunOptions run;
	run.started = [&](shell::MainWindow &w) {
		watcher = std::make_unique<HideWatcher>(&w, *server_);
		// The callback only arms the polling and returns; the checks run later from the viewer's
		// event loop.
		PollUntil(
		    &w, [&] { return w.isVisible() && server_->framesServed("LumoPel-0") >= 4; },
		    [&](bool late) {
			    // Values are copied out while the window is up and asserted after the run. An
			    // ASSERT in here would leave just this lambda, skip the Exit click below and keep
			    // the viewer running.
			    timedOut = late;
			    frame = w.frameGeometry();
			    client = w.client()->geometry();
			    auto *skinLabel = w.client()->findChild<QLabel *>("skin");
			    skin = skinLabel->geometry();
			    skinShown = skinLabel->isVisible();
			    title = w.windowTitle();
			    iconSet = !w.windowIcon().isNull();
			    originX = w.state().screenOriginX;
			    originY = w.state().screenOriginY;
			    for (auto *b : w.client()->findChildren<panels::SkinButton *>()) {
				    places[b->objectName()] = b->geometry();
				    shown[b->objectName()] = b->isVisible();
			    }
			    quickEnabled = w.button(shell::kIdQuick)->isEnabled();
			    const QImage canvas = w.pictureArea()->canvas().Snapshot();
			    // This is the rectangle of the Half view picture, so the skin around it can't pass
			    // for live video.
			    const QImage picture = canvas.copy(44, 46, 512, 384);
			    // One non-black pixel of the two is enough, as a real picture may be black in one
			    // spot. They lie at (300, 238) and (54, 56) on the canvas.
			    pictureLive = picture.pixel(256, 192) != qRgb(0, 0, 0) ||
			                  picture.pixel(10, 10) != qRgb(0, 0, 0);
			    // Clicked on a timeout as well, so a start without frames fails the test instead
			    // of hanging it.
			    w.button(shell::kIdExit)->click();
		    });
	};
	EXPECT_EQ(shell::RunViewer(run), 0);
	// Checked first, because values taken after a timeout would only produce misleading failures
	// below.
	ASSERT_FALSE(timedOut) << "no live frames within 10 s";

	EXPECT_TRUE(splash.seen);
	// Centred on the screen: (1280 - 500) / 2 = 390 and (1024 - 331) / 2 = 346 after dropping the
	// half.
	EXPECT_EQ(splash.geometry, QRect(390, 346, 500, 331));
	// The frame is the 600 x 522 client plus one pixel on each side, hence the client's offset of
	// (1, 1).
	EXPECT_EQ(frame, QRect(216, 197, 602, 524));
	EXPECT_EQ(client, QRect(1, 1, 600, 522));
	EXPECT_EQ(skin, QRect(0, 0, 600, 521));
	EXPECT_TRUE(skinShown);
	EXPECT_EQ(title, "Corvi View Panel - USB2.0 High Speed Mode");
	EXPECT_TRUE(iconSet);
	// The margin left when a 1024 x 768 area is centred: (1280 - 1024) / 2 and (1024 - 768) / 2
	// are both 128.
	EXPECT_EQ(originX, 128);
	EXPECT_EQ(originY, 128);
	EXPECT_TRUE(quickEnabled);
	EXPECT_TRUE(pictureLive) << "the picture area stayed black";

	const std::map<QString, QRect> expected = {
		{ "Quar", { 43, 461, 60, 44 } },   { "Half", { 109, 461, 60, 44 } },
		{ "Full", { 175, 461, 60, 44 } },  { "Scr&", { 241, 461, 60, 44 } },
		{ "Quick", { 362, 461, 60, 44 } }, { "Ctrl", { 428, 461, 60, 44 } },
		{ "Exit", { 494, 461, 60, 44 } },  { "X", { 584, 1, 15, 19 } },
		{ "_", { 568, 1, 15, 19 } },       { "A", { 1, 1, 14, 19 } },
		{ "Op.", { 510, 3, 45, 15 } },
	};
	// Must come before the loop, since places[name] inserts an empty entry for a missing button
	// and would hide the difference. It also catches a button that isn't in the table.
	EXPECT_EQ(places.size(), expected.size());
	for (const auto &[name, rect] : expected) {
		EXPECT_EQ(places[name], rect) << name.toStdString();
		EXPECT_TRUE(shown[name]) << name.toStdString();
	}

	// The start streams Half view: the resolution command, then frames.
	const std::vector<camsim::LogEntry> log = server_->Log();
	const std::vector<std::string> requests = Requests(log);
	EXPECT_TRUE(Contains(requests, "0x310001"));

	ASSERT_TRUE(watcher && watcher->hidden);
	// This and the check of the last request fix the order together: absent when the window hid,
	// yet the final command of the run.
	EXPECT_FALSE(Contains(watcher->logAtHide, "0x330005"))
	    << "the closing command went out before the window disappeared";
	ASSERT_FALSE(requests.empty());
	EXPECT_EQ(requests.back(), "0x330005");
	// The text after << is evaluated only when the expectation fails, so front() is never called
	// on an empty vector.
	EXPECT_TRUE(messages().empty()) << messages().front().caption;
}

TEST_F(Screen1280, QuarterAndBackToHalfRestartTheLoopAtTheirResolution)
{
	camsim::ServerOptions camera;
	camera.pacing = false;
	StartCamera(camera);

	// The defaults of running, switchPending and painted are the opposite of what is expected, so
	// a look that never happened fails.
	struct Seen {
		bool running = false;
		bool switchPending = true;
		uint8_t view = 0;
		QRect picture;
		bool painted = false;
		std::vector<std::string> log;
	};
	Seen sameView, quarter, half;
	bool timedOut = false;
	auto look = [&](shell::MainWindow &w, Seen &seen) {
		seen.running = w.state().running;
		seen.switchPending = w.state().viewSwitchPending;
		seen.view = w.state().currentView;
		seen.picture = w.pictureArea()->pictureRect();
		const QImage canvas = w.pictureArea()->canvas().Snapshot();
		seen.painted = canvas.pixel(seen.picture.center()) != qRgb(0, 0, 0);
		seen.log = Requests(server_->Log());
	};
	// Waits until the loop runs view with fresh frames read in it.
	auto settled = [&](shell::MainWindow &w, uint8_t view, uint64_t &frames) {
		if (w.state().currentView != view || !w.state().running)
			return false;
		const uint64_t now = server_->framesServed("LumoPel-0");
		// Zero means no baseline yet. It is taken once the wanted view runs, so frames served in
		// the earlier view don't count: with a baseline of 7 the wait ends at 11.
		if (frames == 0)
			frames = now;
		return now >= frames + 4;
	};
	uint64_t quarterFrames = 0, halfFrames = 0;

	shell::ViewerRunOptions run;
	run.started = [&](shell::MainWindow &w) {
		PollUntil(
		    &w, [&] { return w.isVisible() && server_->framesServed("LumoPel-0") >= 2; },
		    [&](bool late) {
			    // Accumulated with |= so that a later stage in time can't clear an earlier
			    // timeout.
			    timedOut |= late;
			    // Half while in Half changes nothing.
			    w.button(shell::kIdHalf)->click();
			    // Read straight after the click, with no turn of the event loop between, so a
			    // switch left pending by it would show.
			    look(w, sameView);
			    w.button(shell::kIdQuar)->click();
			    PollUntil(
			        &w,
			        [&] { return settled(w, pipeline::ViewQuarter, quarterFrames); },
			        [&](bool late2) {
				        timedOut |= late2;
				        look(w, quarter);
				        w.button(shell::kIdHalf)->click();
				        PollUntil(
				            &w,
				            [&] {
					            return settled(w, pipeline::ViewHalf,
					                           halfFrames);
				            },
				            [&](bool late3) {
					            timedOut |= late3;
					            look(w, half);
					            w.button(shell::kIdExit)->click();
				            });
			        });
		    });
	};
	EXPECT_EQ(shell::RunViewer(run), 0);
	ASSERT_FALSE(timedOut);

	EXPECT_TRUE(sameView.running);
	EXPECT_FALSE(sameView.switchPending);
	// The one command is the start's own; the click on Half added none.
	EXPECT_EQ(std::count(sameView.log.begin(), sameView.log.end(), "0x310001"), 1);

	EXPECT_EQ(quarter.view, pipeline::ViewQuarter);
	// Half the size around the same centre: 172 + 128 = 44 + 256 = 300 and 142 + 96 = 46 + 192 =
	// 238.
	EXPECT_EQ(quarter.picture, QRect(172, 142, 256, 192));
	EXPECT_TRUE(quarter.painted);
	EXPECT_EQ(std::count(quarter.log.begin(), quarter.log.end(), "0x310002"), 1);

	EXPECT_EQ(half.view, pipeline::ViewHalf);
	EXPECT_EQ(half.picture, QRect(44, 46, 512, 384));
	EXPECT_TRUE(half.painted);
	// The log is cumulative: one command from the start and one from the return to Half.
	EXPECT_EQ(std::count(half.log.begin(), half.log.end(), "0x310001"), 2);
	EXPECT_TRUE(messages().empty()) << messages().front().caption;
}

TEST_F(Screen1280, FullSpeedTitleNoQuickSaveAndNothingSentOnClosing)
{
	camsim::ServerOptions camera;
	camera.pacing = false;
	camera.fullSpeed = true;
	StartCamera(camera);

	QString title;
	// Starts as true, so the expected false has to come from the button itself.
	bool quickEnabled = true;
	bool timedOut = false;
	std::unique_ptr<HideWatcher> watcher;
	shell::ViewerRunOptions run;
	run.started = [&](shell::MainWindow &w) {
		watcher = std::make_unique<HideWatcher>(&w, *server_);
		PollUntil(
		    &w, [&] { return w.isVisible() && server_->framesServed("LumoPel-0") >= 8; },
		    [&](bool late) {
			    timedOut = late;
			    title = w.windowTitle();
			    quickEnabled = w.button(shell::kIdQuick)->isEnabled();
			    // Leaves by the close button, where the other tests use Exit, so both ways out are
			    // exercised.
			    w.button(shell::kIdClose)->click();
		    });
	};
	// A loop thread left running would end the whole process here.
	EXPECT_EQ(shell::RunViewer(run), 0);
	ASSERT_FALSE(timedOut);

	EXPECT_EQ(title, "Corvi View Panel - USB1.1 Full Speed Mode");
	EXPECT_FALSE(quickEnabled);
	ASSERT_TRUE(watcher && watcher->hidden);
	const std::vector<std::string> requests = Requests(server_->Log());
	EXPECT_FALSE(Contains(requests, "0x330005"));
	EXPECT_TRUE(messages().empty()) << messages().front().caption;
}

// A fatal device failure while live ends the modal dialog from a loop
// thread, and with it the program, once its message is dismissed.
TEST_F(Screen1280, FatalDeviceFailureWhileLiveEndsTheProgram)
{
	struct Case {
		camsim::Fault fault;
		const char *caption;
	};
	const Case cases[] = {
		{ camsim::Fault::Stall, "Error (ABK00005)" }, // bulk read times out
		{ camsim::Fault::FailRequest,
		  "Error (AEP00004)" }, // a frame-slot status read fails
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.caption);
		{
			// The fixture's record carries over from the previous case, and seen[0] must belong to
			// this one.
			std::lock_guard lock(mutex_);
			messages_.clear();
		}
		camsim::ServerOptions camera;
		camera.pacing = false;
		StartCamera(camera);

		bool injected = false;
		bool endedByItself = true;
		shell::ViewerRunOptions run;
		// Shortens the bulk read timeout so that the stalled case fails long before the ten second
		// guard below.
		run.window.acquisition.bulkTimeoutMs = 300;
		run.started = [&](shell::MainWindow &w) {
			PollUntil(
			    &w,
			    [&] {
				    return w.isVisible() && server_->framesServed("LumoPel-0") >= 2;
			    },
			    [&](bool) {
				    injected = server_->Inject("LumoPel-0", c.fault);
				    // The program must end by itself; this only keeps a
				    // failing test from hanging.
				    QTimer::singleShot(10000, &w, [&] {
					    endedByItself = false;
					    w.button(shell::kIdExit)->click();
				    });
			    });
		};
		EXPECT_EQ(shell::RunViewer(run), 1)
		    << "a refused or failed start ends with status 1";
		EXPECT_TRUE(injected);
		EXPECT_TRUE(endedByItself) << "the program went on after the failure";

		const std::vector<SeenMessage> seen = messages();
		// Not tied to a count: only the first message is judged, whatever follows it.
		ASSERT_FALSE(seen.empty());
		EXPECT_EQ(seen[0].caption, c.caption);
		EXPECT_EQ(seen[0].text, devlink::kTextUsbProblem);
		EXPECT_EQ(seen[0].icon, platform::MessageIcon::Warning);
		EXPECT_NE(seen[0].owner, nullptr);
		// StartCamera builds the new server before it lets go of the old one; resetting here keeps
		// two from existing at once for the same directory.
		server_.reset();
	}
}

// No StartCamera here: the driver is pointed at a directory without a simulator, so opening the
// camera fails.
TEST_F(Screen1280, NoCameraShowsTheOpenFailureAndEndsWithoutAWindow)
{
	SplashProbe splash;
	EXPECT_EQ(shell::RunViewer(), 1) << "a refused or failed start ends with status 1";

	const std::vector<SeenMessage> seen = messages();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].caption, "Error (AHL00001)");
	EXPECT_EQ(seen[0].text, devlink::kTextUsbProblem);
	EXPECT_EQ(seen[0].icon, platform::MessageIcon::Warning);
	EXPECT_NE(seen[0].owner, nullptr);
	EXPECT_FALSE(seen[0].anyWindowVisible);
	EXPECT_FALSE(splash.seen);
	EXPECT_FALSE(AnyTopLevelVisible());
}

TEST_F(Screen1280, CameraNeverReadyFailsAfterTheHundredAndFirstPoll)
{
	camsim::ServerOptions camera;
	camera.pacing = false;
	// Far above the number of polls the viewer makes, so the camera can't become ready before it
	// gives up.
	camera.notReadyPolls = 1000;
	StartCamera(camera);

	shell::ViewerRunOptions run;
	run.readyPollIntervalMs = 1;
	bool started = false;
	run.started = [&](shell::MainWindow &) { started = true; };
	EXPECT_EQ(shell::RunViewer(run), 1) << "a refused or failed start ends with status 1";
	EXPECT_FALSE(started);

	const std::vector<SeenMessage> seen = messages();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].caption, "Error (AWN00003)");
	EXPECT_EQ(seen[0].text, devlink::kTextUsbProblem);
	EXPECT_EQ(seen[0].icon, platform::MessageIcon::Warning);
	EXPECT_NE(seen[0].owner, nullptr);
	EXPECT_FALSE(seen[0].ownerVisible);
	// The snapshot at the message and the log after the run both hold 101 requests, so nothing was
	// sent once the viewer had given up.
	EXPECT_EQ(seen[0].camsimLog, std::vector<std::string>(101, "0x610000"));
	EXPECT_EQ(Requests(server_->Log()).size(), 101u);
}

// A second viewer, or a viewer started while the recorder runs: another
// process holds the lock.
TEST_F(Screen1280, SecondInstanceIsRefusedUntilTheHolderIsKilled)
{
	camsim::ServerOptions camera;
	camera.pacing = false;
	StartCamera(camera);

	int out[2];
	ASSERT_EQ(pipe(out), 0);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	// The child's standard output becomes the pipe, and it closes the read end, which only the
	// test uses.
	posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
	posix_spawn_file_actions_addclose(&actions, out[0]);
	char *const argv[] = { const_cast<char *>(LOCK_HOLDER), nullptr };
	pid_t holder = -1;
	ASSERT_EQ(posix_spawn(&holder, LOCK_HOLDER, &actions, nullptr, argv, environ), 0);
	posix_spawn_file_actions_destroy(&actions);
	// With the parent's write end closed, a child that dies without a word makes the read below
	// return 0; otherwise it would block forever.
	close(out[1]);
	char said[8] = {};
	// Blocks until the holder has printed, which it does after trying the lock, so the viewer
	// can't start too early. One byte is kept back so that said stays terminated.
	ASSERT_GT(read(out[0], said, sizeof(said) - 1), 0);
	close(out[0]);
	ASSERT_STREQ(said, "held\n");

	bool started = false;
	shell::ViewerRunOptions run;
	run.started = [&](shell::MainWindow &w) {
		started = true;
		// Needed by the second run below, which uses the same options and would otherwise never
		// end.
		QTimer::singleShot(50, &w, [&w] { w.button(shell::kIdExit)->click(); });
	};
	EXPECT_EQ(shell::RunViewer(run), 1) << "a refused or failed start ends with status 1";
	EXPECT_FALSE(started);
	std::vector<SeenMessage> seen = messages();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].caption, "Error (AWN00001)");
	EXPECT_EQ(seen[0].text, kTextAlreadyRunning);
	EXPECT_EQ(seen[0].icon, platform::MessageIcon::Error);
	EXPECT_EQ(seen[0].owner, nullptr);
	EXPECT_FALSE(seen[0].anyWindowVisible);
	// Looks at the whole log and not just the vendor requests, so the refusal must come before any
	// contact with the camera.
	EXPECT_TRUE(server_->Log().empty()) << "the refused viewer touched the camera";

	// The kernel drops the lock of a killed process.
	ASSERT_EQ(kill(holder, SIGKILL), 0);
	int status = 0;
	// Waits until the process is really gone, and so its lock too, before the second run; kill
	// alone only sends the signal.
	ASSERT_EQ(waitpid(holder, &status, 0), holder);
	EXPECT_EQ(shell::RunViewer(run), 0);
	EXPECT_TRUE(started);
	// Still the one message of the refused run; the second added none.
	EXPECT_EQ(messages().size(), 1u);
}

TEST_F(Screen1280, OnlyAPressInTheTopStripOfAWindowedViewDrags)
{
	camsim::ServerOptions camera;
	camera.pacing = false;
	StartCamera(camera);

	struct Case {
		int y;
		uint8_t view;
		bool drags;
	};
	// The edge lies between 21 and 22: a press at y = 21 drags in Half and Quarter, one at 22
	// doesn't. Full and Screen don't drag even inside the strip.
	const Case cases[] = {
		{ 21, pipeline::ViewHalf, true },  { 22, pipeline::ViewHalf, false },
		{ 0, pipeline::ViewHalf, true },   { 21, pipeline::ViewQuarter, true },
		{ 21, pipeline::ViewFull, false }, { 5, pipeline::ViewScreen, false },
	};
	std::vector<QPoint> moved;
	bool timedOut = false;

	shell::ViewerRunOptions run;
	run.started = [&](shell::MainWindow &w) {
		PollUntil(
		    &w, [&] { return w.isVisible(); },
		    [&](bool late) {
			    timedOut = late;
			    const QPoint home = w.frameGeometry().topLeft();
			    for (const Case &c : cases) {
				    // Only the rule's input changes; the loop goes on streaming.
				    const uint8_t before = w.state().currentView;
				    w.state().currentView = c.view;
				    const QPoint local(300, c.y);
				    // sendEvent does no hit testing, so the widget under the point is looked up
				    // here, as a real press would find it. childAt gives null where no child lies,
				    // and the client itself is then the target.
				    QWidget *target = w.client()->childAt(local);
				    if (!target)
					    target = w.client();
				    const QPoint at = target->mapFrom(w.client(), local);
				    const QPoint global = w.client()->mapToGlobal(local);
				    const QPoint delta(30, 20);
				    QMouseEvent press(QEvent::MouseButtonPress, at, global,
				                      Qt::LeftButton, Qt::LeftButton,
				                      Qt::NoModifier);
				    QApplication::sendEvent(target, &press);
				    // A move event carries NoButton as its cause, while the held left button is
				    // given in the buttons state.
				    QMouseEvent drag(QEvent::MouseMove, at + delta, global + delta,
				                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
				    QApplication::sendEvent(target, &drag);
				    QMouseEvent release(QEvent::MouseButtonRelease, at + delta,
				                        global + delta, Qt::LeftButton,
				                        Qt::NoButton, Qt::NoModifier);
				    QApplication::sendEvent(target, &release);
				    // Lets queued events take effect before the position is read.
				    QCoreApplication::processEvents();
				    moved.push_back(w.frameGeometry().topLeft() - home);
				    // Each case starts from the same place, so its offset doesn't include the drag
				    // before it.
				    w.move(home);
				    w.state().currentView = before;
			    }
			    w.button(shell::kIdExit)->click();
		    });
	};
	EXPECT_EQ(shell::RunViewer(run), 0);
	ASSERT_FALSE(timedOut);
	// Guards the indexing below if the callback recorded fewer results than there are cases.
	ASSERT_EQ(moved.size(), std::size(cases));
	for (size_t i = 0; i < std::size(cases); ++i) {
		const QPoint want = cases[i].drags ? QPoint(30, 20) : QPoint(0, 0);
		EXPECT_EQ(moved[i], want)
		    << "press at y = " << cases[i].y << " in view " << int(cases[i].view);
	}
}

// ---- An 800 x 600 screen --------------------------------------------------

class Screen800 : public ShellTest {};

TEST_F(Screen800, SmallScreenIsRefusedAfterTheCameraWait)
{
	ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(800, 600))
	    << "the test needs the offscreen screen configuration of its ctest entry";
	camsim::ServerOptions camera;
	camera.pacing = false;
	camera.notReadyPolls = 3;
	StartCamera(camera);

	SplashProbe splash;
	shell::ViewerRunOptions run;
	run.readyPollIntervalMs = 20;
	bool started = false;
	run.started = [&](shell::MainWindow &) { started = true; };
	EXPECT_EQ(shell::RunViewer(run), 1) << "a refused or failed start ends with status 1";
	EXPECT_FALSE(started);

	EXPECT_TRUE(splash.seen);
	// Centred again: (800 - 500) / 2 = 150 and (600 - 331) / 2 = 134 after dropping the half.
	EXPECT_EQ(splash.geometry, QRect(150, 134, 500, 331));

	const std::vector<SeenMessage> seen = messages();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].caption, "ERROR (AWN00002)");
	EXPECT_EQ(seen[0].text, kTextSmallScreen);
	EXPECT_EQ(seen[0].icon, platform::MessageIcon::Error);
	EXPECT_EQ(seen[0].owner, nullptr);
	EXPECT_FALSE(seen[0].anyWindowVisible) << "the splash or the main window was still up";
	// Three polls not ready, one ready, the viewer's follow-up read; and
	// nothing streamed.
	EXPECT_EQ(seen[0].camsimLog, std::vector<std::string>(5, "0x610000"));
	// The full log is no longer than the list of requests, so the camera saw nothing but those
	// five.
	EXPECT_EQ(server_->Log().size(), 5u);
}

} // namespace

int main(int argc, char **argv)
{
	// One application serves all tests, and its screen is set at start-up. The 1280 and 800
	// fixtures therefore need separate runs of this program. It comes before InitGoogleTest and
	// takes Qt's own arguments out of argv.
	QApplication app(argc, argv);
	platform::InstallQtPlatform();
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
