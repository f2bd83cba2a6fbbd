// The four views against camsim in-process on the offscreen platform: the layouts, the
// keys, the mini control bar and its auto-hide; and the views' rules on their own.
#include "camsim/camsim.h"
#include "devlink/driver/driver.h"
#include "platform/message.h"
#include "platform/qt_platform.h"
#include "viewer/control_ids.h"
#include "viewer/panels/control_panel.h"
#include "viewer/panels/mini_bar.h"
#include "viewer/panels/mini_bar_looks.h"
#include "viewer/panels/skin_button.h"
#include "viewer/shell/main_window.h"
#include "viewer/shell/picture_area.h"
#include "viewer/shell/view_layouts.h"
#include "viewer/shell/viewer_entry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to stand in QRect's
// own namespace, the global one, for a failed EXPECT_EQ to show readable numbers.
void PrintTo(const QRect &r, std::ostream *os)
{
	*os << "(" << r.x() << ", " << r.y() << ") " << r.width() << " x " << r.height();
}

namespace shell {
// The same lookup rule puts this overload inside shell, next to the type it prints.
void PrintTo(const Rect &r, std::ostream *os)
{
	*os << "(" << r.x << ", " << r.y << ") " << r.width << " x " << r.height;
}
} // namespace shell

namespace {

namespace fs = std::filesystem;
using pipeline::ViewFull;
using pipeline::ViewHalf;
using pipeline::ViewQuarter;
using pipeline::ViewScreen;
using pipeline::Window;

// ---- The rules alone --------------------------------------------------------

TEST(ViewRules, FullViewFrameSitsCentredUnderItsCaption)
{
	// Each row gives the screen size and caption height, then the wanted frame. For 1280 x 1024
	// with caption 18, the frame is 768 + 18 = 786 high, x = (1280 - 1024) / 2 = 128 and y = (1024
	// - 786) / 2 = 119. For 1025 x 769, y = -17 / 2 gives -8, where rounding down would give -9. A
	// screen no taller than 768 gets y = 0 and not the negative result of the sum.
	struct Case {
		int w, h, caption;
		shell::Rect want;
	} cases[] = {
		{ 1280, 1024, 18, { 128, 119, 1024, 786 } }, // the classic caption
		{ 1280, 1024, 20, { 128, 118, 1024, 788 } }, // openbox's
		{ 1280, 1024, 0, { 128, 128, 1024, 768 } },  // no window manager
		{ 1024, 768, 18, { 0, 0, 1024, 786 } },      // not taller than 768
		{ 1025, 769, 18, { 0, -8, 1024, 786 } },     // truncated toward zero
		{ 1920, 1080, 23, { 448, 144, 1024, 791 } },
	};
	for (const Case &c : cases)
		EXPECT_EQ(shell::FullViewFrameRect(c.w, c.h, c.caption), c.want)
		    << c.w << " x " << c.h << ", caption " << c.caption;
	// The Screen view's window starts at the origin and runs 8 pixels past the screen to the right
	// and below: 1280 + 8 and 1024 + 8.
	EXPECT_EQ(shell::ScreenViewRect(1280, 1024), (shell::Rect { 0, 0, 1288, 1032 }));
	// The bar is 108 wide and sits flush with the right edge: 1280 - 108 = 1172, and 1024 - 108 =
	// 916 below.
	EXPECT_EQ(panels::MiniBarWindowRect(1280).x, 1172);
	EXPECT_EQ(panels::MiniBarWindowRect(1024), (panels::MiniBarRect { 916, 0, 108, 106 }));
	EXPECT_EQ(shell::ClientSizeForView(ViewFull, 1280, 1024), (shell::Size { 1024, 768 }));
	EXPECT_EQ(shell::ClientSizeForView(ViewScreen, 1280, 1024), (shell::Size { 1288, 1032 }));
	EXPECT_EQ(shell::ClientSizeForView(ViewQuarter, 1280, 1024), (shell::Size { 600, 522 }));
}

TEST(ViewRules, EachCallerDisablesItsOwnCapButtons)
{
	using shell::ControlRef;
	using shell::ViewCaller;
	// The same control number names a Cap button on both panels, so a ControlRef needs the window
	// as well to tell them apart.
	const ControlRef panelCap { Window::ControlPanel, control::kCap };
	const ControlRef barCap { Window::MiniBar, control::kCap };
	const ControlRef panelMini { Window::ControlPanel, control::kPanelMini };
	// In these rows the key and the bar's exit disable both Caps whatever the high speed flag
	// says, and the panel's half button adds the panel's mini button. Only for the main window's
	// buttons does the flag matter: without it Screen and Quarter disable the panel's Cap, with it
	// they disable nothing, while Full disables that Cap either way.
	struct Case {
		ViewCaller caller;
		uint8_t view;
		bool highSpeed;
		std::vector<ControlRef> want;
	} cases[] = {
		{ ViewCaller::Key, ViewScreen, true, { barCap, panelCap } },
		{ ViewCaller::Key, ViewHalf, false, { barCap, panelCap } },
		{ ViewCaller::MiniBarExit, ViewHalf, true, { barCap, panelCap } },
		{ ViewCaller::PanelHalf, ViewHalf, true, { panelMini, barCap, panelCap } },
		{ ViewCaller::MainButton, ViewFull, true, { panelCap } },
		{ ViewCaller::MainButton, ViewFull, false, { panelCap } },
		{ ViewCaller::MainButton, ViewScreen, true, {} },
		{ ViewCaller::MainButton, ViewQuarter, true, {} },
		{ ViewCaller::MainButton, ViewHalf, true, {} },
		{ ViewCaller::MainButton, ViewScreen, false, { panelCap } },
		{ ViewCaller::MainButton, ViewQuarter, false, { panelCap } },
	};
	for (const Case &c : cases) {
		// The vectors are compared element by element, so the order of the disabled controls is
		// part of the expectation.
		EXPECT_EQ(shell::RequestDisables(c.caller, c.view, c.highSpeed), c.want)
		    << "caller " << int(c.caller) << ", view " << int(c.view) << ", high speed "
		    << c.highSpeed;
	}
}

TEST(ViewRules, KeysActOnlyInTheirStates)
{
	using shell::KeyAction;
	// The facts are filled by position: the key, then flags for Alt, live, still, held, being
	// saved and being printed, as the row names show. A change to the field order in KeyFacts
	// would silently change what these rows mean. Escape has three outcomes: it asks for Half
	// while live, toggles acquisition in a still that is held and neither saved nor printed, and
	// is swallowed otherwise.
	struct Case {
		const char *what;
		shell::KeyFacts facts;
		KeyAction want;
	} cases[] = {
		{ "Enter alone, live", { Qt::Key_Return, false, true }, KeyAction::Swallow },
		{ "keypad Enter alone", { Qt::Key_Enter, false, true }, KeyAction::Swallow },
		{ "Alt+Enter, live", { Qt::Key_Return, true, true }, KeyAction::RequestScreen },
		{ "Alt+Enter, still", { Qt::Key_Return, true, false, true }, KeyAction::Swallow },
		{ "Alt+Enter, switching", { Qt::Key_Return, true, false }, KeyAction::Swallow },
		{ "Escape, live", { Qt::Key_Escape, false, true }, KeyAction::RequestHalf },
		{ "Escape, switching", { Qt::Key_Escape, false, false }, KeyAction::Swallow },
		{ "Escape, still held",
		  { Qt::Key_Escape, false, false, true, true },
		  KeyAction::ToggleAcquisition },
		{ "Escape, still not yet held",
		  { Qt::Key_Escape, false, false, true, false },
		  KeyAction::Swallow },
		{ "Escape, still being saved",
		  { Qt::Key_Escape, false, false, true, true, true },
		  KeyAction::Swallow },
		{ "Escape, still being printed",
		  { Qt::Key_Escape, false, false, true, true, false, true },
		  KeyAction::Swallow },
		{ "Space", { Qt::Key_Space, false, true }, KeyAction::Swallow },
		{ "F2", { Qt::Key_F2, false, true }, KeyAction::QuickSave },
		{ "F2 in a still", { Qt::Key_F2, false, false, true }, KeyAction::QuickSave },
		{ "a letter", { Qt::Key_A, false, true }, KeyAction::PassOn },
		{ "Alt+F4", { Qt::Key_F4, true, true }, KeyAction::PassOn },
	};
	for (const Case &c : cases)
		EXPECT_EQ(shell::DecideKey(c.facts), c.want) << c.what;
}

TEST(ViewRules, OnlyMovesOfMoreThanOnePixelCount)
{
	// Each axis is judged by itself: a diagonal step of one pixel both ways does not count, though
	// its length is about 1.4, while two pixels along a single axis do, in either direction.
	EXPECT_FALSE(shell::MoveCounts(100, 100, 100, 100));
	EXPECT_FALSE(shell::MoveCounts(100, 100, 101, 99));
	EXPECT_FALSE(shell::MoveCounts(100, 100, 99, 101));
	EXPECT_TRUE(shell::MoveCounts(100, 100, 102, 100));
	EXPECT_TRUE(shell::MoveCounts(100, 100, 100, 98));
}

TEST(MiniBarLooks, FacesAreTheBarsOwnAndTheCapStartsOnRelease)
{
	// Collects each face number met so far. insert().second is false for a number already present,
	// which is how a face shared by two buttons shows up.
	std::set<panels::Look> seen;
	for (const panels::MiniBarButton &b : panels::kMiniBarButtons) {
		// The Cap button takes its faces from a table of its own, checked after this loop, so its
		// entry here is replaced by an empty one and skipped.
		const panels::Faces f =
		    b.kind == panels::MiniBarClass::Capture ? panels::Faces {} : b.faces;
		for (panels::Look look : { f.resting, f.pressed, f.disabled }) {
			if (b.kind == panels::MiniBarClass::Capture)
				continue;
			EXPECT_GE(look, 802) << b.caption;
			EXPECT_LE(look, 899) << b.caption;
			EXPECT_TRUE(seen.insert(look).second) << "face " << look << " used twice";
		}
	}
	// These five go into the same set, so they must differ from the other buttons' faces as well
	// as from each other.
	const panels::CapFaces cap = panels::kMiniBarCapFaces;
	for (panels::Look look :
	     { cap.captureUp, cap.captureDown, cap.releaseUp, cap.releaseDown, cap.disabled })
		EXPECT_TRUE(seen.insert(look).second) << "Cap face " << look << " used twice";

	// The state is carried from call to call, so the order of the calls below matters: the same
	// notification gives releaseUp the first time and captureUp once a disabled draw has come
	// between.
	panels::MiniBarLookState state;
	panels::HoldActions none;
	const panels::DrawNotification first { control::kCap, panels::kActionDrawEntire, 0 };
	// Shown first during live view: "Release Image" until pressed or disabled.
	EXPECT_EQ(panels::MiniBarButtonLook(first, false, state, none), cap.releaseUp);
	const panels::DrawNotification disabled { control::kCap, panels::kActionDrawEntire,
		                                  panels::kStateDisabled };
	EXPECT_EQ(panels::MiniBarButtonLook(disabled, false, state, none), cap.disabled);
	EXPECT_EQ(panels::MiniBarButtonLook(first, false, state, none), cap.captureUp);
	// Look 0 lies outside the range 802 to 899 checked above for the ordinary buttons, so it
	// cannot be mistaken for one of their faces.
	EXPECT_EQ(
	    panels::MiniBarButtonLook({ 2000, panels::kActionDrawEntire, 0 }, false, state, none),
	    0);
}

TEST(MiniBarLooks, TeleAndWideHoldTheZoomWithTheirOwnFlags)
{
	// Queued command words and hold calls go into one list, so the test checks their order
	// relative to each other and not just that they happened.
	std::vector<std::string> events;
	panels::HoldActions actions;
	actions.queue = [&](devlink::CommandWord w) {
		char text[16];
		// Six hex digits with leading zeros make the text match the literals expected below. The
		// prefix, the digits and the terminator take 9 of the 16 bytes.
		std::snprintf(text, sizeof text, "0x%06X", w);
		events.push_back(text);
	};
	actions.zoomHold = [&](bool pressed) { events.push_back(pressed ? "zoom+" : "zoom-"); };
	// No iris event is expected; recording one here makes a mix-up between the two hold actions
	// show in the list.
	actions.irisHold = [&](bool) { events.push_back("iris"); };
	panels::MiniBarLookState state;
	// A selection change with the selected bit set is a press; the same action with state 0 is a
	// release.
	const panels::DrawNotification pressTele { control::kTele, panels::kActionSelectionChanged,
		                                   panels::kStateSelected };
	const panels::DrawNotification releaseTele { control::kTele,
		                                     panels::kActionSelectionChanged, 0 };
	const panels::DrawNotification pressWide { control::kWide, panels::kActionSelectionChanged,
		                                   panels::kStateSelected };
	EXPECT_EQ(panels::MiniBarButtonLook(pressTele, false, state, actions),
	          panels::FindMiniBarButton(control::kTele)->faces.pressed);
	// Each button sets a flag of its own, so a release can be matched to the button that was
	// pressed.
	EXPECT_TRUE(state.holdTele);
	EXPECT_FALSE(state.holdWide);
	panels::MiniBarButtonLook(releaseTele, false, state, actions);
	panels::MiniBarButtonLook(pressWide, false, state, actions);
	// In each pair the hold call comes before the command word. Releasing Tele stops the zoom and
	// queues 0x2F0005, and pressing Wide then starts a new hold with a word different from Tele's.
	EXPECT_EQ(events, (std::vector<std::string> { "zoom+", "0x260005", "zoom-", "0x2F0005",
	                                              "zoom+", "0x26000A" }));
}

// ---- The views in the running viewer ---------------------------------------

// A list of steps run inside the viewer's event loop: each waits for its
// condition (polled every 10 ms, up to its time-out), then acts. The last
// step closes the program. completed tells whether every step ran, so a
// main dialog that ended early (its exec() cut short) fails the test.
class Script {
public:
	// until may be called many times and should be cheap; then runs once. Both must be set,
	// because calling an empty std::function throws.
	struct Step {
		std::string name;
		std::function<bool()> until;
		std::function<void()> then;
		int timeoutMs = 10000;
	};

