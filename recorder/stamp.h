// The recording's stamp: the local time and the caption drawn as one line of
// white glyphs on black cells at the picture's top-left corner.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class QFont;
class QImage;

namespace recorder {

// The stamp's text (UTF-8): "%04d.%02d.%02d %02d:%02d:%02d  %s" with both,
// the time alone, the caption alone, or empty with neither. Any thread.
std::string StampText(bool stampLocalTime, bool stampCaption, const std::string &caption,
                      const std::tm &now);

// The local time now, broken down. Any thread.
std::tm LocalTimeNow();

// Draws stamps into bottom-up 512 x 384 pictures (blue-green-red rows, the
// first row at the bottom). Made once per recording, used by its one
// thread. Needs a QGuiApplication (its font database).
class StampPainter {
public:
	// The cell height of the stamp line, in pixels.
	static constexpr int kCellHeight = 16;

	StampPainter();
	~StampPainter();
	StampPainter(const StampPainter &) = delete;
	StampPainter &operator=(const StampPainter &) = delete;

	// Set-up, in the order the engine reports their failures: the scratch
	// line the text is drawn on (false: out of memory), then the font
	// ("Arial" of cell height 16; false when no font can be had).
	bool CreateSurface();
	bool CreateFont();

	// Draws text at the top-left corner of the picture as shown, black cells
	// as wide as the text's advance and its glyphs' ink (clipped to the
	// picture) and 16 rows high, white glyphs upright. Nothing for an empty text. Returns the
	// cell width.
	int Draw(uint8_t *picture, const std::string &text);

private:
	std::unique_ptr<QImage> line_;
	std::unique_ptr<QFont> font_;
	int ascent_ = 0;
};

} // namespace recorder
