// The simulated camera's pictures: the scene, the looks applied to it, and the packed 4:2:2 frames.
#include "camsim/frame_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace camsim {

namespace {

constexpr int kSceneWidth = 2048;
constexpr int kSceneHeight = 1536;
constexpr double kOpticalMagnification = 4.0; // at the end of the optical range
constexpr double kDigitalMagnification = 2.0; // more on top, at kZoomMax

int Even(int value)
{
	return value & ~1;
}

uint8_t Clamp8(int64_t value)
{
	return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
}

// Rounded arithmetic shift right by bits of a signed value.
int64_t RoundShift(int64_t value, int bits)
{
	return (value + (int64_t { 1 } << (bits - 1))) >> bits;
}

// One pair of pixels to Cr, Y0, Cb, Y1: the inverse of the viewer's BT.601
// formula (blue = Y + 1.772 Cb', red = Y + 1.402 Cr'), the pair sharing the
// colour difference of its mean.
void PackPair(const uint8_t *p0, const uint8_t *p1, uint8_t *out)
{
	// 0.299, 0.587, 0.114 in 16-bit fixed point; they sum to exactly 65536
	// so that a grey pixel keeps its value as luma.
	constexpr int64_t kR = 19595, kG = 38470, kB = 7471;
	const int64_t y0 = kR * p0[2] + kG * p0[1] + kB * p0[0];
	const int64_t y1 = kR * p1[2] + kG * p1[1] + kB * p1[0];
	const int64_t blueSum = (int64_t { p0[0] } + p1[0]) << 16;
	const int64_t redSum = (int64_t { p0[2] } + p1[2]) << 16;
	// 1 / (2 x 1.772) and 1 / (2 x 1.402) in 16-bit fixed point; the pair
	// sums are twice the mean.
	constexpr int64_t kCb = 18492, kCr = 23372;
	const int64_t cb = RoundShift((blueSum - y0 - y1) * kCb, 32);
	const int64_t cr = RoundShift((redSum - y0 - y1) * kCr, 32);
	out[0] = Clamp8(128 + cr);
	out[1] = Clamp8(RoundShift(y0, 16));
	out[2] = Clamp8(128 + cb);
	out[3] = Clamp8(RoundShift(y1, 16));
}

// Packs part into a packed frame of width x height whose rows at.y.. and
// columns at.x.. it covers.
void PackRows(const cv::Mat &part, cv::Point at, int width, int height, bool fullSpeed,
              uint8_t *frame)
{
	const size_t lineBytes = static_cast<size_t>(width) * 2;
	for (int row = 0; row < part.rows; ++row) {
		const int pictureRow = at.y + row;
		const int line = fullSpeed ? pictureRow : height - 1 - pictureRow;
		const uint8_t *in = part.ptr<uint8_t>(row);
		uint8_t *out = frame + line * lineBytes + at.x * 2;
		for (int x = 0; x + 1 < part.cols; x += 2, in += 6, out += 4)
			PackPair(in, in + 3, out);
	}
}

constexpr double kLampGain = 1.12; // the lamp lights the document, not an external picture

bool LampLights(const Look &look)
{
	return look.lamp && !look.external;
}

// Iris brightness, the lamp, red and blue gains and the negative, as one
// table per channel.
bool ToneIsNeutral(const Look &look)
{
	return look.iris == kIrisDefault && look.red == kGainDefault && look.blue == kGainDefault &&
	       !look.negative && !LampLights(look);
}

void ApplyTone(const Look &look, cv::Mat *bgr)
{
	if (ToneIsNeutral(look))
		return;
	const double brightness = (0.5 + look.iris / 256.0) * (LampLights(look) ? kLampGain : 1.0);
	const double factor[3] = { brightness * look.blue / kGainDefault, brightness,
		                   brightness * look.red / kGainDefault };
	cv::Mat table(1, 256, CV_8UC3);
	for (int v = 0; v < 256; ++v) {
		for (int c = 0; c < 3; ++c) {
			uint8_t out = Clamp8(std::lround(v * factor[c]));
			if (look.negative)
				out = static_cast<uint8_t>(255 - out);
			table.at<cv::Vec3b>(0, v)[c] = out;
		}
	}
	cv::LUT(*bgr, table, *bgr);
}

// Scales src to exactly width x height: area averaging when shrinking.
cv::Mat Fit(const cv::Mat &src, int width, int height)
{
	cv::Mat out;
	const bool shrinking = src.cols >= width && src.rows >= height;
	cv::resize(src, out, cv::Size(width, height), 0, 0,
	           shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
	return out;
}

double Magnification(int zoom)
{
	const int optical = devlink::zoom::kOpticalMax;
	if (zoom <= optical)
		return 1.0 + (kOpticalMagnification - 1.0) * zoom / optical;
	return kOpticalMagnification *
	       (1.0 + (kDigitalMagnification - 1.0) * (zoom - optical) / (kZoomMax - optical));
}

void Label(cv::Mat *picture, const std::string &text, cv::Point at, double scale, cv::Scalar colour,
           int thickness)
{
	cv::putText(*picture, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness,
	            cv::LINE_AA);
}

cv::Mat DrawDocument()
{
	cv::Mat page(kSceneHeight, kSceneWidth, CV_8UC3, cv::Scalar(236, 242, 245));
	const cv::Scalar ink(40, 32, 28);
	Label(&page, "Field Survey Notes", { 140, 190 }, 3.2, ink, 7);
	cv::line(page, { 140, 230 }, { 1908, 230 }, ink, 4);

	// Text lines: words of varying length, so zooming shows the lettering.
	static const char *const kWords[] = { "the",   "river", "bank", "samples", "were",
		                              "taken", "at",    "dawn", "and",     "logged",
		                              "with",  "depth", "flow", "rate",    "notes" };
	int word = 0;
	for (int line = 0; line < 14; ++line) {
		const int y = 320 + line * 64;
		int x = 140;
		const int lineEnd = line % 5 == 4 ? 1100 : 1200;
		while (x < lineEnd) {
			const std::string text = kWords[word++ % std::size(kWords)];
			Label(&page, text, { x, y }, 1.5, ink, 3);
			x += static_cast<int>(text.size()) * 34 + 30;
		}
	}

	// A colour chart of 24 patches, 6 by 4.
	static const uint8_t kPatches[24][3] = {
		{ 115, 82, 68 },   { 194, 150, 130 }, { 98, 122, 157 },  { 87, 108, 67 },
		{ 133, 128, 177 }, { 103, 189, 170 }, { 214, 126, 44 },  { 80, 91, 166 },
		{ 193, 90, 99 },   { 94, 60, 108 },   { 157, 188, 64 },  { 224, 163, 46 },
		{ 56, 61, 150 },   { 70, 148, 73 },   { 175, 54, 60 },   { 231, 199, 31 },
		{ 187, 86, 149 },  { 8, 133, 161 },   { 243, 243, 242 }, { 200, 200, 200 },
		{ 160, 160, 160 }, { 122, 122, 121 }, { 85, 85, 85 },    { 52, 52, 52 },
	};
	const int chartX = 1330, chartY = 300, cell = 96, gap = 10;
	cv::rectangle(page, { chartX - 20, chartY - 20 },
	              { chartX + 6 * (cell + gap) + 10, chartY + 4 * (cell + gap) + 10 },
	              cv::Scalar(20, 20, 20), cv::FILLED);
	for (int i = 0; i < 24; ++i) {
		const int x = chartX + (i % 6) * (cell + gap);
		const int y = chartY + (i / 6) * (cell + gap);
		const uint8_t *rgb = kPatches[i];
		cv::rectangle(page, { x, y }, { x + cell, y + cell },
		              cv::Scalar(rgb[2], rgb[1], rgb[0]), cv::FILLED);
	}

	// A sketch: concentric rings and a grid, sharp enough to show focus and zoom.
	const cv::Point centre(1650, 1020);
	for (int r = 30; r <= 240; r += 30)
		cv::circle(page, centre, r, cv::Scalar(150, 60, 20), 3, cv::LINE_AA);
	for (int d = -240; d <= 240; d += 60) {
		cv::line(page, centre + cv::Point(d, -240), centre + cv::Point(d, 240),
		         cv::Scalar(180, 180, 180), 1);
		cv::line(page, centre + cv::Point(-240, d), centre + cv::Point(240, d),
		         cv::Scalar(180, 180, 180), 1);
	}

	// A ruler along the bottom edge.
	const int rulerY = 1400;
	cv::rectangle(page, { 100, rulerY }, { 1948, rulerY + 90 }, cv::Scalar(120, 200, 230),
	              cv::FILLED);
	for (int x = 0; x <= 1800; x += 20) {
		const int tall = x % 100 == 0 ? 50 : 25;
		cv::line(page, { 124 + x, rulerY }, { 124 + x, rulerY + tall }, ink, 3);
		if (x % 200 == 0)
			Label(&page, std::to_string(x / 100), { 112 + x, rulerY + 82 }, 0.9, ink,
			      2);
	}
	return page;
}

cv::Mat DrawColourBars(int width, int height)
{
	static const cv::Scalar kBars[] = { { 191, 191, 191 }, { 0, 191, 191 }, { 191, 191, 0 },
		                            { 0, 191, 0 },     { 191, 0, 191 }, { 0, 0, 191 },
		                            { 191, 0, 0 } };
	cv::Mat bars(height, width, CV_8UC3, cv::Scalar(16, 16, 16));
	const int count = static_cast<int>(std::size(kBars));
	for (int i = 0; i < count; ++i)
		cv::rectangle(bars, { i * width / count, 0 },
		              { (i + 1) * width / count - 1, height * 3 / 4 }, kBars[i],
		              cv::FILLED);
	Label(&bars, "EXTERNAL", { width / 20, height * 9 / 10 }, width / 600.0,
	      cv::Scalar(235, 235, 235), std::max(1, width / 400));
	return bars;
}

cv::Mat EmptySlot(int slot, int width, int height)
{
	cv::Mat card(height, width, CV_8UC3, cv::Scalar(64, 56, 48));
	Label(&card, "MEMORY " + std::to_string(slot), { width / 10, height / 2 }, width / 400.0,
	      cv::Scalar(220, 220, 220), std::max(1, width / 300));
	return card;
}

} // namespace

void PackFrame(const cv::Mat &bgr, bool fullSpeed, uint8_t *out)
{
	PackRows(bgr, { 0, 0 }, bgr.cols, bgr.rows, fullSpeed, out);
}

std::shared_ptr<const Scene> Scene::Synthetic()
{
	auto scene = std::make_shared<Scene>();
	scene->picture_ = DrawDocument();
	scene->live_ = true;
	return scene;
}

std::shared_ptr<const Scene> Scene::FromPicture(const std::string &path)
{
	cv::Mat picture;
	try {
		picture = cv::imread(path, cv::IMREAD_COLOR);
	} catch (const cv::Exception &) {
		return nullptr;
	}
	if (picture.empty() || picture.type() != CV_8UC3)
		return nullptr;
	auto scene = std::make_shared<Scene>();
	scene->picture_ = picture;
	return scene;
}

cv::Mat Scene::RenderLive(const Look &look, int width, int height) const
{
	if (look.external) {
		cv::Mat bars = DrawColourBars(width, height);
		ApplyTone(look, &bars);
		return bars;
	}
	const double magnification = Magnification(look.zoom);
	cv::Mat view;
	if (magnification <= 1.0) {
		view = Fit(picture_, width, height);
	} else {
		const int cropWidth = std::max(2, static_cast<int>(picture_.cols / magnification));
		const int cropHeight = std::max(2, static_cast<int>(picture_.rows / magnification));
		const cv::Rect crop((picture_.cols - cropWidth) / 2,
		                    (picture_.rows - cropHeight) / 2, cropWidth, cropHeight);
		view = Fit(picture_(crop), width, height);
	}

	// Focus away from sharp blurs; without the aperture's edge enhancement
	// the picture is a little softer on top.
	const double focusBlur = std::abs(look.focus - kFocusSharp) / 48.0;
	const double apertureBlur = look.apertureOff ? 0.9 : 0.0;
	const double blur = std::hypot(focusBlur, apertureBlur);
	if (blur >= 0.5)
		cv::GaussianBlur(view, view, cv::Size(0, 0), blur);

	if (look.rotation == 2) {
		cv::rotate(view, view, cv::ROTATE_180);
	} else if (look.rotation != 0) {
		// A quarter turn stands the picture upright inside the frame, with
		// black at its sides.
		cv::Mat turned;
		cv::rotate(view, turned,
		           look.rotation == 1 ? cv::ROTATE_90_CLOCKWISE
		                              : cv::ROTATE_90_COUNTERCLOCKWISE);
		const int fitWidth = Even(turned.cols * height / turned.rows);
		cv::Mat framed(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
		Fit(turned, fitWidth, height)
		    .copyTo(framed(cv::Rect((width - fitWidth) / 2, 0, fitWidth, height)));
		view = framed;
	}
	ApplyTone(look, &view);
	return view;
}

cv::Mat Scene::Render(const Look &look, int width, int height,
                      const std::array<cv::Mat, kMemorySlots> &memory) const
{
	auto slotPicture = [&](int slot, int w, int h) {
		const cv::Mat &saved = memory[static_cast<size_t>(slot - 1)];
		return saved.empty() ? EmptySlot(slot, w, h) : Fit(saved, w, h);
	};
	switch (look.mode) {
	case PictureMode::Live:
		break;
	case PictureMode::Recall:
		return slotPicture(look.slot, width, height);
	case PictureMode::Divided: {
		// Live on one half, the memory on the other, each showing its centre.
		const int half = Even(width / 2);
		cv::Mat live = RenderLive(look, width, height);
		cv::Mat saved = slotPicture(look.slot, width, height);
		cv::Mat out(height, width, CV_8UC3);
		const cv::Rect centre(width / 4, 0, half, height);
		const cv::Rect left(0, 0, half, height), right(half, 0, width - half, height);
		(look.shifted ? saved : live)(centre).copyTo(out(left));
		(look.shifted ? live : saved)(cv::Rect(width / 4, 0, width - half, height))
		    .copyTo(out(right));
		return out;
	}
	case PictureMode::Selection: {
		// Slots 1 to 8 and the live picture as a 3 x 3 grid, each numbered.
		cv::Mat out(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
		const int cellWidth = width / 3, cellHeight = height / 3;
		for (int cell = 0; cell < 9; ++cell) {
			const cv::Rect place((cell % 3) * cellWidth, (cell / 3) * cellHeight,
			                     cellWidth - 2, cellHeight - 2);
			cv::Mat thumb = cell < kMemorySlots
			                    ? slotPicture(cell + 1, place.width, place.height)
			                    : RenderLive(look, place.width, place.height);
			if (cell < kMemorySlots)
				Label(&thumb, std::to_string(cell + 1), { 4, place.height - 6 },
				      place.height / 60.0, cv::Scalar(0, 220, 255),
				      std::max(1, place.height / 40));
			thumb.copyTo(out(place));
		}
		return out;
	}
	}
	return RenderLive(look, width, height);
}

FrameSource::FrameSource(std::shared_ptr<const Scene> scene) : scene_(std::move(scene)) {}

void FrameSource::SaveMemory(int slot, const Look &look)
{
	if (slot < 1 || slot > kMemorySlots)
		return;
	memory_[static_cast<size_t>(slot - 1)] = scene_->Render(
	    look, devlink::kGeometry1024.width, devlink::kGeometry1024.height, memory_);
	cached_ = false;
}

void FrameSource::Render(const Look &look, int width, int height, bool fullSpeed,
                         uint64_t frameNumber, double seconds, std::vector<uint8_t> *frame)
{
	if (!cached_ || !(look == cachedLook_) || width != cachedWidth_ ||
	    height != cachedHeight_ || fullSpeed != cachedFullSpeed_) {
		const cv::Mat picture = scene_->Render(look, width, height, memory_);
		cachedFrame_.resize(static_cast<size_t>(width) * height * 2);
		PackFrame(picture, fullSpeed, cachedFrame_.data());
		cachedLook_ = look;
		cachedWidth_ = width;
		cachedHeight_ = height;
		cachedFullSpeed_ = fullSpeed;
		cached_ = true;
	}
	frame->assign(cachedFrame_.begin(), cachedFrame_.end());
	if (scene_->live() && look.mode == PictureMode::Live && !look.external)
		DrawMoving(look, frameNumber, seconds, frame->data());
}

void FrameSource::DrawMoving(const Look &look, uint64_t frameNumber, double seconds, uint8_t *frame)
{
	// A small dial card in the lower right corner: its hand turns once in
	// two seconds and it shows the frame number, so every frame differs.
	const int width = cachedWidth_, height = cachedHeight_;
	const int side = Even(width / 6);
	const cv::Rect place(Even(width - side - width / 40), height - side - height / 40, side,
	                     side);
	cv::Mat card(side, side, CV_8UC3, cv::Scalar(250, 250, 250));
	cv::rectangle(card, { 0, 0 }, { side - 1, side - 1 }, cv::Scalar(60, 60, 60),
	              std::max(1, side / 40));
	const cv::Point centre(side / 2, side * 2 / 5);
	const int radius = side * 3 / 10;
	cv::circle(card, centre, radius, cv::Scalar(90, 90, 90), std::max(1, side / 40),
	           cv::LINE_AA);
	const double angle = std::fmod(seconds, 2.0) * M_PI;
	const cv::Point tip(centre.x + static_cast<int>(radius * std::sin(angle)),
	                    centre.y - static_cast<int>(radius * std::cos(angle)));
	cv::line(card, centre, tip, cv::Scalar(30, 30, 220), std::max(1, side / 25), cv::LINE_AA);
	Label(&card, std::to_string(frameNumber % 1000), { side / 8, side * 19 / 20 }, side / 110.0,
	      cv::Scalar(40, 40, 40), std::max(1, side / 60));
	ApplyTone(look, &card);

	// Only the card's pixels are packed again.
	PackRows(card, place.tl(), width, height, cachedFullSpeed_, frame);
}

} // namespace camsim
