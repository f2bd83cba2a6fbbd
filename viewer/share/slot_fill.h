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

// The render and still threads' part: copies the picture's bytes as they are
// into slot (at most FrameRing::kSlotBytes) and describes them in frame
// (size, kind, effect, time). Returns false, copying nothing, where FillSlot
// could not convert the picture. Any thread; allocates nothing.
bool CopyIntoSlot(const pipeline::SharedPicture &picture, uint8_t *slot, SlotFrame &frame);

// The picture a slot holds, for FillSlot.
pipeline::SharedPicture PictureInSlot(const SlotFrame &frame, const uint8_t *slot);

} // namespace share
