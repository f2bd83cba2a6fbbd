// Camera samples (Cr, Y0, Cb, Y1 groups) to 24-bit blue-green-red pixels,
// with the image effects built in, and the luma histogram.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pixels {

// 256 luma counters, owned by the calling thread and reused per frame.
using Histogram = std::array<uint32_t, 256>;

// Effect codes chosen in the image processing dialog.
enum EffectCode : uint8_t {
	kEffectEdge = 1,
	kEffectEmboss = 2,
	kEffectRotate = 3,
	kEffectSharpen = 4,
	kEffectNegative = 0x20,
	kEffectGrey = 0x40,
	kEffectGreyHistogram = 0x50,
	kEffectBinarize = 0x60,
	kEffectNormal = 0x80,
	kEffectNormalHistogram = 0x90,
};
constexpr uint8_t kHistogramBit = 0x10;

constexpr uint8_t kBinaryHigh = 252;
constexpr uint8_t kBinaryLow = 16;
constexpr uint8_t kLumaFloor = 16;

// All routines: n is the input byte count; n / 4 groups are converted into
// n / 4 * 6 output bytes. Plain functions, no state, no allocation; any
// thread. destination and source must not overlap.
void ConvertColour(uint8_t *destination, const uint8_t *source, size_t n);
void ConvertColourHistogram(uint8_t *destination, const uint8_t *source, size_t n,
                            Histogram &histogram);
void ConvertGrey(uint8_t *destination, const uint8_t *source, size_t n);
void ConvertGreyHistogram(uint8_t *destination, const uint8_t *source, size_t n,
                          Histogram &histogram);
void ConvertNegative(uint8_t *destination, const uint8_t *source, size_t n);
void ConvertBinarized(uint8_t *destination, const uint8_t *source, size_t n, Histogram &histogram,
                      uint8_t threshold);

// The conversion of a picture painted unchanged (kEffectNormal, kEffectGrey,
// kEffectNegative) into 32-bit pixels 0xFFRRGGBB (QImage's RGB32), with the
// values ConvertForEffect gives: n / 4 groups give n / 2 pixels. For painting
// straight into a 32-bit surface in one pass. Returns false, converting
// nothing, for any other code.
bool ConvertToXrgb(uint8_t effect, uint32_t *destination, const uint8_t *source, size_t n);

// The same for a whole picture of camera lines, lineBytes each and one after
// another in source: line i becomes the row of 32-bit pixels at destination +
// i x rowStep bytes (rowStep may be negative, for a picture that a surface
// shows bottom line last). The instruction set is chosen once for all lines.
bool ConvertLinesToXrgb(uint8_t effect, uint8_t *destination, ptrdiff_t rowStep,
                        const uint8_t *source, size_t lineBytes, size_t lines);

// The conversion an effect code asks for (kit effects start from grey or
// colour). Returns false, converting nothing, for a code outside the table.
bool ConvertForEffect(uint8_t effect, uint8_t *destination, const uint8_t *source, size_t n,
                      Histogram &histogram, uint8_t threshold);

// The plain scalar form of ConvertColour, the reference the fast one is
// checked against.
void ConvertColourReference(uint8_t *destination, const uint8_t *source, size_t n);

} // namespace pixels