	// Add all steps before Start. While a step's action runs, the timer's handler still holds a
	// reference into steps_, which a push_back could leave dangling.
	void Add(std::string name, std::function<bool()> until, std::function<void()> then,
	         int timeoutMs = 10000)
	{
		steps_.push_back({ std::move(name), std::move(until), std::move(then), timeoutMs });
	}
	void Wait(std::string name, int ms, std::function<void()> then)
	{
		// std::function copies its lambda, so the clock is held through a shared pointer to keep
		// one start time for all copies.
		auto start = std::make_shared<QElapsedTimer>();
		Add(
		    std::move(name),
		    [start, ms] {
			    // The clock starts at the first poll and not when the step is added, so the wait
			    // is measured from the moment the script reaches it. The time-out is 5 seconds
			    // longer than the wait, so a slow machine does not fail it.
			    if (!start->isValid())
				    start->start();
			    return start->elapsed() >= ms;
		    },
		    std::move(then), ms + 5000);
	}

	void Start(shell::MainWindow &w)
	{
		// The window owns the timer and is also the connection's context, so no tick arrives after
		// the window is gone. The handler uses this, so the script must live until the viewer has
		// ended; RunScript's callers keep it as a local for that.
		auto *timer = new QTimer(&w);
		QObject::connect(timer, &QTimer::timeout, &w, [this, timer, &w] {
			// Covers a tick that arrives after the last step was taken, for example from an event
			// loop run inside that step's action.
			if (at_ >= steps_.size())
				return;
			Step &s = steps_[at_];
			// The time-out counts from the first poll of a step. The clock is invalidated when the
			// condition holds, so the next step starts with its full time.
			if (!clock_.isValid())
				clock_.start();
			if (s.until()) {
				clock_.invalidate();
				// Moves on before the action runs: if the action spins the event loop, a nested
				// tick polls the next step and does not run this one again.
				++at_;
				s.then();
			} else if (clock_.elapsed() > s.timeoutMs) {
				// Keeps the step's name for the report, skips the remaining steps and closes the
				// viewer, so that RunViewer returns and the test fails instead of hanging.
				failed_ = s.name;
				at_ = steps_.size();
				timer->stop();
				w.button(shell::kIdExit)->click();
				return;
			}
			if (at_ >= steps_.size()) {
				timer->stop();
				// This is the one place that sets completed_, so a viewer that closes before the
				// last step leaves it false with failed_ empty. It is set ahead of the click,
				// which may end the main dialog.
				completed_ = failed_.empty();
				w.button(shell::kIdExit)->click();
			}
		});
		timer->start(10);
	}

