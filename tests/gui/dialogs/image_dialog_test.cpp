// The image processing dialog on a 1024 x 768 offscreen screen: effects, box, sliders, faces, DIP.
#include "dialog_driver.h"

#include "viewer/control_ids.h"
#include "viewer/panels/image_dialog.h"
#include "viewer/panels/skin_button.h"
#include "viewer/pipeline/viewer_state.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>

#include <tuple>
#include <vector>

namespace {

using dialog_driver::Click;
using dialog_driver::Settle;
using pipeline::Window;

// Drives the image dialog with simulated mouse and key events and checks what it changes: the
// effect code and settings in the shared ViewerState, the state and look of its controls, and the
// enable requests it sends through its callback. The fixture builds and shows a fresh dialog for
// each test, so the requests made by showing it are already recorded when a test body starts.
// Button clicks run the event loop between press and release, while most slider moves are set
// directly. Request lists are compared whole, so their order and number count.
struct EnableCall {
	Window window;
	int id;
	bool enable;
	// Compares member by member, which lets EXPECT_EQ compare whole vectors of calls.
	bool operator==(const EnableCall &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EnableCall. A failed comparison then shows text ending in "2127, off}" instead of raw bytes.
void PrintTo(const EnableCall &c, std::ostream *os)
{
	*os << "{window " << int(c.window) << ", " << c.id << (c.enable ? ", on}" : ", off}");
}

class ImageDialogTest : public testing::Test {
protected:
	void SetUp() override
	{
		// Closing the dialog sends requests with enable true only while this holds and stillMode
		// is off. The USB 1.1 case clears it later.
		state_.highSpeed = true;
		dialog_ = std::make_unique<pipeline::ImageDialog>(
		    state_, [this](Window w, int id, bool on) {
			    calls_.push_back({ w, id, on });
		    });
		// Show() itself calls the callback, so calls_ holds two entries from here on. Tests that
		// look at later requests clear it first.
		dialog_->Show();
		Settle(30);
	}

	panels::SkinButton *Button(int id) { return dialog_->button(id); }
	QCheckBox *Box() { return qobject_cast<QCheckBox *>(dialog_->control(2131)); }
	QSlider *Slider(int id) { return qobject_cast<QSlider *>(dialog_->control(id)); }
	// The cast result is used without a check, so id must name a QLabel; any other control would
	// be a null dereference.
	QString Field(int id) { return qobject_cast<QLabel *>(dialog_->control(id))->text(); }
	int Code() const { return state_.EffectCode.load(); }
	void ClickBox()
	{
		Click(Box());
		Settle();
	}

	// Members are destroyed in reverse order, so the dialog goes first, while the state and the
	// call list its callback writes to still exist.
	pipeline::ViewerState state_;
	std::vector<EnableCall> calls_;
	std::unique_ptr<pipeline::ImageDialog> dialog_;
};

TEST_F(ImageDialogTest, OpensBelowTheMainWindowWithTheSlidersHidden)
{
	EXPECT_EQ(dialog_->geometry(), QRect(88, 593, 400, 106));
	EXPECT_TRUE(dialog_->windowFlags() & Qt::FramelessWindowHint);
	// position is the raw slider value and shown is the text beside it. They differ for the
	// rotation only: position 180 of 0 .. 360 reads "0", because the field shows the position
	// minus 180.
	const struct {
		int slider, field, min, max, position;
		const char *shown;
	} sliders[] = {
		{ control::kDipThresholdSlider, control::kDipThresholdField, 16, 251, 128, "128" },
		{ control::kDipRotateSlider, control::kDipAngleField, 0, 360, 180, "0" },
		{ control::kDipSharpnessSlider, control::kDipSharpnessField, 0, 16, 8, "8" },
	};
	for (const auto &s : sliders) {
		QSlider *slider = Slider(s.slider);
		ASSERT_NE(slider, nullptr) << s.slider;
		EXPECT_FALSE(slider->isVisible()) << s.slider;
		EXPECT_EQ(slider->minimum(), s.min) << s.slider;
		EXPECT_EQ(slider->maximum(), s.max) << s.slider;
		EXPECT_EQ(slider->value(), s.position) << s.slider;
		EXPECT_EQ(Field(s.field), s.shown) << s.field;
		EXPECT_EQ(slider->palette().color(QPalette::Window), QColor(238, 238, 238));
	}
	EXPECT_EQ(state_.sharpnessSetting.load(), 8);
	EXPECT_EQ(Code(), 0x80);
	// Every button shows its face, copied from the artwork.
	for (int id : { 2, 2129, 2128, 2144, 2130, 2132, 2137, 2139, 2138, 2142 })
		EXPECT_GT(Button(id)->ShownLook(), 0) << id;
}

TEST_F(ImageDialogTest, EffectSequenceKeepsTheHistogramBitOnlyForNormalAndBlackAndWhite)
{
	ClickBox();
	ASSERT_TRUE(Box()->isChecked());
	// 0x10 is the histogram bit, added to the code of the effect: 0x80 + 0x10 = 0x90 for normal,
	// 0x40 + 0x10 = 0x50 for grey.
	ASSERT_EQ(Code(), 0x90); // the box sets the bit at once
	Click(Button(control::kDipNormal));
	EXPECT_EQ(Code(), 0x90);
	Click(Button(control::kDipGrey));
	EXPECT_EQ(Code(), 0x50);
	EXPECT_TRUE(Box()->isChecked() && Box()->isEnabled());
	Click(Button(control::kDipNegative));
	// Negative takes no histogram bit, so the code is a bare 0x20 and the box loses both its tick
	// and its enabled state.
	EXPECT_EQ(Code(), 0x20);
	EXPECT_FALSE(Box()->isChecked());
	EXPECT_FALSE(Box()->isEnabled());
	Click(Button(control::kDipNormal));
	// The tick removed by the negative effect does not come back, so normal returns as 0x80, not
	// as the 0x90 it had before.
	EXPECT_EQ(Code(), 0x80);
	EXPECT_TRUE(Box()->isEnabled());
	EXPECT_FALSE(Box()->isChecked());
}

TEST_F(ImageDialogTest, EachEffectShowsItsSliderAndDisablesTheOthers)
{
	struct Case {
		int button;
		int code;
		int slider; // 0: none
	};
	// The cases run on one dialog, each starting from what the last one left. The edge effect
	// after binarization therefore also checks that the threshold slider goes away again.
	const Case cases[] = {
		{ control::kDipBinarize, 0x60, control::kDipThresholdSlider },
		{ control::kDipEdge, 1, 0 },
		{ control::kDipRotate, 3, control::kDipRotateSlider },
		{ control::kDipEmboss, 2, 0 },
		{ control::kDipSharpen, 4, control::kDipSharpnessSlider },
		{ control::kDipNegative, 0x20, 0 },
	};
	const int sliders[] = { control::kDipThresholdSlider, control::kDipRotateSlider,
		                control::kDipSharpnessSlider };
	for (const Case &c : cases) {
		Click(Button(c.button));
		EXPECT_EQ(Code(), c.code) << "button " << c.button;
		EXPECT_FALSE(Box()->isEnabled()) << "button " << c.button;
		for (int id : sliders) {
			// With slider 0 no id matches, so all three sliders must be hidden.
			EXPECT_EQ(Slider(id)->isVisible(), id == c.slider)
			    << "button " << c.button << ", slider " << id;
			// For effects without a slider only the visibility is checked; the enabled state of
			// the hidden sliders is left open.
			if (c.slider) {
				EXPECT_EQ(Slider(id)->isEnabled(), id == c.slider)
				    << "button " << c.button << ", slider " << id;
			}
		}
		if (c.slider) {
			EXPECT_TRUE(Slider(c.slider)->hasFocus()) << "button " << c.button;
		}
	}
}

TEST_F(ImageDialogTest, SlidersStoreTheirPositionAtOnce)
{
	Click(Button(control::kDipRotate));
	QSlider *rotate = Slider(control::kDipRotateSlider);
	rotate->setValue(0);
	// The state stores the slider position, not the angle: position 0 is stored as 0 and shown as
	// "-180", position 360 is stored as 360 and shown as "180".
	EXPECT_EQ(state_.rotationSetting.load(), 0);
	EXPECT_EQ(Field(control::kDipAngleField), "-180");
	rotate->setValue(360);
	EXPECT_EQ(state_.rotationSetting.load(), 360);
	EXPECT_EQ(Field(control::kDipAngleField), "180");

	// Every angle reads whole inside the 25 x 15 field's frame, the minus
	// sign of -100 .. -180 included.
	auto *angle = qobject_cast<QLabel *>(dialog_->control(control::kDipAngleField));
	ASSERT_NE(angle, nullptr);
	EXPECT_EQ(angle->size(), QSize(25, 15));
	const QFontMetrics metrics(angle->font());
	const QRect room = angle->contentsRect();
	for (int p = 0; p <= 360; ++p) {
		rotate->setValue(p);
		const QString text = Field(control::kDipAngleField);
		ASSERT_EQ(text, QString::number(p - 180));
		// Centred by its advance, as the field draws it.
		const int advance = metrics.horizontalAdvance(text);
		// boundingRect() is relative to the text's drawing origin, and its ink can start before
		// that origin or end past the advance, so the ink is checked apart from the advance. The
		// shift is half the free width: a 23 pixel room and a 19 pixel advance give (23 - 19) / 2
		// = 2. The vertical shift plays no part in the checks.
		const QRect ink = metrics.boundingRect(text).translated(
		    room.x() + (room.width() - advance) / 2, room.y());
		EXPECT_LE(advance, room.width()) << text.toStdString();
		EXPECT_GE(ink.left(), room.left()) << text.toStdString();
		EXPECT_LE(ink.right(), room.right()) << text.toStdString();
	}
	rotate->setValue(360);

	// The threshold cannot leave 16 .. 251, by the mouse or the keyboard.
	Click(Button(control::kDipBinarize));
	QSlider *threshold = Slider(control::kDipThresholdSlider);
	ASSERT_TRUE(threshold->hasFocus());
	// The order matters: Home goes to 16, End to 251, and Left then steps one back from the end to
	// 250.
	for (auto [key, expected] :
	     { std::pair { Qt::Key_Home, 16 }, std::pair { Qt::Key_End, 251 },
	       std::pair { Qt::Key_Left, 250 } }) {
		QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
		QApplication::sendEvent(threshold, &press);
		EXPECT_EQ(int(state_.binarizeThreshold.load()), expected);
		EXPECT_EQ(Field(control::kDipThresholdField), QString::number(expected));
	}
	// The slider stands at 250 here and clamps 3 to its minimum, so the value changes to 16 and
	// that is what gets stored.
	threshold->setValue(3);
	EXPECT_EQ(int(state_.binarizeThreshold.load()), 16);

	Click(Button(control::kDipSharpen));
	Slider(control::kDipSharpnessSlider)->setValue(16);
	EXPECT_EQ(state_.sharpnessSetting.load(), 16);
	EXPECT_EQ(Field(control::kDipSharpnessField), "16");
}

TEST_F(ImageDialogTest, ResetAfterBinarizationLeavesTheBoxDisabled)
{
	// Every setting is moved off its default (40, 30 and 2), so the 128, 180 and 8 expected below
	// can only come from the reset.
	Click(Button(control::kDipBinarize));
	Slider(control::kDipThresholdSlider)->setValue(40);
	Click(Button(control::kDipRotate));
	Slider(control::kDipRotateSlider)->setValue(30);
	Click(Button(control::kDipSharpen));
	Slider(control::kDipSharpnessSlider)->setValue(2);
	// Binarization is chosen last so that the box is disabled at the moment of the reset.
	Click(Button(control::kDipBinarize));

	Click(Button(control::kDipReset));
	EXPECT_EQ(Code(), 0x80);
	EXPECT_EQ(int(state_.binarizeThreshold.load()), 128);
	EXPECT_EQ(state_.rotationSetting.load(), 180);
	EXPECT_EQ(state_.sharpnessSetting.load(), 8);
	EXPECT_EQ(Slider(control::kDipThresholdSlider)->value(), 128);
	EXPECT_EQ(Slider(control::kDipRotateSlider)->value(), 180);
	EXPECT_EQ(Slider(control::kDipSharpnessSlider)->value(), 8);
	EXPECT_EQ(Field(control::kDipThresholdField), "128");
	EXPECT_EQ(Field(control::kDipAngleField), "0");
	EXPECT_EQ(Field(control::kDipSharpnessField), "8");
	for (int id : { control::kDipThresholdSlider, control::kDipRotateSlider,
	                control::kDipSharpnessSlider })
		EXPECT_FALSE(Slider(id)->isVisible()) << id;
	// The code is 0x80 again, as after a click on normal, yet the reset does not enable the box.
	// That takes a click on an effect which allows the histogram, such as grey below.
	EXPECT_FALSE(Box()->isEnabled());

	Click(Button(control::kDipGrey));
	EXPECT_TRUE(Box()->isEnabled());
}

TEST_F(ImageDialogTest, ResetKeepsTheTickButClearsTheGraph)
{
	ClickBox();
	ASSERT_EQ(Code(), 0x90);
	Click(Button(control::kDipReset));
	EXPECT_EQ(Code(), 0x80);
	// Tick and histogram bit now disagree: the box is ticked while the code is 0x80. The next
	// click only removes the tick, and it takes one more to reach 0x90.
	EXPECT_TRUE(Box()->isChecked());
	ClickBox(); // unticks: the graph stays off
	EXPECT_FALSE(Box()->isChecked());
	EXPECT_EQ(Code(), 0x80);
	ClickBox();
	EXPECT_EQ(Code(), 0x90);
}

TEST_F(ImageDialogTest, OnlyTheChosenEffectShowsItsActiveFace)
{
	auto shown = [&](int id) { return Button(id)->ShownLook(); };
	// Taken before any effect is chosen, so these are the resting faces that the later looks are
	// compared with.
	const panels::Look greyUp = shown(control::kDipGrey);
	const panels::Look negativeUp = shown(control::kDipNegative);

	Click(Button(control::kDipGrey));
	const panels::Look greyActive = shown(control::kDipGrey);
	EXPECT_NE(greyActive, greyUp);
	Click(Button(control::kDipNegative));
	EXPECT_EQ(shown(control::kDipGrey), greyUp);
	EXPECT_NE(shown(control::kDipNegative), negativeUp);
	EXPECT_TRUE(dialog_->lookState().active[1]);

	Click(Button(control::kDipNormal));
	EXPECT_EQ(shown(control::kDipNegative), negativeUp);
	Click(Button(control::kDipEmboss));
	Click(Button(control::kDipReset));
	// An effect was active just before the reset, so this checks that the reset also returns its
	// button to the resting face, not only the code to its default.
	for (int id : panels::kEffectButtonIds) {
		panels::EffectFaces f;
		panels::EffectButtonFaces(id, f);
		EXPECT_EQ(shown(id), f.resting) << id;
	}
}

TEST_F(ImageDialogTest, ShowingDisablesDipAndCloseEnablesItOverUsb2)
{
	// These two requests come from the Show() in SetUp: the control panel first, then the mini
	// bar.
	const std::vector<EnableCall> off { { Window::ControlPanel, 2127, false },
		                            { Window::MiniBar, 2056, false } };
	EXPECT_EQ(calls_, off);
	EXPECT_TRUE(state_.imageDialogShown.load());

	calls_.clear();
	Click(Button(control::kDipClose));
	EXPECT_FALSE(dialog_->isVisible());
	EXPECT_FALSE(state_.imageDialogShown.load());
	const std::vector<EnableCall> on { { Window::ControlPanel, 2127, true },
		                           { Window::MiniBar, 2056, true } };
	EXPECT_EQ(calls_, on);

	// A second show disables them again; the dialog is not made anew.
	calls_.clear();
	dialog_->Show();
	Settle();
	EXPECT_EQ(calls_, off);
}

TEST_F(ImageDialogTest, CloseLeavesDipDisabledWhileStillOrOverUsb11)
{
	// In still mode closing sends no request at all, so the buttons stay as showing the dialog
	// left them.
	state_.stillMode = true;
	calls_.clear();
	Click(Button(control::kDipClose));
	EXPECT_TRUE(calls_.empty());
	EXPECT_FALSE(state_.imageDialogShown.load());

	state_.stillMode = false;
	state_.highSpeed = false;
	dialog_->Show();
	Settle();
	// Drops the two requests of the Show() above. They equal the expected ones, so without this
	// the list would hold four entries.
	calls_.clear();
	Click(Button(control::kDipClose));
	// Without high speed, closing does send both requests, but with enable false.
	const std::vector<EnableCall> off { { Window::ControlPanel, 2127, false },
		                            { Window::MiniBar, 2056, false } };
	EXPECT_EQ(calls_, off);
}

TEST_F(ImageDialogTest, DragsByTheTopStripOnly)
{
	const QPoint start = dialog_->pos();
	// y = 18 is the first row below the strip that drags; the second half presses at y = 17, its
	// last row.
	dialog_driver::Mouse(dialog_.get(), QEvent::MouseButtonPress, QPoint(200, 18));
	dialog_driver::Mouse(dialog_.get(), QEvent::MouseMove, QPoint(230, 40));
	dialog_driver::Mouse(dialog_.get(), QEvent::MouseButtonRelease, QPoint(230, 40));
	Settle();
	EXPECT_EQ(dialog_->pos(), start);

	dialog_driver::Mouse(dialog_.get(), QEvent::MouseButtonPress, QPoint(200, 17));
	// The offscreen platform cannot move windows itself: the window follows.
	QMouseEvent move(QEvent::MouseMove, QPointF(230, 47),
	                 QPointF(dialog_->mapToGlobal(QPoint(200, 17)) + QPoint(30, 30)),
	                 Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
	// The global point was computed while the window still stood at its start, so it lies exactly
	// 30 right and 30 down of the press, and the window must move by the same amount.
	QApplication::sendEvent(dialog_.get(), &move);
	dialog_driver::Mouse(dialog_.get(), QEvent::MouseButtonRelease, QPoint(230, 47));
	Settle();
	EXPECT_EQ(dialog_->pos(), start + QPoint(30, 30));
}

} // namespace
