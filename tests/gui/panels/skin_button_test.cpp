// SkinButton on the offscreen platform: notifications and painted looks through press and release.
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "main_window_face.h"
#include "resources/viewer/artwork_layout.h"
#include "resources/viewer/viewer_resources.h"

using namespace panels;

namespace {

// Records what a SkinButton reports and shows while it is pressed, released, focused and disabled.
// SetUp shows the window and connects the Drawn signal of the kMainHalf button to seen_, so each
// notification is kept with the look chosen for it. Mouse and Flush deliver events and let the
// painting happen, and Shown cuts the button's pixels out of the window for comparison with the
// bitmaps. Tests clear seen_ before a step, so that its first and last entries belong to that
// step.
struct Seen {
	DrawNotification n;
	Look look;
};

class SkinButtonTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		face_.show();
		QApplication::processEvents();
		button_ = face_.Button(kMainHalf);
		// Connected after the first show, so paints delivered earlier are not in seen_; the tests
		// call repaint to get a fresh one.
		QObject::connect(button_, &SkinButton::Drawn,
		                 [this](DrawNotification n, Look look) {
			                 seen_.push_back({ n, look });
		                 });
	}

	// Delivers a mouse event to the button and lets it paint.
	void Mouse(QEvent::Type type)
	{
		const QPointF at(button_->width() / 2.0, button_->height() / 2.0);
		// Qt expects the buttons still held after the event: the left one for a press, none for a
		// release.
		QMouseEvent event(type, at, button_->mapToGlobal(at), Qt::LeftButton,
		                  type == QEvent::MouseButtonRelease ? Qt::NoButton
		                                                     : Qt::LeftButton,
		                  Qt::NoModifier);
		QApplication::sendEvent(button_, &event);
		Flush();
	}

	void Flush()
	{
		// Handling one event can post another, such as the paint that follows an update.
		for (int i = 0; i < 3; ++i)
			QApplication::processEvents();
	}

	// What the window shows at the button's place now.
	QImage Shown()
	{
		const QImage window = face_.grab().toImage();
		return window.copy(button_->geometry()).convertToFormat(QImage::Format_RGB888);
	}

	MainWindowFace face_;
	// Owned by face_ as a child widget.
	SkinButton *button_ = nullptr;
	std::vector<Seen> seen_;
};

} // namespace

TEST_F(SkinButtonTest, PressAndReleasePaintPressedThenRestingFace)
{
	button_->repaint();
	ASSERT_FALSE(seen_.empty());
	EXPECT_EQ(seen_.back().n.action, kActionDrawEntire);
	EXPECT_EQ(seen_.back().n.controlId, kMainHalf);
	EXPECT_EQ(seen_.back().look, kLookHalfUp);
	EXPECT_EQ(Shown(), viewer_resources::Bitmap(kLookHalfUp));

	seen_.clear();
	Mouse(QEvent::MouseButtonPress);
	ASSERT_FALSE(seen_.empty());
	EXPECT_EQ(seen_.front().n.action, kActionSelectionChanged);
	EXPECT_TRUE(seen_.front().n.state & kStateSelected);
	EXPECT_EQ(seen_.front().look, kLookHalfDown);
	EXPECT_EQ(Shown(), viewer_resources::Bitmap(kLookHalfDown));

	int clicks = 0;
	// Connected between press and release, so it counts the click that the release completes.
	QObject::connect(button_, &QAbstractButton::clicked, [&] { ++clicks; });
	seen_.clear();
	Mouse(QEvent::MouseButtonRelease);
	ASSERT_FALSE(seen_.empty());
	EXPECT_EQ(seen_.front().n.action, kActionSelectionChanged);
	EXPECT_FALSE(seen_.front().n.state & kStateSelected);
	EXPECT_EQ(seen_.front().look, kLookHalfUp);
	EXPECT_EQ(Shown(), viewer_resources::Bitmap(kLookHalfUp));
	EXPECT_EQ(clicks, 1);
}

TEST_F(SkinButtonTest, FocusOnlyChangeDrawsNothingNewAndDisabledShowsItsFace)
{
	button_->repaint();
	face_.activateWindow();
	seen_.clear();
	button_->setFocus(Qt::OtherFocusReason);
	Flush();
	button_->repaint(); // the focus change reaches the paint even without a window manager
	ASSERT_FALSE(seen_.empty());
	EXPECT_EQ(seen_.front().n.action, kActionFocusChanged);
	EXPECT_TRUE(seen_.front().n.state & kStateFocus);
	EXPECT_EQ(seen_.front().look, 0);
	// Nothing new is drawn: the resting face stays on screen.
	EXPECT_EQ(button_->ShownLook(), kLookHalfUp);
	EXPECT_EQ(Shown(), viewer_resources::Bitmap(kLookHalfUp));

	seen_.clear();
	button_->setEnabled(false);
	Flush();
	button_->repaint();
	ASSERT_FALSE(seen_.empty());
	// The last entry counts here, since disabling a focused button can cause a focus draw first.
	EXPECT_TRUE(seen_.back().n.state & kStateDisabled);
	EXPECT_EQ(seen_.back().look, kLookHalfOff);
	EXPECT_EQ(Shown(), viewer_resources::Bitmap(kLookHalfOff));

	// Exit has no disabled face: disabled, it shows its resting face.
	SkinButton *exit = face_.Button(kMainExit);
	exit->setEnabled(false);
	Flush();
	// seen_ listens to kMainHalf alone, so Exit is asked directly.
	EXPECT_EQ(exit->LastLook(), kLookExitUp);
}

TEST_F(SkinButtonTest, EveryButtonShowsItsRestingFaceAtItsPlace)
{
	// Converted because comparing two QImages also compares their formats.
	const QImage window = face_.grab().toImage().convertToFormat(QImage::Format_RGB888);
	for (const artwork::ButtonArt &art : artwork::MainButtonArt()) {
		Faces faces;
		bool hasDisabled = false;
		ASSERT_TRUE(MainButtonFaces(art.controlId, faces, hasDisabled));
		EXPECT_EQ(face_.Button(art.controlId)->geometry(), art.place);
		EXPECT_EQ(window.copy(art.place), viewer_resources::Bitmap(faces.resting))
		    << "button " << art.controlId;
	}
}

int main(int argc, char **argv)
{
	// Must come before QApplication, which reads it when constructed.
	qputenv("QT_QPA_PLATFORM", "offscreen");
	QApplication app(argc, argv);
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