	bool completed() const { return completed_; }
	const std::string &failed() const { return failed_; }

private:
	std::vector<Step> steps_;
	size_t at_ = 0;
	QElapsedTimer clock_;
	std::string failed_;
	bool completed_ = false;
};

// Gives each test its own temporary folder, simulated camera and message handler, and helpers that
// read the running viewer through window_. The helpers that use window_ work only inside a
// script's steps.
class ViewsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp overwrites the X characters in place, so it needs a writable string; the final
		// name is in pattern only after the call.
		std::string pattern = (fs::temp_directory_path() / "views-gui-XXXXXX").string();
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		dir_ = pattern;
		setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
		// The driver must look in the same folder that the server is given in camera.dir below, or
		// the viewer finds no camera.
		devlink::driver::SetSimulatorDirectory(dir_ + "/lumocam");
		// Messages are recorded and answered with Ok at once, so none can block the script.
		// RunScript then expects that there were none.
		previous_ = platform::SetMessageHandler([this](const platform::Message &m) {
			messages_.push_back(m.caption + ": " + m.text);
			return platform::MessageResult::Ok;
		});
		camsim::ServerOptions camera;
		camera.pacing = false;
		camera.dir = dir_ + "/lumocam";
		server_ = std::make_unique<camsim::Server>(camera);
		std::string error;
		ASSERT_TRUE(server_->Start(&error)) << error;
	}

	void TearDown() override
	{
		// The handler installed in SetUp captures this fixture, so the earlier one must be back in
		// place before the fixture is destroyed.
		platform::SetMessageHandler(previous_);
		// The server is stopped before its folder is removed. The error_code overload below keeps
		// a failed clean-up from throwing.
		server_.reset();
		devlink::driver::SetSimulatorDirectory({});
		std::error_code ec;
		fs::remove_all(dir_, ec);
	}

	// Runs the viewer with the script's steps; expects a clean end.
	void RunScript(Script &script, std::function<void(shell::MainWindow &)> before = {})
	{
		shell::ViewerRunOptions run;
		run.readyPollIntervalMs = 10;
		run.window.closingPauseMs = 20;
		run.started = [&](shell::MainWindow &w) {
			// Has to be set before the script starts, since conditions such as Live and most
			// actions read it.
			window_ = &w;
			if (before)
				before(w);
			script.Start(w);
		};
		EXPECT_EQ(shell::RunViewer(run), 0);
		window_ = nullptr;
		EXPECT_TRUE(script.completed())
		    << "stopped at \"" << script.failed() << "\" (or the main dialog ended early)";
		// The message is streamed only when the check fails, so front() is not called on an empty
		// list.
		EXPECT_TRUE(messages_.empty()) << messages_.front();
	}

	// Keeps only the vendor requests, in log order. Its size taken before an action can serve as a
	// mark for counting what the action caused.
	std::vector<std::string> Requests() const
	{
		std::vector<std::string> out;
		for (const camsim::LogEntry &e : server_->Log()) {
			if (e.kind == camsim::LogEntry::VendorRequest)
				out.push_back(e.text);
		}
		return out;
	}
	static long Count(const std::vector<std::string> &v, const char *text, size_t from = 0)
	{
		// The clamp keeps a mark beyond the end of the list from moving the iterator past end();
		// the count is then 0.
		return std::count(v.begin() + std::min(from, v.size()), v.end(), text);
	}

	// The loop runs view and has served a few frames since it started it.
	std::function<bool()> Live(uint8_t view)
	{
		// Each call to Live makes a new mark, so every step counts its own frames; 0 stands for
		// not yet taken. If the view is first seen running at 120 served frames, the condition
		// holds from 124 on.
		auto mark = std::make_shared<uint64_t>(0);
		return [this, view, mark] {
			shell::MainWindow &w = *window_;
			if (w.state().currentView != view || !w.state().running ||
			    w.state().viewSwitchPending)
				return false;
			const uint64_t now = server_->framesServed("LumoPel-0");
			if (*mark == 0)
				*mark = now;
			return now >= *mark + 4;
		};
	}

	bool Painted(const QRect &picture) const
	{
		// Samples the centre and a point 2 pixels inside the top left corner, and takes black as
		// unpainted. The bounds are checked first, because pixel() needs coordinates inside the
		// image.
		const QImage canvas = window_->pictureArea()->canvas().Snapshot();
		return canvas.rect().contains(picture) &&
		       canvas.pixel(picture.center()) != qRgb(0, 0, 0) &&
		       canvas.pixel(picture.topLeft() + QPoint(2, 2)) != qRgb(0, 0, 0);
	}

	// Sends a key press and release the way the window system would deliver
	// them; returns whether the press got past the application's filter to
	// the window (an object's own filter sees only what the hook passed on).
	bool Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
	{
		// sendEvent runs the application's filters before those of the object, so this probe sees
		// a press only if the application let it through. It returns false to leave the event's
		// course unchanged.
		struct Probe : QObject {
			bool seen = false;
			bool eventFilter(QObject *, QEvent *e) override
			{
				seen |= e->type() == QEvent::KeyPress;
				return false;
			}
		} probe;
		window_->client()->installEventFilter(&probe);
		QKeyEvent press(QEvent::KeyPress, key, modifiers);
		QKeyEvent release(QEvent::KeyRelease, key, modifiers);
		QApplication::sendEvent(window_->client(), &press);
		QApplication::sendEvent(window_->client(), &release);
		window_->client()->removeEventFilter(&probe);
		// True means the probe saw no press: EXPECT_TRUE(Key(...)) says the key was swallowed on
		// the way, EXPECT_FALSE that it reached the client.
		return !probe.seen;
	}
	void Mouse(QEvent::Type type, QPoint global, Qt::MouseButton button = Qt::NoButton)
	{
		QWidget *target = window_->client();
		const QPoint local = target->mapFromGlobal(global);
		// Only a press carries a held button in its state; moves and releases are sent with none.
		QMouseEvent e(type, local, global, button,
		              type == QEvent::MouseButtonPress ? Qt::MouseButtons(button)
		                                               : Qt::MouseButtons(),
		              Qt::NoModifier);
		QApplication::sendEvent(target, &e);
	}

	panels::MiniBar *bar() const { return window_->miniBar(); }
	panels::ControlPanel *panel() const { return window_->controlPanel(); }
	bool CapEnabled(QWidget *owner) const
	{
		// Buttons are looked up by object name, "button" and the control number. The result is
		// used unchecked, so owner must be a panel that has a Cap button.
		return owner
		    ->findChild<panels::SkinButton *>(QStringLiteral("button%1").arg(control::kCap))
		    ->isEnabled();
	}

	std::string dir_;
	std::unique_ptr<camsim::Server> server_;
	platform::MessageHandler previous_;
	std::vector<std::string> messages_;
	shell::MainWindow *window_ = nullptr;
};

