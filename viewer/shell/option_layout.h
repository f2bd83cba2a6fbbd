// The Option dialog's controls in dialog units and their conversion to pixels: plain tables.
#pragma once

#include <array>

#include "viewer/control_ids.h"
#include "viewer/shell/shell_layout.h"

namespace shell {

enum class OptionKind { GroupBox, Static, PushButton, DefaultButton, Trackbar, CheckBox };

struct OptionControl {
	int id;
	OptionKind kind;
	const char *label; // the run-time label (UTF-8); empty where the dialog fills it in
	Rect dlu;          // dialog units
};

constexpr const char *kOptionTitle = "Option Dialog";
constexpr int kOptionWidthDlu = 231;
constexpr int kOptionHeightDlu = 183;
constexpr int kOptionFontPoints = 9; // Arial

constexpr const char *kFolderBrowserTitle = "빠른 저장(Q-Save) 폴더를 고르세요...";

// The trackbar of the delay: whole seconds.
constexpr int kDelayMinSeconds = 0;
constexpr int kDelayMaxSeconds = 30;

// In creation order: the group boxes first, so that the controls inside
// them lie above them.
constexpr std::array<OptionControl, 13> kOptionControls { {
    { control::kQuickGroup,
      OptionKind::GroupBox,
      " 현재 빠른 저장(Q-SAVE) 폴더 : (USB2.0 전용)",
      { 7, 8, 217, 66 } },
    { control::kDelayGroup, OptionKind::GroupBox, " 미니바 자동 숨김 시간 ", { 6, 81, 217, 39 } },
    { control::kQuickFolder, OptionKind::Static, "", { 15, 20, 201, 31 } },
    { control::kChangeFolder, OptionKind::PushButton, "변경", { 170, 57, 46, 11 } },
    { control::kDelayTrackbar, OptionKind::Trackbar, "", { 14, 93, 122, 19 } },
    { control::kDelaySeconds, OptionKind::Static, "", { 156, 98, 10, 9 } },
    { control::kSecondsUnit, OptionKind::Static, "초", { 167, 98, 14, 10 } },
    { control::kDelayNote, OptionKind::Static, "(0 초 = 항상 보임)", { 154, 107, 61, 8 } },
    { control::kAlwaysFull,
      OptionKind::CheckBox,
      "항상 FULL해상도로 저장/출력 (프로그램을 다시 시작해야 함)",
      { 7, 127, 214, 8 } },
    { control::kAlwaysFullNote, OptionKind::Static, "(USB2.0이상 권장)", { 18, 136, 174, 7 } },
    { control::kSafeMode,
      OptionKind::CheckBox,
      "안전모드 (저사양 그래픽카드에서 사용)",
      { 7, 149, 186, 10 } },
    { control::kOptionOk, OptionKind::DefaultButton, "OK", { 118, 165, 50, 14 } },
    { control::kOptionCancel, OptionKind::PushButton, "Cancel", { 171, 165, 50, 14 } },
} };

// The dialog's base units: the average character width and the character
// height of its font, in pixels.
struct BaseUnits {
	int x, y;
};

// Rounds a * b / c to the nearest integer, halves away from zero.
constexpr int MulDivRound(int a, int b, int c)
{
	const long long p = (long long)a * b;
	return int(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}

// A dialog-unit rectangle in pixels: x and widths in quarters of the average
// character width, y and heights in eighths of the character height.
constexpr Rect DialogUnitsToPixels(const Rect &dlu, BaseUnits base)
{
	return { MulDivRound(dlu.x, base.x, 4), MulDivRound(dlu.y, base.y, 8),
		 MulDivRound(dlu.width, base.x, 4), MulDivRound(dlu.height, base.y, 8) };
}

// Base units from a font's metrics: the advance of the 52 letters A-Z a-z
// and the line height.
constexpr BaseUnits BaseUnitsFromMetrics(int lettersAdvance, int height)
{
	return { (lettersAdvance / 26 + 1) / 2, height };
}

// Where a window of that size is centred in the work area.
constexpr Point CentredIn(int areaX, int areaY, int areaWidth, int areaHeight, int width,
                          int height)
{
	return { areaX + (areaWidth - width) / 2, areaY + (areaHeight - height) / 2 };
}

} // namespace shell
