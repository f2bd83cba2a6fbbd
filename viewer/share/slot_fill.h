// Turns a shared picture into a slot's pixel format: plain functions on byte
// buffers, usable by tests without PipeWire.
#pragma once

#include "viewer/pipeline/shared_picture.h"
#include "viewer/share/frame_ring.h"

namespace share {

// Bytes per row of a slot format at a width.
int SlotStride(SlotFormat format, int width);

// Writes picture upright into destination (stride bytes a row, height rows)
// in format. Bgrx: camera lines through the viewer's own 32-bit conversion
// (the same values the picture area shows), finished rows expanded. Uyvy
// (BT.601 studio range, as consumers read it): camera lines are the camera's
// samples, reordered and mapped from its full range, with grey and negative
// applied on the samples; any other picture is converted from its colours.
// Returns false, writing nothing, for
// a picture it cannot describe (no pixels, or camera lines with an effect
// that is not plain). Any thread; allocates nothing.
bool FillSlot(const pipeline::SharedPicture &picture, SlotFormat format, uint8_t *destination,
              int stride);

} // namespace share