// Adds nothing to the fixture; the separate suite name groups the tests that need a 1280 x 1024
// screen. Screen1024 does the same for the smaller one.
class Screen1280 : public ViewsTest {};

TEST_F(Screen1280, FullIsAFramedSizableWindowAndTheMainDialogGoesOn)
{
	ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 1024))
	    << "the test needs the offscreen screen configuration of its ctest entry";
	Script s;
	size_t mark = 0;
	// Starts as true, the value the later check rejects, so only a real reading of a disabled Cap
	// can pass.
	bool capAfterRequest = true;
	s.Add("first frames in Half", Live(ViewHalf), [&] {
		// Taken before the click, so that only requests caused by the switch are counted.
		mark = Requests().size();
		window_->button(shell::kIdFull)->click();
		// Must be read right after the click, since the restart that follows enables Cap again.
		capAfterRequest = CapEnabled(panel());
	});
	s.Add("Full live", Live(ViewFull), [&] {
		shell::MainWindow &w = *window_;
		EXPECT_FALSE(capAfterRequest) << "'Full' leaves the Control Panel's Cap enabled";
		EXPECT_FALSE(w.windowFlags() & Qt::FramelessWindowHint);
		EXPECT_TRUE(w.windowFlags() & Qt::WindowTitleHint);
		// The offscreen platform's frame is a 2-pixel border all round:
		// the caption is its top.
		const int caption = w.geometry().top() - w.frameGeometry().top();
		EXPECT_EQ(w.viewModes().placedCaptionHeight(), caption);
		// With the 2-pixel caption the frame is 770 high, so y = (1024 - 770) / 2 = 127 and x =
		// 128. Only the corner is compared, because the rule knows no side or bottom borders.
		const shell::Rect frame = shell::FullViewFrameRect(1280, 1024, caption);
		EXPECT_EQ(w.frameGeometry().topLeft(), QPoint(frame.x, frame.y));
		EXPECT_EQ(w.size(), QSize(1024, 768));
		// A window of fixed size would have its maximum equal to its size, as the Half view does
		// further down.
		EXPECT_GT(w.maximumWidth(), 1024) << "the Full view window is not sizable";
		EXPECT_EQ(w.client()->geometry(), QRect(0, 0, 1024, 768));
		EXPECT_EQ(w.pictureArea()->pictureRect(), QRect(0, 0, 1024, 768));
		EXPECT_TRUE(Painted(QRect(0, 0, 1024, 768)));
		EXPECT_TRUE(bar()->isVisible());
		EXPECT_EQ(bar()->frameGeometry(), QRect(1172, 0, 108, 106));
		EXPECT_FALSE(panel()->isVisible());
		EXPECT_FALSE(w.button(shell::kIdFull)->isVisible());
		EXPECT_FALSE(w.findChild<QWidget *>("skin")->isVisible());
		EXPECT_TRUE(w.findChild<QWidget *>("backdrop")->isVisible());
		// The panel is hidden here, so isVisible() would be false for all its buttons;
		// isVisibleTo() tells whether this one would show along with the panel.
		EXPECT_TRUE(panel()->button(control::kPanelHalf)->isVisibleTo(panel()));
		EXPECT_TRUE(panel()->button(control::kPanelHalf)->isEnabled());
		EXPECT_TRUE(panel()->button(control::kPanelMini)->isEnabled());
		const std::vector<std::string> after = Requests();
		EXPECT_EQ(Count(after, "0x310000", mark), 1);
		EXPECT_EQ(Count(after, "0x310001", mark), 0);
		// The user resizes the window: the picture stays at the origin.
		w.resize(900, 700);
	});
	s.Wait("resized", 100, [&] {
		EXPECT_EQ(window_->client()->geometry(), QRect(0, 0, 900, 700));
		// The picture keeps its 1024 x 768 in a client of 900 x 700, so it is cropped at the right
		// and bottom and not scaled.
		EXPECT_EQ(window_->pictureArea()->pictureRect(), QRect(0, 0, 1024, 768));
		// Escape goes back to Half.
		EXPECT_TRUE(Key(Qt::Key_Escape));
	});
	s.Add("back in Half", Live(ViewHalf), [&] {
		shell::MainWindow &w = *window_;
		EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
		// The frame is the 600 x 522 client with one pixel added on each side.
		EXPECT_EQ(w.frameGeometry(), QRect(216, 197, 602, 524));
		EXPECT_EQ(w.maximumSize(), QSize(602, 524));
		EXPECT_EQ(w.client()->geometry(), QRect(1, 1, 600, 522));
		// Half the full picture in each direction, centred across the client: (600 - 512) / 2 =
		// 44.
		EXPECT_TRUE(Painted(QRect(44, 46, 512, 384)));
		EXPECT_FALSE(bar()->isVisible());
		EXPECT_TRUE(panel()->isVisible());
		EXPECT_TRUE(w.button(shell::kIdFull)->isVisible());
		EXPECT_FALSE(panel()->button(control::kPanelHalf)->isVisibleTo(panel()));
		EXPECT_FALSE(panel()->button(control::kPanelMini)->isEnabled());
	});
	RunScript(s);
}

