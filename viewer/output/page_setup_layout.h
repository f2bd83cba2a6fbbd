// The page setup dialog's controls: ids, captions and places, as plain data.
#pragma once

#include <array>

namespace output {

// Control ids of the page setup dialog.
namespace page_setup {
constexpr int kOk = 1, kCancel = 2;
constexpr int kSample = 1080, kShadowRight = 1081, kShadowBottom = 1082;
constexpr int kPaperSize = 1137, kPaperSource = 1138;
constexpr int kPortrait = 1056, kLandscape = 1057;
constexpr int kFitToPage = 2100, kSpecifiedSize = 2101;
constexpr int kWidth = 1004, kHeight = 1005, kKeepAspect = 1003;
constexpr int kMarginLeft = 1155, kMarginTop = 1156, kMarginRight = 1157, kMarginBottom = 1158;
constexpr int kPosition1 = 2091; // 2091 .. 2099, row by row from the top left
// Groups and labels (no ids of their own in the template).
constexpr int kGroupPaper = -1, kGroupOrientation = -2, kGroupMargins = -3, kGroupSize = -4;
constexpr int kGroupPosition = -5;
constexpr int kLabelSize = -11, kLabelSource = -12, kLabelWidth = -13, kLabelHeight = -14;
constexpr int kLabelLeft = -15, kLabelTop = -16, kLabelRight = -17, kLabelBottom = -18;
} // namespace page_setup

enum class PageControlKind { Group, Label, Combo, Radio, Edit, Check, Push, Position, Sample };

struct PageControl {
	int id;
	PageControlKind kind;
	const char *caption;
	int x, y, width, height; // client pixels
};

// The dialog: "Corvi Print Page Setup", 692 x 350 client pixels.
constexpr int kPageSetupWidth = 692;
constexpr int kPageSetupHeight = 350;
constexpr const char *kPageSetupTitle = "Corvi Print Page Setup";

// The box the sample page is fitted into (its longer side is kSampleSide).
constexpr int kSampleBoxX = 14, kSampleBoxY = 18, kSampleSide = 212;

// clang-format off
inline constexpr std::array<PageControl, 32> kPageSetupControls { {
	{ page_setup::kGroupPaper, PageControlKind::Group, "Paper", 248, 8, 212, 84 },
	{ page_setup::kLabelSize, PageControlKind::Label, "Si&ze:", 258, 32, 56, 20 },
	{ page_setup::kPaperSize, PageControlKind::Combo, "", 316, 30, 134, 24 },
	{ page_setup::kLabelSource, PageControlKind::Label, "&Source:", 258, 60, 56, 20 },
	{ page_setup::kPaperSource, PageControlKind::Combo, "", 316, 58, 134, 24 },

	{ page_setup::kGroupOrientation, PageControlKind::Group, "Orientation", 248, 100, 212, 70 },
	{ page_setup::kPortrait, PageControlKind::Radio, "P&ortrait", 262, 120, 180, 20 },
	{ page_setup::kLandscape, PageControlKind::Radio, "L&andscape", 262, 142, 180, 20 },

	{ page_setup::kGroupMargins, PageControlKind::Group, "Margins (mm)", 248, 178, 212, 90 },
	{ page_setup::kLabelLeft, PageControlKind::Label, "&Left:", 258, 202, 46, 20 },
	{ page_setup::kMarginLeft, PageControlKind::Edit, "", 304, 200, 48, 24 },
	{ page_setup::kLabelRight, PageControlKind::Label, "&Right:", 358, 202, 46, 20 },
	{ page_setup::kMarginRight, PageControlKind::Edit, "", 404, 200, 48, 24 },
	{ page_setup::kLabelTop, PageControlKind::Label, "&Top:", 258, 234, 46, 20 },
	{ page_setup::kMarginTop, PageControlKind::Edit, "", 304, 232, 48, 24 },
	{ page_setup::kLabelBottom, PageControlKind::Label, "&Bottom:", 358, 234, 46, 20 },
	{ page_setup::kMarginBottom, PageControlKind::Edit, "", 404, 232, 48, 24 },

	{ page_setup::kGroupSize, PageControlKind::Group, " Size ", 472, 8, 208, 140 },
	{ page_setup::kFitToPage, PageControlKind::Radio, "Fit To Page", 484, 28, 186, 20 },
	{ page_setup::kSpecifiedSize, PageControlKind::Radio, "Specified Size (mm)", 484, 50, 186, 20 },
	{ page_setup::kLabelWidth, PageControlKind::Label, "&Width:", 502, 78, 60, 20 },
	{ page_setup::kWidth, PageControlKind::Edit, "", 566, 76, 64, 24 },
	{ page_setup::kLabelHeight, PageControlKind::Label, "H&eight:", 502, 106, 60, 20 },
	{ page_setup::kHeight, PageControlKind::Edit, "", 566, 104, 64, 24 },
	{ page_setup::kKeepAspect, PageControlKind::Check, "&Maintain aspect ratio", 484, 128, 190, 20 },

	{ page_setup::kGroupPosition, PageControlKind::Group, " Position ", 472, 156, 208, 134 },
	{ page_setup::kPosition1, PageControlKind::Position, "", 0, 0, 0, 0 }, // the 3 x 3 grid below

	{ page_setup::kSample, PageControlKind::Sample, "", kSampleBoxX, kSampleBoxY, kSampleSide, kSampleSide },
	{ page_setup::kShadowRight, PageControlKind::Sample, "", 0, 0, 0, 0 }, // placed with the sample
	{ page_setup::kShadowBottom, PageControlKind::Sample, "", 0, 0, 0, 0 },

	{ page_setup::kOk, PageControlKind::Push, "OK", 500, 310, 84, 28 },
	{ page_setup::kCancel, PageControlKind::Push, "Cancel", 596, 310, 84, 28 },
} };
// clang-format on

// The position buttons: 3 x 3, each kPositionButtonWidth x
// kPositionButtonHeight, from (kPositionGridX, kPositionGridY) in steps.
constexpr int kPositionGridX = 506, kPositionGridY = 178;
constexpr int kPositionButtonWidth = 40, kPositionButtonHeight = 30;
constexpr int kPositionStepX = 48, kPositionStepY = 36;

} // namespace output
