// The Control Panel and the About box on the offscreen platform: key entry, hold buttons, overlays,
// indicators.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

#include "viewer/control_ids.h"
#include "viewer/panels/about_box.h"
#include "viewer/panels/control_panel.h"
#include "viewer/panels/skin_button.h"

#include <cstdlib>
#include <memory>
#include <vector>

using namespace panels;
using devlink::CommandWord;

namespace {

// Both words have bit 23 (0x00800000) set, without which the panel ignores an update. Tests OR
// their own low bits onto these.
constexpr devlink::StatusWord kValid1 = 0x61800000;
constexpr devlink::StatusWord kValid2 = 0x62800000;

// The panel's links end in lambdas that record what it asks for: words in queued_, Cap clicks in
// toggles_. Zoom and iris holds go on to the About box's motion timers, which drive the overlay
// flags in the shared state_.
class ControlPanelTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The About box comes first because the hold links call its timers through about_.
		about_ = std::make_unique<AboutBox>(state_, nullptr);
		about_->motionTimers().SetDelayMs(kOverlayMs);
		ControlPanelLinks links;
		links.hold.queue = [this](CommandWord w) { queued_.push_back(w); };
		links.hold.zoomHold = [this](bool p) { about_->motionTimers().ZoomHold(p); };
		links.hold.irisHold = [this](bool p) { about_->motionTimers().IrisHold(p); };
		links.toggleAcquisition = [this] { ++toggles_; };
		// Keeps just the main window's Ctrl; calls for other windows or ids are dropped.
		links.enableControl = [this](pipeline::Window w, int id, bool e) {
			if (w == pipeline::Window::Main && id == control::kCtrl)
				mainCtrlEnabled_ = e;
		};
		state_.memoryFeatureLock = true;
		panel_ = std::make_unique<ControlPanel>(state_, std::move(links), nullptr);
		panel_->SetKeyEntryTimeoutMs(kEntryMs);
		panel_->show();
		Flush();
	}

	// Several passes, so that events posted while handling one pass are handled in the next. It
	// does not wait for a timer to run down; Wait does.
	void Flush()
	{
		for (int i = 0; i < 3; ++i)
			QApplication::processEvents();
	}

	// Spins the event loop instead of sleeping, since Qt timers on this thread fire only while it
	// processes events.
	void Wait(int ms)
	{
		QElapsedTimer t;
		t.start();
		while (t.elapsed() < ms)
			QApplication::processEvents(QEventLoop::AllEvents, 5);
	}

	// Sends the event straight to the button's centre, so the result does not depend on the
	// pointer or on what covers the button. A release reports no buttons held, as Qt gives the
	// state after the event.
	void Mouse(int id, QEvent::Type type)
	{
		SkinButton *b = panel_->button(id);
		const QPointF at(b->width() / 2.0, b->height() / 2.0);
		QMouseEvent event(type, at, b->mapToGlobal(at), Qt::LeftButton,
		                  type == QEvent::MouseButtonRelease ? Qt::NoButton
		                                                     : Qt::LeftButton,
		                  Qt::NoModifier);
		QApplication::sendEvent(b, &event);
		Flush();
	}

	void Click(int id)
	{
		Mouse(id, QEvent::MouseButtonPress);
		Mouse(id, QEvent::MouseButtonRelease);
	}

	bool Enabled(int id) { return panel_->button(id)->isEnabled(); }
	// Asks relative to the panel, so a bitmap counts as shown even while the panel itself is
	// hidden.
	bool Shown(int id) { return panel_->bitmap(id)->isVisibleTo(panel_.get()); }
	bool KeysEnabled(int from, int to)
	{
		for (int n = from; n <= to; ++n) {
			if (!Enabled(control::kNumberKey1 + n - 1))
				return false;
		}
		return true;
	}
	// Not the negation of KeysEnabled: with some keys on and some off in the range, both return
	// false.
	bool KeysDisabled(int from, int to)
	{
		for (int n = from; n <= to; ++n) {
			if (Enabled(control::kNumberKey1 + n - 1))
				return false;
		}
		return true;
	}

	static constexpr int kEntryMs = 150;
	static constexpr int kOverlayMs = 200;

	// Declared before the two widgets built on it, so it is destroyed after them.
	pipeline::ViewerState state_;
	std::unique_ptr<AboutBox> about_;
	std::unique_ptr<ControlPanel> panel_;
	std::vector<CommandWord> queued_;
	int toggles_ = 0;
	bool mainCtrlEnabled_ = true;
};

} // namespace

