// Shared pictures into slot formats.
#include "viewer/share/slot_fill.h"

#include "pixels/conversions.h"

#include <algorithm>
#include <cstring>

namespace share {

namespace {

uint8_t Clamp(int v)
{
	return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// One camera line into Cb, Y0, Cr, Y1 groups: the two chroma bytes of each
// group change places.
void SwapChroma(uint8_t *destination, const uint8_t *source, int groups)
{
	for (int g = 0; g < groups; ++g) {
		uint32_t v;
		std::memcpy(&v, source + 4 * g, 4);
		v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
		std::memcpy(destination + 4 * g, &v, 4);
	}
}

// Grey and negative on camera samples, with the values the viewer's RGB
// conversions give as near as 4:2:2 allows.
void PlainEffectLine(uint8_t effect, uint8_t *destination, const uint8_t *source, int groups)
{
	for (int g = 0; g < groups; ++g) {
		const uint8_t *in = source + 4 * g;
		uint8_t *out = destination + 4 * g;
		if (effect == pixels::kEffectGrey) {
			out[0] = 128;
			out[1] = in[1];
			out[2] = 128;
			out[3] = in[3];
		} else { // negative: every level mirrored
			out[0] = static_cast<uint8_t>(256 - in[2] > 255 ? 255 : 256 - in[2]);
			out[1] = static_cast<uint8_t>(255 - in[1]);
			out[2] = static_cast<uint8_t>(256 - in[0] > 255 ? 255 : 256 - in[0]);
			out[3] = static_cast<uint8_t>(255 - in[3]);
		}
	}
}

// One row of blue-green-red pixels into Cb, Y0, Cr, Y1 groups (full-range
// BT.601, the inverse of the viewer's conversion), chroma from the pair's mean.
void RowToUyvy(uint8_t *destination, const uint8_t *row, int width)
{
	for (int x = 0; x + 1 < width; x += 2) {
		const uint8_t *p = row + 3 * x;
		const int b0 = p[0], g0 = p[1], r0 = p[2];
		const int b1 = p[3], g1 = p[4], r1 = p[5];
		const int y0 = (77 * r0 + 150 * g0 + 29 * b0 + 128) >> 8;
		const int y1 = (77 * r1 + 150 * g1 + 29 * b1 + 128) >> 8;
		const int r = r0 + r1, g = g0 + g1, b = b0 + b1;
		const int cb = ((-43 * r - 85 * g + 128 * b + 256) >> 9) + 128;
		const int cr = ((128 * r - 107 * g - 21 * b + 256) >> 9) + 128;
		uint8_t *out = destination + 2 * x;
		out[0] = Clamp(cb);
		out[1] = Clamp(y0);
		out[2] = Clamp(cr);
		out[3] = Clamp(y1);
	}
}

void RowToBgrx(uint8_t *destination, const uint8_t *row, int width)
{
	for (int x = 0; x < width; ++x) {
		destination[4 * x] = row[3 * x];
		destination[4 * x + 1] = row[3 * x + 1];
		destination[4 * x + 2] = row[3 * x + 2];
		destination[4 * x + 3] = 0xFF;
	}
}

bool IsPlain(uint8_t effect)
{
	return effect == pixels::kEffectNormal || effect == pixels::kEffectGrey ||
	       effect == pixels::kEffectNegative;
}

} // namespace

int SlotStride(SlotFormat format, int width)
{
	switch (format) {
	case SlotFormat::Bgrx:
		return width * 4;
	case SlotFormat::Uyvy:
		return width * 2;
	case SlotFormat::None:
		break;
	}
	return 0;
}

bool FillSlot(const pipeline::SharedPicture &picture, SlotFormat format, uint8_t *destination,
              int stride)
{
	const int w = picture.width;
	const int h = picture.height;
	if (w <= 0 || h <= 0 || format == SlotFormat::None)
		return false;
	if (picture.cameraLines) {
		if (!IsPlain(picture.effect))
			return false;
		const size_t lineBytes = static_cast<size_t>(w) * 2;
		// The first camera line is the picture's bottom row.
		uint8_t *bottom = destination + static_cast<ptrdiff_t>(h - 1) * stride;
		if (format == SlotFormat::Bgrx)
			return pixels::ConvertLinesToXrgb(picture.effect, bottom, -stride,
			                                  picture.cameraLines, lineBytes,
			                                  static_cast<size_t>(h));
		for (int line = 0; line < h; ++line) {
			const uint8_t *in = picture.cameraLines + line * lineBytes;
			uint8_t *out = bottom - static_cast<ptrdiff_t>(line) * stride;
			if (picture.effect == pixels::kEffectNormal)
				SwapChroma(out, in, w / 2);
			else
				PlainEffectLine(picture.effect, out, in, w / 2);
		}
		return true;
	}
	if (!picture.topRow)
		return false;
	for (int row = 0; row < h; ++row) {
		const uint8_t *in = picture.topRow + static_cast<ptrdiff_t>(row) * picture.rowStep;
		uint8_t *out = destination + static_cast<ptrdiff_t>(row) * stride;
		if (format == SlotFormat::Bgrx)
			RowToBgrx(out, in, w);
		else
			RowToUyvy(out, in, w);
	}
	return true;
}

} // namespace share
