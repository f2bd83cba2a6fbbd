// Internal to the conversions: the scalar group forms and the vector kernels behind them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pixels/conversions.h"

namespace pixels::detail {

// How a colour conversion treats luma and its output bytes.
enum class ColourMode : uint8_t {
	kPlain,    // raw luma
	kFloored,  // luma 0 .. 16 becomes 16 first
	kNegative, // raw luma, every output byte becomes 255 minus itself
};

// How a luma-only conversion turns Y into the grey level of its three bytes.
enum class LumaMode : uint8_t {
	kGrey,     // floored luma
	kBinarize, // 252 above the threshold, else 16
};

// The instruction sets ConvertColour can run on; tests force each one.
enum class ColourPath : uint8_t { kScalar, kSse2, kAvx2 };

// Any thread. Whether this machine and build can run path.
bool ColourPathAvailable(ColourPath path);

// Any thread. The fastest available path, found once.
ColourPath BestColourPath();

// Any thread. ConvertColour through one path; a path that is not available
// falls back to the scalar form, so the call always converts.
void ConvertColourVia(ColourPath path, uint8_t *destination, const uint8_t *source, size_t n);
// The same for ConvertToXrgb and ConvertLinesToXrgb of effect (colour, grey
// or negative).
bool ConvertToXrgbVia(ColourPath path, uint8_t effect, uint32_t *destination, const uint8_t *source,
                      size_t n);
bool ConvertLinesToXrgbVia(ColourPath path, uint8_t effect, uint8_t *destination, ptrdiff_t rowStep,
                           const uint8_t *source, size_t lineBytes, size_t lines);

// Written with min and max so that compilers emit conditional moves: camera
// noise makes clamping unpredictable for branches.
inline uint8_t ClampByte(int value)
{
	return static_cast<uint8_t>(std::min(std::max(value, 0), 255));
}

inline int FloorLuma(int y)
{
	return y <= kLumaFloor ? kLumaFloor : y;
}

// One group (Cr, Y0, Cb, Y1) into six bytes B0 G0 R0 B1 G1 R1, the formula as
// written: 32-bit products, arithmetic shift, clamp.
template <ColourMode kMode> inline void ColourGroup(uint8_t *out, const uint8_t *in)
{
	const int cr = in[0] - 128;
	const int cb = in[2] - 128;
	int y[2] = { in[1], in[3] };
	if constexpr (kMode == ColourMode::kFloored) {
		y[0] = FloorLuma(y[0]);
		y[1] = FloorLuma(y[1]);
	}
	for (int p = 0; p < 2; ++p) {
		const int luma = 256 * y[p];
		uint8_t *pixel = out + 3 * p;
		pixel[0] = ClampByte((luma + 454 * cb) >> 8);
		pixel[1] = ClampByte((luma - (183 * cr + 88 * cb)) >> 8);
		pixel[2] = ClampByte((luma + 359 * cr) >> 8);
		if constexpr (kMode == ColourMode::kNegative) {
			for (int c = 0; c < 3; ++c)
				pixel[c] = static_cast<uint8_t>(255 - pixel[c]);
		}
	}
}

inline uint8_t LumaLevel(LumaMode mode, uint8_t y, uint8_t threshold)
{
	if (mode == LumaMode::kGrey)
		return static_cast<uint8_t>(FloorLuma(y));
	return y > threshold ? kBinaryHigh : kBinaryLow;
}

inline void LumaGroup(LumaMode mode, uint8_t *out, const uint8_t *in, uint8_t threshold)
{
	const uint8_t level0 = LumaLevel(mode, in[1], threshold);
	const uint8_t level1 = LumaLevel(mode, in[3], threshold);
	out[0] = out[1] = out[2] = level0;
	out[3] = out[4] = out[5] = level1;
}

#if defined(__x86_64__) || defined(__i386__)
#define DESKCAM_CONVERSIONS_X86 1

// The vector kernels (conversions_x86.cpp). Each converts as many whole
// blocks as fit into groups and returns the number of groups it converted;
// the caller converts the rest with the scalar forms above. They read and
// write exactly the bytes of the groups they convert.
size_t ColourBlocksSse2(ColourMode mode, uint8_t *destination, const uint8_t *source,
                        size_t groups);
size_t ColourBlocksAvx2(ColourMode mode, uint8_t *destination, const uint8_t *source,
                        size_t groups);
// The 32-bit AVX2 forms also fetch the destination rowAhead bytes ahead (0 for
// none): one row of the surface, where the next line will go.
size_t XrgbBlocksAvx2(ColourMode mode, uint32_t *destination, const uint8_t *source, size_t groups,
                      ptrdiff_t rowAhead);
size_t GreyXrgbBlocksSse2(uint32_t *destination, const uint8_t *source, size_t groups);
size_t GreyXrgbBlocksAvx2(uint32_t *destination, const uint8_t *source, size_t groups,
                          ptrdiff_t rowAhead);
size_t LumaBlocksSse2(LumaMode mode, uint8_t *destination, const uint8_t *source, size_t groups,
                      uint8_t threshold);
size_t LumaBlocksAvx2(LumaMode mode, uint8_t *destination, const uint8_t *source, size_t groups,
                      uint8_t threshold);
#endif

} // namespace pixels::detail
