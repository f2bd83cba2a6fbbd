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

// The camera's samples are full range (its luma 0 to 255 is black to white),
// while consumers read packed 4:2:2 as BT.601 studio range: each level is
// mapped into 16 to 235 (luma) and 16 to 240 (chroma) on the way.
struct StudioRange {
	uint8_t luma[256];
	uint8_t chroma[256];
	StudioRange()
	{
		for (int v = 0; v < 256; ++v) {
			luma[v] = static_cast<uint8_t>(16 + (v * 219 + 127) / 255);
			chroma[v] = static_cast<uint8_t>(
			    128 + ((v - 128) * 224 + (v >= 128 ? 127 : -127)) / 255);
		}
	}
};

const StudioRange kStudio;

// One camera line (Cr, Y0, Cb, Y1 groups) into Cb, Y0, Cr, Y1 groups in
// studio range, painted as effect: plain, grey (no chroma, luma floored) or negative (every
// level mirrored, which is the negated colour).
void CameraLineToUyvy(uint8_t effect, uint8_t *destination, const uint8_t *source, int groups)
{
	for (int g = 0; g < groups; ++g) {
		const uint8_t *in = source + 4 * g;
		uint8_t *out = destination + 4 * g;
		int cr = in[0], y0 = in[1], cb = in[2], y1 = in[3];
		if (effect == pixels::kEffectGrey) {
			// The grey picture's luma floor, as the viewer paints it.
			cr = cb = 128;
			y0 = std::max<int>(y0, pixels::kLumaFloor);
			y1 = std::max<int>(y1, pixels::kLumaFloor);
		} else if (effect == pixels::kEffectNegative) {
			cr = std::min(256 - cr, 255);
			cb = std::min(256 - cb, 255);
			y0 = 255 - y0;
			y1 = 255 - y1;
		}
		out[0] = kStudio.chroma[cb];
		out[1] = kStudio.luma[y0];
		out[2] = kStudio.chroma[cr];
		out[3] = kStudio.luma[y1];
	}
}

// One row of blue-green-red pixels into Cb, Y0, Cr, Y1 groups (BT.601 studio
// range), chroma from the pair's mean.
void RowToUyvy(uint8_t *destination, const uint8_t *row, int width)
{
	for (int x = 0; x + 1 < width; x += 2) {
		const uint8_t *p = row + 3 * x;
		const int b0 = p[0], g0 = p[1], r0 = p[2];
		const int b1 = p[3], g1 = p[4], r1 = p[5];
		const int y0 = 16 + ((66 * r0 + 129 * g0 + 25 * b0 + 128) >> 8);
		const int y1 = 16 + ((66 * r1 + 129 * g1 + 25 * b1 + 128) >> 8);
		const int r = r0 + r1, g = g0 + g1, b = b0 + b1;
		const int cb = 128 + ((-38 * r - 74 * g + 112 * b + 256) >> 9);
		const int cr = 128 + ((112 * r - 94 * g - 18 * b + 256) >> 9);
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
			CameraLineToUyvy(picture.effect, out, in, w / 2);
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

bool CopyIntoSlot(const pipeline::SharedPicture &picture, uint8_t *slot, SlotFrame &frame)
{
	const int w = picture.width;
	const int h = picture.height;
	const size_t rowBytes = static_cast<size_t>(w) * (picture.cameraLines ? 2 : 3);
	if (w <= 0 || h <= 0 || rowBytes * static_cast<size_t>(h) > FrameRing::kSlotBytes)
		return false;
	if (picture.cameraLines) {
		if (!IsPlain(picture.effect))
			return false;
		std::memcpy(slot, picture.cameraLines, rowBytes * static_cast<size_t>(h));
	} else {
		if (!picture.topRow)
			return false;
		for (int row = 0; row < h; ++row)
			std::memcpy(slot + static_cast<size_t>(row) * rowBytes,
			            picture.topRow + static_cast<ptrdiff_t>(row) * picture.rowStep,
			            rowBytes);
	}
	frame.width = w;
	frame.height = h;
	frame.cameraLines = picture.cameraLines != nullptr;
	frame.effect = picture.effect;
	frame.timeNs = picture.readTimeNs;
	return true;
}

pipeline::SharedPicture PictureInSlot(const SlotFrame &frame, const uint8_t *slot)
{
	pipeline::SharedPicture p;
	p.width = frame.width;
	p.height = frame.height;
	p.readTimeNs = frame.timeNs;
	if (frame.cameraLines) {
		p.cameraLines = slot;
		p.effect = frame.effect;
	} else {
		p.topRow = slot;
		p.rowStep = static_cast<ptrdiff_t>(frame.width) * 3;
	}
	return p;
}

} // namespace share