TEST_F(ControlPanelTest, PresetExecuteThenKeyThreeQueuesAndEndsTheEntry)
{
	ASSERT_TRUE(KeysDisabled(1, 8));
	Click(control::kPresetExecute);
	EXPECT_EQ(panel_->keypadMode(), 1);
	EXPECT_TRUE(Shown(control::kMessagePresetExecute));
	EXPECT_TRUE(KeysEnabled(1, 4));
	EXPECT_TRUE(KeysDisabled(5, 8)) << "keys 5 to 8 stay disabled in the preset modes";
	Click(control::kNumberKey1 + 2);
	// Must be an ASSERT: back() on an empty vector is undefined.
	ASSERT_FALSE(queued_.empty());
	// The word ends in the key's digit: key 3 gives 0x180003 here, key 6 gives 0x140006 in the
	// recall test.
	EXPECT_EQ(queued_.back(), 0x180003u);
	EXPECT_FALSE(Shown(control::kMessagePresetExecute));
	EXPECT_TRUE(KeysDisabled(1, 8));
	EXPECT_EQ(panel_->keypadMode(), 1) << "only the timer clears the mode";
}

TEST_F(ControlPanelTest, AnEntryWithoutKeyEndsAtItsTimerAndClearsTheMode)
{
	Click(control::kPresetSave);
	ASSERT_TRUE(Shown(control::kMessagePresetSave));
	// 300 ms in all, twice the entry's time-out, which leaves room for a slow machine.
	Wait(kEntryMs + 150);
	EXPECT_FALSE(Shown(control::kMessagePresetSave));
	EXPECT_TRUE(KeysDisabled(1, 8));
	EXPECT_EQ(panel_->keypadMode(), 0);
	EXPECT_TRUE(queued_.empty());
}

// The full-length timers never end early: the 5000 ms entry is open at 4.9 s
// and the 2000 ms zoom overlay on at 1.9 s, and both end soon after.
TEST_F(ControlPanelTest, EntryAndOverlayTimersNeverEndEarly)
{
	// Replaces the short times from SetUp, before the clicks that start the timers.
	panel_->SetKeyEntryTimeoutMs(5000);
	about_->motionTimers().SetDelayMs(2000);
	QElapsedTimer t;
	// Started before the clicks, so a reading includes their time and a late start of the clock
	// cannot make a timer look early.
	t.start();
	Click(control::kPresetSave);
	Click(control::kTele);
	ASSERT_TRUE(Shown(control::kMessagePresetSave));
	ASSERT_TRUE(state_.zoomOverlay.load());
	// -1 means still open. If the loop gives up at 10 s, the lower bounds below fail on it.
	qint64 entryEnd = -1, overlayEnd = -1;
	while ((entryEnd < 0 || overlayEnd < 0) && t.elapsed() < 10000) {
		QApplication::processEvents(QEventLoop::AllEvents, 5);
		if (overlayEnd < 0 && !state_.zoomOverlay.load())
			overlayEnd = t.elapsed();
		if (entryEnd < 0 && !Shown(control::kMessagePresetSave))
			entryEnd = t.elapsed();
	}
	EXPECT_GE(overlayEnd, 1900);
	EXPECT_LE(overlayEnd, 2600);
	EXPECT_GE(entryEnd, 4900);
	EXPECT_LE(entryEnd, 5600);
	EXPECT_EQ(panel_->keypadMode(), 0);
}

TEST_F(ControlPanelTest, RecallSelectionOpensKeysWithoutTimerAndKeySixRecallsSlotSix)
{
	state_.StatusWord1 = kValid1;
	state_.StatusWord2 = kValid2 | 0x800;
	panel_->UpdateStatusIndicators();
	Flush();
	EXPECT_TRUE(Shown(control::kMessageImageRecall));
	EXPECT_TRUE(KeysEnabled(1, 8));
	EXPECT_FALSE(Enabled(control::kTele));
	EXPECT_FALSE(Enabled(control::kPresetExecute));
	// Twice the preset entry's time-out, so a timer started by mistake would have closed the keys
	// by now.
	Wait(kEntryMs + 150);
	EXPECT_TRUE(KeysEnabled(1, 8)) << "no timer ends a recall selection";
	Click(control::kNumberKey1 + 5);
	ASSERT_FALSE(queued_.empty());
	EXPECT_EQ(queued_.back(), 0x140006u);
	EXPECT_TRUE(KeysDisabled(1, 8));
}

