// The simulated camera's pictures: the scene, the looks applied to it, and the packed 4:2:2 frames.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camsim/camera_model.h"

namespace camsim {

// Packs a BGR picture into Cr, Y0, Cb, Y1 groups: lines in the order the
// link sends them (bottom line first at high speed, top line first at full
// speed). out holds cols x rows x 2 bytes; cols is even. Any thread.
void PackFrame(const cv::Mat &bgr, bool fullSpeed, uint8_t *out);

// What the camera looks at: the drawn document scene, or a picture file.
// Immutable once made; shared by every camera of a server.
class Scene {
public:
	// The synthetic document: text lines, a colour chart and a ruler.
	static std::shared_ptr<const Scene> Synthetic();
	// A PNG or JPEG that becomes the whole scene; null when it cannot be read.
	static std::shared_ptr<const Scene> FromPicture(const std::string &path);

	// True for the drawn scene, which carries the moving element.
	bool live() const { return live_; }

	// The picture of look at width x height, before anything that moves.
	// memory holds the saved slots (empty Mats for slots never saved).
	cv::Mat Render(const Look &look, int width, int height,
	               const std::array<cv::Mat, kMemorySlots> &memory) const;

private:
	cv::Mat RenderLive(const Look &look, int width, int height) const;

	cv::Mat picture_; // the whole scene at its own size
	bool live_ = false;
};

// One camera's frames: caches the static picture per look and resolution,
// and draws only the moving element per frame. Not thread-safe: the server
// calls it under the camera's mutex.
class FrameSource {
public:
	explicit FrameSource(std::shared_ptr<const Scene> scene);

	// Fills frame (width x height x 2 bytes) with the frame numbered
	// frameNumber, seconds after the camera started.
	void Render(const Look &look, int width, int height, bool fullSpeed, uint64_t frameNumber,
	            double seconds, std::vector<uint8_t> *frame);

	// Stores what the camera shows under look into memory slot 1..8.
	void SaveMemory(int slot, const Look &look);

private:
	void DrawMoving(const Look &look, uint64_t frameNumber, double seconds, uint8_t *frame);

	std::shared_ptr<const Scene> scene_;
	std::array<cv::Mat, kMemorySlots> memory_;

	// The cached static frame and what it was rendered for.
	bool cached_ = false;
	Look cachedLook_;
	int cachedWidth_ = 0, cachedHeight_ = 0;
	bool cachedFullSpeed_ = false;
	std::vector<uint8_t> cachedFrame_;
};

} // namespace camsim
