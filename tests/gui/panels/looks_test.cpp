// Look choosers by table and the main window's artwork: every face exists at its button's size.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "resources/viewer/artwork_layout.h"
#include "resources/viewer/viewer_resources.h"
#include "viewer/panels/looks.h"
#include "viewer/panels/skin_button.h"

using namespace panels;

namespace {

// Checks how a button's id, action bits and state bits become a look, and that the looks lead to
// usable bitmaps. The two chooser tests run tables of LookCase through MainButtonLook and
// ModeButtonLook, where an expected 0 means that there is nothing to draw. The artwork tests load
// bitmaps by number and hold their size, depth and brightness against the layout. The last test
// paints one face into a plain image and reads the pixels back.
constexpr unsigned kEntire = kActionDrawEntire;
constexpr unsigned kSelect = kActionSelectionChanged;
constexpr unsigned kFocusOnly = kActionFocusChanged;

// One table row. The first three fields form the request in the order the choosers take it, and
// expected is the answer.
struct LookCase {
	int id;
	unsigned action;
	unsigned state;
	Look expected;
};

} // namespace

TEST(MainButtonLook, ChoosesByClassActionAndState)
{
	// In these rows the action counts only while a button shows its resting face: kMainHalf with
	// kFocusOnly and kStateFocus gives 0, and adding kEntire gives kLookHalfUp. A pressed button
	// gives its pressed face even for kFocusOnly.
	const LookCase cases[] = {
		// plain: disabled beats everything, then pressed, then resting on bits 0/1
		{ kMainHalf, kEntire, 0, kLookHalfUp },
		{ kMainHalf, kSelect, 0, kLookHalfUp },
		{ kMainHalf, kSelect, kStateSelected, kLookHalfDown },
		{ kMainHalf, kFocusOnly, kStateSelected, kLookHalfDown },
		{ kMainHalf, kFocusOnly, kStateFocus, 0 },
		{ kMainHalf, kFocusOnly, 0, 0 },
		{ kMainHalf, 0, 0, 0 },
		{ kMainHalf, kEntire, kStateDisabled, kLookHalfOff },
		{ kMainHalf, kFocusOnly, kStateDisabled, kLookHalfOff },
		{ kMainHalf, kSelect, kStateDisabled | kStateSelected, kLookHalfOff },
		{ kMainHalf, kEntire | kFocusOnly, kStateFocus, kLookHalfUp },
		{ kMainQuarter, kEntire, 0, kLookQuarterUp },
		{ kMainFull, kEntire, kStateSelected, kLookFullDown },
		{ kMainScreen, kEntire, kStateDisabled, kLookScreenOff },
		{ kMainControlPanel, kSelect, kStateSelected | kStateFocus, kLookPanelDown },
		{ kMainQuickSave, kEntire, kStateDisabled, kLookQuickOff },
		// without disabled face: a disabled button shows its resting face
		{ kMainExit, kEntire, kStateDisabled, kLookExitUp },
		{ kMainExit, kFocusOnly, kStateDisabled, 0 },
		{ kMainExit, kSelect, kStateSelected, kLookExitDown },
		{ kMainExit, kEntire, kStateDisabled | kStateSelected, kLookExitDown },
		{ kMainMinimize, kEntire, 0, kLookMinimizeUp },
		{ kMainClose, kSelect, kStateSelected, kLookCloseDown },
		{ kMainOption, kEntire, kStateFocus, kLookOptionUp },
		{ kMainAbout, kFocusOnly, kStateFocus, 0 },
		// ids the main window does not own
		{ 0, kEntire, 0, 0 },
		{ 2052, kEntire, kStateSelected, 0 },
		{ 2055, kEntire, 0, 0 },
	};
	for (const LookCase &c : cases) {
		EXPECT_EQ(MainButtonLook({ c.id, c.action, c.state }), c.expected)
		    << "id " << c.id << " action " << c.action << " state " << c.state;
	}
}

TEST(ModeButtonLook, FocusFaceMarksTheChosenMode)
{
	// Four different numbers, so the result tells which face was picked: 1 resting, 2 pressed, 3
	// disabled, 4 focus.
	const Faces faces { 1, 2, 3, 4 };
	// The order here is disabled, focus, pressed, resting: selected with focus gives 4, selected
	// alone 2, and disabled with focus 3.
	const LookCase cases[] = {
		{ 0, kEntire, kStateFocus, 4 },
		{ 0, kFocusOnly, kStateFocus, 4 },
		{ 0, kSelect, kStateSelected | kStateFocus, 4 },
		{ 0, kSelect, kStateSelected, 2 },
		{ 0, kFocusOnly, 0, 0 },
		{ 0, kEntire, 0, 1 },
		{ 0, kEntire, kStateDisabled | kStateFocus, 3 },
	};
	for (const LookCase &c : cases) {
		EXPECT_EQ(ModeButtonLook({ c.id, c.action, c.state }, faces), c.expected)
		    << "action " << c.action << " state " << c.state;
	}
}

