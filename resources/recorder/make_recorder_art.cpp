// Draws the recorder's artwork (program icon, About icon, status lamps) into PNG files.
#include "resources/art_kit/art_kit.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

// The program icon: a camera body on a deep blue tile with a red record dot.
QImage Icon(int size)
{
	QImage image(size, size, QImage::Format_ARGB32);
	// Clears the uninitialised pixels and leaves the area outside the tile's rounded corners
	// see-through.
	image.fill(Qt::transparent);
	QPainter p(&image);
	p.setRenderHint(QPainter::Antialiasing);
	// Everything below is laid out on a 64 x 64 grid. Size 256 scales it by 4 and size 48 by 0.75,
	// pen widths included, so a 1.5 pen becomes 6 pixels or 1.125.
	p.scale(size / 64.0, size / 64.0);

	QLinearGradient tile(0, 0, 0, 64);
	tile.setColorAt(0, QColor(0x2f, 0x5d, 0x9a));
	tile.setColorAt(1, QColor(0x16, 0x2e, 0x55));
	p.setPen(QPen(QColor(0x0d, 0x1c, 0x36), 1.5));
	p.setBrush(tile);
	p.drawRoundedRect(QRectF(2, 2, 60, 60), 11, 11);

	// Camera body and lens.
	p.setPen(Qt::NoPen);
	p.setBrush(QColor(0xec, 0xf0, 0xf5));
	p.drawRoundedRect(QRectF(10, 22, 34, 24), 4, 4);
	QPainterPath finder;
	// The finder's left edge at x 44 meets the right edge of the body, which runs from 10 to 44.
	finder.moveTo(44, 29);
	finder.lineTo(55, 23);
	finder.lineTo(55, 45);
	finder.lineTo(44, 39);
	finder.closeSubpath();
	p.drawPath(finder);
	p.setBrush(QColor(0x16, 0x2e, 0x55));
	p.drawEllipse(QPointF(27, 34), 7.5, 7.5);
	p.setBrush(QColor(0x6f, 0x9c, 0xd8));
	p.drawEllipse(QPointF(27, 34), 4.2, 4.2);

	// Record dot.
	QRadialGradient dot(QPointF(49, 13), 8);
	// The gradient is centred one unit above the dot's own centre, so the brightest spot sits
	// slightly high.
	dot.setColorAt(0, QColor(0xff, 0x7a, 0x6e));
	dot.setColorAt(1, QColor(0xd0, 0x1c, 0x12));
	p.setBrush(dot);
	p.setPen(QPen(Qt::white, 1.5));
	p.drawEllipse(QPointF(49, 14), 7, 7);
	return image;
}

// A 33 x 33 status lamp: a bevelled square with a lit or unlit face.
QImage Lamp(QColor light, QColor dark)
{
	QImage image(33, 33, QImage::Format_RGB888);
	// This format has no alpha, so the corners around the lamp get a flat light grey.
	image.fill(QColor(0xf0, 0xf0, 0xf0));
	QPainter p(&image);
	p.setRenderHint(QPainter::Antialiasing);
	p.setPen(Qt::NoPen);
	p.setBrush(QColor(0x80, 0x80, 0x80));
	p.drawRoundedRect(QRectF(1, 1, 31, 31), 4, 4);
	p.setBrush(QColor(0xff, 0xff, 0xff));
	// White covers the grey square except for a one-pixel rim at the top and left, which gives the
	// frame its bevel.
	p.drawRoundedRect(QRectF(2, 2, 30, 30), 4, 4);
	QLinearGradient face(0, 3, 0, 30);
	face.setColorAt(0, light);
	face.setColorAt(1, dark);
	p.setBrush(face);
	p.setPen(QPen(dark.darker(140), 1));
	p.drawRoundedRect(QRectF(3.5, 3.5, 26, 26), 3, 3);
	QLinearGradient shine(0, 4, 0, 16);
	shine.setColorAt(0, QColor(255, 255, 255, 150));
	// The highlight fades out at y 16, exactly where its rectangle ends, so no lower edge shows.
	shine.setColorAt(1, QColor(255, 255, 255, 0));
	p.setPen(Qt::NoPen);
	p.setBrush(shine);
	p.drawRoundedRect(QRectF(6, 5, 21, 11), 3, 3);
	return image;
}

bool Save(const QImage &image, const char *folder, const char *name)
{
	// The folder comes straight from argv and is therefore in the local 8-bit encoding.
	const QString path =
	    QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name);
	return art_kit::SavePng(image, path, "make_recorder_art");
}

} // namespace

int main(int argc, char *argv[])
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: make_recorder_art OUTPUT_FOLDER\n");
		return 2;
	}
	QGuiApplication app(argc, argv);
	bool ok = Save(Icon(256), argv[1], "cliprec.png");
	// Save stands before "&& ok" so that each image is still attempted after an earlier one
	// failed; a single failure is enough for exit code 1.
	ok = Save(Icon(48), argv[1], "about.png") && ok;
	ok = Save(Lamp(QColor(0xc8, 0xc8, 0xc8), QColor(0x7a, 0x7a, 0x7a)), argv[1],
	          "lamp_idle.png") &&
	     ok;
	ok = Save(Lamp(QColor(0xff, 0x6a, 0x5a), QColor(0xb0, 0x10, 0x08)), argv[1],
	          "lamp_recording.png") &&
	     ok;
	return ok ? 0 : 1;
}