TEST_F(Screen1280, FullThenScreenBeforeTheLoopStopsEndsInScreenWithOneRestart)
{
	Script s;
	size_t mark = 0;
	// Holding the first run keeps its memory in use, so a new run cannot get the same address and
	// the comparison after the switch is reliable.
	std::shared_ptr<pipeline::AcquisitionRun> firstRun;
	s.Add("first frames in Half", Live(ViewHalf), [&] {
		mark = Requests().size();
		firstRun = window_->acquisition()->currentRun();
		// Both clicks come in one step, so the second request is made before the first has led to
		// a restart.
		window_->button(shell::kIdFull)->click();
		window_->button(shell::kIdScreen)->click();
	});
	s.Add("Screen live", Live(ViewScreen), [&] {
		shell::MainWindow &w = *window_;
		const std::vector<std::string> after = Requests();
		EXPECT_EQ(Count(after, "0x310000", mark), 1) << "more than one restart";
		EXPECT_EQ(Count(after, "0x310001", mark), 0);
		EXPECT_NE(w.acquisition()->currentRun(), firstRun);
		EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
		EXPECT_TRUE(w.windowState() & Qt::WindowFullScreen);
		EXPECT_EQ(w.geometry().topLeft(), QPoint(0, 0));
		// The window may be larger than the screen, as the Screen view asks for 1288 x 1032.
		EXPECT_GE(w.width(), 1280);
		EXPECT_GE(w.height(), 1024);
		// Centred on the screen and not on the larger window: (1280 - 1024) / 2 = 128, where a
		// width of 1288 would give 132.
		EXPECT_EQ(w.pictureArea()->pictureRect(), QRect(128, 128, 1024, 768));
		EXPECT_TRUE(Painted(QRect(128, 128, 1024, 768)));
		EXPECT_TRUE(bar()->isVisible());
		EXPECT_EQ(bar()->frameGeometry(), QRect(1172, 0, 108, 106));
		EXPECT_FALSE(panel()->isVisible());
		EXPECT_TRUE(w.state().miniBarShown);
		EXPECT_FALSE(w.state().panelChosen);
		for (panels::SkinButton *b : w.findChildren<panels::SkinButton *>()) {
			// findChildren also goes into child windows such as the bar, so the search is narrowed
			// to the buttons that lie in the main window itself.
			if (b->window() == &w) {
				EXPECT_FALSE(b->isVisible()) << b->objectName().toStdString();
			}
		}
		// The bar's 'Exit' ("Half") goes back, and disables Cap on both
		// panels at once.
		bar()->button(control::kMiniExit)->click();
		EXPECT_FALSE(CapEnabled(bar()));
		EXPECT_FALSE(CapEnabled(panel()));
		EXPECT_EQ(w.state().requestedView, ViewHalf);
	});
	s.Add("Half again", Live(ViewHalf), [&] {
		shell::MainWindow &w = *window_;
		EXPECT_FALSE(w.windowState() & Qt::WindowFullScreen);
		EXPECT_EQ(w.frameGeometry(), QRect(216, 197, 602, 524));
		EXPECT_TRUE(CapEnabled(panel())) << "the restart did not enable Cap again";
		// The bar's 'Exit' in Half only stores the view.
		w.state().requestedView = ViewQuarter;
		// The requested view was set to Quarter by hand just before; without that it would already
		// be Half and the store could not be seen.
		bar()->button(control::kMiniExit)->click();
		EXPECT_EQ(w.state().requestedView, ViewHalf);
		EXPECT_TRUE(w.state().running);
		EXPECT_FALSE(w.state().viewSwitchPending);
	});
	RunScript(s);
}