// Every face of every main-window button is a 24-bit bitmap exactly the size
// of the button, and its states look different from one another.
TEST(MainWindowArtwork, EveryFaceExistsAtItsButtonSize)
{
	for (const artwork::ButtonArt &art : artwork::MainButtonArt()) {
		Faces faces;
		bool hasDisabled = false;
		// The call fills faces and hasDisabled, so a failure must end the test before they are
		// read.
		ASSERT_TRUE(MainButtonFaces(art.controlId, faces, hasDisabled)) << art.controlId;
		// Resting goes in at index 0 and pressed at 1; the brightness check at the end of the loop
		// relies on these places.
		std::vector<Look> looks { faces.resting, faces.pressed };
		if (hasDisabled)
			looks.push_back(faces.disabled);
		std::vector<QImage> images;
		for (Look look : looks) {
			const QImage image = viewer_resources::Bitmap(look);
			ASSERT_FALSE(image.isNull()) << "look " << look;
			EXPECT_EQ(image.size(), art.place.size()) << "look " << look;
			EXPECT_FALSE(image.hasAlphaChannel()) << "look " << look;
			EXPECT_EQ(image.depth(), 24) << "look " << look;
			images.push_back(image);
		}
		// Compares each pair once: with three images (0,1), (0,2) and (1,2).
		for (size_t i = 0; i < images.size(); ++i)
			for (size_t j = i + 1; j < images.size(); ++j)
				EXPECT_NE(images[i], images[j]) << "button " << art.controlId;
		// Pressed faces are darker than resting ones.
		auto mean = [](const QImage &image) {
			// The mean grey value lies between 0 and 255. The division is sound because null
			// images have been refused above.
			double sum = 0;
			for (int y = 0; y < image.height(); ++y)
				for (int x = 0; x < image.width(); ++x)
					sum += qGray(image.pixel(x, y));
			return sum / (image.width() * image.height());
		};
		EXPECT_LT(mean(images[1]), mean(images[0])) << "button " << art.controlId;
	}
}

TEST(MainWindowArtwork, SkinsSplashAndIcon)
{
	struct Case {
		int id;
		QSize size;
	};
	const Case cases[] = { { kBitmapMainSkin, { 600, 521 } },
		               { kBitmapMainSkinAlt, { 600, 521 } },
		               { kBitmapSplash, { 500, 331 } } };
	for (const Case &c : cases) {
		const QImage image = viewer_resources::Bitmap(c.id);
		ASSERT_FALSE(image.isNull()) << c.id;
		EXPECT_EQ(image.size(), c.size) << c.id;
		EXPECT_EQ(image.depth(), 24) << c.id;
	}
	// The picture well is black where the live picture goes, the body is not.
	const QImage skin = viewer_resources::Bitmap(kBitmapMainSkin);
	// QRect::bottomRight is the last pixel inside the rectangle, so both corners belong to the
	// picture.
	EXPECT_LT(qGray(skin.pixel(artwork::kHalfPicture.topLeft())), 20);
	EXPECT_LT(qGray(skin.pixel(artwork::kHalfPicture.bottomRight())), 20);
	EXPECT_GT(qGray(skin.pixel(20, 300)), 30);

	EXPECT_FALSE(viewer_resources::HasBitmap(12345));
	EXPECT_TRUE(viewer_resources::Bitmap(12345).isNull());
	const QIcon icon = viewer_resources::Icon(kIconProgram);
	ASSERT_FALSE(icon.isNull());
	// Compares the number of sizes, not the sizes themselves.
	EXPECT_EQ(icon.availableSizes().size(), std::size(artwork::kIconSizes));
	EXPECT_TRUE(viewer_resources::Icon(12345).isNull());
}

TEST(PaintSkinnedButton, CopiesTheFaceAtItsPlaceOrNothing)
{
	const QImage face = viewer_resources::Bitmap(kLookExitUp);
	ASSERT_FALSE(face.isNull());
	QImage dialog(200, 100, QImage::Format_RGB32);
	// Magenta marks the pixels that no painting has touched.
	dialog.fill(Qt::magenta);
	{
		// The painter lives in a block of its own, so it has finished before the image is read or
		// filled again.
		QPainter p(&dialog);
		EXPECT_TRUE(PaintSkinnedButton(p, QPoint(30, 20), face.size(), kLookExitUp));
		EXPECT_FALSE(PaintSkinnedButton(p, QPoint(0, 0), QSize(60, 44), 0));
		EXPECT_FALSE(PaintSkinnedButton(p, QPoint(0, 0), QSize(60, 44), 12345));
	}
	EXPECT_EQ(
	    dialog.copy(QRect(QPoint(30, 20), face.size())).convertToFormat(QImage::Format_RGB888),
	    face);
	// The face covers columns 30 to 29 + width, so the pixels on either side must still be
	// magenta.
	EXPECT_EQ(dialog.pixel(29, 20), QColor(Qt::magenta).rgb());
	EXPECT_EQ(dialog.pixel(30 + face.width(), 20), QColor(Qt::magenta).rgb());
	// Lies inside the 60 x 44 area of the two refused calls and outside the painted face.
	EXPECT_EQ(dialog.pixel(5, 5), QColor(Qt::magenta).rgb());

	// A button smaller than its face shows the face's top-left part.
	dialog.fill(Qt::magenta);
	{
		QPainter p(&dialog);
		EXPECT_TRUE(PaintSkinnedButton(p, QPoint(0, 0), QSize(10, 8), kLookExitUp));
	}
	EXPECT_EQ(dialog.copy(0, 0, 10, 8).convertToFormat(QImage::Format_RGB888),
	          face.copy(0, 0, 10, 8));
	// Columns 0 to 9 are painted, so column 10 is the first one left alone.
	EXPECT_EQ(dialog.pixel(10, 0), QColor(Qt::magenta).rgb());
}
