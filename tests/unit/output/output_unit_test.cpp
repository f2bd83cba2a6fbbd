// The still output's rules as plain functions: file names and formats, where
// a picture lands on paper and in the sample page, and the still's geometry.
#include "pixels/conversions.h"
#include "viewer/output/page_setup_dialog.h"
#include "viewer/output/print_layout.h"
#include "viewer/output/save.h"
#include "viewer/pipeline/still_grabber.h"

#include <gtest/gtest.h>

#include <vector>

using namespace output;

namespace {

// Checks the pure calculations behind saving, printing and grabbing stills against worked values,
// with no printer, window or device. Titles and dates go in and formats and file names come out;
// layouts go in and positions on the page or in the sample area come out. Two small builders
// supply the A4 and preview layouts, and each test changes only the fields it is about. Many
// expected values depend on integer division dropping the remainder at each step, so reordering a
// multiplication and a division in the tested code can shift a result by one.
TEST(SaveName, FormatComesFromTheLastThreeLettersInAnyCase)
{
	struct Case {
		const char *title;
		int format;
	};
	const Case cases[] = {
		{ "photo.jpg", pipeline::kFormatJpeg },
		{ "photo.JPG", pipeline::kFormatJpeg },
		{ "Photo.JpG", pipeline::kFormatJpeg },
		{ "photo.bmp", pipeline::kFormatBmp },
		{ "PHOTO.BMP", pipeline::kFormatBmp },
		{ "photo.jpeg", 0 },
		{ "photo.png", 0 },
		{ "photo.bmp.txt", 0 },
		{ "jpg", pipeline::kFormatJpeg },
		{ "xbmp", pipeline::kFormatBmp },
		{ "pg", 0 },
		{ "", 0 },
	};
	for (const Case &c : cases)
		EXPECT_EQ(FormatForTitle(QString::fromLatin1(c.title)), c.format) << c.title;
}

TEST(SaveName, QuickSaveNameIsTheLocalDateAndTime)
{
	// Single-digit parts are padded with zeros, which keeps the names in time order when sorted as
	// text. The afternoon time below shows the 24-hour clock.
	const QDateTime at(QDate(2007, 3, 2), QTime(9, 5, 3));
	EXPECT_EQ(QuickSaveName(QStringLiteral("/pics/QuickCap"), at).toStdString(),
	          "/pics/QuickCap/20070302_090503.jpg");
	const QDateTime late(QDate(2007, 1, 31), QTime(14, 5, 9));
	EXPECT_EQ(QuickSaveName(QStringLiteral("D"), late).toStdString(), "D/20070131_140509.jpg");
	// The same second gives the same name: the second save replaces the first.
	EXPECT_EQ(QuickSaveName("f", at), QuickSaveName("f", at.addMSecs(999)));
}

TEST(SaveName, PictureSizeFollowsTheKindsLowBits)
{
	EXPECT_EQ(PictureSizeForKind(1), QSize(1024, 768));
	// 17 is 16 + 1: the higher bit does not affect the size, so it gives the same picture as kind
	// 1.
	EXPECT_EQ(PictureSizeForKind(17), QSize(1024, 768));
	EXPECT_EQ(PictureSizeForKind(2), QSize(512, 384));
	EXPECT_EQ(PictureSizeForKind(4), QSize(256, 192));
}

// A4 portrait at 300 dpi with no unprintable border: 2480 x 3508 pixels.
PrintLayout A4Layout(int position, int widthMm, int heightMm)
{
	PrintLayout layout;
	layout.position = position;
	// Paper sizes are in hundredths of a millimetre, so 21000 is 210 mm, while the print size is
	// in whole millimetres.
	layout.paperWidth = 21000;
	layout.paperHeight = 29700;
	layout.printWidth = widthMm;
	layout.printHeight = heightMm;
	return layout;
}

TEST(PrintPlacement, NinePlacesBetweenTheMarginLines)
{
	const int dw = 2480, dh = 3508;
	const PageMargins margins; // 5 mm each
	// Margin lines: 500 x 2480 / 21000 = 59, 500 x 3508 / 29700 = 59,
	// 20500 x 2480 / 21000 = 2420, 29200 x 3508 / 29700 = 3448.
	// Picture: 100 x 2480 / 210 = 1180 wide, 75 x 3508 / 297 = 885 high.
	struct Case {
		int position;
		int x, y;
	};
	// Places count row by row, from 1 at the top left to 9 at the bottom right. For place 5, x =
	// 59 + 1181 / 2 = 649 and y = 59 + 2504 / 2 = 1311.
	const Case cases[] = {
		{ 1, 59, 59 },          { 2, 59 + (2361 - 1180) / 2, 59 },
		{ 3, 2420 - 1180, 59 }, { 4, 59, 59 + (3389 - 885) / 2 },
		{ 5, 649, 1311 },       { 6, 1240, 1311 },
		{ 7, 59, 3448 - 885 },  { 8, 649, 2563 },
		{ 9, 1240, 2563 },
	};
	for (const Case &c : cases) {
		const PagePlacement p =
		    PlacePicture(A4Layout(c.position, 100, 75), margins, dw, dh);
		EXPECT_EQ(p.left, 59);
		EXPECT_EQ(p.top, 59);
		EXPECT_EQ(p.right, 2420);
		EXPECT_EQ(p.bottom, 3448);
		EXPECT_EQ(p.width, 1180);
		EXPECT_EQ(p.height, 885);
		EXPECT_EQ(p.x, c.x) << "position " << c.position;
		EXPECT_EQ(p.y, c.y) << "position " << c.position;
	}
	// Position 9: the corner on the corner of the right and bottom lines.
	const PagePlacement nine = PlacePicture(A4Layout(9, 100, 75), margins, dw, dh);
	EXPECT_EQ(nine.x + nine.width, nine.right);
	EXPECT_EQ(nine.y + nine.height, nine.bottom);
}

TEST(PrintPlacement, CentreDropsTheOddRemainder)
{
	// 2361 - 1181 = 1180 left over: 590 each side; 2361 - 1182 = 1179: 589.
	PrintLayout layout = A4Layout(5, 100, 75);
	const PagePlacement even = PlacePicture(layout, {}, 2480, 3508);
	EXPECT_EQ(even.x - even.left, (even.right - even.left - even.width) / 2);
	layout.printWidth = 101; // 1192 wide: 2361 - 1192 = 1169, odd
	const PagePlacement odd = PlacePicture(layout, {}, 2480, 3508);
	EXPECT_EQ(odd.width, 101 * 2480 / 210);
	// 1169 / 2 = 584, so x is 643 and the spare pixel falls on the right, where 585 remain.
	EXPECT_EQ(odd.x, 59 + 1169 / 2);
}

TEST(PrintPlacement, LargerThanTheMarginsIsNotReduced)
{
	PrintLayout layout = A4Layout(3, 300, 225);
	const PagePlacement p = PlacePicture(layout, {}, 2480, 3508);
	EXPECT_EQ(p.width, 300 * 2480 / 210); // 3542: wider than the page
	// Place 3 holds the right edge on its margin line, so the excess runs off to the left: x =
	// 2420 - 3542 = -1122.
	EXPECT_LT(p.x, p.left);
	EXPECT_LT(p.x, 0); // off the page
	EXPECT_EQ(p.x + p.width, p.right);
}

TEST(PrintPlacement, ScaledByThePrintableSizeOverTheWholePaper)
{
	// A printer with unprintable borders: 2400 x 3400 printable pixels on A4.
	const PagePlacement p = PlacePicture(A4Layout(1, 180, 135), {}, 2400, 3400);
	// 180 mm become 2057 pixels here against 2125 on the full 2480-pixel page, so the print comes
	// out slightly smaller than asked.
	EXPECT_EQ(p.width, 180 * 2400 / 210);
	EXPECT_EQ(p.height, 135 * 3400 / 297);
	EXPECT_LT(p.width, 180 * 2480 / 210);
}

PrintLayout PreviewLayout(int paperWidth, int paperHeight, int sw, int sh)
{
	// Fit to page and keep aspect stay at their defaults, which are on; tests that need them off
	// clear them.
	PrintLayout layout;
	layout.paperWidth = paperWidth;
	layout.paperHeight = paperHeight;
	layout.previewArea = QRect(0, 0, sw, sh);
	return layout;
}

TEST(PrintPreview, SpecifiedSizeOnA4PortraitPrintsAtTheSampleStep)
{
	PrintLayout layout = PreviewLayout(21000, 29700, 150, 212);
	layout.fitToPage = 0;
	const PreviewPlacement p = ComputePrintPreview(layout, 180, 135);
	ASSERT_TRUE(p.valid);
	EXPECT_EQ(p.x0, 3);
	// 180 x 150 / 210 = 128 sample pixels, and three quarters of that is 96. Converting back gives
	// 128 x 210 / 150 = 179 mm, not 180, because one sample pixel stands for 1.4 mm of paper.
	EXPECT_EQ(p.w, 128);
	EXPECT_EQ(p.h, 96);
	EXPECT_EQ(p.printWidth, 179);
	EXPECT_EQ(p.printHeight, 134);
	// Centred in the area inside the margins.
	EXPECT_EQ(p.x, p.x0 + (p.aw - p.w) / 2);
	EXPECT_EQ(p.y, p.y0 + (p.ah - p.h) / 2);
}

TEST(PrintPreview, FitToPageFillsTheWidthAtFourToThree)
{
	PrintLayout layout = PreviewLayout(21000, 29700, 150, 212);
	// No typed size is needed here, since the margins alone decide the result.
	const PreviewPlacement p = ComputePrintPreview(layout, 0, 0);
	// aw = 150 - 150 x 5 / 210 - 3 = 144.
	EXPECT_EQ(p.aw, 144);
	EXPECT_EQ(p.w, 144);
	EXPECT_EQ(p.h, 108);
	// The printed size follows from the sample: 210 x 144 / 150 = 201 mm wide and 297 x 108 / 212
	// = 151 mm high.
	EXPECT_EQ(p.printWidth, 210 * 144 / 150);
	EXPECT_EQ(p.printHeight, 297 * 108 / 212);
	layout.keepAspect = 0;
	EXPECT_EQ(ComputePrintPreview(layout, 0, 0).h, p.ah);
}

TEST(PrintPreview, WidthTypedWithoutKeepingAspectLeavesTheHeight)
{
	PrintLayout layout = PreviewLayout(21000, 29700, 150, 212);
	layout.fitToPage = 0;
	layout.keepAspect = 0;
	const PreviewPlacement a = ComputePrintPreview(layout, 100, 135);
	const PreviewPlacement b = ComputePrintPreview(layout, 150, 135);
	EXPECT_EQ(a.h, b.h);
	EXPECT_EQ(a.printHeight, b.printHeight);
	EXPECT_LT(a.printWidth, b.printWidth);
	// 150 mm x 150 pixels / 210 mm = 107 pixels: the width follows the typed value while the
	// height stays put.
	EXPECT_EQ(b.w, 150 * 150 / 210);
}

TEST(PrintPreview, LandscapeMeasuresThePaperWidthAlongTheAreasHeight)
{
	// A4 landscape, 297 x 210 mm, over a 150 x 212 area.
	PrintLayout layout = PreviewLayout(29700, 21000, 150, 212);
	layout.position = 1;
	const PreviewPlacement p = ComputePrintPreview(layout, 0, 0);
	// The 297 mm side is scaled by the area's 212 and the 210 mm side by its 150, so both margins
	// truncate to 3. That leaves ah = 144, w = 192 and a print of 268 x 201 mm.
	EXPECT_EQ(p.x0, 212 * 5 / 297);
	EXPECT_EQ(p.y0, 150 * 5 / 210);
	EXPECT_EQ(p.ah, 150 - 150 * 5 / 210 - p.y0);
	EXPECT_EQ(p.h, p.ah);
	EXPECT_EQ(p.w, 4 * p.ah / 3);
	EXPECT_EQ(p.printWidth, 297 * p.w / 212);
	EXPECT_EQ(p.printHeight, 210 * p.h / 150);
	// Place 1 puts the picture directly in the margin corner, with no centring offset.
	EXPECT_EQ(p.x, p.x0);
	EXPECT_EQ(p.y, p.y0);
	// The print fills the paper inside the margins (200 mm high) up to the
	// truncated margins of the sample, one step of 210 / 150 mm each.
	EXPECT_LE(p.printWidth, 287);
	EXPECT_GE(p.printHeight, 200 - 2);
	EXPECT_LE(p.printHeight, 200 + 2);
}

TEST(PrintPreview, NoPaperOrAreaDrawsNothing)
{
	// The scales divide by the paper size and by the area, so a zero in either must yield an
	// invalid placement before any division.
	EXPECT_FALSE(ComputePrintPreview(PreviewLayout(0, 0, 150, 212), 0, 0).valid);
	EXPECT_FALSE(ComputePrintPreview(PreviewLayout(21000, 29700, 0, 0), 0, 0).valid);
}

// A queue's papers as a PPD names them (key, name), the borderless ones
// beside their plain twins.
TEST(PaperChoice, TheDefaultPaperNeverItsBorderlessTwin)
{
	// Papers named as a PPD names them; their keys are Qt's own here, so
	// the names alone tell the borderless ones.
	const auto ppd = [](const char *name, QPageSize::PageSizeId id) {
		return QPageSize(QPageSize(id).sizePoints(), QString::fromLatin1(name),
		                 QPageSize::ExactMatch);
	};
	const QList<QPageSize> papers = {
		ppd("Letter", QPageSize::Letter),
		ppd("Letter (Borderless)", QPageSize::Letter),
		ppd("A4", QPageSize::A4),
		ppd("A4 (Borderless)", QPageSize::A4),
	};
	EXPECT_EQ(PreferredPaper(papers, QPageSize(QPageSize::A4)), 2);
	EXPECT_EQ(PreferredPaper(papers, QPageSize(QPageSize::Letter)), 0);
	EXPECT_EQ(PreferredPaper(papers, papers[3]), 2) << "a borderless default";
	EXPECT_EQ(PreferredPaper(papers, QPageSize(QPageSize::A3)), 0) << "no such size";
	const QList<QPageSize> borderlessFirst = { ppd("A4 (Borderless)", QPageSize::A4),
		                                   ppd("A4", QPageSize::A4) };
	EXPECT_EQ(PreferredPaper(borderlessFirst, QPageSize(QPageSize::A4)), 1);
	EXPECT_EQ(
	    PreferredPaper({ ppd("A4 (Borderless)", QPageSize::A4) }, QPageSize(QPageSize::A4)), 0)
	    << "only borderless: that one";
	EXPECT_EQ(PreferredPaper({}, QPageSize(QPageSize::A4)), -1);
}

// A landscape page is the upright paper turned counter-clockwise: its left
// border is the paper's bottom one, its top the paper's left.
TEST(PaperChoice, LandscapeBordersTurnWithThePage)
{
	const QMarginsF upright(20, 45, 40, 30);
	EXPECT_EQ(LandscapeBorders(upright), QMarginsF(30, 20, 45, 40));
}

TEST(StillGeometry, AlwaysFullReadsTheWholePictureForSmallViews)
{
	struct Case {
		uint8_t view;
		bool alwaysFull;
		int width, height;
		uint32_t command;
		int shownWidth;
		uint8_t kind;
	};
	// With alwaysFull, half and quarter views read the full 1024 x 768 picture but keep their own
	// display width. The low digit of the command is 0, 1 or 2 for full, half or quarter, and the
	// screen view is the same either way.
	const Case cases[] = {
		{ pipeline::ViewHalf, false, 512, 384, 0x310001, 512, 2 },
		{ pipeline::ViewHalf, true, 1024, 768, 0x310000, 512, 1 },
		{ pipeline::ViewQuarter, false, 256, 192, 0x310002, 256, 4 },
		{ pipeline::ViewQuarter, true, 1024, 768, 0x310000, 256, 1 },
		{ pipeline::ViewFull, true, 1024, 768, 0x310000, 1024, 1 },
		{ pipeline::ViewScreen, false, 1024, 768, 0x310000, 1024, 17 },
		{ pipeline::ViewScreen, true, 1024, 768, 0x310000, 1024, 17 },
	};
	for (const Case &c : cases) {
		const pipeline::StillGeometry g =
		    pipeline::StillGeometryForView(c.view, c.alwaysFull);
		EXPECT_EQ(g.width, c.width) << int(c.view) << " " << c.alwaysFull;
		EXPECT_EQ(g.height, c.height);
		// Two bytes per pixel, as the samples carry one luma each and share their chroma in pairs:
		// a full picture takes 1572864 bytes.
		EXPECT_EQ(g.frameBytes, uint32_t(c.width * c.height * 2));
		EXPECT_EQ(g.resolutionCommand, c.command);
		EXPECT_EQ(g.displayWidth, c.shownWidth);
		EXPECT_EQ(g.resolutionKind, c.kind);
	}
}

TEST(StillGeometry, StillConversionByEffectCode)
{
	// One group of samples: Cr, Y0, Cb, Y1 with a dark luma (below the floor).
	const std::vector<uint8_t> frame { 0x90, 8, 0x70, 200 };
	struct Case {
		uint8_t effect;
		void (*reference)(uint8_t *, const uint8_t *, size_t);
	};
	const Case cases[] = {
		{ 1, pixels::ConvertGrey },        { 2, pixels::ConvertGrey },
		{ 0x40, pixels::ConvertGrey },     { 0x50, pixels::ConvertGrey },
		{ 3, pixels::ConvertColour },      { 4, pixels::ConvertColour },
		{ 0x80, pixels::ConvertColour },   { 0x90, pixels::ConvertColour },
		{ 0x20, pixels::ConvertNegative },
	};
	for (const Case &c : cases) {
		// Four sample bytes describe two pixels, which become six output bytes.
		std::vector<uint8_t> got(6), want(6);
		ASSERT_TRUE(pipeline::ConvertStill(c.effect, got.data(), frame.data(), 4, 128));
		c.reference(want.data(), frame.data(), 4);
		EXPECT_EQ(got, want) << "effect " << int(c.effect);
	}
	// "Normal" with the histogram box: the plain colour conversion, not the
	// one with the luma floor.
	std::vector<uint8_t> plain(6), floored(6);
	pixels::Histogram histogram {};
	// The luma of 8 makes the two conversions differ; with both lumas above the floor, the
	// comparison could not tell them apart.
	pipeline::ConvertStill(0x90, plain.data(), frame.data(), 4, 128);
	pixels::ConvertColourHistogram(floored.data(), frame.data(), 4, histogram);
	EXPECT_NE(plain, floored);
	std::vector<uint8_t> binary(6);
	EXPECT_TRUE(pipeline::ConvertStill(0x60, binary.data(), frame.data(), 4, 128));
	// A code without a conversion is refused through the return value, so callers must check it
	// before using the output.
	EXPECT_FALSE(pipeline::ConvertStill(0x33, binary.data(), frame.data(), 4, 128));
}

} // namespace
