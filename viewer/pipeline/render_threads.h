// The render threads: PrimaryRenderer and SecondaryRenderer (USB 2.0) and
// ChunkRenderer (USB 1.1), and the FramePicture they paint from.
#pragma once

#include "viewer/pipeline/acquisition.h"
#include "viewer/pipeline/imaging_kit.h"

#include <QFont>

#include <cstdint>
#include <functional>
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

// Applies a kit effect (codes 1 to 4) to a loaded kit bitmap with the
// state's settings; other codes change nothing. The render and still threads.
void ApplyKitEffect(KitBitmap &kit, uint8_t effect, const ViewerState &state);

// Paints bottom-up 24-bit rows (width x height x 3 bytes) upright with their
// top-left corner at (x, y), clipped to the surface: one blit from the rows
// as they are, without an intermediate copy. On a 32-bit image surface with
// no transform the rows are written straight into its pixels; on any other
// surface they are drawn through the painter. The painter must be active.
void PaintBottomUpPicture(QPainter &painter, const uint8_t *pixels, int width, int height, int x,
                          int y);

// The per-frame work of PrimaryRenderer and SecondaryRenderer, with what it
// keeps for a whole run: the kit bitmap, the picture and the histogram, so a
// frame allocates nothing of its own. Used on one thread at a time.
class FrameRenderer {
public:
	// Prepares the kit bitmap and the picture for width x height. When the
	// kit refuses, shows "Error (AIG00002)" ("비트맵 핸들 생성 실패", error icon,
	// no owner); when the picture memory is refused, shows nothing. Either
	// way ok() is false and Render paints nothing.
	FrameRenderer(int width, int height);
	bool ok() const { return ok_; }

	// Converts frame (width x height x 2 bytes) by the state's EffectCode,
	// runs the kit effect for codes 1 to 4, paints the picture at the
	// current view's place in canvas, then the value line and the graph.
	// showMiniBar, when given, is called in Screen view with whether the
	// mini control bar is to be shown. Returns false, after "ERROR
	// (AIG00001)" ("비트맵 변환 실패"), when the kit did not load the picture;
	// ok() is then false. share, when given, is offered the picture (the
	// frame read at readTimeNs) before it is painted.
	bool Render(const uint8_t *frame, const ViewerState &state, platform::Canvas &canvas,
	            const std::function<void(bool)> *showMiniBar = nullptr,
	            const std::function<void(const SharedPicture &)> *share = nullptr,
	            uint64_t readTimeNs = 0);

	const FramePicture &picture() const { return picture_; }

private:
	SharedPicture SharedFor(uint8_t effect, const uint8_t *frame, bool kitFrame, bool plain,
	                        uint64_t readTimeNs) const;

	int width_;
	int height_;
	bool ok_ = true;
	KitBitmap kit_;
	FramePicture picture_;
	pixels::Histogram histogram_ {};
	QFont font_;
};

// Thread entry points, started by the readers with the run they belong to.
// Each paints through the core's canvas and hooks, and signals the run's
// events as the loop's hand-over requires. A renderer whose imaging kit or
// picture memory failed shows its message once and then keeps taking frames
// and passing the buffer and the paint turn on without painting, until its
// run ends, so no reader or other renderer waits for it for ever.
void PrimaryRenderer(std::shared_ptr<Acquisition::Core> core, std::shared_ptr<AcquisitionRun> run);
void SecondaryRenderer(std::shared_ptr<Acquisition::Core> core,
                       std::shared_ptr<AcquisitionRun> run);
void ChunkRenderer(std::shared_ptr<Acquisition::Core> core, std::shared_ptr<AcquisitionRun> run);

} // namespace pipeline
