// The image processing dialog's place, its controls and the effect table: plain data, no widgets.
#pragma once

#include <array>
#include <cstdint>

#include "viewer/control_ids.h"

namespace pipeline {

struct DipRect {
	int x, y, width, height;
	friend bool operator==(const DipRect &, const DipRect &) = default;
};

constexpr int kDipWidth = 400;
constexpr int kDipHeight = 106;
constexpr int kDipDragStripHeight = 18; // a press above this line drags the dialog

// Directly below the main window in Half and Quarter view; divisions
// truncate toward zero.
constexpr DipRect ImageDialogRect(int screenWidth, int screenHeight)
{
	return { (screenWidth - 847) / 2, (screenHeight - 630) / 2 + 524, kDipWidth, kDipHeight };
}

enum class DipKind { Button, CheckBox, Slider, NumberField };

struct DipControl {
	int id;
	DipKind kind;
	const char *caption; // the template caption (the widget's accessible name)
	DipRect rect;        // client pixels
};

constexpr std::array<DipControl, 17> kDipControls { {
    { control::kDipClose, DipKind::Button, "X", { 382, 1, 14, 16 } },
    { control::kDipNormal, DipKind::Button, "Normal", { 10, 28, 90, 15 } },
    { control::kDipGrey, DipKind::Button, "B/W", { 10, 49, 90, 15 } },
    { control::kDipHistogram, DipKind::CheckBox, "", { 14, 76, 15, 15 } },
    { control::kDipReset, DipKind::Button, "Reset", { 340, 3, 38, 13 } },
    { control::kDipNegative, DipKind::Button, "Negative", { 106, 28, 90, 15 } },
    { control::kDipBinarize, DipKind::Button, "Binarization", { 106, 49, 90, 15 } },
    { control::kDipThresholdSlider, DipKind::Slider, "", { 106, 68, 90, 18 } },
    { control::kDipEdge, DipKind::Button, "Edge Dect.", { 202, 28, 90, 15 } },
    { control::kDipRotate, DipKind::Button, "Rotate", { 202, 49, 90, 15 } },
    { control::kDipRotateSlider, DipKind::Slider, "", { 202, 68, 90, 18 } },
    { control::kDipEmboss, DipKind::Button, "Emboss", { 298, 28, 90, 15 } },
    { control::kDipSharpen, DipKind::Button, "Sharpness", { 298, 49, 90, 15 } },
    { control::kDipSharpnessSlider, DipKind::Slider, "", { 298, 68, 90, 18 } },
    { control::kDipThresholdField, DipKind::NumberField, "", { 157, 87, 25, 15 } },
    { control::kDipAngleField, DipKind::NumberField, "", { 254, 87, 25, 15 } },
    { control::kDipSharpnessField, DipKind::NumberField, "", { 350, 87, 25, 15 } },
} };

constexpr const DipControl *FindDipControl(int id)
{
	for (const DipControl &c : kDipControls) {
		if (c.id == id)
			return &c;
	}
	return nullptr;
}

// The three sliders: id, range, and the number field that shows them.
enum DipSlider : int {
	kSliderNone = -1,
	kSliderThreshold = 0,
	kSliderRotate = 1,
	kSliderSharpness = 2
};

struct SliderSpec {
	int id;
	int minimum, maximum;
	int fieldId;
};
constexpr std::array<SliderSpec, 3> kDipSliders { {
    { control::kDipThresholdSlider, 16, 251, control::kDipThresholdField },
    { control::kDipRotateSlider, 0, 360, control::kDipAngleField },
    { control::kDipSharpnessSlider, 0, 16, control::kDipSharpnessField },
} };

// Settings at program start and after "Reset".
constexpr uint8_t kResetThreshold = 128;
constexpr int kResetRotation = 180; // angle 0
constexpr int kResetSharpness = 8;

constexpr uint8_t kHistogramBit = 0x10;

// What an effect button does.
struct EffectChoice {
	int id;
	uint8_t code;        // EffectCode
	bool keepsHistogram; // keeps bit 0x10, the check box enabled and as it is
	int slider;          // DipSlider shown, enabled and focused
};
constexpr std::array<EffectChoice, 8> kEffectChoices { {
    { control::kDipNormal, 0x80, true, kSliderNone },
    { control::kDipGrey, 0x40, true, kSliderNone },
    { control::kDipNegative, 0x20, false, kSliderNone },
    { control::kDipBinarize, 0x60, false, kSliderThreshold },
    { control::kDipEdge, 1, false, kSliderNone },
    { control::kDipEmboss, 2, false, kSliderNone },
    { control::kDipRotate, 3, false, kSliderRotate },
    { control::kDipSharpen, 4, false, kSliderSharpness },
} };

constexpr const EffectChoice *FindEffectChoice(int id)
{
	for (const EffectChoice &c : kEffectChoices) {
		if (c.id == id)
			return &c;
	}
	return nullptr;
}

// EffectCode after choosing an effect while the code is current.
constexpr uint8_t EffectCodeAfter(const EffectChoice &choice, uint8_t current)
{
	return choice.keepsHistogram ? uint8_t(choice.code | (current & kHistogramBit))
	                             : choice.code;
}

// The angle shown for a rotate slider position.
constexpr int AngleForRotation(int rotationSetting)
{
	return rotationSetting - 180;
}

} // namespace pipeline
