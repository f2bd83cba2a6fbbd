// The camera's vocabulary: every command word the programs send, the four
// status words they read back, and every bit and mask they test.
#pragma once

#include <cstdint>

namespace devlink {

// value << 16 | index, sent as vendor request 0xB0.
using CommandWord = uint32_t;
// The 4 reply bytes, first byte most significant; the top byte echoes the
// request value and bit 23 marks a valid reply.
using StatusWord = uint32_t;

constexpr CommandWord MakeCommand(uint16_t value, uint16_t index)
{
	return static_cast<CommandWord>(value) << 16 | index;
}
constexpr uint16_t CommandValue(CommandWord word)
{
	return static_cast<uint16_t>(word >> 16);
}
constexpr uint16_t CommandIndex(CommandWord word)
{
	return static_cast<uint16_t>(word & 0xFFFF);
}

namespace cmd {

// Index conventions of the adjustment and switch functions.
constexpr uint16_t kIndexIncrease = 0x05; // tele, far, plus, switch on
constexpr uint16_t kIndexDecrease = 0x0A; // wide, near, minus, switch off

// Queued commands (sent in a frame slot of the viewer's loop).
constexpr CommandWord kAutoWhiteBalance = 0x010005;
constexpr CommandWord kAutoFocus = 0x020005;
constexpr CommandWord kLampOn = 0x030005;
constexpr CommandWord kLampOff = 0x03000A;
constexpr CommandWord kInputInternal = 0x040005; // sent while StatusWord1 bit 6 is set
constexpr CommandWord kInputExternal = 0x04000A;
constexpr CommandWord kNegativeOn = 0x050005;
constexpr CommandWord kNegativeOff = 0x05000A;
constexpr CommandWord kApertureOn = 0x090005;
constexpr CommandWord kApertureOff = 0x09000A;
constexpr CommandWord kFrequencyOn = 0x0A0005; // 'NTSC'
constexpr CommandWord kFrequencyOff = 0x0A000A;
constexpr CommandWord kRotateTo90 = 0x110008;  // from no rotation
constexpr CommandWord kRotateTo180 = 0x11000A; // from 90 degrees
constexpr CommandWord kRotateTo270 = 0x11000D; // from 180 degrees
constexpr CommandWord kRotateTo0 = 0x110005;   // from 270 degrees
constexpr CommandWord kFreezeOn = 0x120005;
constexpr CommandWord kFreezeOff = 0x12000A;
constexpr CommandWord kImageSaveBase = 0x130000;   // + slot 1..8
constexpr CommandWord kImageRecallBase = 0x140000; // + slot 1..8
constexpr CommandWord kImageDivideBase = 0x150000; // + slot 1..8
constexpr CommandWord kImageDivide9 = 0x150009;
constexpr CommandWord kShift = 0x160005;
constexpr CommandWord kPresetSaveBase = 0x170000;    // + slot 1..4
constexpr CommandWord kPresetExecuteBase = 0x180000; // + slot 1..4
constexpr CommandWord kFree = 0x1F0005;
constexpr CommandWord kIrisOpen = 0x210005;  // 'IRIS+', hold
constexpr CommandWord kIrisClose = 0x21000A; // 'IRIS-', hold
constexpr CommandWord kRedUp = 0x230005;
constexpr CommandWord kRedDown = 0x23000A;
constexpr CommandWord kBlueUp = 0x240005;
constexpr CommandWord kBlueDown = 0x24000A;
constexpr CommandWord kFocusFar = 0x250005;
constexpr CommandWord kFocusNear = 0x25000A;
constexpr CommandWord kZoomTele = 0x260005;
constexpr CommandWord kZoomWide = 0x26000A;
constexpr CommandWord kStopAdjustment = 0x2F0005; // release of any hold button

// Waited commands.
constexpr CommandWord kResolution1024 = 0x310000;
constexpr CommandWord kResolution512 = 0x310001;
constexpr CommandWord kResolution256 = 0x310002;
constexpr CommandWord kClosing = 0x330005;

// Status reads.
constexpr CommandWord kReadStatus1 = 0x610000;
constexpr CommandWord kReadStatus2 = 0x620000;
constexpr CommandWord kReadIris = 0x650000;
constexpr CommandWord kReadZoom = 0x690000;

constexpr CommandWord kSlotMin = 1;
constexpr CommandWord kImageSlots = 8;
constexpr CommandWord kPresetSlots = 4;

} // namespace cmd

// Bits shared by every reply.
constexpr StatusWord kValidReplyBit = 0x00800000; // bit 23

namespace status1 {
constexpr StatusWord kValidMask = 0x61800000;
constexpr StatusWord kLamp = 0x4;           // bit 2: lamp on
constexpr StatusWord kBit4 = 0x10;          // bit 4: keeps Save, Rcal, Div2 disabled on reset
constexpr StatusWord kExternalInput = 0x40; // bit 6
constexpr StatusWord kNegative = 0x80;      // bit 7
constexpr StatusWord kApertureOff = 0x400;  // bit 10: grey APERTURE indicator
constexpr StatusWord kFrequency = 0x800;    // bit 11
constexpr StatusWord kNotReady = 0x400000;  // bit 22
} // namespace status1

namespace status2 {
constexpr StatusWord kValidMask = 0x62800000;
constexpr StatusWord kDivided = 0x400;         // bit 10: divided and recalled
constexpr StatusWord kRecallSelection = 0x800; // bit 11
constexpr StatusWord kRotationMask = 0x3000;   // bits 12, 13
constexpr StatusWord kRotation90 = 0x1000;
constexpr StatusWord kRotation180 = 0x2000;
constexpr StatusWord kRotation270 = 0x3000;
constexpr StatusWord kSaveLockMask = 0xF000; // bits 12..15
constexpr StatusWord kAlteredMask = 0xFC00;  // bits 10..15
constexpr StatusWord kFreeze = 0x4000;       // bit 14
constexpr StatusWord kMemoryRecall = 0x8000; // bit 15
} // namespace status2

namespace zoom {
constexpr StatusWord kPositionThreshold = 0x69800000;
constexpr uint16_t kOpticalMax = 1861; // 0x745; above is digital zoom
constexpr uint16_t kOpticalMaxFullSpeed = 1769;
} // namespace zoom

namespace iris {
constexpr uint16_t kHiddenValueA = 0x0500;
constexpr uint16_t kHiddenValueB = 0x0A00;
} // namespace iris

constexpr bool IsValidStatus1(StatusWord word)
{
	return (word & status1::kValidMask) == status1::kValidMask;
}
constexpr bool IsValidStatus2(StatusWord word)
{
	return (word & status2::kValidMask) == status2::kValidMask;
}
// A ZoomWord counts as a position at or above 0x69800000, or with low half 0.
constexpr bool IsZoomPosition(StatusWord word)
{
	return word >= zoom::kPositionThreshold || (word & 0xFFFF) == 0;
}
constexpr uint16_t LowHalf(StatusWord word)
{
	return static_cast<uint16_t>(word & 0xFFFF);
}

// The keypad modes of the Control Panel's number keys.
enum KeypadMode : uint8_t {
	kKeypadNone = 0,
	kKeypadPresetExecute = 1,
	kKeypadPresetSave = 2,
	kKeypadImageSave = 4,
	kKeypadImageRecall = 8,
	kKeypadImageDivide = 16,
};

// Frame geometry by the camera resolution command.
struct FrameGeometry {
	int width;
	int height;
	uint32_t frameBytes;
	CommandWord resolutionCommand;
	uint32_t fullSpeedChunkBytes;
};

constexpr FrameGeometry kGeometry1024 { 1024, 768, 0x180000, cmd::kResolution1024, 0x10000 };
constexpr FrameGeometry kGeometry512 { 512, 384, 0x60000, cmd::kResolution512, 0x10000 };
constexpr FrameGeometry kGeometry256 { 256, 192, 0x18000, cmd::kResolution256, 0x8000 };

} // namespace devlink
