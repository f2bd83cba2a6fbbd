// Sizes and places the viewer's artwork is drawn for, and the labels of the main window's faces.
#pragma once

#include <vector>

#include <QColor>
#include <QRect>
#include <QString>

#include "resources/art_kit/art_kit.h"
#include "viewer/panels/looks.h"

namespace artwork {

constexpr int kSkinWidth = 600;
constexpr int kSkinHeight = 521;
constexpr int kTitleHeight = 22; // the strip that drags the window
constexpr int kSplashWidth = 500;
constexpr int kSplashHeight = 331;
constexpr int kIconSizes[] = { 16, 24, 32, 48, 64, 128, 256 };

// Live picture places in the main window's client area.
constexpr QRect kHalfPicture(44, 46, 512, 384);
constexpr QRect kQuarterPicture(172, 142, 256, 192);

// The bottom row of the main window: seven buttons of 60 x 44 at y = 461.
constexpr int kBottomButtonY = 461;
constexpr int kBottomButtonWidth = 60;
constexpr int kBottomButtonHeight = 44;
struct RowButton {
	int controlId;
	int x;
};
constexpr RowButton kBottomButtons[] = {
	{ panels::kMainQuarter, 43 },    { panels::kMainHalf, 109 },
	{ panels::kMainFull, 175 },      { panels::kMainScreen, 241 },
	{ panels::kMainQuickSave, 362 }, { panels::kMainControlPanel, 428 },
	{ panels::kMainExit, 494 },
};

using art_kit::Glyph;

// What one main-window button looks like and where it sits.
struct ButtonArt {
	int controlId;
	QRect place;
	Glyph glyph;
	QString line1; // label; two lines on the bottom row where it reads better
	QString line2;
	int size1; // pixel sizes of the two lines
	int size2;
	QColor accent; // group mark under the label, or invalid for none

	art_kit::FaceLabel label() const { return { glyph, line1, line2, size1, size2, accent }; }
};

inline std::vector<ButtonArt> MainButtonArt()
{
	const QColor view(0x4d, 0xa3, 0xf0);
	const QColor function(0x6f, 0xd0, 0x7a);
	const QColor exit(0xf0, 0x6a, 0x4d);
	auto row = [](int id) {
		for (const RowButton &b : kBottomButtons) {
			if (b.controlId == id)
				return QRect(b.x, kBottomButtonY, kBottomButtonWidth,
				             kBottomButtonHeight);
		}
		return QRect();
	};
	return {
		{ panels::kMainQuarter, row(panels::kMainQuarter), Glyph::Text, "QUAR.", "256x192",
		  12, 9, view },
		{ panels::kMainHalf, row(panels::kMainHalf), Glyph::Text, "HALF", "512x384", 12, 9,
		  view },
		{ panels::kMainFull, row(panels::kMainFull), Glyph::Text, "FULL", "1024x768", 12, 9,
		  view },
		{ panels::kMainScreen, row(panels::kMainScreen), Glyph::Text, "SCREEN", "FULL", 11,
		  9, view },
		{ panels::kMainQuickSave, row(panels::kMainQuickSave), Glyph::Text, "Q-SAVE",
		  "[F2]", 11, 9, function },
		{ panels::kMainControlPanel, row(panels::kMainControlPanel), Glyph::Text, "CONTROL",
		  "PANEL", 10, 9, function },
		{ panels::kMainExit, row(panels::kMainExit), Glyph::Text, "EXIT", "", 13, 0, exit },
		{ panels::kMainMinimize, QRect(568, 1, 15, 19), Glyph::Minimize, "", "", 0, 0,
		  QColor() },
		{ panels::kMainClose, QRect(584, 1, 15, 19), Glyph::Close, "", "", 0, 0, QColor() },
		{ panels::kMainAbout, QRect(1, 1, 14, 19), Glyph::About, "", "", 0, 0, QColor() },
		{ panels::kMainOption, QRect(510, 3, 45, 15), Glyph::Text, "Option", "", 10, 0,
		  QColor() },
	};
}

} // namespace artwork