TEST_F(ControlPanelTest, FreeEndsTheEntryBeforeItsWord)
{
	// SetUp locks the memory feature, so this test unlocks it and enables Free itself.
	state_.memoryFeatureLock = false;
	panel_->EnableControl(control::kFree, true);
	Click(control::kPresetExecute);
	Click(control::kFree);
	EXPECT_TRUE(KeysDisabled(1, 8));
	EXPECT_FALSE(Shown(control::kMessagePresetExecute));
	ASSERT_FALSE(queued_.empty());
	EXPECT_EQ(queued_.back(), 0x1F0005u);
}

TEST_F(ControlPanelTest, TeleHeldKeepsTheZoomOverlayUntilTheDelayAfterRelease)
{
	Mouse(control::kTele, QEvent::MouseButtonPress);
	ASSERT_FALSE(queued_.empty());
	EXPECT_EQ(queued_.back(), 0x260005u);
	EXPECT_TRUE(state_.zoomOverlay.load());
	Mouse(control::kTele, QEvent::MouseButtonRelease);
	EXPECT_EQ(queued_.back(), 0x2F0005u);
	EXPECT_TRUE(state_.zoomOverlay.load()) << "the overlay outlasts the release";

	// 'Wide' pressed within the delay keeps it on without a gap.
	Wait(kOverlayMs / 2);
	Mouse(control::kWide, QEvent::MouseButtonPress);
	// About 300 ms after Tele's release by now, past its 200 ms delay: the overlay is still on
	// only because Wide's press took over.
	Wait(kOverlayMs);
	EXPECT_TRUE(state_.zoomOverlay.load());
	Mouse(control::kWide, QEvent::MouseButtonRelease);
	Wait(kOverlayMs + 150);
	EXPECT_FALSE(state_.zoomOverlay.load());
}

TEST_F(ControlPanelTest, IrisPressEndsTheZoomOverlayAtOnce)
{
	Click(control::kTele);
	ASSERT_TRUE(state_.zoomOverlay.load());
	Mouse(control::kIrisPlus, QEvent::MouseButtonPress);
	// The zoom delay of 200 ms has barely begun, so it is the iris press that ended the overlay.
	EXPECT_FALSE(state_.zoomOverlay.load());
	EXPECT_TRUE(state_.irisOverlay.load());
	EXPECT_EQ(queued_.back(), 0x210005u);
	Mouse(control::kIrisPlus, QEvent::MouseButtonRelease);
	Wait(kOverlayMs + 150);
	EXPECT_FALSE(state_.irisOverlay.load());
}

TEST_F(ControlPanelTest, ButtonsFollowTheirStatusBitsAndStillRequests)
{
	state_.StatusWord1 = kValid1 | 0x80 | 0x40;
	state_.StatusWord2 = kValid2 | 0x2000;
	Click(control::kNega);
	Click(control::kInput);
	Click(control::kCap);
	Click(control::kSave);
	Click(control::kPrint);
	const std::vector<CommandWord> expected { 0x050005, 0x040005 };
	// Compares the whole list: Cap, Save and Print queue no word and show up in toggles_ and the
	// request flags instead.
	EXPECT_EQ(queued_, expected);
	EXPECT_EQ(toggles_, 1);
	EXPECT_TRUE(state_.saveRequest.load());
	EXPECT_TRUE(state_.printRequest.load());
}

TEST_F(ControlPanelTest, UpdatesChangeIndicatorsOnlyForValidNewLowHalves)
{
	state_.StatusWord1 = kValid1 | 0x04;
	state_.StatusWord2 = kValid2 | 0x4000;
	panel_->UpdateStatusIndicators();
	EXPECT_TRUE(Shown(control::kLampBlack));
	EXPECT_TRUE(Shown(control::kFreezeBlack));
	EXPECT_FALSE(Shown(control::kFreezeGrey));
	// Bit 23 clear: nothing changes, whatever the other bits say.
	state_.StatusWord1 = 0x61000000;
	// The low halves differ from the last update too, so only the cleared bit 23 holds the change
	// back.
	state_.StatusWord2 = 0x62000000;
	panel_->UpdateStatusIndicators();
	EXPECT_TRUE(Shown(control::kLampBlack));
	EXPECT_TRUE(Shown(control::kFreezeBlack));
}

