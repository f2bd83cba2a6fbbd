// The dialogs' places, the dialog-unit conversion, the effect table and the effect faces' chooser.
#include "viewer/control_ids.h"
#include "viewer/panels/effect_looks.h"
#include "viewer/panels/image_dialog_layout.h"
#include "viewer/shell/option_layout.h"

#include <gtest/gtest.h>

#include <ostream>

namespace pipeline {
void PrintTo(const DipRect &r, std::ostream *os)
{
	*os << "(" << r.x << ", " << r.y << ") " << r.width << " x " << r.height;
}
} // namespace pipeline
namespace shell {
void PrintTo(const Rect &r, std::ostream *os)
{
	*os << "(" << r.x << ", " << r.y << ") " << r.width << " x " << r.height;
}
} // namespace shell

namespace {

using namespace panels;

TEST(ImageDialogPlace, DirectlyBelowTheMainWindow)
{
	EXPECT_EQ(pipeline::ImageDialogRect(1024, 768), (pipeline::DipRect { 88, 593, 400, 106 }));
	EXPECT_EQ(pipeline::ImageDialogRect(1280, 1024),
	          (pipeline::DipRect { 216, 721, 400, 106 }));
	// Odd sizes truncate toward zero: (1025 - 847) / 2 = 89, (769 - 630) / 2 = 69.
	EXPECT_EQ(pipeline::ImageDialogRect(1025, 769), (pipeline::DipRect { 89, 593, 400, 106 }));
}

TEST(OptionDialogUnits, ConvertByTheFontsBaseUnits)
{
	// Base units 6 x 15: x and widths in quarters of 6, y and heights in
	// eighths of 15, rounded to nearest.
	const shell::BaseUnits base { 6, 15 };
	EXPECT_EQ(shell::DialogUnitsToPixels({ 118, 165, 50, 14 }, base),
	          (shell::Rect { 177, 309, 75, 26 }));
	EXPECT_EQ(shell::DialogUnitsToPixels({ 0, 0, 231, 183 }, base),
	          (shell::Rect { 0, 0, 347, 343 }));
	EXPECT_EQ(shell::DialogUnitsToPixels({ 7, 127, 214, 8 }, base),
	          (shell::Rect { 11, 238, 321, 15 }));
	// 52 letters 312 pixels wide: (312 / 26 + 1) / 2 = 6.
	EXPECT_EQ(shell::BaseUnitsFromMetrics(312, 15).x, 6);
	EXPECT_EQ(shell::BaseUnitsFromMetrics(340, 15).x, 7);
}

TEST(OptionDialogUnits, CentredInTheWorkArea)
{
	EXPECT_EQ(shell::CentredIn(0, 0, 1024, 768, 347, 343), (shell::Point { 338, 212 }));
	EXPECT_EQ(shell::CentredIn(0, 30, 1280, 994, 347, 343), (shell::Point { 466, 355 }));
}

struct EffectCase {
	int id;
	uint8_t before;
	uint8_t after;
};

TEST(EffectTable, CodesAndTheHistogramBit)
{
	const EffectCase cases[] = {
		{ control::kDipNormal, 0x40, 0x80 },   { control::kDipNormal, 0x50, 0x90 },
		{ control::kDipGrey, 0x90, 0x50 },     { control::kDipGrey, 0x20, 0x40 },
		{ control::kDipNegative, 0x50, 0x20 }, { control::kDipBinarize, 0x90, 0x60 },
		{ control::kDipEdge, 0x90, 1 },        { control::kDipEmboss, 0x80, 2 },
		{ control::kDipRotate, 0x50, 3 },      { control::kDipSharpen, 0x80, 4 },
	};
	for (const EffectCase &c : cases) {
		const pipeline::EffectChoice *choice = pipeline::FindEffectChoice(c.id);
		ASSERT_NE(choice, nullptr) << c.id;
		EXPECT_EQ(int(pipeline::EffectCodeAfter(*choice, c.before)), int(c.after))
		    << "button " << c.id << " from 0x" << std::hex << int(c.before);
	}
	EXPECT_EQ(pipeline::FindEffectChoice(control::kDipReset), nullptr);
	EXPECT_EQ(pipeline::AngleForRotation(0), -180);
	EXPECT_EQ(pipeline::AngleForRotation(360), 180);
}

DrawNotification Drawn(int id, unsigned action = kActionDrawEntire, unsigned state = 0)
{
	return { id, action, state };
}
DrawNotification Pressed(int id)
{
	return { id, kActionSelectionChanged, kStateSelected };
}

TEST(EffectLooks, OnlyTheLastChosenEffectShowsActive)
{
	EffectLookState s;
	// At program start no face is active.
	for (int id : kEffectButtonIds) {
		EffectFaces f;
		ASSERT_TRUE(EffectButtonFaces(id, f));
		EXPECT_EQ(EffectButtonLook(Drawn(id), s), f.resting) << id;
	}
	EffectFaces grey, negative;
	EffectButtonFaces(control::kDipGrey, grey);
	EffectButtonFaces(control::kDipNegative, negative);

	EXPECT_EQ(EffectButtonLook(Pressed(control::kDipGrey), s), grey.pressed);
	EXPECT_EQ(EffectButtonLook(Drawn(control::kDipGrey, kActionSelectionChanged), s),
	          grey.active);
	EXPECT_EQ(EffectButtonLook(Pressed(control::kDipNegative), s), negative.pressed);
	// The window redraws the others: Grayscale is back to its resting face.
	EXPECT_EQ(EffectButtonLook(Drawn(control::kDipGrey), s), grey.resting);
	EXPECT_EQ(EffectButtonLook(Drawn(control::kDipNegative), s), negative.active);

	// "Default" and "Reset" leave none active; they have no active face.
	for (int clearing : { control::kDipNormal, control::kDipReset }) {
		EffectButtonLook(Pressed(control::kDipNegative), s);
		EffectFaces f;
		EffectButtonFaces(clearing, f);
		EXPECT_EQ(f.active, 0);
		EXPECT_EQ(EffectButtonLook(Pressed(clearing), s), f.pressed);
		EXPECT_EQ(EffectButtonLook(Drawn(clearing), s), f.resting);
		for (bool active : s.active)
			EXPECT_FALSE(active) << "after " << clearing;
	}
}

TEST(EffectLooks, NotificationRules)
{
	EffectLookState s;
	EffectButtonLook(Pressed(control::kDipEmboss), s);
	EffectFaces emboss, close;
	EffectButtonFaces(control::kDipEmboss, emboss);
	EffectButtonFaces(control::kDipClose, close);
	// A focus change alone draws nothing; a disabled button has no face of
	// its own and shows its resting face.
	EXPECT_EQ(EffectButtonLook(Drawn(control::kDipEmboss, kActionFocusChanged, kStateFocus), s),
	          0);
	EXPECT_EQ(
	    EffectButtonLook(Drawn(control::kDipEmboss, kActionDrawEntire, kStateDisabled), s),
	    emboss.active);
	// The close cross keeps the flags.
	EXPECT_EQ(EffectButtonLook(Pressed(control::kDipClose), s), close.pressed);
	EXPECT_TRUE(s.active[4]);
	// Ids of other windows and the non-button controls are not drawn.
	for (int id : { control::kDipHistogram, control::kDipThresholdSlider, 2052, 0 })
		EXPECT_EQ(EffectButtonLook(Drawn(id), s), 0) << id;
}

TEST(EffectLooks, FacesAreDistinctAndInTheDialogsRange)
{
	std::vector<Look> seen;
	for (int id : { control::kDipClose, control::kDipNormal, control::kDipReset }) {
		EffectFaces f;
		ASSERT_TRUE(EffectButtonFaces(id, f));
		seen.insert(seen.end(), { f.resting, f.pressed });
	}
	for (int id : kEffectButtonIds) {
		EffectFaces f;
		ASSERT_TRUE(EffectButtonFaces(id, f));
		seen.insert(seen.end(), { f.resting, f.pressed, f.active });
	}
	std::sort(seen.begin(), seen.end());
	EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
	EXPECT_GE(seen.front(), 901);
	EXPECT_LE(seen.back(), 999);
}

} // namespace
