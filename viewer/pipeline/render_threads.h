// The render threads: PrimaryRenderer and SecondaryRenderer (USB 2.0) and
// ChunkRenderer (USB 1.1), and the FramePicture they paint from.
#pragma once

#include "viewer/pipeline/acquisition.h"
#include "viewer/pipeline/imaging_kit.h"

#include <cstdint>
#include <memory>

class QPainter;

namespace pipeline {

// A 24-bit device-independent bitmap in one block: the 40-byte header
// (positive height, so the first row in memory is the bottom row on screen)
// followed by width x height x 3 bytes of blue-green-red without row filler.
class FramePicture {
public:
	static constexpr size_t kHeaderBytes = 40;

	// Allocates the zero-filled block; false (and empty) when the memory
	// was refused. Any thread; the owner's.
	bool Allocate(int width, int height);
	void Free();

	bool empty() const { return !block_; }
	int width() const { return width_; }
	int height() const { return height_; }
	size_t pixelBytes() const { return static_cast<size_t>(width_) * height_ * 3; }
	// The whole block: header, then pixels.
	uint8_t *block() { return block_.get(); }
	const uint8_t *block() const { return block_.get(); }
	uint8_t *pixels() { return block_.get() + kHeaderBytes; }
	const uint8_t *pixels() const { return block_.get() + kHeaderBytes; }

	// The header as stored at the start of the block.
	const DibHeader &header() const { return header_; }

private:
	std::unique_ptr<uint8_t[]> block_;
	int width_ = 0;
	int height_ = 0;
	DibHeader header_; // the second copy, describing the pixels to painting and the kit
};

// Paints bottom-up 24-bit rows (width x height x 3 bytes) upright into the
// target rectangle starting at (x, y), one blit without copying the pixels.
// The painter must be active.
void PaintBottomUpPicture(QPainter &painter, const uint8_t *pixels, int width, int height,
			  int x, int y);

// Thread entry points, started by the readers with the run they belong to.
// Each paints through the core's canvas and hooks, and signals the run's
// events as the loop's hand-over requires. A renderer whose imaging kit or
// picture memory failed shows its message once and then keeps taking frames
// and passing the buffer and the paint turn on without painting, until its
// run ends, so no reader or other renderer waits for it for ever.
void PrimaryRenderer(std::shared_ptr<Acquisition::Core> core, std::shared_ptr<AcquisitionRun> run);
void SecondaryRenderer(std::shared_ptr<Acquisition::Core> core, std::shared_ptr<AcquisitionRun> run);
void ChunkRenderer(std::shared_ptr<Acquisition::Core> core, std::shared_ptr<AcquisitionRun> run);

} // namespace pipeline
