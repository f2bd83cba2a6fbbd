// View geometry and placement tables of the live loop.
#include "viewer/pipeline/viewer_state.h"

namespace pipeline {

namespace {

StreamGeometry FromTable(const devlink::FrameGeometry &g)
{
	StreamGeometry s;
	s.width = g.width;
	s.height = g.height;
	s.frameBytes = g.frameBytes;
	s.resolutionCommand = g.resolutionCommand;
	s.chunkBytes = g.fullSpeedChunkBytes;
	// The division must come out even and the chunk size must not be 0: 1024 x 768 x 2 bytes in 64
	// KB chunks gives 24.
	s.chunksPerFrame = g.frameBytes / g.fullSpeedChunkBytes;
	s.displayWidth = g.width;
	s.displayHeight = g.height;
	return s;
}

const devlink::FrameGeometry &TableForView(uint8_t view)
{
	switch (view & 0x0F) {
	case 1:
		return devlink::kGeometry1024;
	case 4:
		return devlink::kGeometry256;
	default:
		return devlink::kGeometry512;
	}
}

} // namespace

StreamGeometry GeometryForView(uint8_t view, bool highSpeed, bool alwaysFull)
{
	const devlink::FrameGeometry &own = TableForView(view);
	// Only USB 1.1 with alwaysFull in a smaller view goes on to the mixed case, which streams the
	// large picture but keeps the view's display size.
	if (highSpeed || !alwaysFull || IsFullResolutionView(view))
		return FromTable(own);
	StreamGeometry s = FromTable(devlink::kGeometry1024);
	s.fullPictureCase = true;
	s.displayWidth = own.width;
	s.displayHeight = own.height;
	return s;
}

Placement PlacementForView(uint8_t view, int screenX, int screenY)
{
	// Compares the whole value, not the low four bits, since 17 needs its own place. Half puts its
	// value line at (44 + 9, 46 + 365) = (53, 411).
	switch (view) {
	case ViewFull:
		return { 0, 0, 739 };
	case ViewQuarter:
		return { 172, 142, 173 };
	case ViewScreen:
		return { screenX, screenY, 749 };
	case ViewHalf:
	default:
		return { 44, 46, 365 };
	}
}

} // namespace pipeline