TEST_F(ControlPanelTest, CloseHidesThePanelAndEnablesTheMainCtrl)
{
	EXPECT_FALSE(mainCtrlEnabled_) << "shown: the main window's Ctrl is disabled";
	Click(control::kPanelClose);
	EXPECT_FALSE(panel_->isVisible());
	EXPECT_TRUE(mainCtrlEnabled_);
	// Closing only hides the panel, so the same object can be shown again and disables the main
	// Ctrl once more.
	panel_->show();
	Flush();
	EXPECT_FALSE(mainCtrlEnabled_);
}

TEST_F(ControlPanelTest, CapShowsCaptureAgainOnceLiveViewRestarts)
{
	SkinButton *cap = panel_->button(control::kCap);
	// The stop path: a still is held, Cap disabled, then enabled when ready.
	state_.stillMode = true;
	panel_->EnableControl(control::kCap, false);
	Flush();
	EXPECT_EQ(cap->ShownLook(), kPanelCapFaces.disabled);
	panel_->EnableControl(control::kCap, true);
	Flush();
	EXPECT_EQ(cap->ShownLook(), kPanelCapFaces.releaseUp);
	// Cap again: the start path disables and enables it before any paint.
	Click(control::kCap);
	// The toggle link only counts, so the test itself ends still mode as the start path would.
	state_.stillMode = false;
	panel_->EnableControl(control::kCap, false);
	// No Flush in between: the button ends as enabled as it began, yet must still drop its still
	// look.
	panel_->EnableControl(control::kCap, true);
	Flush();
	EXPECT_EQ(cap->ShownLook(), kPanelCapFaces.captureUp);
	EXPECT_FALSE(panel_->lookState().stillLook);
}

TEST_F(ControlPanelTest, DisablingAHeldButtonQueuesItsStop)
{
	Mouse(control::kFar, QEvent::MouseButtonPress);
	ASSERT_EQ(queued_.back(), 0x250005u);
	// No release event is sent, so the stop word can come only from the disabling.
	panel_->EnableControl(control::kFar, false);
	Flush();
	EXPECT_EQ(queued_.back(), 0x2F0005u);
	EXPECT_EQ(panel_->button(control::kFar)->ShownLook(),
	          FindPanelButton(control::kFar)->faces.disabled);
}

TEST(AboutBox, BuildLineIsSetOnceAndTheTimersRunWhileHidden)
{
	pipeline::ViewerState state;
	AboutBox box(state, nullptr);
	const QString line = box.buildLabel()->text();
	EXPECT_TRUE(line.startsWith(QStringLiteral("Build Time: "))) << line.toStdString();
	EXPECT_EQ(line, BuildLine());
	box.ShowCentred();
	const QRect screen = QGuiApplication::primaryScreen()->geometry();
	// One pixel of slack, as the centre of an even-sized rectangle is rounded to a whole pixel.
	EXPECT_LE(std::abs(box.geometry().center().x() - screen.center().x()), 1);
	EXPECT_LE(std::abs(box.geometry().center().y() - screen.center().y()), 1);
	box.hide();
	box.ShowCentred();
	EXPECT_EQ(box.buildLabel()->text(), line);

	// A place the user dragged it to is kept from one show to the next.
	const QPoint dragged = box.pos() + QPoint(-37, 23);
	box.move(dragged);
	box.hide();
	box.ShowCentred();
	EXPECT_EQ(box.pos(), dragged);
	box.hide();

	// The box is hidden from here on; its timers must still end the overlay.
	box.motionTimers().SetDelayMs(50);
	box.motionTimers().ZoomHold(true);
	box.motionTimers().ZoomHold(false);
	EXPECT_TRUE(state.zoomOverlay.load());
	QElapsedTimer t;
	t.start();
	while (state.zoomOverlay.load() && t.elapsed() < 2000)
		QApplication::processEvents(QEventLoop::AllEvents, 5);
	EXPECT_FALSE(state.zoomOverlay.load());
	// The clock starts after the release that began the 50 ms delay, so it may read a little less.
	EXPECT_GE(t.elapsed(), 40);
}

int main(int argc, char **argv)
{
	// Must precede QApplication, which picks its platform plugin when constructed.
	qputenv("QT_QPA_PLATFORM", "offscreen");
	QApplication app(argc, argv);
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
