// The value lines over the live picture and their shadowed text.
#include "viewer/pipeline/value_lines.h"

#include "devlink/command_set.h"

#include <QPainter>

namespace pipeline {

namespace {

constexpr uint16_t kHiddenLowA = 1280; // 0x0500
constexpr uint16_t kHiddenLowB = 2560; // 0x0A00

bool Hidden(uint16_t low)
{
	return low == kHiddenLowA || low == kHiddenLowB;
}

const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);

} // namespace

ValueLine ChooseValueLine(bool zoomOverlay, bool irisOverlay, uint32_t zoomWord, uint32_t irisWord,
                          bool highSpeed)
{
	ValueLine line;
	if (zoomOverlay) {
		if (!devlink::IsZoomPosition(zoomWord))
			return line;
		const uint16_t position = devlink::LowHalf(zoomWord);
		const uint16_t opticalMax =
		    highSpeed ? devlink::zoom::kOpticalMax : devlink::zoom::kOpticalMaxFullSpeed;
		if (position <= opticalMax) {
			line.shown = true;
			line.text = QString::asprintf("Zoom Value : %4.4d", position);
			line.colour = kYellow;
		} else if (!Hidden(position)) {
			line.shown = true;
			line.text =
			    QString::asprintf("Zoom Value : %4.4d (Digital Zoom)", position);
			line.colour = kRed;
		}
		return line;
	}
	if (irisOverlay) {
		const uint16_t value = devlink::LowHalf(irisWord);
		if (!Hidden(value)) {
			line.shown = true;
			line.text = QString::asprintf("IRIS Value : %3.3d", value);
			line.colour = kYellow;
		}
	}
	return line;
}

QFont PictureTextFont()
{
	// A bold sans face about the height of the system font of a device
	// context; Liberation Sans has Arial's metrics.
	QFont font(QStringLiteral("Liberation Sans"));
	font.setPixelSize(14);
	font.setBold(true);
	font.setStyleStrategy(QFont::NoAntialias);
	return font;
}

void DrawShadowText(QPainter &painter, int x, int y, const QString &text, const QColor &colour)
{
	// Top-aligned in a generous box so that (x, y) is the text's top-left
	// corner, as text drawn into a device context is placed.
	constexpr int kBox = 4096;
	const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
	painter.setPen(Qt::black);
	painter.drawText(QRect(x + 1, y + 1, kBox, kBox), flags, text);
	painter.setPen(colour);
	painter.drawText(QRect(x, y, kBox, kBox), flags, text);
}

void DrawValueLine(QPainter &painter, int x, int y, const ValueLine &line)
{
	if (line.shown)
		DrawShadowText(painter, x, y, line.text, line.colour);
}

QString PleaseWaitText()
{
	return QStringLiteral("Please Wait! Now Processing...!");
}

} // namespace pipeline