TEST_F(Screen1280, KeysSwitchOnlyWhileLiveAndNeverReachAWindow)
{
	Script s;
	s.Add("first frames in Half", Live(ViewHalf), [&] {
		shell::MainWindow &w = *window_;
		EXPECT_TRUE(Key(Qt::Key_Return)) << "Enter reached the window";
		EXPECT_TRUE(Key(Qt::Key_Space)) << "Space reached the window";
		EXPECT_FALSE(Key(Qt::Key_A)) << "a letter was swallowed";
		EXPECT_TRUE(w.state().running);
		EXPECT_FALSE(w.state().viewSwitchPending);
		// A still: Alt+Enter does nothing.
		w.acquisition()->ToggleAcquisition();
		// The still flag is set within the call, while running goes false later; the next step
		// waits before checking that.
		EXPECT_TRUE(w.state().stillMode);
		EXPECT_TRUE(Key(Qt::Key_Return, Qt::AltModifier));
		EXPECT_EQ(w.state().requestedView, ViewHalf);
		EXPECT_FALSE(w.state().viewSwitchPending);
	});
	s.Wait("the still held", 200, [&] {
		shell::MainWindow &w = *window_;
		EXPECT_EQ(w.state().currentView, ViewHalf);
		EXPECT_FALSE(w.state().running);
		// Back to live, then Alt+Enter switches to Screen.
		w.acquisition()->ToggleAcquisition();
	});
	s.Add("live again", Live(ViewHalf), [&] {
		EXPECT_TRUE(Key(Qt::Key_Return, Qt::AltModifier));
		EXPECT_FALSE(CapEnabled(bar()));
		EXPECT_FALSE(CapEnabled(panel()));
	});
	s.Add("Screen by the key", Live(ViewScreen), [&] { EXPECT_TRUE(Key(Qt::Key_Escape)); });
	// Needs no action: reaching Half before the time-out is the check.
	s.Add("Half by Escape", Live(ViewHalf), [] {});
	RunScript(s);
}

