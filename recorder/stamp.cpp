// Stamp text and its drawing through QPainter on a scratch line.
#include "recorder/stamp.h"

#include "recorder/recorder_state.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace recorder {

std::string StampText(bool stampLocalTime, bool stampCaption, const std::string &caption,
                      const std::tm &now)
{
	char time[64];
	std::snprintf(time, sizeof time, "%04d.%02d.%02d %02d:%02d:%02d", now.tm_year + 1900,
	              now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
	if (stampLocalTime && stampCaption)
		return std::string(time) + "  " + caption;
	if (stampLocalTime)
		return time;
	if (stampCaption)
		return caption;
	return {};
}

std::tm LocalTimeNow()
{
	std::time_t now = std::time(nullptr);
	std::tm local {};
	localtime_r(&now, &local);
	return local;
}

StampPainter::StampPainter() = default;
StampPainter::~StampPainter() = default;

bool StampPainter::CreateSurface()
{
	line_.reset(new (std::nothrow) QImage(kFrameWidth, kCellHeight, QImage::Format_BGR888));
	return line_ && !line_->isNull();
}

bool StampPainter::CreateFont()
{
	if (QFontDatabase::families().isEmpty())
		return false;
	// "Arial" (a metric twin stands in for it) at the largest pixel size
	// whose cell, ascent plus descent, fits the 16 rows; glyphs the face
	// lacks (Korean) come from the fallback fonts.
	auto font = std::make_unique<QFont>(QStringLiteral("Arial"));
	font->setStyleHint(QFont::SansSerif);
	// No kerning, so that the time stamp keeps its width as the digits tick.
	font->setKerning(false);
	for (int size = kCellHeight; size > 4; --size) {
		font->setPixelSize(size);
		QFontMetrics metrics(*font);
		if (metrics.height() <= kCellHeight) {
			ascent_ = metrics.ascent();
			font_ = std::move(font);
			return true;
		}
	}
	return false;
}

int StampPainter::Draw(uint8_t *picture, const std::string &text)
{
	if (text.empty() || !line_ || !font_)
		return 0;
	const QString string = QString::fromUtf8(text.data(), qsizetype(text.size()));
	// The cells span the glyphs' ink as well as their advances: the last
	// glyph's ink may reach past its advance, the first's before the origin,
	// and the painter clips to the cells.
	const QFontMetricsF metrics(*font_);
	const QRectF ink = metrics.boundingRect(string);
	const int left = std::max(0, int(std::ceil(-ink.left())));
	const int right = int(std::ceil(std::max(metrics.horizontalAdvance(string), ink.right())));
	const int width = std::min(left + right, kFrameWidth);
	if (width <= 0)
		return 0;
	{
		QPainter painter(line_.get());
		painter.fillRect(0, 0, width, kCellHeight, Qt::black);
		painter.setClipRect(0, 0, width, kCellHeight);
		painter.setFont(*font_);
		painter.setPen(Qt::white);
		painter.drawText(left, ascent_, string);
	}
	// Line y of the stamp is the picture's row 383 - y (rows run bottom-up).
	for (int y = 0; y < kCellHeight; ++y)
		std::memcpy(picture + size_t(kFrameHeight - 1 - y) * kPictureRowBytes,
		            line_->constScanLine(y), size_t(width) * 3);
	return width;
}

} // namespace recorder
