// What the render and still threads hand to the desktop camera share: one
// picture as the picture area shows it, described without copying it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pipeline {

// Either camera lines with a plain effect still to apply, or finished rows of
// blue-green-red pixels. The bytes are the caller's and are read only during
// the call that receives the description.
struct SharedPicture {
	int width = 0;
	int height = 0;
	// Camera lines, width x 2 bytes each in Cr, Y0, Cb, Y1 groups, the
	// picture's bottom line first (the USB 2.0 frame as read), with the
	// effect code to paint them by: kEffectNormal, kEffectGrey or
	// kEffectNegative.
	const uint8_t *cameraLines = nullptr;
	uint8_t effect = 0;
	// Otherwise rows of width x 3 bytes, blue-green-red: topRow is the row
	// shown at the top, rowStep the distance in bytes to the row below it
	// (negative for a bottom-up picture).
	const uint8_t *topRow = nullptr;
	ptrdiff_t rowStep = 0;
	// When the frame was read, in nanoseconds of CLOCK_MONOTONIC (0: now).
	uint64_t readTimeNs = 0;
};

// Now in nanoseconds of CLOCK_MONOTONIC (std::chrono::steady_clock here),
// the clock PipeWire stamps with. Any thread.
inline uint64_t MonotonicNs()
{
	return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
	                                 std::chrono::steady_clock::now().time_since_epoch())
	                                 .count());
}

} // namespace pipeline