TEST_F(Screen1280, TheBarHidesAfterTheDelayAndOnlyARealMoveBringsItBack)
{
	// Short enough to wait for several times over, and long enough to tell hiding after the delay
	// from hiding at once.
	constexpr int kDelay = 300;
	Script s;
	QElapsedTimer sinceMove;
	// The last position sent. The moves below are relative to it, so the jitter goes from (645,
	// 500) to (646, 501) and the real move on to (646, 503).
	QPoint at(640, 500);
	auto move = [&](QPoint to) {
		Mouse(QEvent::MouseMove, to);
		at = to;
	};
	s.Add("first frames in Half", Live(ViewHalf), [&] {
		window_->viewModes().SetAutoHideDelay(kDelay);
		window_->button(shell::kIdScreen)->click();
	});
	s.Add("Screen live", Live(ViewScreen), [&] {
		EXPECT_TRUE(bar()->isVisible());
		move(at + QPoint(5, 0));
		sinceMove.start();
	});
	s.Add(
	    "hidden after the delay", [&] { return !bar()->isVisible(); },
	    [&] {
		    // Allows 20 ms for timer rounding below the delay and 1500 ms for polling and load
		    // above it.
		    EXPECT_GE(sinceMove.elapsed(), kDelay - 20) << "hidden before the delay";
		    EXPECT_LE(sinceMove.elapsed(), kDelay + 1500);
		    EXPECT_FALSE(window_->state().miniBarShown);
		    move(at + QPoint(1, 1)); // jitter
	    });
	s.Wait("jitter", 2 * kDelay, [&] {
		EXPECT_FALSE(bar()->isVisible()) << "a 1-pixel jitter brought the bar back";
		// Two pixels down from the jittered position and three from the last move that counted, so
		// it is a real move by either measure.
		move(at + QPoint(0, 2));
	});
	s.Add(
	    "a real move shows it", [&] { return bar()->isVisible(); },
	    [&] {
		    // Held down, the bar stays.
		    Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
	    });
	s.Wait("button held", 2 * kDelay, [&] {
		EXPECT_TRUE(bar()->isVisible()) << "the bar hid while the button was held";
		Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton);
		// The delay runs anew from the release, not from the last move.
		sinceMove.start();
	});
	s.Add(
	    "hidden after the release", [&] { return !bar()->isVisible(); },
	    [&] {
		    EXPECT_GE(sinceMove.elapsed(), kDelay - 20);
		    // A delay of 0 turns auto-hide off; the move after it brings the bar back for good.
		    window_->viewModes().SetAutoHideDelay(0);
		    move(at + QPoint(10, 10));
	    });
	s.Add(
	    "shown with delay 0", [&] { return bar()->isVisible(); },
	    [&] { EXPECT_FALSE(window_->viewModes().autoHideActive()); });
	s.Wait("delay 0 never hides", 3 * kDelay, [&] {
		EXPECT_TRUE(bar()->isVisible());
		// 'CTRL' swaps in the Control Panel, which the render threads
		// respect: the bar stays hidden.
		bar()->button(control::kMiniCtrl)->click();
		EXPECT_TRUE(window_->state().panelChosen);
		EXPECT_TRUE(panel()->isVisible());
	});
	s.Wait("the panel chosen", 200, [&] {
		EXPECT_FALSE(bar()->isVisible());
		// Far enough to count as a real move, so only the chosen panel can keep the bar hidden.
		move(at + QPoint(20, 0));
	});
	s.Wait("a move with the panel chosen", 200, [&] {
		EXPECT_FALSE(bar()->isVisible()) << "the bar came back over the chosen panel";
		// The panel's 'Mini' returns to the bar.
		panel()->button(control::kPanelMini)->click();
	});
	s.Add(
	    "the bar back", [&] { return bar()->isVisible(); },
	    [&] {
		    EXPECT_FALSE(window_->state().panelChosen);
		    EXPECT_FALSE(panel()->isVisible());
	    });
	RunScript(s);
}

TEST_F(Screen1280, TheBarsCapFollowsTheStillAndTheReturnToLive)
{
	const panels::CapFaces faces = panels::kMiniBarCapFaces;
	auto capLook = [&] { return bar()->button(control::kCap)->ShownLook(); };
	Script s;
	s.Add("first frames in Half", Live(ViewHalf),
	      [&] { window_->button(shell::kIdScreen)->click(); });
	s.Add("Screen live", Live(ViewScreen), [&] {
		// The switch's restart disabled and enabled Cap with the bar up.
		EXPECT_EQ(capLook(), faces.captureUp);
		bar()->button(control::kCap)->click();
		EXPECT_TRUE(window_->state().stillMode);
	});
	s.Wait("a still", 300, [&] {
		// Only says the capture face is gone; which face the still shows is left open.
		EXPECT_NE(capLook(), faces.captureUp) << "the bar still offers a capture";
		// Returns to live through the acquisition and not through the bar's own button, so the bar
		// must learn of the change without a click.
		window_->acquisition()->ToggleAcquisition();
	});
	s.Add("live again", Live(ViewScreen), [&] {
		EXPECT_EQ(capLook(), faces.captureUp)
		    << "the bar kept the still's face in live view";
	});
	RunScript(s);
}

TEST_F(Screen1280, TheBarDragsOnlyByItsTopStripAndSwapsWithThePanel)
{
	Script s;
	QPoint start;
	// Presses at height y in the bar's client, moves 30 left and 20 down, and releases there. The
	// targets are fixed as global points before the first event.
	auto drag = [&](int y) {
		QWidget *client = bar()->findChild<QWidget *>("client");
		const QPoint from = client->mapToGlobal(QPoint(60, y));
		for (auto [type, to, buttons] :
		     { std::tuple { QEvent::MouseButtonPress, from,
		                    Qt::MouseButtons(Qt::LeftButton) },
		       std::tuple { QEvent::MouseMove, from + QPoint(-30, 20),
		                    Qt::MouseButtons(Qt::LeftButton) },
		       std::tuple { QEvent::MouseButtonRelease, from + QPoint(-30, 20),
		                    Qt::MouseButtons() } }) {
			// The local position is worked out again for each event, because the bar may have
			// moved since the one before.
			QMouseEvent e(type, client->mapFromGlobal(to), to, Qt::LeftButton, buttons,
			              Qt::NoModifier);
			QApplication::sendEvent(client, &e);
		}
	};
	s.Add("first frames in Half", Live(ViewHalf),
	      [&] { window_->button(shell::kIdFull)->click(); });
	s.Add("Full live", Live(ViewFull), [&] {
		start = bar()->pos();
		EXPECT_EQ(start, QPoint(1172, 0));
		drag(18);
		EXPECT_EQ(bar()->pos(), start) << "a press at y = 18 moved the bar";
		// Row 17 is the last of the strip that drags, and row 18 above it in the test the first
		// that does not. The bar moves by exactly the mouse's offset, from (1172, 0) to (1142,
		// 20).
		drag(17);
		EXPECT_EQ(bar()->pos(), start + QPoint(-30, 20));
		// In Full view, where the render threads leave the bar alone,
		// 'CTRL' and the panel's 'Mini' swap the two themselves.
		bar()->button(control::kMiniCtrl)->click();
		// The click itself makes the swap here, so it is checked at once; the Screen view test
		// waits for it.
		EXPECT_FALSE(bar()->isVisible());
		EXPECT_TRUE(panel()->isVisible());
		EXPECT_TRUE(window_->state().panelChosen);
		panel()->button(control::kPanelMini)->click();
		EXPECT_TRUE(bar()->isVisible());
		EXPECT_FALSE(panel()->isVisible());
		EXPECT_FALSE(window_->state().panelChosen);
	});
	RunScript(s);
}

class Screen1024 : public ViewsTest {};

TEST_F(Screen1024, FullFillsTheScreenFromItsCorner)
{
	ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1024, 768))
	    << "the test needs the offscreen screen configuration of its ctest entry";
	Script s;
	s.Add("first frames in Half", Live(ViewHalf),
	      [&] { window_->button(shell::kIdFull)->click(); });
	s.Add("Full live", Live(ViewFull), [&] {
		// A screen 768 high is not taller than the picture, so the frame goes to the corner even
		// though it has a caption.
		EXPECT_EQ(window_->frameGeometry().topLeft(), QPoint(0, 0));
		EXPECT_EQ(window_->size(), QSize(1024, 768));
		EXPECT_EQ(bar()->frameGeometry(), QRect(916, 0, 108, 106));
		EXPECT_TRUE(Painted(QRect(0, 0, 1024, 768)));
		window_->RequestView(ViewScreen);
	});
	s.Add("Screen live", Live(ViewScreen), [&] {
		// The screen is as large as the picture, so centring leaves no margin.
		EXPECT_EQ(window_->pictureArea()->pictureRect(), QRect(0, 0, 1024, 768));
		EXPECT_TRUE(Painted(QRect(0, 0, 1024, 768)));
	});
	RunScript(s);
}

} // namespace

int main(int argc, char **argv)
{
	// The settings go to a folder of the test's own.
	std::string config = (fs::temp_directory_path() / "views-config-XXXXXX").string();
	// Set before QApplication exists, so that nothing reads the user's own settings first.
	if (mkdtemp(config.data()))
		setenv("XDG_CONFIG_HOME", config.c_str(), 1);
	// QApplication takes its own options, such as -platform, out of argc and argv before
	// GoogleTest parses the rest. It must exist before any widget is made.
	QApplication app(argc, argv);
	platform::InstallQtPlatform();
	::testing::InitGoogleTest(&argc, argv);
	// The result is kept so that the settings folder can be removed before returning it.
	const int status = RUN_ALL_TESTS();
	std::error_code ec;
	fs::remove_all(config, ec);
	return status;
}
